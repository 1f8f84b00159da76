// ventaro-cli through a real port server: ser2net from Debian in front of
// the simulator's pseudo-terminal, reached as rfc2217:// and as tcp://.
#include "tests/cli/cli_fixture.h"
#include "tests/net/ser2net_server.h"
#include "tests/support/expected_records.h"

#include "sim/records.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <bit>
#include <csignal>
#include <memory>

namespace ventaro::testing {
namespace {

// The large set (306 blocks: the block number wraps) with values whose
// little-endian bytes are mostly 0xFF, so blocks and checksums are full of it.
brenvix::SimConfig recordsRichIn0xFF() {
    // Each value's bits are 0x42ff0000 with a low half of 0xffff for every third index, or 0xff
    // followed by (i*37) mod 256 otherwise. E.g. i = 1 gives 0x42ffff25, whose little-endian bytes
    // are 25 ff ff 42.
    brenvix::SimConfig config;
    config.records = brenvix::largeDemoRecords();
    for (size_t i = 0; i < config.records.values.size(); ++i) {
        const uint32_t low = i % 3 == 0 ? 0xffff : uint32_t(0xff00 | (i * 37 % 256));
        config.records.values[i] = std::bit_cast<float>(0x42ff0000u | low);
    }
    return config;
}

// The rate the pseudo-terminal was last set to, as its slave side reports it.
speed_t ptySpeed(const QString& device) {
    // The device is opened non-blocking and without becoming the controlling terminal. B0 is
    // returned when it cannot be opened or read.
    const int fd = ::open(device.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    termios tio{};
    const bool ok = fd >= 0 && ::tcgetattr(fd, &tio) == 0;
    if (fd >= 0) {
        ::close(fd);
    }
    return ok ? ::cfgetospeed(&tio) : B0;
}

class ThroughSer2net : public CliTest {
  protected:
    // The simulator starts first because the server is built in front of its device_; the server's
    // config, log and pid file go in the test's home folder.
    void startServer(brenvix::SimConfig config = {}) {
        startSim(std::move(config));
        server_ = std::make_unique<Ser2net>(home_.path(QString()).chopped(1), device_);
        ASSERT_TRUE(server_->ready()) << server_->log().toStdString();
    }
    CliResult runOn(const QString& port, QStringList args) {
        return Run(QStringList{"--port", port} + args);
    }

    std::unique_ptr<Ser2net> server_;
};

struct SchemeCase {
    const char* name;
    bool rfc2217;
};

class Records : public ThroughSer2net, public ::testing::WithParamInterface<SchemeCase> {};

// Both schemes must yield a byte-exact file from the same data. Only plain TCP warns that line
// settings were not sent, and the warning starts with the port name.
TEST_P(Records, DownloadRichIn0xFFIsByteExact) {
    const brenvix::SimConfig config = recordsRichIn0xFF();
    startServer(config);
    const QString port = GetParam().rfc2217 ? server_->rfc2217() : server_->tcp();
    const CliResult r =
        runOn(port, {"--baud", "115200", "--quiet", "get-records", "{home}/records.txt"});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QByteArray file = readFile(home_.path("records.txt"));
    EXPECT_TRUE(file == expectedRecordsFile(config.records)) << file.size() << " bytes";
    if (GetParam().rfc2217) {
        EXPECT_FALSE(r.err.contains("not sent")) << r.err.toStdString();
    } else {
        EXPECT_TRUE(r.err.contains((port + ": line settings not sent (plain TCP)").toUtf8()))
            << r.err.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Schemes, Records,
                         ::testing::Values(SchemeCase{"Rfc2217", true}, SchemeCase{"Tcp", false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct SpeedCase {
    const char* baud;
    speed_t speed;
};

class LineSpeed : public ThroughSer2net, public ::testing::WithParamInterface<SpeedCase> {};

// The pseudo-terminal keeps only the speed of what it is told; the server
// puts its own settings back once the connection ends, so look while it lasts.
TEST_P(LineSpeed, SetThroughTheServerReachesTheDevice) {
    startServer();
    CliProcess cli(home_,
                   expand({"--port", server_->rfc2217(), "--baud", GetParam().baud, "monitor"}));
    // The first byte reaching the simulator shows the CLI is through to the device, so the speed
    // it asked for can be checked from here on.
    ASSERT_TRUE(sim_->waitForReceived(1, 20s)) << "the break-in never came";
    EXPECT_EQ(ptySpeed(device_), GetParam().speed);
    // An interrupt before the monitor passes lines on ends the run as interrupted.
    sim_->send(bytes("ok\r\n"));
    // Waiting for two bytes of output puts the interrupt after the monitor has started passing
    // lines on, so exit code 0 is expected.
    ASSERT_TRUE(cli.waitForOutput(2)) << "the monitor never passed a line on";
    cli.signal(SIGINT);
    EXPECT_EQ(cli.finish().exitCode, 0);
}

INSTANTIATE_TEST_SUITE_P(Rates, LineSpeed,
                         ::testing::Values(SpeedCase{"1200", B1200}, SpeedCase{"115200", B115200}),
                         [](const auto& info) { return std::string(info.param.baud); });

TEST_F(ThroughSer2net, ProgramComesAndGoesByteExactWithItsPace) {
    brenvix::SimConfig config;
    config.program = bytes("10 A\r\n20 \xff\xdf\r\n");
    startServer(config);
    const CliResult got = runOn(server_->rfc2217(), {"get-pgm", "{home}/got.pgm"});
    EXPECT_EQ(got.exitCode, 0) << got.err.toStdString();
    // The literal is 13 bytes including 0xff and 0xdf, and the saved file must hold exactly those
    // plus a trailing NUL, 14 bytes.
    EXPECT_EQ(readFile(home_.path("got.pgm")), QByteArray("10 A\r\n20 \xff\xdf\r\n", 13) + '\0');

    writeFile(home_.path("send.pgm"), "10 A\r20 B");
    const CliResult sent = runOn(server_->rfc2217(), {"send-pgm", "{home}/send.pgm"});
    EXPECT_EQ(sent.exitCode, 0) << sent.err.toStdString();
    const std::vector<uint8_t> program = bytes("10 A\r20 B");
    ASSERT_TRUE(sim_->waitFor([&] { return sim_->storedProgram() == program; }, 20s));
    // Each byte waits 10 ms after the one before; CR 20 ms before it and 100 after.
    const auto received = sim_->received();
    // The search runs from the end for 0x04, so the bytes after the last one are the program just
    // sent; first is the byte right after it.
    const auto ctrlD = std::find_if(received.rbegin(), received.rend(),
                                    [](const brenvix::RxByte& b) { return b.byte == 0x04; });
    ASSERT_NE(ctrlD, received.rend());
    const auto first = ctrlD.base();
    ASSERT_GE(received.end() - first, 9);
    // first + 8 is the program's ninth and last byte, so the span covers eight gaps, including
    // those around the CR. The bound accepts anything from 90% of 200 ms, 180 ms, upward.
    const auto span = (first + 8)->at - first->at;
    EXPECT_GE(span, std::chrono::milliseconds(200) * 9 / 10);
}

TEST_F(ThroughSer2net, MonitorPassesTheReadingsOn) {
    startServer();
    CliProcess cli(home_, expand({"--port", server_->rfc2217(), "monitor"}));
    ASSERT_TRUE(sim_->waitForReceived(1, 20s)) << "the break-in never came";
    const std::string readings = "DATA 00012 +22.82\r\n\xff\x01 kept\r\nDATA 00013 +22.79\r\n";
    // The readings include 0xff 0x01 on a line of their own, and the output must equal everything
    // the simulator sent, byte for byte.
    sim_->send(bytes(readings));
    EXPECT_TRUE(cli.waitForOutput(qsizetype(readings.size())));
    cli.signal(SIGINT);
    const CliResult r = cli.finish();
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out.toStdString(), readings);
}

TEST_F(ThroughSer2net, CollectArchivesTheRecords) {
    startServer();
    const CliResult r = runOn(
        server_->rfc2217(), {"--quiet", "collect", "--station", "north", "--into", "{home}/arch"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QByteArray csv = readFile(home_.path("arch/north/records.csv"));
    EXPECT_EQ(csv.count('\n'), 1 + 300) << csv.left(300).toStdString();
    const QByteArray log = readFile(home_.path("arch/north/collect.jsonl")).trimmed();
    // After trimming, the log must parse as one JSON object whose port field is the rfc2217 name
    // exactly as given.
    EXPECT_EQ(QJsonDocument::fromJson(log).object().value("port").toString(), server_->rfc2217());
}

TEST_F(ThroughSer2net, AServerThatGoesAwayMidDownloadIsALostDeviceAndKeepsWhatCame) {
    brenvix::SimConfig config;
    config.records = brenvix::largeDemoRecords();
    // At 9600 baud, ten acknowledged blocks arrive well before the transfer ends, so the kill
    // lands in the middle of it.
    config.baud = 9600;  // long enough to be cut
    startServer(config);
    CliProcess cli(home_, expand({"--port", server_->rfc2217(), "get-records", "{home}/r.txt"}));
    ASSERT_TRUE(sim_->waitFor([&] { return sim_->transfer().acksReceived >= 10; }, 60s));
    server_->kill();
    const CliResult r = cli.finish();
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 3) << r.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(home_.path("r.txt")));
    const QByteArray partial = readFile(home_.path("r.txt.partial"));
    const QByteArray whole = expectedRecordsFile(config.records);
    EXPECT_GT(partial.size(), 200);
    // No final file may exist. The partial file must be longer than 200 bytes, and all but its
    // last two bytes must begin the expected file.
    EXPECT_TRUE(whole.startsWith(partial.left(partial.size() - 2))) << partial.size() << " bytes";
}

// ser2net answers a second client with a line of text and closes: whether that
// comes before or after the open, the port is lost, not an instrument silent.
TEST_F(ThroughSer2net, APortAnotherClientHoldsIsALostDeviceNotASilentInstrument) {
    startServer();
    const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(server_->rfc2217Port());
    // holder connects first and stays connected while the CLI runs, so the CLI is the second
    // client on that accepter.
    ASSERT_EQ(::connect(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const CliResult r = runOn(server_->rfc2217(), {"get-records", "{home}/r.txt"});
    ::close(holder);
    EXPECT_EQ(r.exitCode, 3) << r.out.toStdString() << r.err.toStdString();
    EXPECT_FALSE(r.err.contains("not responding")) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains("records received")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("went away") || r.err.contains("Unable to open COM port."))
        << r.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(home_.path("r.txt")));
    EXPECT_FALSE(QFileInfo::exists(home_.path("r.txt.partial")));
}

TEST_F(ThroughSer2net, RefusedConnectionIsThePortMessageAndThree) {
    // freeLoopbackPort gives a port nothing listens on, so the connection is refused. The message
    // joins the port name with the system's wording, and the exit code is 3.
    const QString port = QStringLiteral("rfc2217://127.0.0.1:%1").arg(freeLoopbackPort());
    const CliResult r = runOn(port, {"version"});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_TRUE(r.err.contains("Unable to open COM port."));
    EXPECT_TRUE(r.err.contains((port + ": Connection refused").toUtf8())) << r.err.toStdString();
}

TEST_F(CliTest, PortsListsANetworkDeviceWithoutLookingForIt) {
    home_.set("PortDevices/COM3", "rfc2217://serial-box.example:2001");
    const CliResult r = Run({"ports"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The name from the settings is listed as given with a (network) tag, with no connection made
    // to the host.
    EXPECT_TRUE(r.out.contains("  COM3  rfc2217://serial-box.example:2001  (network)\n"))
        << r.out.toStdString();
}

TEST_F(CliTest, MalformedNetworkPortIsBadUsage) {
    const CliResult r = Run({"--port", "rfc2217://serial-box.example", "version"});
    EXPECT_EQ(r.exitCode, 2);
    // A name with a scheme but no port is bad usage, exit code 2, not an open failure with exit
    // code 3 as in the refused case.
    EXPECT_TRUE(r.err.contains("is not rfc2217://HOST:PORT")) << r.err.toStdString();
}

TEST_F(ThroughSer2net, WaitPortWaitsForTheServerToAccept) {
    startSim();
    const uint16_t rfc2217 = freeLoopbackPort();
    // The CLI starts before any server exists on a port chosen in advance, so its --wait-port of
    // 60 must carry it until ser2net listens there.
    CliProcess cli(home_,
                   expand({"--wait-port", "60", "--port",
                           QStringLiteral("rfc2217://127.0.0.1:%1").arg(rfc2217), "version"}));
    server_ = std::make_unique<Ser2net>(home_.path(QString()).chopped(1), device_, rfc2217);
    ASSERT_TRUE(server_->ready()) << server_->log().toStdString();
    const CliResult r = cli.finish();
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("FIRMWARE")) << r.out.toStdString();
}

}  // namespace
}  // namespace ventaro::testing
