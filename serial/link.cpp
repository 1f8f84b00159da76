#include "serial/link.h"

#include "net/any_port.h"
#include "platform/file_names.h"
#include "serial/io_thread.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>

namespace ventaro {
namespace {

// A job's read never lasts longer than the records download's 1300 ms, and a
// job sees the end at its next read.
constexpr auto kThreadEndLimit = std::chrono::milliseconds(5000);
// A job the window's thread waits for is one short port call; the bound
// only keeps the window alive should the thread be stuck in a read. An open
// of a network port may take its connect time-out and the server's answers.
constexpr auto kJobWaitLimit = std::chrono::milliseconds(10000);
constexpr auto kJobWaitSlice = std::chrono::milliseconds(2);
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

void Link::sleep(int milliseconds) const {
    clock_.sleepFor(std::chrono::milliseconds(milliseconds));
}

bool Link::ending() const {
    return ending_.load() ||
           std::any_of(endFlags_.begin(), endFlags_.end(),
                       [](const std::atomic<bool>* flag) { return flag->load(); });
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
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> ran = done->get_future();
    post([job, done] {
        job();
        done->set_value();
    });
    // The terminal text is taken meanwhile, or a full backlog would hold the
    // thread before it comes to the job.
    const auto giveUpAt = std::chrono::steady_clock::now() + kJobWaitLimit;
    while (ran.wait_for(kJobWaitSlice) != std::future_status::ready &&
           std::chrono::steady_clock::now() < giveUpAt) {
        thread_->takeShown(true);
    }
    return ran.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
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
    thread_->terminate();
    // Cut a read in progress short, then wait for the thread to be gone
    // before the port and the view it writes to go away.
    port_->abortReads();
    if (thread_->waitFor(kThreadEndLimit)) {
        thread_->takeShown(true);  // what came before the end is shown and logged
        thread_.reset();
        finishCaptureAtClose();
    } else {
        // Still in a read that ignores the abort: it must outlive us rather
        // than touch a destroyed link, so it is left to the process's end.
        static_cast<void>(thread_.release());
    }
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
    QMetaObject::invokeMethod(
        &mainThread_, [this] { deviceLost(); }, Qt::QueuedConnection);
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
