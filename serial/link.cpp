#include "serial/link.h"

#include "net/any_port.h"
#include "platform/file_names.h"
#include "serial/io_thread.h"
#include "serial/queued_call.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>

namespace ventaro {
namespace {

// A job may start a read after the one in progress was cut short: the cut is
// given again this often until the thread has ended.
constexpr auto kStopAgainEvery = std::chrono::milliseconds(20);
// A job the window's thread waits for is one short port call; the bound
// only keeps the window alive should a long job be ahead of it. An open
// of a network port may take its connect time-out and the server's answers.
constexpr auto kJobWaitLimit = std::chrono::milliseconds(10000);
constexpr auto kJobWaitSlice = std::chrono::milliseconds(2);
// A flag set from elsewhere (a signal handler) cannot wake a wait: it is
// looked at this often.
constexpr auto kEndFlagLookEvery = std::chrono::milliseconds(50);
// How often a lost device is looked for.
constexpr auto kRetryEvery = std::chrono::milliseconds(1000);

constexpr QLatin1String kBusyText("Another transfer is running.\r\nWait until it has finished.");

}  // namespace

Link::Link(TerminalView& view, plat::UiServices& ui, const plat::Clock& clock)
    : view_(view),
      ui_(ui),
      clock_(clock),
      port_(std::make_unique<net::AnyPort>(clock)),
      shown_(
          mainThread_, view, ui, [this] { beforeShown(); }, [this] { afterShown(); }) {}

Link::~Link() {
    close();
}

bool Link::sleep(int milliseconds) const {
    return sleepUntil(clock_.now() + std::chrono::milliseconds(milliseconds));
}

bool Link::sleepUntil(plat::Clock::TimePoint when, bool stopCuts) const {
    std::unique_lock lock(waitMutex_);
    for (;;) {
        if (ending() || (stopCuts && stopRequested())) {
            return false;
        }
        const auto left = when - clock_.now();
        if (left <= plat::Clock::Duration::zero()) {
            return true;
        }
        const auto real = std::chrono::duration_cast<std::chrono::nanoseconds>(clock_.toReal(left));
        waitWake_.wait_for(lock, std::min<std::chrono::nanoseconds>(real, kEndFlagLookEvery));
    }
}

void Link::wakeWaits() const {
    // Taken so that a wait between its look and its sleep does not miss this.
    { std::lock_guard lock(waitMutex_); }
    waitWake_.notify_all();
}

bool Link::ending() const {
    return ending_.load() || stopping_.load() ||
           std::any_of(endFlags_.begin(), endFlags_.end(),
                       [](const std::atomic<bool>* flag) { return flag->load(); });
}

void Link::setEnding(bool ending) {
    ending_ = ending;
    wakeWaits();
}

void Link::requestStop(bool stop) {
    stopRequested_ = stop;
    wakeWaits();
}

void Link::startReceiving() {
    stopReceiving();
    thread_ = std::make_unique<IoThread>(*this);
    thread_->start();
}

void Link::setCaptureKind(CaptureKind kind) {
    captureKind_ = kind;
    if (kind != CaptureKind::NoCapture) {
        port_->abortReads();
    }
}

bool Link::open() {
    stopWaitingForDevice();
    takeReceived();
    struct Outcome {
        bool opened = false;
        plat::PortError error = plat::PortError::Io;
        int reason = 0;
        std::string notice;
    };
    auto outcome = std::make_shared<Outcome>();
    const std::string device = plat::pathBytes(line_.device()).toStdString();
    const plat::LineSettings settings = line_.lineSettings();
    const bool ran = runOnThread([this, outcome, device, settings] {
        closePort();
        outcome->error = plat::PortError::None;
        outcome->opened = openDevice(device, settings, &outcome->error, &outcome->reason);
        outcome->notice = outcome->opened ? port_->notice() : std::string();
    });
    if (ran && outcome->opened) {
        // A server that left a setting unanswered says so beside the settings.
        QString mode = QString::fromStdString(plat::modeText(settings));
        if (!outcome->notice.empty()) {
            mode += QStringLiteral(" (%1)").arg(QString::fromStdString(outcome->notice));
        }
        view_.setPanel(kPortPanel, line_.portName());
        view_.setPanel(kLinePanel, mode);
        return true;
    }
    view_.setPanel(kPortPanel, QStringLiteral(" "));
    // A path the user gave is the whole name; a port name gets its device beside it.
    const QString label = line_.deviceOverride.isEmpty()
                              ? QStringLiteral("%1 (%2)").arg(line_.portName(), line_.device())
                              : line_.device();
    ui_.messageBox(ran ? openFailureText(label, outcome->error, outcome->reason)
                       : openFailureText(label, plat::PortError::Io, 0),
                   false);
    return false;
}

QString Link::openFailureText(const QString& port, plat::PortError error, int reason) {
    // The system's words where there are some, with what they mean here.
    QString why = QString::fromLocal8Bit(plat::portErrorText(error));
    if (reason != 0) {
        why = QString::fromLocal8Bit(std::strerror(reason));
        if (const QString hint = QString::fromLocal8Bit(plat::portErrorHint(error));
            !hint.isEmpty()) {
            why += QStringLiteral(" (%1)").arg(hint);
        }
    }
    return QStringLiteral(
               "Unable to open COM port.\r\n"
               "The port may be in use or does not exist on your machine.\r\n"
               "%1: %2")
        .arg(port, why);
}

bool Link::openDevice(const std::string& device, const plat::LineSettings& settings,
                      plat::PortError* error, int* reason) {
    if (!port_->open(device, error, reason)) {
        return false;
    }
    port_->setReadTimeout(kReadTimeout);
    port_->configure(settings);
    deviceWentAway_ = false;
    return true;
}

void Link::sayOnTerminal(const QString& line) {
    takeReceived();
    view_.moveCaretToEnd();
    view_.showText(line.toLatin1().toStdString(), true);
}

void Link::applyLineSettings() {
    const plat::LineSettings settings = line_.lineSettings();
    view_.setPanel(kLinePanel, QString::fromStdString(plat::modeText(settings)));
    if (port_->isOpen()) {
        runOnThread([this, settings] { port_->configure(settings); });
    }
}

bool Link::runOnThread(const std::function<void()>& job) {
    if (!thread_ || thread_->finished()) {
        job();  // no owner: the port is anyone's
        return true;
    }
    // The I/O thread takes the job, or this thread withdraws it: never both, so
    // a job given up on never runs later (a port opened after "Unable to open").
    enum class Turn { Queued, Running, Done, Withdrawn };
    struct Handover {
        std::mutex mutex;
        std::condition_variable changed;
        Turn turn = Turn::Queued;
    };
    auto handover = std::make_shared<Handover>();
    post([job, handover] {
        {
            std::lock_guard lock(handover->mutex);
            if (handover->turn == Turn::Withdrawn) {
                return;
            }
            handover->turn = Turn::Running;
        }
        job();
        std::lock_guard lock(handover->mutex);
        handover->turn = Turn::Done;
        handover->changed.notify_all();
    });
    // The terminal text is taken meanwhile, or a full backlog would hold the
    // thread before it comes to the job. A job that has begun is waited for:
    // what it did must be known.
    const auto giveUpAt = std::chrono::steady_clock::now() + clock_.toReal(kJobWaitLimit);
    std::unique_lock lock(handover->mutex);
    while (handover->turn != Turn::Done) {
        if (handover->turn == Turn::Queued && std::chrono::steady_clock::now() >= giveUpAt) {
            handover->turn = Turn::Withdrawn;
            return false;
        }
        handover->changed.wait_for(lock, kJobWaitSlice);
        lock.unlock();
        thread_->takeShown(true);
        lock.lock();
    }
    return true;
}

void Link::startTransfer(std::function<void()> job, std::function<void()> done) {
    ++transfers_;
    notifyActivity();
    post([this, job = std::move(job), done = std::move(done)] {
        job();
        shown_.post([this, done] {
            --transfers_;
            notifyActivity();
            if (done) {
                done();
            }
        });
    });
}

void Link::stopReceiving() {
    if (!thread_) {
        return;
    }
    // A job in progress sees ending() and leaves; its pauses end at the wake,
    // its reads at the abort. The thread is waited for to its end: the port
    // and the view it uses must outlive it.
    stopping_ = true;
    wakeWaits();
    thread_->terminate();
    do {
        port_->abortReads();
    } while (!thread_->waitFor(kStopAgainEvery));
    thread_->takeShown(true);  // what came before the end is shown and logged
    thread_.reset();
    stopping_ = false;
    finishCaptureAtClose();
}

void Link::closePort() {
    if (port_->isOpen()) {
        port_->abortReads();
        port_->close();
    }
}

void Link::close() {
    stopWaitingForDevice();
    stopReceiving();
    closePort();  // the thread has gone: the port is anyone's
}

void Link::noteDeviceLost() {
    deviceWentAway_ = true;
    if (!reconnecting_ || lossNoted_.exchange(true)) {
        return;
    }
    queueCall(mainThread_, [this] { deviceLost(); });
}

void Link::deviceLost() {
    if (ending() || !port_->isOpen()) {
        return;
    }
    post([this] { closePort(); });  // nothing to read until the device is back
    const QString name = line_.portName();
    view_.setPanel(kPortPanel, name + QStringLiteral(" (lost)"));
    sayOnTerminal(
        QStringLiteral("\r\n%1: the device went away. Ventaro reopens it when it is back.\r\n")
            .arg(name));
    retryTimer_ = std::make_unique<QTimer>();
    QObject::connect(retryTimer_.get(), &QTimer::timeout, &mainThread_, [this] { retryOpen(); });
    retryTimer_->start(
        std::max(std::chrono::duration_cast<std::chrono::milliseconds>(clock_.toReal(kRetryEvery)),
                 std::chrono::milliseconds(1)));
}

void Link::retryOpen() {
    const bool there =
        net::isNetworkName(line_.device().toStdString()) || plat::pathExists(line_.device());
    if (ending() || !there || reopening_) {
        return;
    }
    reopening_ = true;
    const std::string device = plat::pathBytes(line_.device()).toStdString();
    const plat::LineSettings settings = line_.lineSettings();
    post([this, device, settings] {
        const bool opened = openDevice(device, settings);
        onMainThread([this, opened, settings] { reopened(opened, settings); });
    });
}

void Link::reopened(bool opened, const plat::LineSettings& settings) {
    reopening_ = false;
    if (!opened || !retryTimer_) {
        return;  // there, but not ready yet (or taken): the next tick tries again
    }
    stopWaitingForDevice();
    view_.setPanel(kPortPanel, line_.portName());
    view_.setPanel(kLinePanel, QString::fromStdString(plat::modeText(settings)));
    sayOnTerminal(QStringLiteral("%1: the device is back.\r\n").arg(line_.portName()));
}

void Link::stopWaitingForDevice() {
    retryTimer_.reset();
    lossNoted_ = false;
    deviceWentAway_ = false;
}

bool Link::transferRunning() const {
    return foregroundBusy() || capturing();
}

bool Link::refuseTransfer() {
    if (!transferRunning()) {
        return false;
    }
    ui_.messageBox(kBusyText, false);
    return true;
}

bool Link::refuseCommand() {
    if (!foregroundBusy()) {
        return false;
    }
    ui_.messageBox(kBusyText, false);
    return true;
}

void Link::notifyActivity() {
    onMainThread([this] {
        if (watcher_) {
            watcher_();
        }
    });
}

}  // namespace ventaro
