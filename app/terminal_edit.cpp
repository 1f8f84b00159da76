#include "app/terminal_edit.h"

#include "app/steady_scroll_bar.h"
#include "serial/codepage.h"

#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QMenu>
#include <QMimeData>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>

#include <algorithm>

namespace ventaro {
namespace {

constexpr char kPitchProbes[] = {'i', 'l', 'W', '.', '1', ' '};

// Columns of figures only line up in a face whose every character is as wide as the next.
bool isFixedPitch(const QFont& font) {
    const QFontMetricsF metrics(font);
    const qreal wide = metrics.horizontalAdvance(QLatin1Char('M'));
    return std::all_of(std::begin(kPitchProbes), std::end(kPitchProbes), [&](char c) {
        return qFuzzyCompare(metrics.horizontalAdvance(QLatin1Char(c)), wide);
    });
}

constexpr int kShortcutLetters[] = {Qt::Key_R, Qt::Key_U, Qt::Key_D, Qt::Key_A, Qt::Key_O,
                                    Qt::Key_X, Qt::Key_T, Qt::Key_P, Qt::Key_V, Qt::Key_E};

// By position, not by moving a character at a time: each step of a move consults the
// block's layout, which made trimming most of a busy terminal's work. The text comes from a
// single-byte code page, so no position falls inside a character.
void deleteFront(QTextCursor cursor, int chars) {
    const int end = std::min(chars, cursor.document()->characterCount() - 1);
    cursor.setPosition(0);
    cursor.setPosition(end, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
}

}  // namespace

TerminalEdit::TerminalEdit(QWidget* parent) : QPlainTextEdit(parent) {
    bars_ = {new SteadyScrollBar(Qt::Vertical, this), new SteadyScrollBar(Qt::Horizontal, this)};
    setVerticalScrollBar(bars_[0]);
    setHorizontalScrollBar(bars_[1]);
    // The scroll area lays its children out again after every range change, to show or
    // hide a bar kept as needed, and repaints both bars doing so. Ours are always on or
    // always off, so that was a full repaint of the bars for every piece of text.
    for (SteadyScrollBar* bar : bars_) {
        disconnect(bar, SIGNAL(rangeChanged(int, int)), this, SLOT(_q_showOrHideScrollBars()));
    }
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setUndoRedoEnabled(false);
    setContextMenuPolicy(Qt::DefaultContextMenu);
    // Told before the new paragraphs are laid out, so the glyphs shaped for the layout are
    // kept for painting; by default a paragraph is shaped again on every paint.
    connect(document(), &QTextDocument::contentsChange, this, &TerminalEdit::keepShapes);
}

void TerminalEdit::keepShapes(int from, int /*removed*/, int added) {
    const QTextBlock last = document()->findBlock(from + added);
    for (QTextBlock block = document()->findBlock(from); block.isValid(); block = block.next()) {
        block.layout()->setCacheEnabled(true);
        if (block == last) {
            break;
        }
    }
}

void TerminalEdit::setStreaming(bool streaming) {
    for (SteadyScrollBar* bar : bars_) {
        bar->setStreaming(streaming);
    }
}

void TerminalEdit::moveCaretToEnd() {
    QTextCursor cursor = textCursor();
    cursor.movePosition(QTextCursor::End);
    setTextCursor(cursor);
}

void TerminalEdit::insertBytes(std::string_view bytes) {
    insertText(fromWindows1252(bytes));
}

void TerminalEdit::insertText(const QString& text) {
    // A carriage return and line feed pair is one line break here.
    QString normalised = text;
    normalised.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    textCursor().insertText(normalised);
}

int TerminalEdit::lineCount() const {
    if (lineWrapMode() == QPlainTextEdit::NoWrap) {
        return document()->blockCount();
    }
    // The plain-text layout keeps each block's count of shown lines in the document's own
    // tree of block sizes, so the total costs nothing; walking the blocks was a quarter of a
    // busy terminal's time.
    return document()->lineCount();
}

void TerminalEdit::trimToLimit() {
    QTextCursor cursor(document());
    cursor.beginEditBlock();
    if (lineCount() > kMaxLines) {
        trimFrontLines(cursor);
    }
    const int excess = document()->characterCount() - kMaxChars;
    if (excess > 0) {
        deleteFront(cursor, excess + kTrimChars);
    }
    cursor.endEditBlock();
}

// Takes the first characters and the rest of the paragraph they end in, in one cut. A
// cursor inside an edit block finds no laid-out line, so the rest of the line was always
// the rest of the paragraph; cutting twice laid the paragraph out again between the cuts,
// and the trim runs for nearly every block of a busy terminal.
void TerminalEdit::trimFrontLines(QTextCursor cursor) {
    const int last = document()->characterCount() - 1;
    const QTextBlock cut = document()->findBlock(std::min(kTrimChars, last));
    deleteFront(cursor, cut.position() + cut.length());
}

int TerminalEdit::selectionLength() const {
    const QTextCursor cursor = textCursor();
    return cursor.selectionEnd() - cursor.selectionStart();
}

char TerminalEdit::keyChar(int key, Qt::KeyboardModifiers modifiers, const QString& text) {
    const bool ctrl = modifiers.testFlag(Qt::ControlModifier);
    if (ctrl && key >= Qt::Key_A && key <= Qt::Key_Z) {
        return char(key - Qt::Key_A + 1);
    }
    switch (key) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return '\r';
        case Qt::Key_Backspace:
            return '\b';
        case Qt::Key_Escape:
            return 0x1B;
        case Qt::Key_Tab:
            return '\t';
        default:
            break;
    }
    if (ctrl || text.size() != 1) {
        return 0;
    }
    auto byte = toWindows1252(text.at(0));
    return (byte && *byte >= 0x20 && *byte != 0x7F) ? char(*byte) : 0;
}

bool TerminalEdit::isMenuShortcut(int key, Qt::KeyboardModifiers modifiers) {
    const auto mods =
        modifiers & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier);
    if (mods != Qt::ControlModifier) {
        return false;
    }
    for (int letter : kShortcutLetters) {
        if (key == letter) {
            return true;
        }
    }
    return false;
}

