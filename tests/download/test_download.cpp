// Get Records over a pseudo-terminal against the simulator: the file
// written, the lines shown, the bytes the instrument received, recovery from
// line faults and the give-up rules.
#include "serial/link.h"
#include "tests/commands/commands_fixture.h"
#include "tests/support/expected_records.h"
#include "tests/support/kept_text_view.h"

#include "device/record_retrieval.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

namespace ventaro::testing {
namespace {

class Download : public Transfers {
  protected:
    QString get(const QString& name = "records.txt") {
        const QString path = app_->home.path(name);
        app_->ui->files.push_back(path);
        app_->window->getRecords();
        EXPECT_TRUE(app_->waitForTransferEnd());
        return path;
    }
    bool received(std::initializer_list<uint8_t> tail) {
        auto sent = sentBytes();
        std::vector<uint8_t> want(tail);
        return sent.size() >= want.size() &&
               std::equal(want.begin(), want.end(), sent.end() - ptrdiff_t(want.size()));
    }
};

// In real time, end to end: the download's own waits as the instrument sees them.
TEST_F(Download, CleanDownloadWritesTheRecordsFile) {
    brenvix::SimConfig config;
    startApp(config, kRealTime);
    const QString path = get();
    EXPECT_EQ(readFile(path), expectedRecordsFile(config.records));
    const QString text = app_->terminalText();
    EXPECT_TRUE(
        text.contains("BRENVIX SITE 12\nHOURLY MEANS\nNUMBER OF RECORDS: 300\nFIELDS PER "
                      "RECORD: 5\n"));
    EXPECT_TRUE(text.contains("BLOCK 1\n"));
    EXPECT_TRUE(text.endsWith("BLOCK 53\nRECORDS RECEIVED: 300 of 300\n"))
        << text.right(80).toStdString();
    EXPECT_TRUE(panelTexts_.contains("Record: 300 of 300  Errors: 0"));
    EXPECT_EQ(app_->panel(2), " ");
    // Break-in, the request, the first NAK; then one ACK per block, the EOT's and the last.
    auto sent = sentBytes();
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(std::vector<uint8_t>(sent.begin(), sent.begin() + 3),
              (std::vector<uint8_t>{0x03, 0x02, 0x15}));
    EXPECT_EQ(std::count(sent.begin(), sent.end(), uint8_t(0x06)), 53 + 1);
    EXPECT_TRUE(app_->window->terminal()->isEnabled());
    std::chrono::milliseconds timeout{};
    ASSERT_TRUE(app_->window->link().runOnThread(
        [&] { timeout = app_->window->link().port().readTimeout(); }));  // the port's owner
    EXPECT_EQ(timeout, Link::kReadTimeout);
    // The terminal is live again.
    app_->sim.send(bytes("after"));
    EXPECT_TRUE(waitUntil([&] { return app_->terminalText().endsWith("after"); }));
}

TEST_F(Download, BlockNumbersWrapPastTwoHundredFiftyFive) {
    brenvix::SimConfig config;
    config.records = brenvix::largeDemoRecords();
    startApp(config);
    const QString path = get();
    EXPECT_EQ(readFile(path), expectedRecordsFile(config.records));
    EXPECT_TRUE(app_->terminalText().contains("BLOCK 256\nBLOCK 257\n"));
    EXPECT_TRUE(app_->terminalText().endsWith("RECORDS RECEIVED: 1200 of 1200\n"));
    // Far more lines than the window holds: the view followed them to the end.
    EXPECT_TRUE(endInView());
}

struct FaultCase {
    const char* name;
    brenvix::Fault fault;
    int ordinal;
    const char* shownLine;  // a line the terminal must show, or ""
    bool sameFile;          // the file equals the clean download's
};

// Names the case when it fails, instead of dumping its bytes.
void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << '"' << c.name << '"';
}

class Faults : public Download, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(Faults, RecoverOrEndAsTheyShould) {
    const FaultCase& c = GetParam();
    brenvix::SimConfig config;
    config.faults[c.ordinal] = c.fault;
    startApp(config);
    const QString path = get();
    const QString text = app_->terminalText();
    if (*c.shownLine) {
        EXPECT_TRUE(text.contains(c.shownLine)) << text.toStdString();
    }
    if (c.sameFile) {
        const QByteArray written = readFile(path);
        const QByteArray expected = expectedRecordsFile(config.records);
        EXPECT_EQ(written.size(), expected.size());
        EXPECT_TRUE(written == expected) << text.right(400).toStdString();
        EXPECT_TRUE(text.endsWith("RECORDS RECEIVED: 300 of 300\n"));
    }
    EXPECT_TRUE(received({0x06}));  // every ending acknowledges
}

using brenvix::Fault;
INSTANTIATE_TEST_SUITE_P(
    Kinds, Faults,
    ::testing::Values(
        FaultCase{"Dropped", Fault::Drop, 9,
                  "Not enough characters... 8 8 0\nClear buffer and retry.\n", true},
        FaultCase{"DroppedHeader", Fault::Drop, 1, "Not enough characters... 0 0 0\n", true},
        FaultCase{"BadChecksum", Fault::BadChecksum, 7, "", true},
        FaultCase{"BadComplement", Fault::BadComplement, 3, "", true},
        FaultCase{"WrongNumber", Fault::WrongNumber, 10,
                  "Packet Error... Block count mismatch 9 11 132\n", true},
        FaultCase{"Duplicate", Fault::Duplicate, 8, "", true},
        FaultCase{"Short", Fault::Short, 12, "", true},
        FaultCase{"Noise", Fault::Noise, 20, "", true},
        FaultCase{"Stall", Fault::Stall, 15, "Not enough characters... 14 14 0\n", true},
        FaultCase{"LostAck", Fault::LostAck, 11, "", true},
        FaultCase{"LostAckOnALayoutBlock", Fault::LostAck, 2, "", true},
        FaultCase{"EarlyEot", Fault::EarlyEot, 10, "RECORDS RECEIVED: 20 of 300\n", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Download, EotFirstLeavesOnlyTheClosingLine) {
    brenvix::SimConfig config;
    config.scriptedReplies[0x02] = {"SENDING RECORDS NOW...\r\n"};
    config.scriptedReplies[0x15] = {"\x04"};
    startApp(config);
    const QString path = get();
    // No header came: not a records file, so not under the chosen name.
    EXPECT_EQ(readFile(path + ".partial"), "\r\n");
    EXPECT_TRUE(app_->terminalText().endsWith("RECORDS RECEIVED: 0 of 0\n"));
}

TEST_F(Download, GivesUpAfterElevenPacketErrors) {
    brenvix::SimConfig config;
    config.scriptedReplies[0x02] = {"SENDING RECORDS NOW...\r\n"};
    config.scriptedReplies[0x15] = std::vector<std::string>(11, "JUNK");
    startApp(config);
    const QString path = get();
    app_->sim.waitForReceived(1 + 3 + 10 + 2, 5s);
    // The first NAK and ten more after the first ten errors, then 0x03 and ACK.
    std::vector<uint8_t> want{0x03, 0x02};
    want.insert(want.end(), 11, 0x15);
    want.insert(want.end(), {0x03, 0x06});
    EXPECT_EQ(sentBytes(), want);
    EXPECT_EQ(readFile(path + ".partial"), "\r\n");
    EXPECT_EQ(app_->ui->beeps, 11 + 1);
    EXPECT_TRUE(panelTexts_.contains("Record: 0 of 0  Errors: 10"));
}

TEST_F(Download, GivesUpAfterTenEmptyReads) {
    brenvix::SimConfig config;
    config.scriptedReplies[0x02] = {"SENDING RECORDS NOW...\r\n"};
    config.scriptedReplies[0x15] = std::vector<std::string>(20, "");
    startApp(config);
    get();
    app_->sim.waitForReceived(1 + 2 + 10 + 2, 5s);
    std::vector<uint8_t> want{0x03, 0x02};
    want.insert(want.end(), 10, 0x15);
    want.insert(want.end(), {0x03, 0x06});
    EXPECT_EQ(sentBytes(), want);
    EXPECT_EQ(app_->terminalText().count("Clear buffer and retry."), 10);
}

TEST_F(Download, RefusalsKeepAnExistingFile) {
    for (bool busy : {true, false}) {
        brenvix::SimConfig config;
        config.busy = busy;
        config.answerRecordsRequest = false;
        app_.reset();
        startApp(config);
        const QString path = app_->home.path("keep.txt");
        writeFile(path, "precious");
        get("keep.txt");
        EXPECT_EQ(readFile(path), "precious");
        EXPECT_EQ(messages(),
                  QStringList(busy ? "You cannot Get Records while\r\nthe Brenvix is sending "
                                     "serial data."
                                   : "The Brenvix is not responding"));
        EXPECT_EQ(app_->ui->cursor, plat::ScreenCursor::Default);
    }
}

// A device that went away is not a silent instrument, whether the probe's own
// read finds it gone or the window is already waiting for it to come back.
TEST_F(Download, WithTheDeviceGoneTheProbeSaysSoAndKeepsTheFile) {
    // The window looks for the device again until the test ends.
    app_ = std::make_unique<AppHarness>();
    ASSERT_TRUE(app_->startThroughOwnLink());
    ASSERT_TRUE(app_->sim.waitForReceived(1, 5s));
    app_->sim.hangup();
    ASSERT_TRUE(waitUntil([&] { return app_->panel(0) == "COM2 (lost)"; }, 5s));
    const QString path = app_->home.path("keep.txt");
    writeFile(path, "precious");
    get("keep.txt");
    EXPECT_EQ(readFile(path), "precious");
    EXPECT_EQ(messages(), QStringList("The port's device went away."));
}

TEST_F(Download, ClosingTheWindowMidwayKeepsWhatWasStored) {
    brenvix::SimConfig config;
    config.baud = 9600;  // slow enough to close in the middle
    startApp(config);
    app_->ui->answers.push_back(plat::Answer::Yes);  // stop the download and quit
    QObject::connect(app_->window->statusPanels(), &StatusBar::panelChanged, app_->window,
                     [this](int panel, const QString& text) {
                         if (panel == 2 && text.startsWith("Record: 20 ")) {
                             app_->window->close();
                         }
                     });
    const QString path = get();
    EXPECT_FALSE(app_->window->isVisible());
    EXPECT_FALSE(app_->window->link().receiving());
    const QByteArray file = readFile(path + ".partial");
    EXPECT_TRUE(file.startsWith(expectedRecordsFile(config.records).left(file.size())));
    EXPECT_FALSE(file.endsWith("\r\n"));  // no closing line
}

// The adapter pulled in the middle of a download: the file keeps a clean
// prefix and the download ends as a lost device ends it; once the adapter is
// back (under a new name) the next download is whole.
TEST_F(Download, UnplugMidwayKeepsAPrefixAndTheNextDownloadAfterTheReplugIsWhole) {
    brenvix::SimConfig config;
    config.baud = 9600;  // slow enough to pull the cable in the middle
    app_ = std::make_unique<AppHarness>(config);
    ASSERT_TRUE(app_->startThroughOwnLink());
    ASSERT_TRUE(app_->sim.waitForReceived(1, 5s));
    bool pulled = false;
    QObject::connect(app_->window->statusPanels(), &StatusBar::panelChanged, app_->window,
                     [this, &pulled](int panel, const QString& text) {
                         if (panel == 2 && text.startsWith("Record: 20 ") && !pulled) {
                             pulled = true;
                             app_->sim.hangup();
                         }
                     });
    const QString cut = get("cut.txt");
    ASSERT_TRUE(pulled);
    const QByteArray prefix = readFile(cut + ".partial");
    EXPECT_FALSE(prefix.isEmpty());
    EXPECT_TRUE(expectedRecordsFile(config.records).startsWith(prefix));
    EXPECT_FALSE(prefix.endsWith("\r\n"));  // no closing line
    ASSERT_FALSE(messages().isEmpty());
    EXPECT_TRUE(messages().back().startsWith("The port's device went away during the download."))
        << messages().back().toStdString();
    ASSERT_TRUE(waitUntil([&] { return app_->panel(0) == "COM2 (lost)"; }, 5s));

    ASSERT_FALSE(app_->sim.replug().empty());
    ASSERT_TRUE(waitUntil([&] { return app_->panel(0) == "COM2"; }, 3s));
    const QString whole = get("whole.txt");
    EXPECT_EQ(readFile(whole), expectedRecordsFile(config.records));
}

TEST_F(Download, OtherCommandsWaitWhileTheDownloadRuns) {
    brenvix::SimConfig config;
    config.baud = 38400;
    startApp(config);
    bool tried = false;
    QObject::connect(app_->window->statusPanels(), &StatusBar::panelChanged, app_->window,
                     [this, &tried](int panel, const QString& text) {
                         if (panel == 2 && text.startsWith("Record: 13 ") && !tried) {
                             tried = true;
                             app_->window->getFirmwareVersion();
                             app_->window->getProgram();
                         }
                     });
    get();
    EXPECT_TRUE(tried);
    EXPECT_EQ(messages().size(), 2);
    auto sent = sentBytes();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), uint8_t(0x16)), 0);
    EXPECT_TRUE(app_->terminalText().endsWith("RECORDS RECEIVED: 300 of 300\n"));
}

