// The window on a port of ser2net: a server that goes away is a lost device,
// and the window reconnects once the server is back, as for an adapter.
#include "tests/net/ser2net_server.h"
#include "tests/support/app_harness.h"

#include "serial/comm_properties.h"

#include <QComboBox>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace ventaro::testing {
namespace {

TEST(WindowOnSer2net, AServerThatGoesAwayIsLostAndReconnectedWhenBack) {
    AppHarness app;
    QTemporaryDir folder;
    auto server = std::make_unique<Ser2net>(folder.path(), app.device);
    ASSERT_TRUE(server->ready()) << server->log().toStdString();
    const uint16_t rfc2217Port = server->rfc2217Port();
    const uint16_t tcpPort = server->tcpPort();
    app.pointCom2(server->rfc2217());
    app.start();
    EXPECT_EQ(app.panel(0), "COM2");
    EXPECT_EQ(app.panel(1), "9600,N,8,1");
    EXPECT_TRUE(app.ui->messages.empty());

    server->kill();
    ASSERT_TRUE(waitUntil([&] { return app.panel(0) == "COM2 (lost)"; }, 20s));
    EXPECT_TRUE(app.terminalText().contains("the device went away"));

    server = std::make_unique<Ser2net>(folder.path(), app.device, rfc2217Port, tcpPort);
    ASSERT_TRUE(server->ready()) << server->log().toStdString();
    ASSERT_TRUE(waitUntil([&] { return app.panel(0) == "COM2"; }, 20s));
    EXPECT_TRUE(app.terminalText().contains("the device is back"));
    app.window->getFirmwareVersion();
    EXPECT_TRUE(waitUntil([&] { return app.terminalText().contains("FIRMWARE"); }, 20s))
        << app.terminalText().toStdString();
}

// An address typed into Comm Properties opens the port as the start does:
// the server agrees to the serial port option and the line settings go out.
// Each change from the adapter to the server is a fresh open through the
// window's I/O thread, so it is made a few times.
TEST(WindowOnSer2net, AnAddressTypedIntoCommPropertiesSendsTheLineSettings) {
    AppHarness app;
    QTemporaryDir folder;
    Ser2net server(folder.path(), app.device);
    ASSERT_TRUE(server.ready()) << server.log().toStdString();
    app.start();
    QLineEdit* field = app.window->commPropertiesDialog()->deviceBox()->lineEdit();
    const auto type = [&](const QString& device) {
        field->setFocus();
        field->setText(device);
        QTest::keyClick(field, Qt::Key_Return);
    };
    for (int round = 0; round < 4; ++round) {
        type(server.rfc2217());
        EXPECT_EQ(app.panel(1).toStdString(), "9600,N,8,1") << "round " << round;
        type(app.device);
        EXPECT_EQ(app.panel(1).toStdString(), "9600,N,8,1") << "round " << round;
    }
    EXPECT_TRUE(app.ui->messages.empty());
    app.window->getFirmwareVersion();
    EXPECT_TRUE(waitUntil([&] { return app.terminalText().contains("FIRMWARE"); }, 20s))
        << app.terminalText().toStdString();
}

}  // namespace
}  // namespace ventaro::testing
