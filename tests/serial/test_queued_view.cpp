/*
 * Tests that a QueuedView lets a job thread call view and UI methods while the calls themselves
 * run later, in order, on the application's thread. It is given a context QObject, a recording
 * view and a scripted UI. RecordingView turns each call into a word and notes whether any call ran
 * off that thread. runUntil pumps the event loop until the queued calls have run. The fourth
 * constructor argument is a hook, which the tests use to post earlier terminal text ahead of later
 * calls.
 */
#include "serial/queued_view.h"
#include "tests/support/scripted_ui.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace ventaro::testing {
namespace {

// Keeps every call as a word, and whether it ran on the thread that made it.
class RecordingView : public TerminalView {
  public:
    std::vector<std::string> calls;
    bool offThread = false;

    void moveCaretToEnd() override { note("caret"); }
    void showText(std::string_view bytes, bool) override { note("text:" + std::string(bytes)); }
    void showReceivedText(std::string_view bytes) override {
        note("received:" + std::string(bytes));
    }
    void setPanel(int panel, const QString& text) override {
        note("panel" + std::to_string(panel) + ":" + text.toStdString());
    }
    void setTerminalEnabled(bool enabled) override { note(enabled ? "enabled" : "disabled"); }
    void focusTerminal() override { note("focus"); }
    plat::FileRequest& openDialogRequest() override { return request_; }
    plat::FileRequest& saveDialogRequest() override { return request_; }
    void rememberFolder(const QString&) override {}

  private:
    void note(std::string call) {
        // qApp->thread() is the thread that built QCoreApplication in main; once a single call
        // comes from elsewhere, the flag stays set.
        offThread = offThread || QThread::currentThread() != qApp->thread();
        calls.push_back(std::move(call));
    }
    plat::FileRequest request_;
};

// Runs the loop until done() or a generous deadline.
bool runUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        // Blocks for up to 20 ms waiting for new events, so the loop sleeps rather than spins
        // while it waits.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    // Checks once more, so a condition met right at the deadline still counts.
    return done();
}

class QueuedViewTest : public ::testing::Test {
  protected:
    RecordingView view_;
    ScriptedUi ui_;
    plat::SystemClock clock_;
};

TEST_F(QueuedViewTest, CallsFromAJobArriveOnTheWindowsThreadInOrderEachAfterTheTextBeforeIt) {
    QObject context;
    int pending = 0;  // the job's terminal text not yet handed over
    // The expected order below puts each "received" word just before the first call after the
    // count changed. That order holds only if the hook runs for a call before that call is queued.
    QueuedView queued(context, view_, ui_, [&] {
        if (pending > 0) {
            QMetaObject::invokeMethod(
                &context, [this, n = pending] { view_.showReceivedText(std::to_string(n)); },
                Qt::QueuedConnection);
            // Cleared so the same text is not posted twice: the showText that follows finds
            // nothing pending.
            pending = 0;
        }
    });
    std::thread job([&] {
        pending = 1;
        queued.moveCaretToEnd();
        queued.showText("BLOCK 1", true);
        pending = 2;
        queued.setPanel(2, QStringLiteral("Record: 1 of 3"));
        queued.setTerminalEnabled(true);
        queued.setCursor(plat::ScreenCursor::Hourglass);
        queued.beep();
        queued.message(QStringLiteral("done"));
        queued.focusTerminal();
    });
    job.join();
    // The job has joined but the loop has not run yet, so every call is still waiting in the
    // queue.
    EXPECT_TRUE(view_.calls.empty());  // nothing ran on the job's thread
    // Seven view calls: two posted by the hook and five forwarded. Beep, cursor and message go to
    // the scripted UI instead.
    ASSERT_TRUE(runUntil([&] { return view_.calls.size() == 7 && !ui_.messages.empty(); }));
    EXPECT_EQ(view_.calls,
              (std::vector<std::string>{"received:1", "caret", "text:BLOCK 1", "received:2",
                                        "panel2:Record: 1 of 3", "enabled", "focus"}));
    EXPECT_FALSE(view_.offThread);
    EXPECT_EQ(ui_.beeps, 1);
    EXPECT_EQ(ui_.cursor, plat::ScreenCursor::Hourglass);
    ASSERT_EQ(ui_.messages.size(), 1u);
    EXPECT_EQ(ui_.messages[0].text, "done");
    EXPECT_FALSE(ui_.messages[0].yesNo);
}

TEST_F(QueuedViewTest, CallsToAWindowThatHasGoneAreDropped) {
    auto context = std::make_unique<QObject>();
    QueuedView queued(*context, view_, ui_, {});
    std::thread([&] {
        queued.showText("late", true);
        queued.message(QStringLiteral("late"));
    }).join();
    // The context is destroyed while both calls are still posted; the test expects them to be
    // discarded along with it rather than run.
    context.reset();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(view_.calls.empty());
    EXPECT_TRUE(ui_.messages.empty());
}

TEST_F(QueuedViewTest, AQuestionWaitsForTheWindowsAnswerOrGivesUpWhenTheJobEnds) {
    QObject context;
    QueuedView queued(context, view_, ui_, {});
    ui_.answers = {plat::Answer::Yes};
    std::atomic<bool> done{false};
    plat::Answer answer = plat::Answer::No;
    std::thread job([&] {
        answer = queued.ask(
            QStringLiteral("Go on?"), [] { return false; }, clock_);
        done = true;
    });
    ASSERT_TRUE(runUntil([&] { return done.load(); }));
    job.join();
    EXPECT_EQ(answer, plat::Answer::Yes);
    ASSERT_EQ(ui_.messages.size(), 1u);
    EXPECT_TRUE(ui_.messages[0].yesNo);

    // Nobody answers (the window's loop does not run): an ending job is not held.
    ui_.answers = {plat::Answer::Yes};
    std::atomic<bool> ending{false};
    std::thread unanswered([&] {
        answer = queued.ask(
            QStringLiteral("Go on?"), [&] { return ending.load(); }, clock_);
    });
    // Whether this lands before the wait starts or during it, the unanswered question must return
    // No once the stop check reports that the job is ending.
    ending = true;
    unanswered.join();
    EXPECT_EQ(answer, plat::Answer::No);
}

}  // namespace
}  // namespace ventaro::testing

int main(int argc, char** argv) {
    // Made before the tests, so that qApp, the event loop and the thread the views are checked
    // against all exist.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
