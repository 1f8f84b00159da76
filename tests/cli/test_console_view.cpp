// The console view: terminal text, the progress line and messages, as
// written to a terminal and to a log.
#include "cli/console_view.h"

#include <gtest/gtest.h>

#include <string>

namespace ventaro::cli {
namespace {

struct Captured {
    QByteArray err, out;
    ConsoleView view(bool terminal, bool quiet = false, bool raw = false) {
        return ConsoleView(Sink{[this](const QByteArray& b) { err += b; }, terminal},
                           Sink{[this](const QByteArray& b) { out += b; }, terminal}, quiet, raw);
    }
};

struct ControlCase {
    const char* name;
    std::string line;  // as the instrument sent it
    QByteArray shown;  // on a terminal
};

void PrintTo(const ControlCase& c, std::ostream* os) {
    *os << '"' << c.name << '"';
}

class Controls : public ::testing::TestWithParam<ControlCase> {};

// On a terminal the controls are shown, never acted on; a pipe or a file, and
// a terminal with --raw, get the text exactly as without the filter.
TEST_P(Controls, ShowOnATerminalAndPassElsewhere) {
    const ControlCase& c = GetParam();
    EXPECT_EQ(ConsoleText(true).next(c.line), c.shown);
    QByteArray bytewise;
    ConsoleText split(true);
    for (char ch : c.line) {
        bytewise += split.next(std::string_view(&ch, 1));
    }
    EXPECT_EQ(bytewise, c.shown);
    const QByteArray plain = ConsoleText(false).next(c.line);
    Captured log;
    ConsoleView logView = log.view(false);
    logView.showReceivedText(c.line);
    EXPECT_EQ(log.err, plain);
    Captured raw;
    ConsoleView rawView = raw.view(true, false, true);
    rawView.showReceivedText(c.line);
    EXPECT_EQ(raw.err, plain);
    Captured shown;
    ConsoleView shownView = shown.view(true);
    shownView.setAnswerMode(true);
    shownView.showReceivedText(c.line);
    EXPECT_EQ(shown.out, c.shown);
    EXPECT_EQ(shownView.answer(), c.line);  // the answer itself is kept as it came
}

INSTANTIATE_TEST_SUITE_P(
    Table, Controls,
    ::testing::Values(
        ControlCase{"TitleSequence",
                    "A\x1b]0;owned\x07"
                    "B",
                    "A\\x1b]0;owned\\x07B"},
        ControlCase{"ClearScreen", "\x1b[2J\x1b[H", "\\x1b[2J\\x1b[H"},
        ControlCase{"LineEndsAndTabStay", "a\tb\r\nc\rd\n", "a\tb\nc\nd\n"},
        ControlCase{"NulBackspaceAndDel", std::string("x\0\b\x7fy", 5), "x\\x00\\x08\\x7fy"},
        // 0x9B would be a one-byte CSI; in Windows-1252 it is a quote mark.
        ControlCase{"CodePageSignsAreText", "\x9b\x80\xb0", "\xe2\x80\xba\xe2\x82\xac\xc2\xb0"},
        // The five bytes Windows-1252 leaves unassigned decode to C1 controls.
        ControlCase{"UnassignedBytesAreC1", "\x81\x8d\x8f\x90\x9d", "\\x81\\x8d\\x8f\\x90\\x9d"},
        ControlCase{"PlainText", "BRENVIX FIRMWARE V2.07\r\n", "BRENVIX FIRMWARE V2.07\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConsoleView, MessagesShowControlsOnATerminalOnly) {
    const QString text = QStringLiteral("Cannot write r\x1b[2J.txt: No space");
    Captured terminal;
    terminal.view(true).message(text);
    EXPECT_EQ(terminal.err, "Cannot write r\\x1b[2J.txt: No space\n");
    Captured raw;
    raw.view(true, false, true).message(text);
    EXPECT_EQ(raw.err, "Cannot write r\x1b[2J.txt: No space\n");
    Captured log;
    log.view(false).message(text);
    EXPECT_EQ(log.err, "Cannot write r\x1b[2J.txt: No space\n");
}

TEST(ConsoleText, EveryLineEndBecomesOneNewlineWhateverTheChunks) {
    // CR LF, LF CR, lone CR, lone LF; a CR LF split between chunks; 0xB0 and
    // 0xDF from the instrument's code page.
    const std::string input = "A\r\nB\n\rC\rD\nE\xB0\xDF\r";
    const QByteArray want = QByteArray("A\nB\n\nC\nD\nE") + "\xC2\xB0\xC3\x9F\n";
    ConsoleText whole;
    EXPECT_EQ(whole.next(input), want);
    ConsoleText bytewise;
    QByteArray got;
    for (char c : input) {
        got += bytewise.next(std::string_view(&c, 1));
    }
    EXPECT_EQ(got, want);
}

TEST(ConsoleView, LogGetsOneLinePerProgressChangeAndNeverCutsALine) {
    Captured c;
    ConsoleView view = c.view(false);
    // A send: the echo comes a byte at a time, the progress after each byte.
    const std::string echo = "10 A\r\n20 B\r\n";
    int n = 0;
    for (char ch : echo) {
        view.showText(std::string_view(&ch, 1), false);
        view.setPanel(2, QStringLiteral("Sending File... %1%").arg(++n / 7 * 50));
    }
    view.setPanel(2, QStringLiteral(" "));
    view.setPanel(0, QStringLiteral("COM2"));
    EXPECT_EQ(c.err, "10 A\nSending File... 0%\n20 B\nSending File... 50%\n");
    EXPECT_TRUE(c.out.isEmpty());
}

TEST(ConsoleView, TerminalRedrawsTheProgressLineInPlace) {
    Captured c;
    ConsoleView view = c.view(true);
    view.showText("BLOCK 1\r\n", true);
    view.setPanel(2, QStringLiteral("Record: 6 of 300  Errors: 0"));
    view.showText("BLOCK 2\r\n", true);
    view.setPanel(2, QStringLiteral("Record: 12 of 300  Errors: 0"));
    view.message(QStringLiteral("Two\r\nlines"));
    view.setPanel(2, QStringLiteral(" "));
    EXPECT_EQ(c.err,
              "BLOCK 1\n"
              "\rRecord: 6 of 300  Errors: 0\x1b[K"
              "\r\x1b[K"
              "BLOCK 2\n"
              "\rRecord: 6 of 300  Errors: 0\x1b[K"
              "\rRecord: 12 of 300  Errors: 0\x1b[K"
              "\r\x1b[K"
              "Two\nlines\n"
              "\rRecord: 12 of 300  Errors: 0\x1b[K"
              "\r\x1b[K");
}

TEST(ConsoleView, QuietKeepsMessagesOnly) {
    Captured c;
    ConsoleView view = c.view(true, true);
    view.showText("BLOCK 1\r\n", true);
    view.showReceivedText("noise");
    view.setPanel(2, QStringLiteral("Record: 6 of 300  Errors: 0"));
    view.message(QStringLiteral("The Brenvix is not responding"));
    view.finish();
    EXPECT_EQ(c.err, "The Brenvix is not responding\n");
}

TEST(ConsoleView, AnswerGoesToStandardOutputEvenWhenQuiet) {
    Captured c;
    ConsoleView view = c.view(false, true);
    view.setAnswerMode(true);
    view.showReceivedText("EXIT USER PROGRAM (Y/N) ? ");
    view.showReceivedText("Y\r");
    view.showReceivedText("\nUSER PROGRAM EXITED.");
    view.setAnswerMode(false);
    view.showReceivedText("later\r\n");
    view.finish();
    EXPECT_EQ(c.out, "EXIT USER PROGRAM (Y/N) ? Y\nUSER PROGRAM EXITED.\n");
    EXPECT_EQ(view.answer(), "EXIT USER PROGRAM (Y/N) ? Y\r\nUSER PROGRAM EXITED.");
    EXPECT_TRUE(c.err.isEmpty());
}

TEST(ConsoleUi, QuestionIsAnsweredFromYes) {
    for (bool yes : {false, true}) {
        Captured c;
        ConsoleView view = c.view(false);
        ConsoleUi ui(view, yes);
        EXPECT_EQ(ui.messageBox(QStringLiteral("In OPERATE MODE.\r\nExit?"), true),
                  yes ? plat::Answer::Yes : plat::Answer::No);
        EXPECT_TRUE(c.err.startsWith("In OPERATE MODE.\nExit?\n")) << c.err.toStdString();
        EXPECT_EQ(ui.messageBox(QStringLiteral("Windows cannot open file."), false),
                  plat::Answer::Ok);
        EXPECT_TRUE(c.err.endsWith("\nWindows cannot open file.\n"));
    }
}

}  // namespace
}  // namespace ventaro::cli
