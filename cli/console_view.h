// What the windowed program shows, shown on a console instead.
//
// How it works:
// - ConsoleView is the TerminalView of ventaro-cli. Terminal text goes to
//   standard error, or to standard output while a one-key command waits for
//   its answer (that text is the command's result). Windows-1252 bytes are
//   decoded and every line end (CR LF, CR, LF) becomes one "\n".
// - On a terminal, control characters from the line (all but LF and TAB, and
//   DEL and the C1 range too) are shown as "\x1b" and the like, so the
//   instrument cannot retitle, clear or reprogram the user's terminal; messages
//   get the same treatment. --raw passes them as they came. A pipe or a file
//   always gets the bytes as they came.
// - The progress panel is the progress line. On a terminal it is redrawn in
//   place with "\r" and erased around other output; elsewhere (a pipe, a log
//   file) each new text is a line of its own. The port and line panels are not shown.
// - ConsoleUi is the UiServices: a message box is a line on standard error
//   with its exact text, the Yes/No question is answered from --yes, no file
//   dialog is ever answered (the commands are given their files), the beep
//   and the cursor do nothing, and a pass of the event loop is
//   QCoreApplication's.
// - --quiet silences terminal text and progress, never a message.
// Everything runs on the main thread (a transfer's job queues its calls
// there, and the command waits for it in the event loop); the output goes through Sinks so that
// tests can read back exactly what was written.
#pragma once

#include "platform/ui_services.h"
#include "serial/terminal_view.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <string>
#include <string_view>

namespace ventaro::cli {

struct Sink {
    std::function<void(const QByteArray&)> write;
    bool terminal = false;  // a terminal: the progress line is redrawn in place
    // The errno of the first write that failed, 0 while none has; left empty
    // by sinks that cannot fail.
    std::function<int()> failure = {};
    int error() const { return failure ? failure() : 0; }
};

// Standard output or standard error (1 or 2). After a failed write the sink
// writes nothing more: a reader that has gone is not written to again.
Sink fdSink(int fd);

// Control characters as "\x1b" (the code, as the byte it came from), all but
// LF, CR and TAB; DEL and U+0080 to U+009F count as control characters.
QString showControls(const QString& text);

// Windows-1252 terminal text to local text with "\n" line ends. A CR LF pair
// split between two calls is still one line end. With showControls, control
// characters are shown as ShowControls shows them.
class ConsoleText {
  public:
    explicit ConsoleText(bool showControls = false) : showControls_(showControls) {}
    QByteArray next(std::string_view bytes);

  private:
    bool showControls_;
    bool afterCr_ = false;
};

class ConsoleView : public TerminalView {
  public:
    // raw: control characters reach a terminal as they came.
    ConsoleView(Sink err, Sink out, bool quiet, bool raw = false);

    void moveCaretToEnd() override {}
    void showText(std::string_view bytes, bool repaint) override;
    void showReceivedText(std::string_view bytes) override;
    void setPanel(int panel, const QString& text) override;
    void setTerminalEnabled(bool) override {}
    void focusTerminal() override {}
    plat::FileRequest& openDialogRequest() override { return openRequest_; }
    plat::FileRequest& saveDialogRequest() override { return saveRequest_; }
    void rememberFolder(const QString&) override {}  // nothing is stored between runs

    // A line on standard error whatever --quiet says.
    void message(const QString& text);
    // On: terminal text goes to standard output and is kept for answer().
    void setAnswerMode(bool on);
    const std::string& answer() const { return answer_; }
    // Off: text from the line is not shown (the monitor prints it itself).
    void setReceivedShown(bool shown) { receivedShown_ = shown; }
    // Bytes from the line to standard output: as they came to a pipe or a
    // file (or with --raw); on a terminal as terminal text is shown, so that
    // the instrument cannot retitle, clear or query the user's terminal.
    void writeOut(std::string_view bytes);
    // The errno of standard output's first failed write, 0 while none has.
    int outError() const { return out_.error(); }
    // Leaves the console tidy: no progress line, the cursor at a line start.
    void finish();

  private:
    void terminal(std::string_view bytes);
    void showProgress();
    void eraseProgress();
    void endLine();

    Sink err_;
    Sink out_;
    bool quiet_;
    bool showControls_;  // in messages on standard error
    bool outShown_;      // writeOut's bytes go to a terminal as shown text
    bool answerMode_ = false;
    bool receivedShown_ = true;
    std::string answer_;
    ConsoleText errText_;
    ConsoleText outText_;
    QString progress_;     // the current progress text, empty when none
    QString lastPrinted_;  // the last progress line printed (not on a terminal)
    bool progressShown_ = false;
    bool midLine_ = false;     // standard error's last text did not end a line
    bool outMidLine_ = false;  // the same for standard output
    plat::FileRequest openRequest_;
    plat::FileRequest saveRequest_;
};

class ConsoleUi : public plat::UiServices {
  public:
    ConsoleUi(ConsoleView& view, bool yes);

    plat::Answer messageBox(const QString& text, bool yesNo) override;
    void errorBox(const QString& text) override;
    std::optional<QString> openFileName(const plat::FileRequest& request) override;
    std::optional<QString> saveFileName(const plat::FileRequest& request) override;
    void beep() override {}
    void setCursor(plat::ScreenCursor) override {}
    void processEvents() override;

  private:
    ConsoleView& view_;
    bool yes_;
};

}  // namespace ventaro::cli