bool TerminalEdit::event(QEvent* e) {
    if (e->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(e);
        if (isMenuShortcut(key->key(), key->modifiers())) {
            e->ignore();  // the menu's shortcut gets it, not the editor
            return true;
        }
    }
    return QPlainTextEdit::event(e);
}

// The text is a single-byte code page shown in a terminal's font: there is nothing to
// shape, and shaping every line as it came in was a large part of a busy terminal's work.
// A face that is missing here, or proportional, gives way to the system's fixed font.
void TerminalEdit::changeEvent(QEvent* e) {
    QPlainTextEdit::changeEvent(e);
    if (e->type() != QEvent::FontChange) {
        return;
    }
    const bool missing = !QFontDatabase::hasFamily(font().family());
    if (QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        (missing || !isFixedPitch(font())) && font().family() != fixed.family()) {
        if (font().pointSizeF() > 0) {
            fixed.setPointSizeF(font().pointSizeF());
        }
        setFont(fixed);
        return;
    }
    if (!(font().styleStrategy() & QFont::PreferNoShaping)) {
        QFont unshaped = font();
        unshaped.setStyleStrategy(
            QFont::StyleStrategy(unshaped.styleStrategy() | QFont::PreferNoShaping));
        setFont(unshaped);
    }
}

void TerminalEdit::keyPressEvent(QKeyEvent* e) {
    char key = keyChar(e->key(), e->modifiers(), e->text());
    if (key == 0) {
        QPlainTextEdit::keyPressEvent(e);  // caret movement and selection
        return;
    }
    if (keyHandler_) {
        keyHandler_(key);
    }
    const bool edits = key == '\r' || key == '\b' || key == '\t' || uint8_t(key) >= 0x20;
    if (key != 0 && edits) {
        QPlainTextEdit::keyPressEvent(e);
    }
    e->accept();
}

void TerminalEdit::keyReleaseEvent(QKeyEvent* e) {
    QPlainTextEdit::keyReleaseEvent(e);
    emit keyReleased();
}

void TerminalEdit::mouseReleaseEvent(QMouseEvent* e) {
    QPlainTextEdit::mouseReleaseEvent(e);
    emit mouseReleased();
}

void TerminalEdit::contextMenuEvent(QContextMenuEvent* e) {
    if (!popup_) {
        return;
    }
    const QSize size = popup_->sizeHint();
    popup_->popup(e->globalPos() - QPoint(size.width() / 2, 0));
}

// Qt 6.4 crashes pasting from a clipboard that has no owner: refuse what is not there.
bool TerminalEdit::canInsertFromMimeData(const QMimeData* source) const {
    return source && source->hasText() && !source->text().isEmpty();
}

void TerminalEdit::insertFromMimeData(const QMimeData* source) {
    if (canInsertFromMimeData(source)) {
        QPlainTextEdit::insertFromMimeData(source);
    }
}

}  // namespace ventaro
