// The window on a port of ser2net: a server that goes away is a lost device,
// and the window reconnects once the server is back, as for an adapter.
#include "tests/net/ser2net_server.h"
#include "tests/support/app_harness.h"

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

}  // namespace
}  // namespace ventaro::testing
