// The window's session log rotated under it, as logrotate does without
// copytruncate: the log follows its name, nothing is lost and nothing is said.
#include "tests/support/app_harness.h"
#include "tests/support/file_bytes.h"

#include <QAction>
#include <QFile>

#include <gtest/gtest.h>

#include <cstdio>

namespace ventaro::testing {
namespace {

struct Rotation {
    const char* name;
    bool keepOld;  // the renamed file stays (else it is compressed away)
    bool makeNew;  // a new, empty file is made at the name (logrotate's "create")
};

void PrintTo(const Rotation& c, std::ostream* os) {
    *os << '"' << c.name << '"';
}

class SessionLogRotation : public ::testing::TestWithParam<Rotation> {};

TEST_P(SessionLogRotation, FollowsTheName) {
    const Rotation& c = GetParam();
    AppHarness app;
    app.start();
    ASSERT_TRUE(app.sim.waitForReceived(1, 5s));
    const QString path = app.home.path(QStringLiteral("session.log"));
    SessionLogOptions options;
    options.path = path;
    options.append = false;
    ASSERT_TRUE(app.window->startSessionLog(options));
    app.sim.send(bytes("before\r\n"));
    ASSERT_TRUE(waitUntil([&] { return readAll(path) == "before\r\n"; }, 10s));

    const QString old = path + QStringLiteral(".1");
    ASSERT_EQ(std::rename(QFile::encodeName(path).constData(), QFile::encodeName(old).constData()),
              0);
    if (c.makeNew) {
        QFile made(path);
        ASSERT_TRUE(made.open(QIODevice::WriteOnly));
    }
    if (!c.keepOld) {
        ASSERT_TRUE(QFile::remove(old));
    }
    app.sim.send(bytes("after\r\n"));
    EXPECT_TRUE(waitUntil([&] { return readAll(path) == "after\r\n"; }, 10s))
        << readAll(path).toStdString();
    EXPECT_TRUE(app.window->logSessionAction()->isChecked());
    EXPECT_TRUE(app.window->sessionLog().isOpen());
    app.window->stopSessionLog();
    EXPECT_TRUE(app.ui->errors.isEmpty()) << app.ui->errors.join('|').toStdString();
    if (c.keepOld) {
        EXPECT_EQ(readAll(old), "before\r\n");
    }
    app.close();
}

INSTANTIATE_TEST_SUITE_P(Ways, SessionLogRotation,
                         ::testing::Values(Rotation{"RenamedAndANewOneMade", true, true},
                                           Rotation{"RenamedOnly", true, false},
                                           Rotation{"RenamedAndCompressed", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ventaro::testing
