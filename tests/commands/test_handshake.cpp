// The handshake before a program transfer, row by row, through Get Pgm.
#include "tests/commands/commands_fixture.h"

namespace ventaro::testing {
namespace {

// One row of the handshake table: how the simulator starts (sending, in operate mode, slow to
// reply, scripted answers to 0x10), the dialog answers queued for the user, and what must follow:
// the exact messages, the bytes the instrument receives and whether the capture runs.
struct HandshakeCase {
    const char* name;
    bool busy;
    bool operate;
    // Added before each simulator reply; at 700 ms in operate mode the answer comes too late, so
    // MarkerTooLate ends as not responding after a single 0x10.
    int replyDelayMs;
    std::vector<std::string> ctrlPReplies;  // scripted answers to 0x10
    // Taken in order by the program's yes/no questions.
    std::vector<plat::Answer> answers;
    QStringList messages;
    std::vector<uint8_t> sent;  // after the start-up byte
    // True: the capture runs and the file becomes the program plus one zero; false: the old file
    // must be left untouched.
    bool goesOn;
};

// Names the case when it fails, instead of dumping its bytes.
void PrintTo(const HandshakeCase& c, std::ostream* os) {
    *os << '"' << c.name << '"';
}

// Messages are compared whole, CR LF pairs included, so these must match the program's wording
// exactly.
const QString kNotResponding = "The Brenvix is not responding";
const QString kNotCorrect = "The Brenvix is not responding correctly.\r\nCheck Comm Properties.";
const QString kQuestion =
    "The Brenvix is in OPERATE MODE.\r\nDo you want to EXIT OPERATE MODE\r\nand get the user "
    "program?";
const QString kBusy = "You cannot Get Pgm while\r\nthe Brenvix is sending serial data.";

class Handshake : public Transfers, public ::testing::WithParamInterface<HandshakeCase> {};

TEST_P(Handshake, ShowsAndSendsExactly) {
    const HandshakeCase& c = GetParam();
    brenvix::SimConfig config;
    config.busy = c.busy;
    config.operateMode = c.operate;
    config.replyDelayMs = c.replyDelayMs;
    config.program = bytes("10 END\r\n");
    // With no scripted list the simulator answers 0x10 on its own; a list gives successive
    // answers, where "" is silence.
    if (!c.ctrlPReplies.empty()) {
        config.scriptedReplies[0x10] = c.ctrlPReplies;
    }
    startApp(config);
    const QString path = app_->home.path("program.pgm");
    // Written first so a refused handshake can be detected: the file must still hold this text
    // afterwards.
    writeFile(path, "old content");
    app_->ui->files.push_back(path);
    // Replaces any queued answers, so each row starts with only its own.
    app_->ui->answers.assign(c.answers.begin(), c.answers.end());
    app_->window->getProgram();
    // The handshake is over here; only rows that go on then wait for the capture as well.
    ASSERT_TRUE(app_->waitForTransferEnd());
    if (c.goesOn) {
        ASSERT_TRUE(captureEnded());
        // Nine bytes: the program's eight and the zero the capture appends.
        EXPECT_EQ(readFile(path), QByteArray("10 END\r\n\0", 9));
    } else {
        EXPECT_EQ(readFile(path), "old content");  // refused: the file is untouched
    }
    EXPECT_EQ(messages(), c.messages);
    // Its result is not checked: a send that stays short fails the comparison below instead of
    // here.
    app_->sim.waitForReceived(1 + c.sent.size(), 5s);
    EXPECT_EQ(sentBytes(), c.sent);
    // Every row, refused or not, must give the cursor back.
    EXPECT_EQ(app_->ui->cursor, plat::ScreenCursor::Default);
}

using plat::Answer;
// ReplyThenSilence goes on with 0x15 after its second 0x10 meets silence; ReplyThenReply stops
// with kNotCorrect after two; OperateYes sends 0x18 and 'Y' before asking with 0x15, and OperateNo
// sends only 'N' after its 0x10.
INSTANTIATE_TEST_SUITE_P(
    Rows, Handshake,
    ::testing::Values(
        HandshakeCase{"InstrumentSending", true, false, 0, {}, {}, {kBusy}, {}, false},
        HandshakeCase{"NoReply", false, false, 0, {""}, {}, {kNotResponding}, {0x10}, false},
        HandshakeCase{"ReplyThenSilence",
                      false,
                      false,
                      0,
                      {"HELLO\r\n", ""},
                      {},
                      {},
                      {0x10, 0x10, 0x15},
                      true},
        HandshakeCase{"ReplyThenReply",
                      false,
                      false,
                      0,
                      {"HELLO\r\n", "HELLO\r\n"},
                      {},
                      {kNotCorrect},
                      {0x10, 0x10},
                      false},
        HandshakeCase{"ReplyThenChecksum",
                      false,
                      false,
                      0,
                      {"HELLO\r\n", "CHECKSUM: 0042\r\n"},
                      {},
                      {},
                      {0x10, 0x10, 0x15},
                      true},
        HandshakeCase{"OperateYes",
                      false,
                      true,
                      0,
                      {},
                      {Answer::Yes},
                      {kQuestion},
                      {0x10, 0x18, 'Y', 0x15},
                      true},
        HandshakeCase{
            "OperateNo", false, true, 0, {}, {Answer::No}, {kQuestion}, {0x10, 'N'}, false},
        HandshakeCase{"MarkerAfterAZero",
                      false,
                      false,
                      0,
                      {std::string("OK\0EXIT\r\n", 9), ""},
                      {},
                      {},
                      {0x10, 0x10, 0x15},
                      true},
        HandshakeCase{"LowerCaseMarker",
                      false,
                      false,
                      0,
                      {"press ^x to exit\r\n", ""},
                      {},
                      {},
                      {0x10, 0x10, 0x15},
                      true},
        HandshakeCase{"MarkerTooLate", false, true, 700, {}, {}, {kNotResponding}, {0x10}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// No file is queued, so both dialogs are cancelled; their titles are still checked through the
// recorded requests.
TEST_F(Transfers, CancelledDialogSendsNothingAndKeepsTheFolder) {
    startApp();
    app_->window->getProgram();
    app_->window->sendProgram();
    EXPECT_TRUE(sentBytes().empty());
    EXPECT_TRUE(messages().isEmpty());
    ASSERT_EQ(app_->ui->fileRequests.size(), 2u);
    EXPECT_EQ(app_->ui->fileRequests[0].title, "Get User Program and Save To File...");
    EXPECT_EQ(app_->ui->fileRequests[1].title, "Open User Program File and Send...");
}

// In real time, end to end.
TEST_F(Transfers, OneKeyCommandsSendTheirByteAndShowTheAnswer) {
    // On the real clock, so the simulator answers at its own pace.
    startApp({}, kRealTime);
    app_->window->getProgramChecksum();
    // The checksum's answer is on screen before the other commands go out.
    ASSERT_TRUE(waitUntil([&] { return app_->terminalText().contains("CHECKSUM:"); }));
    app_->window->getFirmwareVersion();
    app_->window->operateUserProgram();
    app_->window->exitUserProgram();
    app_->window->setInstrumentTime();
    app_->ui->answers.push_back(plat::Answer::Yes);
    app_->window->eraseRecords();
    // Seven bytes: the start-up byte and one per command, the erase included because Yes was
    // queued.
    ASSERT_TRUE(app_->sim.waitForReceived(7, 5s));
    // The bytes follow the order of the calls above, one each.
    EXPECT_EQ(sentBytes(), (std::vector<uint8_t>{0x10, 0x16, 0x0F, 0x18, 0x14, 0x05}));
    EXPECT_TRUE(waitUntil([&] { return app_->terminalText().contains("(Y/N) ?"); }));
}

// Erasing asks first; anything but Yes leaves the records alone.
TEST_F(Transfers, EraseRecordsAsksAndSendsNothingUnlessTheAnswerIsYes) {
    startApp();
    // No is the only queued answer, so the erase is refused.
    app_->ui->answers.push_back(plat::Answer::No);
    app_->window->eraseRecords();
    // Its answer shows the I/O side has run past the refused erase, so a stray 0x05 would already
    // be in the bytes below.
    app_->window->getFirmwareVersion();  // something to wait for
    ASSERT_TRUE(waitUntil([&] { return app_->terminalText().contains("FIRMWARE"); }));
    EXPECT_EQ(sentBytes(), (std::vector<uint8_t>{0x16}));
    ASSERT_EQ(app_->ui->messages.size(), 1u);
    // The single message was the yes/no question, not a notice.
    EXPECT_TRUE(app_->ui->messages[0].yesNo);
    EXPECT_TRUE(app_->ui->messages[0].text.startsWith("Erase every record"));
}

}  // namespace
}  // namespace ventaro::testing

int main(int argc, char** argv) {
    return ventaro::testing::runWindowedTests(argc, argv, false);
}