// One instrument and the link to it, run on a thread of its own.
struct Station {
    explicit Station(brenvix::RecordsSet records)
        : clock(makeTestClock(testClockSpeed())), sim(config(std::move(records)), *clock) {
        line.deviceOverride = QString::fromStdString(sim.openPty());
        sim.start();
    }
    static brenvix::SimConfig config(brenvix::RecordsSet records) {
        brenvix::SimConfig config;
        config.records = std::move(records);
        config.baud = 38400;  // paced: the block transfers take a while, and overlap
        return config;
    }
    // Opens the link, downloads into path and closes; the calling thread waits in its event loop.
    void download(const QString& path) {
        ScriptedUi ui;
        KeptTextView view;
        Link link(view, ui, *clock);
        link.setLineChoice(line);
        link.startReceiving();
        opened = link.open();
        started = std::chrono::steady_clock::now();
        result = downloadRecordsAndWait(link, path);
        ended = std::chrono::steady_clock::now();
        link.close();
        messages = ui.messages.size();
    }

    std::unique_ptr<plat::Clock> clock;
    brenvix::Simulator sim;
    LineChoice line;
    bool opened = false;
    DownloadResult result;
    size_t messages = 0;
    std::chrono::steady_clock::time_point started, ended;
};

// Two links in one process, each with its own instrument, port, receive
// thread and capture state, downloading at the same time.
TEST(TwoLinks, DownloadAtTheSameTimeEachFileByteExact) {
    TestHome home;
    brenvix::RecordsSet second = brenvix::demoRecords();
    second.title1 = "SECOND STATION";
    for (float& value : second.values) {
        value += 1.0f;
    }
    Station a(brenvix::demoRecords());
    Station b(second);
    const QString pathA = home.path("a.txt");
    const QString pathB = home.path("b.txt");
    std::thread threadA([&] { a.download(pathA); });
    std::thread threadB([&] { b.download(pathB); });
    threadA.join();
    threadB.join();

    for (const Station* station : {&a, &b}) {
        EXPECT_TRUE(station->opened);
        EXPECT_EQ(station->result.outcome, TransferOutcome::Done);
        EXPECT_EQ(station->result.records, 300);
        EXPECT_EQ(station->messages, 0u);
    }
    EXPECT_EQ(readFile(pathA), expectedRecordsFile(brenvix::demoRecords()));
    EXPECT_EQ(readFile(pathB), expectedRecordsFile(second));
    // The downloads overlapped: each began before the other ended.
    EXPECT_LT(a.started, b.ended);
    EXPECT_LT(b.started, a.ended);
}

}  // namespace
}  // namespace ventaro::testing

int main(int argc, char** argv) {
    return ventaro::testing::runWindowedTests(argc, argv, false);
}
