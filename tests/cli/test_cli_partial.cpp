// A transfer of ventaro-cli that ends early never leaves its cut result under
// the chosen name, and says truly what it kept: FILE.partial beside a new
// name as beside an old file, and nothing at all for a collection's draft.
#include "tests/cli/cli_fixture.h"
#include "tests/support/small_disk.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <csignal>

namespace ventaro::testing {
namespace {

std::string longProgram() {
    std::string text;
    while (text.size() < 20000) {
        text += "10 PRINT \"STILL SENDING\"\r\n";
    }
    return text;
}

struct CutCase {
    const char* name;
    const char* command;
    // The file's first bytes, whatever was cut off after them.
    const char* starts;
    int baud;  // paced: far from done when the time runs out
    // Long enough for the first bytes on a busy machine: a records download
    // waits about three seconds before its first block, and on a faster clock
    // the tool's start in wall time counts many times over.
    const char* timeout;
};

void PrintTo(const CutCase& c, std::ostream* os) {
    *os << '"' << c.name << '"';
}

class CutToANewName : public CliTest, public ::testing::WithParamInterface<CutCase> {};

TEST_P(CutToANewName, LeavesOnlyThePartialFile) {
    const CutCase& c = GetParam();
    brenvix::SimConfig config;
    config.program = bytes(longProgram());
    config.baud = c.baud;
    startSim(config);
    const QString target = home_.path("new.out");
    const CliResult r =
        Run({"--baud", QString::number(c.baud), "--timeout", c.timeout, c.command, target});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 6) << r.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(target));
    const QByteArray partial = readFile(target + ".partial");
    EXPECT_TRUE(partial.startsWith(c.starts)) << partial.left(80).toStdString();
    const QByteArray where = (target + ".partial.").toUtf8();
    const bool saysWhere = r.err.contains(" records received are in " + where) ||
                           r.err.contains("what was received is in " + where);
    EXPECT_TRUE(r.err.contains((target + " was not created; ").toUtf8()) && saysWhere)
        << r.err.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Table, CutToANewName,
                         ::testing::Values(CutCase{"GetRecords", "get-records",
                                                   "BRENVIX SITE 12\r\n", 1200, "24"},
                                           CutCase{"GetPgm", "get-pgm", "10 PRINT", 1200, "12"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The records count of a download, in the line that says where they are.
TEST_F(CliTest, ACutDownloadCountsTheRecordsItKept) {
    brenvix::SimConfig config;
    config.baud = 9600;
    startSim(config);
    const QString target = home_.path("new.txt");
    CliProcess cli(home_, {"--baud", "9600", "get-records", target});
    ASSERT_TRUE(sim_->waitFor([&] { return QFileInfo(target + ".partial").size() > 3000; }, 60s));
    cli.signal(SIGINT);
    const CliResult r = cli.finish();
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 130) << r.err.toStdString();
    const QByteArray partial = readFile(target + ".partial");
    // Record lines begin with a blank after a line end, as the two label rows do.
    const auto kept = partial.count("\r\n ") - 2;
    EXPECT_GT(kept, 0);
    EXPECT_TRUE(r.err.contains(QString("Interrupted; %1 was not created; the %2 records received "
                                       "are in %1.partial.")
                                   .arg(target)
                                   .arg(kept)
                                   .toUtf8()))
        << r.err.toStdString();
}

// A full disk under a station's archive: the download's draft is cleared
// away by the next run, so the run must not say that it keeps anything.
TEST_F(CliTest, ACollectionThatCannotWriteClaimsToKeepNothing) {
    SmallDisk disk;
    if (!disk.mounted()) {
        GTEST_SKIP() << "mounting a tmpfs needs root";
    }
    startSim();
    const QStringList args{"collect", "--station", "north", "--into", disk.path("arch")};
    const CliResult r = Run(args);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 4) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("No space left on device")) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains("records received")) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains(" keeps ")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(".txt.part was not collected; the next run removes it."))
        << r.err.toStdString();

    // And it does: the next run, refused by a busy instrument, leaves no draft behind.
    brenvix::SimConfig busy;
    busy.busy = true;
    startSim(busy);
    const CliResult next = Run(args);
    ASSERT_TRUE(next.finished);
    EXPECT_EQ(next.exitCode, 1) << next.err.toStdString();
    const QStringList left = QDir(disk.path("arch/north/raw")).entryList(QDir::Files);
    EXPECT_TRUE(left.isEmpty()) << left.join(' ').toStdString();
}

// The partial file is the program's own: a link planted under its name is
// refused, and what it points at stays as it was.
TEST_F(CliTest, ALinkInPlaceOfThePartialFileIsNotFollowed) {
    startSim({});
    const QString victim = home_.path("victim.txt");
    writeFile(victim, "precious");
    const QString target = home_.path("records.txt");
    ASSERT_TRUE(QFile::link(victim, target + ".partial"));
    const CliResult r = Run({"get-records", target});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 4) << r.err.toStdString();
    EXPECT_EQ(readFile(victim), "precious");
    EXPECT_FALSE(QFileInfo::exists(target));
    EXPECT_TRUE(r.err.contains("Too many levels of symbolic links")) << r.err.toStdString();
}

}  // namespace
}  // namespace ventaro::testing
