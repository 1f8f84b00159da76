/*
 * Carries each QueuedView call to the context's thread by wrapping it in a lambda and handing it
 * to queueCall. Every call but message() and ask() goes through post() as a non-modal call. The
 * `before` hook runs on the caller's thread just before queueing, and `after` travels inside the
 * lambda. ask() alone blocks the caller: it waits on a shared PendingAnswer until the window
 * thread stores the reply or `cancelled` turns true.
 */
#include "serial/queued_view.h"

#include "serial/queued_call.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace ventaro {
namespace {

// How often a job waiting for an answer looks whether it should give up.
constexpr auto kAskRecheck = std::chrono::milliseconds(50);

// `answer` stays empty until the window thread stores the reply; `mutex` guards it and pairs with
// `answered`.
struct PendingAnswer {
    std::mutex mutex;
    std::condition_variable answered;
    std::optional<plat::Answer> answer;
};

}  // namespace

QueuedView::QueuedView(QObject& context, TerminalView& view, plat::UiServices& ui,
                       std::function<void()> before, std::function<void()> after)
    : context_(context),
      view_(view),
      ui_(ui),
      before_(std::move(before)),
      after_(std::move(after)) {}

void QueuedView::post(std::function<void()> call) {
    queue(std::move(call), false);
}

void QueuedView::queue(std::function<void()> call, bool modal) {
    if (before_) {
        before_();
    }
    // For a modal call, `after` runs before the box opens, so held-back text flows on while the
    // box waits. For any other call it runs afterwards, so text read meanwhile lands behind the
    // call's effect.
    queueCall(context_, [call = std::move(call), after = after_, modal] {
        // A box stays open for as long as the user likes: the text behind it goes on.
        if (modal && after) {
            after();
        }
        call();
        if (!modal && after) {
            after();
        }
    });
}

void QueuedView::moveCaretToEnd() {
    // The lambdas hold `view_` and `ui_` by reference and use them only when they run on the
    // window's thread.
    post([&view = view_] { view.moveCaretToEnd(); });
}

void QueuedView::showText(std::string_view bytes, bool repaint) {
    // The bytes are copied into a std::string because the caller's view of them need not last
    // until the call runs.
    post([&view = view_, text = std::string(bytes), repaint] { view.showText(text, repaint); });
}

void QueuedView::setPanel(int panel, const QString& text) {
    post([&view = view_, panel, text] { view.setPanel(panel, text); });
}

void QueuedView::setTerminalEnabled(bool enabled) {
    post([&view = view_, enabled] { view.setTerminalEnabled(enabled); });
}

void QueuedView::focusTerminal() {
    post([&view = view_] { view.focusTerminal(); });
}

void QueuedView::beep() {
    post([&ui = ui_] { ui.beep(); });
}

void QueuedView::setCursor(plat::ScreenCursor cursor) {
    post([&ui = ui_, cursor] { ui.setCursor(cursor); });
}

void QueuedView::message(const QString& text) {
    queue([&ui = ui_, text] { ui.messageBox(text, false); }, true);
}

plat::Answer QueuedView::ask(const QString& question, const std::function<bool()>& cancelled,
                             const plat::Clock& clock) {
    // Shared: the window may answer after the job has given up and gone.
    auto pending = std::make_shared<PendingAnswer>();
    // Queued as modal, because messageBox with true holds the window's thread until the user
    // answers.
    queue(
        [&ui = ui_, question, pending] {
            const plat::Answer answer = ui.messageBox(question, true);
            std::lock_guard lock(pending->mutex);
            pending->answer = answer;
            pending->answered.notify_all();
        },
        true);
    // wait_for releases the lock while sleeping and wakes every kAskRecheck (50 ms, turned into
    // real time by `clock`), because `cancelled` cannot notify and has to be polled.
    std::unique_lock lock(pending->mutex);
    while (!pending->answer) {
        if (cancelled()) {
            // On giving up, the queued lambda still owns `pending` and stores its late answer
            // there, where nobody reads it.
            return plat::Answer::No;
        }
        pending->answered.wait_for(lock, clock.toReal(kAskRecheck));
    }
    return *pending->answer;
}

}  // namespace ventaro
