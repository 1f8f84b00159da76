// The terminal widget's trim to about 250 lines, on the widget alone: the count of
// shown lines with word wrap, and the text the trim leaves against the two-step trim
// it replaced.
#include "app/terminal_edit.h"

#include <QCoreApplication>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace ventaro::testing {
namespace {

TEST(TerminalEdit, WrappedLinesCountOneByOneAndTheTrimTakesThem) {
    TerminalEdit terminal(nullptr);
    terminal.resize(400, 300);
    terminal.show();
    auto shownLines = [&] {
        int lines = 0;
        for (QTextBlock b = terminal.document()->begin(); b.isValid(); b = b.next()) {
            lines += std::max(1, b.layout()->lineCount());
        }
        return lines;
    };
    QString text;
    for (int i = 0; i < 300; ++i) {
        text += QString(QStringLiteral("%1 ").arg(QString(4, QChar('a' + i % 26)))).repeated(40) +
                QLatin1Char('\n');
    }
    terminal.insertText(text);
    const int before = terminal.lineCount();
    EXPECT_EQ(before, shownLines());
    EXPECT_GT(before, terminal.document()->blockCount());  // the shown paragraphs wrap
    terminal.trimToLimit();
    QCoreApplication::processEvents();  // the cut paragraph is laid out again
    EXPECT_EQ(terminal.lineCount(), shownLines());
    EXPECT_LT(terminal.lineCount(), before);
    EXPECT_FALSE(terminal.text().startsWith(QStringLiteral("aaaa")));
}

// The trim as first written: the first characters, then the rest of the line the cut falls
// in, found by moving a cursor, all in one edit block; then the cap on characters.
void trimByCursor(TerminalEdit& terminal) {
    QTextCursor cursor(terminal.document());
    cursor.beginEditBlock();
    const int end = std::min(TerminalEdit::kTrimChars, terminal.document()->characterCount() - 1);
    cursor.setPosition(end, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    cursor.movePosition(QTextCursor::EndOfLine, QTextCursor::KeepAnchor);
    if (cursor.atBlockEnd()) {
        cursor.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor);
    }
    cursor.removeSelectedText();
    const int excess = terminal.document()->characterCount() - TerminalEdit::kMaxChars;
    if (excess > 0) {
        cursor.setPosition(excess + TerminalEdit::kTrimChars, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
    cursor.endEditBlock();
}

struct TrimCase {
    const char* name;
    bool wrap;
    QString (*piece)(int round);  // appended before each trim
};

// Lines of one length, so the cut falls at a line's start, on its end, or inside it.
QString linesOf(int length, int count) {
    QString text;
    for (int i = 0; i < count; ++i) {
        text += QString(length, QChar('a' + i % 26)) + QLatin1Char('\n');
    }
    return text;
}

const TrimCase kTrimCases[] = {
    {"ShortLines", false, [](int round) { return linesOf(7 + round % 5, 260); }},
    {"CutOnALineStart", false, [](int) { return linesOf(2, 300); }},  // 750 = 250 lines of 3
    {"CutOnALineEnd", false, [](int) { return linesOf(4, 300); }},    // 750 = 150 lines of 5
    {"WrappedShortLines", true, [](int round) { return linesOf(20 + round, 260); }},
    {"WrappedLongLines", true,
     [](int round) {
         return linesOf(3, 150) + QStringLiteral("word ").repeated(60 + round) + QLatin1Char('\n') +
                linesOf(3, 120);
     }},
    {"LongLastLine", false,
     [](int) { return QString(260, QLatin1Char('\n')) + QString(900, QLatin1Char('x')); }},
};

class TerminalTrim : public ::testing::TestWithParam<TrimCase> {};

// Round after round, the trim leaves the same text as the cursor-moving trim did, with
// the layouts a previous trim threw away and wrapped paragraphs at the cut.
TEST_P(TerminalTrim, TakesWhatTheLineByLineTrimTook) {
    const TrimCase& trim = GetParam();
    TerminalEdit ours(nullptr), reference(nullptr);
    for (TerminalEdit* terminal : {&ours, &reference}) {
        terminal->setLineWrapMode(trim.wrap ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
        terminal->resize(300, 200);
        terminal->show();
    }
    QCoreApplication::processEvents();
    for (int round = 0; round < 6; ++round) {
        for (TerminalEdit* terminal : {&ours, &reference}) {
            terminal->moveCaretToEnd();
            terminal->insertText(trim.piece(round));
        }
        ASSERT_GT(ours.lineCount(), TerminalEdit::kMaxLines);
        ours.trimToLimit();
        trimByCursor(reference);
        ASSERT_EQ(ours.text(), reference.text()) << "round " << round;
        ASSERT_EQ(ours.lineCount(), reference.lineCount()) << "round " << round;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, TerminalTrim, ::testing::ValuesIn(kTrimCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ventaro::testing
