/*
 * Turns the serial session's output into console writes. ConsoleText folds every line end into
 * "\n" and decodes Windows-1252, and showControls escapes control characters. ConsoleView sends
 * terminal text to standard error, or to standard output in answer mode, while keeping a single
 * progress line on standard error. That line is erased before other standard-error text and
 * redrawn after it, but only when midLine_ says standard error is at a line start. ConsoleUi
 * answers dialogs through ConsoleView::message, and Sinks wrap file descriptors so writes and
 * their first failure can be read back.
 */
#include "cli/console_view.h"

#include "serial/codepage.h"

#include <QCoreApplication>

#include <unistd.h>
#include <cerrno>
#include <memory>
#include <utility>

namespace ventaro::cli {
namespace {

// A carriage return followed by the ANSI "erase to end of line" sequence, which clears a progress
// line drawn in place.
constexpr char kEraseLine[] = "\r\x1b[K";

}  // namespace

Sink fdSink(int fd) {
    // Shared so that the write lambda and the failure lambda see the same errno; once it is
    // non-zero the loop condition stops every later write.
    auto failure = std::make_shared<int>(0);
    auto write = [fd, failure](const QByteArray& bytes) {
        const char* at = bytes.constData();
        size_t left = size_t(bytes.size());
        while (left > 0 && *failure == 0) {
            // write may take fewer bytes than asked, so the loop advances at and left by n until
            // all are written.
            const ssize_t n = ::write(fd, at, left);
            // A signal arrived before anything was written: the same write is tried again.
            if (n < 0 && errno == EINTR) {
                continue;
            }
            // A zero return would otherwise loop forever, so it is recorded as EIO.
            if (n <= 0) {
                *failure = n < 0 ? errno : EIO;
                return;
            }
            at += n;
            left -= size_t(n);
        }
    };
    return {write, ::isatty(fd) == 1, [failure] { return *failure; }};
}

QString showControls(const QString& text) {
    QString shown;
    shown.reserve(text.size());
    for (const QChar ch : text) {
        const char16_t u = ch.unicode();
        // CR is spared here, although ConsoleText has already turned CR into LF. Example: ESC
        // (0x1B) becomes "\x1b" and 0x85 becomes "\x85"; every code escaped is below 0x100, so two
        // zero-padded hex digits always suffice.
        const bool control = (u < 0x20 && u != '\n' && u != '\r' && u != '\t') || u == 0x7F ||
                             (u >= 0x80 && u <= 0x9F);
        if (control) {
            shown += QStringLiteral("\\x%1").arg(unsigned(u), 2, 16, QLatin1Char('0'));
        } else {
            shown += ch;
        }
    }
    return shown;
}

QByteArray ConsoleText::next(std::string_view bytes) {
    QByteArray lines;
    lines.reserve(qsizetype(bytes.size()));
    for (char c : bytes) {
        // afterCr_ outlives the call, so "a\r" then "\nb" give "a\n" then "b": the LF that
        // completes a split CR LF is dropped.
        const bool lfAfterCr = c == '\n' && afterCr_;
        afterCr_ = c == '\r';
        if (!lfAfterCr) {
            lines.append(c == '\r' ? '\n' : c);
        }
    }
    // Line ends are settled on the raw bytes first; CR and LF are single bytes in Windows-1252, so
    // decoding cannot split them.
    const QString text = fromWindows1252(std::string_view(lines.constData(), size_t(lines.size())));
    return (showControls_ ? showControls(text) : text).toLocal8Bit();
}

// Escaping and shown-text handling apply only where a sink is a terminal and --raw was not given;
// otherwise the bytes pass through decoded but unescaped.
ConsoleView::ConsoleView(Sink err, Sink out, bool quiet, bool raw)
    : err_(std::move(err)),
      out_(std::move(out)),
      quiet_(quiet),
      showControls_(err_.terminal && !raw),
      outShown_(out_.terminal && !raw),
      errText_(err_.terminal && !raw),
      outText_(out_.terminal && !raw) {}

// The repaint flag has no meaning on a console.
void ConsoleView::showText(std::string_view bytes, bool) {
    terminal(bytes);
}

void ConsoleView::showReceivedText(std::string_view bytes) {
    if (receivedShown_) {
        terminal(bytes);
    }
}

void ConsoleView::terminal(std::string_view bytes) {
    // In answer mode the raw bytes are kept for answer(), and the shown text goes to standard
    // output whatever quiet says, without touching the progress line.
    if (answerMode_) {
        answer_.append(bytes);
        const QByteArray text = outText_.next(bytes);
        if (!text.isEmpty()) {
            out_.write(text);
            outMidLine_ = !text.endsWith('\n');
        }
        return;
    }
    if (quiet_) {
        return;
    }
    const QByteArray text = errText_.next(bytes);
    // next returns nothing when the chunk was only the LF of a split CR LF; midLine_ and the
    // progress line then stay as they were.
    if (text.isEmpty()) {
        return;
    }
    // Erase, write, then redraw: showProgress draws again only if this text ended its line.
    eraseProgress();
    err_.write(text);
    midLine_ = !text.endsWith('\n');
    showProgress();
}

void ConsoleView::writeOut(std::string_view bytes) {
    // A pipe, a file or --raw gets the bytes exactly as read, and outMidLine_ is not tracked for
    // them.
    if (!outShown_) {
        out_.write(QByteArray(bytes.data(), qsizetype(bytes.size())));
        return;
    }
    const QByteArray text = outText_.next(bytes);
    if (!text.isEmpty()) {
        out_.write(text);
        outMidLine_ = !text.endsWith('\n');
    }
}

void ConsoleView::setPanel(int panel, const QString& text) {
    // Only the progress panel has a console form; every other panel is ignored.
    if (panel != kProgressPanel) {
        return;
    }
    // Clearing happens even under --quiet, and lastPrinted_ is reset so the same text printed
    // again later reaches a log once more.
    if (text.trimmed().isEmpty()) {  // the panel is cleared: nothing runs
        progress_.clear();
        lastPrinted_.clear();
        eraseProgress();
        return;
    }
    if (quiet_) {
        return;
    }
    progress_ = text;
    showProgress();
}

// Only at the start of a line: a send echoes its text a byte at a time, and
// the progress waits for the line to end rather than cut it up.
void ConsoleView::showProgress() {
    if (midLine_ || progress_.isEmpty()) {
        return;
    }
    if (err_.terminal) {
        // The text is redrawn from the line start, and the erase removes any tail left by a longer
        // earlier text.
        err_.write(QByteArray("\r") + progress_.toLocal8Bit() + "\x1b[K");
        progressShown_ = true;
        return;
    }
    // A log gets a line per change, not one per byte of a send.
    if (progress_ != lastPrinted_) {
        err_.write(progress_.toLocal8Bit() + '\n');
        lastPrinted_ = progress_;
    }
}

void ConsoleView::message(const QString& text) {
    // The message always starts at a line start: the progress line is erased and an unfinished
    // terminal line is ended first. Only CR LF pairs are collapsed here.
    eraseProgress();
    endLine();
    QString lines = text;
    lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    err_.write((showControls_ ? showControls(lines) : lines).toLocal8Bit() + '\n');
    // In a log the progress line is not printed again after every message; it appears only when
    // its text changes.
    if (err_.terminal) {
        showProgress();
    }
}

void ConsoleView::setAnswerMode(bool on) {
    answerMode_ = on;
}

// Call last: this removes the progress line and ends any open line on both outputs.
void ConsoleView::finish() {
    eraseProgress();
    endLine();
    if (outMidLine_) {
        out_.write("\n");
        outMidLine_ = false;
    }
}

void ConsoleView::eraseProgress() {
    if (err_.terminal && progressShown_) {
        err_.write(kEraseLine);
        progressShown_ = false;
    }
}

void ConsoleView::endLine() {
    if (midLine_) {
        err_.write("\n");
        midLine_ = false;
    }
}

ConsoleUi::ConsoleUi(ConsoleView& view, bool yes) : view_(view), yes_(yes) {}

// A Yes/No question is answered from --yes, and the answer is written as a message of its own so a
// log shows which way it went.
plat::Answer ConsoleUi::messageBox(const QString& text, bool yesNo) {
    view_.message(text);
    if (!yesNo) {
        return plat::Answer::Ok;
    }
    view_.message(yes_ ? QStringLiteral("Answered Yes (--yes).")
                       : QStringLiteral("Answered No; give --yes to answer Yes."));
    return yes_ ? plat::Answer::Yes : plat::Answer::No;
}

void ConsoleUi::errorBox(const QString& text) {
    view_.message(text);
}

// The command line names its files: there is no dialog to answer.
std::optional<QString> ConsoleUi::openFileName(const plat::FileRequest&) {
    return std::nullopt;
}

std::optional<QString> ConsoleUi::saveFileName(const plat::FileRequest&) {
    return std::nullopt;
}

void ConsoleUi::processEvents() {
    QCoreApplication::processEvents();
}

}  // namespace ventaro::cli
