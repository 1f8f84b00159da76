// What a job on a link's I/O thread shows and asks, carried over to the
// window's thread.
//
// Principles of operation:
// - Every call is queued, in the order it was made, to a context object that
//   lives on the window's thread, and runs there against the real view or UI
//   services. Calls queued to a context that has since been destroyed are
//   dropped, so a job that outlives its window shows nothing.
// - Before each call is queued, `before` runs on the calling thread, and
//   after it has run, `after` runs on the window's thread: the link queues
//   the terminal text read so far first and holds back what is read later
//   until the call has run, so text and calls keep the order they happened in.
// - Nothing here waits for the window except ask(), a Yes/No question the
//   job cannot go on without. It gives up with No once `cancelled` says the
//   job is ending, so a window that is gone or closing never holds a job.
// - A job is given its file before it starts: the dialogs are not here.
#pragma once

#include "platform/clock.h"
#include "platform/ui_services.h"
#include "serial/terminal_view.h"

#include <QObject>
#include <QString>

#include <functional>
#include <string_view>

namespace ventaro {

class QueuedView {
  public:
    QueuedView(QObject& context, TerminalView& view, plat::UiServices& ui,
               std::function<void()> before = {}, std::function<void()> after = {});

    void moveCaretToEnd();
    void showText(std::string_view bytes, bool repaint);
    void setPanel(int panel, const QString& text);
    void setTerminalEnabled(bool enabled);
    void focusTerminal();
    void beep();
    void setCursor(plat::ScreenCursor cursor);
    // An OK box, shown without the job waiting for it.
    void message(const QString& text);
    // Anything else for the window's thread, in its turn.
    void post(std::function<void()> call);

    // Waits for the user's Yes or No; No once cancelled() is true.
    plat::Answer ask(const QString& question, const std::function<bool()>& cancelled,
                     const plat::Clock& clock);

  private:
    // modal: the call may hold the window's thread in a box of its own.
    void queue(std::function<void()> call, bool modal);

    QObject& context_;
    TerminalView& view_;
    plat::UiServices& ui_;
    std::function<void()> before_;
    std::function<void()> after_;
};

}  // namespace ventaro
