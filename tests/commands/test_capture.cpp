// Get Pgm and Get ASCII Pgm: the file's exact bytes, the terminal and the
// status bar while and after the capture runs.
#include "serial/io_thread.h"
#include "tests/commands/commands_fixture.h"

namespace ventaro::testing {
namespace {

struct CaptureCase {
    const char* name;
    bool ascii;
    std::string program;
    QByteArray file;
};

// Names the case when it fails, instead of dumping its bytes.
void PrintTo(const CaptureCase& c, std::ostream* os) {
    *os << '"' << c.name << '"';
}

class Capture : public Transfers, public ::testing::WithParamInterface<CaptureCase> {};

TEST_P(Capture, WritesTheFilteredTextAndOneZero) {
    const CaptureCase& c = GetParam();
    brenvix::SimConfig config;
    (c.ascii ? config.asciiProgram : config.program) = bytes(c.program);
    startApp(config);
    const QString path = app_->home.path("out.pgm");
    app_->ui->files.push_back(path);
    c.ascii ? app_->window->getAsciiProgram() : app_->window->getProgram();
    ASSERT_TRUE(captureEnded());
    EXPECT_EQ(readFile(path), c.file);
    EXPECT_EQ(sentBytes(), (std::vector<uint8_t>{0x10, 0x10, uint8_t(c.ascii ? 0x01 : 0x15)}));
}

QByteArray z(const char* text, size_t n) {
    return QByteArray(text, qsizetype(n));
}

// ASCII listings of 81 characters or more, so the capture ends after a short silence.
const std::string kLongAscii(90, 'L');

INSTANTIATE_TEST_SUITE_P(
    Programs, Capture,
    ::testing::Values(
        CaptureCase{"LineEnds", false, "A\r\nB\n\rC\rD\nE", z("A\r\nB\r\nC\r\nDE\0", 12)},
        CaptureCase{"DegreeKeptInPgm", false, "T\xDF\xB0", z("T\xDF\xB0\0", 4)},
        CaptureCase{"DegreeBecomesB0InAscii", true, kLongAscii + "T\xDF\xB0",
                    QByteArray::fromStdString(kLongAscii) + z("T\xB0\xB0\0", 4)},
        CaptureCase{"ZeroCutsItsBlock", false, std::string("AB\0CD", 5), z("AB\0", 3)},
        CaptureCase{"TabsAndHighBytesPass", false, "\t\x81\xFF", z("\t\x81\xFF\0", 4)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Transfers, NoAnswerGivesAFileOfOneZeroByte) {
    brenvix::SimConfig config;
    config.scriptedReplies[0x15] = {""};
    startApp(config);
    const QString path = app_->home.path("empty.pgm");
    app_->ui->files.push_back(path);
    app_->window->getProgram();
    ASSERT_TRUE(captureEnded());
    EXPECT_EQ(readFile(path), z("\0", 1));
    EXPECT_EQ(app_->panel(2), " ");
    EXPECT_EQ(app_->ui->beeps, 1);
}

TEST(CaptureEnd, AsciiWaitsLongWhileTheTextIsShort) {
    EXPECT_EQ(captureIdleLimit(CaptureKind::AsciiCapture, 0), 150);
    EXPECT_EQ(captureIdleLimit(CaptureKind::AsciiCapture, 80), 150);
    EXPECT_EQ(captureIdleLimit(CaptureKind::AsciiCapture, 81), 10);
    EXPECT_EQ(captureIdleLimit(CaptureKind::ProgramCapture, 0), 10);
    EXPECT_EQ(captureIdleLimit(CaptureKind::ProgramCapture, 5000), 10);
}

// In real time, end to end: the capture ends on the instrument's silence.
TEST_F(Transfers, LargeProgramIsKeptWholeAndTheTerminalShowsItsStart) {
    std::string program;
    for (int line = 0; program.size() < 24000; ++line) {
        program += std::to_string(line) + " PRINT \"LINE\"\r\n";
    }
    brenvix::SimConfig config;
    config.program = bytes(program);
    startApp(config, kRealTime);
    const QString path = app_->home.path("big.pgm");
    app_->ui->files.push_back(path);
    app_->window->getProgram();
    ASSERT_TRUE(app_->waitForTransferEnd());
    EXPECT_FALSE(app_->window->terminal()->isEnabled());
    EXPECT_EQ(app_->ui->cursor, plat::ScreenCursor::Hourglass);
    ASSERT_TRUE(captureEnded());
    QByteArray expected = QByteArray::fromStdString(program);
    expected.append('\0');
    EXPECT_EQ(readFile(path), expected);
    EXPECT_EQ(app_->ui->cursor, plat::ScreenCursor::Default);
    // The terminal copy is cut at 9,999 characters (CR LF pairs count as two),
    // after the answer the handshake read.
    QString shown = app_->terminalText();
    shown.replace("\n", "\r\n");
    const QByteArray start = QByteArray::fromStdString(program.substr(0, 9999));
    EXPECT_TRUE(shown.toLatin1().endsWith(start)) << shown.left(200).toStdString();
    EXPECT_TRUE(shown.startsWith("CHECKSUM: ")) << shown.left(200).toStdString();
    EXPECT_EQ(shown.size(), start.size() + 2 * qsizetype(sizeof "CHECKSUM: 0000\r\n" - 1));
    EXPECT_TRUE(panelTexts_.contains(QString("Bytes Rcv'd: %1").arg(program.size())))
        << panelTexts_.join('|').toStdString();
    EXPECT_EQ(app_->panel(2), " ");
    EXPECT_EQ(app_->ui->beeps, 1);
}

TEST_F(Transfers, SecondTransferDuringACaptureIsRefused) {
    brenvix::SimConfig config;
    config.scriptedReplies[0x01] = {""};  // the ASCII capture waits for 7.5 s of silence
    startApp(config);
    const QString first = app_->home.path("first.asc");
    const QString second = app_->home.path("second.pgm");
    app_->ui->files.push_back(first);
    app_->ui->files.push_back(second);
    app_->window->getAsciiProgram();
    ASSERT_TRUE(app_->waitForTransferEnd());
    ASSERT_TRUE(app_->window->link().capturing());
    app_->window->getProgram();
    app_->window->sendProgram();
    EXPECT_EQ(messages(),
              QStringList({"Another transfer is running.\r\nWait until it has finished.",
                           "Another transfer is running.\r\nWait until it has finished."}));
    EXPECT_FALSE(QFile::exists(second));
    app_->ui->answers.push_back(plat::Answer::Yes);  // stop the capture and quit
    app_->window->close();  // ends the capture: what came is kept beside the name
    EXPECT_EQ(readFile(first + ".partial"), z("\0", 1));
}

TEST_F(Transfers, FileThatCannotBeOpenedIsReported) {
    startApp();
    const QString path = app_->home.path("no/such/folder/x.pgm");
    app_->ui->files.push_back(path);
    app_->window->getProgram();
    EXPECT_EQ(messages(), QStringList({"Windows cannot open file.\r\n" + path +
                                       ": No such file or directory"}));
    // Found before the instrument was asked anything.
    EXPECT_TRUE(sentBytes().empty());
    EXPECT_FALSE(app_->window->link().capturing());
}

}  // namespace
}  // namespace ventaro::testing

int main(int argc, char** argv) {
    return ventaro::testing::runWindowedTests(argc, argv, false);
}
