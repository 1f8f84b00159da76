#include "serial/io_thread.h"

#include "platform/file_names.h"
#include "serial/queued_call.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <thread>
#include <utility>
#include <vector>

namespace ventaro {
namespace {

// No port at all (it failed to open, or its device went away): a posted job,
// which every open is, cuts this short.
constexpr auto kNoPortPause = std::chrono::milliseconds(250);
constexpr auto kFailedReadPause = std::chrono::milliseconds(50);
constexpr size_t kCaptureShownChars = 9999;
constexpr size_t kAsciiShortCapture = 80;
// Text waiting for the window. A full backlog is taken sooner than the next tick, so a
// flood is shown as fast as the window can; the bound keeps each take short, and the
// gap after one leaves the window's keys and paints their turn.
constexpr size_t kBacklogLimit = 64 * 1024;
constexpr qint64 kBusyTakeGap = 20;  // ms
// How often a thread waiting for room looks again for a stop, which does not
// wake it itself.
constexpr auto kBacklogRecheck = std::chrono::milliseconds(20);

// Writes what the capture holds. Only a capture that ended as it should
// (the instrument fell silent) is put under the chosen name; any other end
// leaves an old file alone, and what came stays in the partial file beside it. A lost
// device gets no end mark, so the cut program is never taken for a whole one.
CaptureEnd writeCaptureFile(CaptureState& capture, CaptureEnd end) {
    capture.error.clear();
    capture.keptIn.clear();
    if (!capture.output) {
        return end;
    }
    plat::OutputFile& out = *capture.output;
    out.write(capture.buffer);
    if (end != CaptureEnd::DeviceLost) {
        out.write(std::string_view("\0", 1));
    }
    if (end == CaptureEnd::Written) {
        out.commit();
    } else {
        capture.keptIn = out.abandon();
    }
    capture.error = out.error();
    capture.replaced = out.replacing();
    if (out.failed()) {
        end = CaptureEnd::WriteFailed;
        capture.keptIn = out.writingTo();
    }
    capture.output.reset();
    return end;
}

// What the window's thread says of a capture's end: a copy, as the I/O
// thread reads on and a next capture may begin before it is said.
struct CaptureEndReport {
    CaptureEnd end = CaptureEnd::Written;
    QString target;
    QString error;
    QString keptIn;
    bool replaced = false;
    std::string shownText;  // for the terminal
};

// The word on a capture that did not end as it should.
void tellCaptureEnd(Link& link, const CaptureEndReport& report) {
    const QString& target = report.target;
    const QString& error = report.error;
    const QString kept =
        (report.replaced ? QStringLiteral("%1 is unchanged; what was received is in %2.")
                         : QStringLiteral("%1 was not created; what was received is in %2."))
            .arg(target, report.keptIn);
    switch (report.end) {
        case CaptureEnd::WriteFailed:
            link.ui().messageBox(
                QStringLiteral("The program could not be written to %1: %2.").arg(target, error),
                false);
            break;
        case CaptureEnd::DeviceLost:
            link.ui().messageBox(
                QStringLiteral("The port's device went away during the capture.\r\n") + kept,
                false);
            break;
        case CaptureEnd::Stopped:
            link.ui().messageBox(QStringLiteral("Capture stopped. ") + kept, false);
            break;
        case CaptureEnd::Written:
            break;
    }
}

// What the terminal shows at a capture's end: the capture's first characters,
// or in the hex view the last block's hex text.
std::string captureShownText(std::string_view captured, const ReceivedText& last, bool hex) {
    if (hex) {
        return std::string(last.hex.data(), textLength(last.hex));
    }
    const std::string_view head = captured.substr(0, kCaptureShownChars);
    return std::string(head.substr(0, head.find('\0')));
}

QString captureEndNote(CaptureEnd end) {
    switch (end) {
        case CaptureEnd::Written:
            return QStringLiteral("capture ended: file written");
        case CaptureEnd::WriteFailed:
            return QStringLiteral("capture ended: the file could not be written");
        case CaptureEnd::DeviceLost:
            return QStringLiteral("capture ended: the device went away");
        case CaptureEnd::Stopped:
            break;
    }
    return QStringLiteral("capture ended: stopped");
}

void endCaptureOnScreen(Link& link, std::string_view text) {
    link.notifyActivity();
    link.view().setTerminalEnabled(true);
    link.view().setPanel(kProgressPanel, QStringLiteral(" "));
    link.showReceived(text, std::array{text.size()});
}

}  // namespace

int captureIdleLimit(CaptureKind kind, size_t capturedLength) {
    if (kind == CaptureKind::AsciiCapture && capturedLength <= kAsciiShortCapture) {
        return 150;
    }
    return 10;
}

// Calls queued for the main thread die with wakeTarget_, so none outlives the thread.
IoThread::IoThread(Link& link) : link_(link) {
    takeTimer_.setSingleShot(true);
    QObject::connect(&takeTimer_, &QTimer::timeout, &wakeTarget_, [this] { takeShown(); });
}

void IoThread::execute() {
    received_.hexColumn = 0;
    int emptyReads = 0;
    plat::Transport& port = link_.port();
    // From here on only this thread may use the port.
    port.claim();
    while (!terminated()) {
        // Taken before the jobs: one posted after them still wakes the read below.
        const uint64_t abortMark = port.abortMark();
        runJobs();
        if (terminated()) {
            break;
        }
        if (!port.isOpen()) {
            pause(kNoPortPause);
            continue;
        }
        if (link_.capturing() && link_.stopRequested()) {
            finishCapture(CaptureEnd::Stopped);
            continue;
        }
        size_t count = 0;
        const auto timeout = link_.receiveTimeout();
        const auto started = std::chrono::steady_clock::now();
        const bool ok = port.readFor(std::span(received_.block).first(kReadSize), &count, timeout,
                                     Link::kReadTimeout, abortMark);
        if (!ok && count == 0 && link_.capturing()) {
            finishCapture(CaptureEnd::DeviceLost);  // no more of the program will come
            continue;
        }
        // A read woken early (a capture starting) was not a quiet period. Measured
        // in wall time, as the port waited: the clock's own would round below it.
        const bool wholeWait =
            std::chrono::steady_clock::now() - started >= link_.clock().toReal(timeout);
        handleRead(count, emptyReads, wholeWait);
        if (!ok && count == 0) {
            link_.noteDeviceLost();
            pause(kFailedReadPause);
        }
    }
    // What was typed before the end still goes out; then the port is
    // whoever's closes it.
    runJobs();
    port.release();
}

void IoThread::post(std::function<void()> job) {
    {
        std::lock_guard lock(jobsMutex_);
        jobs_.push_back(std::move(job));
        // Only the thread's own read is cut, and before the thread can take
        // the job: a job's waits (a server's answers to an open) are its own.
        if (!inJob_) {
            link_.port().abortReads();
        }
    }
    wake();
}

void IoThread::runJobs() {
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard lock(jobsMutex_);
            inJob_ = !jobs_.empty();
            if (!inJob_) {
                return;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
    }
}

void IoThread::handleRead(size_t count, int& emptyReads, bool wholeWait) {
    const CaptureKind kind = link_.captureKind();
    if (count > 0) {
        if (kind != CaptureKind::NoCapture) {
            emptyReads = 0;
        }
        filterReceived(count);
        return;
    }
    if (kind == CaptureKind::NoCapture || !wholeWait) {
        return;
    }
    ++emptyReads;
    if (emptyReads > captureIdleLimit(kind, link_.capture().buffer.size())) {
        finishCapture(CaptureEnd::Written);
        emptyReads = 0;
    }
}

void IoThread::filterReceived(size_t count) {
    link_.countReceived(uint32_t(count));
    const CaptureKind kind = link_.captureKind();
    ReceivedText& text = received_;
    // No yield per byte: a preemptive scheduler needs none, and here each one
    // is a system call that made a 115200-baud stream cost a third of a core.
    text.blockLength = std::min(count, kReadSize);
    filterBlock(std::span(text.block.data(), text.blockLength), link_.hexView(), kind,
                text.hexColumn, text.display, text.hex);
    if (kind != CaptureKind::NoCapture) {
        link_.capture().buffer.append(text.display.data(), textLength(text.display));
        link_.shown().setPanel(kProgressPanel,
                               QStringLiteral("Bytes Rcv'd: %1").arg(link_.bytesReceived()));
    } else {
        const std::span<const char> shown =
            link_.hexView() ? std::span<const char>(text.hex) : std::span<const char>(text.display);
        queueShown(std::span(text.block.data(), text.blockLength),
                   std::string_view(shown.data(), textLength(shown)));
    }
}

void IoThread::queueShown(std::span<const uint8_t> raw, std::string_view text) {
    std::unique_lock lock(backlogMutex_);
    while (backlogText_.size() >= kBacklogLimit && !terminated()) {
        backlogRoom_.wait_for(lock, kBacklogRecheck);
    }
    backlogRaw_.insert(backlogRaw_.end(), raw.begin(), raw.end());
    backlogText_.append(text);
    backlogPieces_.push_back(text.size());
    // Once when text starts to wait, and once more when it fills the backlog.
    const bool first = !std::exchange(takeQueued_, true);
    const bool full = backlogText_.size() >= kBacklogLimit && !std::exchange(fullTold_, true);
    lock.unlock();
    if (first || full) {
        queueCall(wakeTarget_, [this] { scheduleTake(); });
    }
}

void IoThread::scheduleTake() {
    const qint64 since = sinceTake_.isValid() ? sinceTake_.elapsed() : kTakeInterval;
    bool full = false;
    {
        std::lock_guard lock(backlogMutex_);
        full = backlogText_.size() >= kBacklogLimit;
    }
    const qint64 gap = full ? kBusyTakeGap : kTakeInterval;
    if (since >= gap) {
        takeTimer_.stop();
        takeShown();
    } else if (!takeTimer_.isActive() || takeTimer_.remainingTime() > gap - since) {
        takeTimer_.start(int(gap - since));
    }
}

IoThread::Backlog IoThread::takeBacklog() {
    Backlog taken;
    taken.raw.swap(backlogRaw_);
    taken.text.swap(backlogText_);
    taken.pieces.swap(backlogPieces_);
    takeQueued_ = false;
    fullTold_ = false;
    return taken;
}

void IoThread::takeShown(bool evenAheadOfCalls) {
    // Text read after a queued call must not be shown before it.
    if (inFlight_ > 0 && !evenAheadOfCalls) {
        return;
    }
    Backlog taken;
    {
        std::lock_guard lock(backlogMutex_);
        taken = takeBacklog();
    }
    backlogRoom_.notify_all();
    show(taken);
}

void IoThread::show(const Backlog& taken) {
    if (taken.pieces.empty()) {
        return;
    }
    sinceTake_.start();
    link_.passReceived(taken.raw);
    link_.showReceived(taken.text, taken.pieces);
}

void IoThread::beforeQueuedCall() {
    Backlog shipped;
    {
        std::lock_guard lock(backlogMutex_);
        shipped = takeBacklog();
    }
    backlogRoom_.notify_all();
    if (!shipped.pieces.empty()) {
        ++inFlight_;
        queueCall(wakeTarget_, [this, shipped = std::move(shipped)] {
            show(shipped);
            afterQueuedCall();
        });
    }
    ++inFlight_;
}

void IoThread::afterQueuedCall() {
    if (--inFlight_ == 0) {
        takeShown();
    }
}

void IoThread::showBytes(std::span<const uint8_t> raw) {
    ReceivedText& text = received_;
    while (!raw.empty()) {
        const auto block = raw.first(std::min(raw.size(), kReadSize));
        raw = raw.subspan(block.size());
        const bool hex = link_.hexView();
        const FilteredBlock shown =
            filterBlock(block, hex, CaptureKind::NoCapture, text.hexColumn, text.display, text.hex);
        queueShown(block, hex ? std::string_view(text.hex.data(), shown.hexLength)
                              : std::string_view(text.display.data(), shown.displayLength));
    }
}

void IoThread::finishCapture(CaptureEnd how) {
    CaptureState& capture = link_.capture();
    CaptureEndReport report;
    if (capture.output) {
        report.target = plat::pathFromBytes(QByteArray::fromStdString(capture.output->target()));
    }
    report.end = writeCaptureFile(capture, how);
    report.error = QString::fromLocal8Bit(capture.error.c_str());
    report.keptIn = plat::pathFromBytes(QByteArray::fromStdString(capture.keptIn));
    report.replaced = capture.replaced;
    report.shownText = captureShownText(capture.buffer, received_, link_.hexView());
    std::string().swap(capture.buffer);
    capture.lastEnd = report.end;
    link_.setCaptureKind(CaptureKind::NoCapture);
    // The beep rides on the same call: the desktop's beep belongs to the main thread.
    link_.shown().post([this, report = std::move(report)] {
        endCaptureOnScreen(link_, report.shownText);
        link_.noteEvent(captureEndNote(report.end));
        link_.ui().beep();
        tellCaptureEnd(link_, report);
        link_.countCaptureEnded();
    });
}

void Link::finishCaptureAtClose() {
    if (!capturing()) {
        return;
    }
    capture_.lastEnd = writeCaptureFile(capture_, CaptureEnd::Stopped);
    std::string().swap(capture_.buffer);
    setCaptureKind(CaptureKind::NoCapture);
    notifyActivity();
}

// No events are run from here: the window's own loop paints once for whatever was
// taken, where running them here painted once per block.
void Link::showReceived(std::string_view text, std::span<const size_t> pieces) {
    view_.showReceivedBlocks(text, pieces);
    ui_.setCursor(plat::ScreenCursor::Default);
}

void Link::takeReceived() {
    if (thread_) {
        thread_->takeShown(true);
    }
}

void Link::showAsReceived(std::span<const uint8_t> bytes) {
    if (thread_) {
        thread_->showBytes(bytes);
        return;
    }
    // No thread: whoever calls is the port's user and shows it at once.
    const bool hex = hexView();
    std::vector<char> display(kDisplayTextSize);
    std::vector<char> hexText(kHexTextSize);
    while (!bytes.empty()) {
        const auto block = bytes.first(std::min(bytes.size(), kReadSize));
        bytes = bytes.subspan(block.size());
        const FilteredBlock shown =
            filterBlock(block, hex, CaptureKind::NoCapture, hexColumn_, display, hexText);
        passReceived(block);
        view_.showReceivedText(hex ? std::string_view(hexText.data(), shown.hexLength)
                                   : std::string_view(display.data(), shown.displayLength));
    }
}

void Link::beforeShown() {
    if (thread_) {
        thread_->beforeQueuedCall();
    }
}

void Link::afterShown() {
    if (thread_) {
        thread_->afterQueuedCall();
    }
}

void Link::passReceived(std::span<const uint8_t> bytes) {
    if (receivedTap_ && !bytes.empty()) {
        receivedTap_(bytes);
    }
}

void Link::noteEvent(const QString& text) const {
    if (eventTap_) {
        eventTap_(text);
    }
}

void Link::post(std::function<void()> job) {
    if (thread_) {
        thread_->post(std::move(job));
    } else {
        job();
    }
}

void Link::onMainThread(std::function<void()> call) {
    if (QThread::currentThread() == mainThread_.thread()) {
        call();
    } else {
        queueCall(mainThread_, std::move(call));
    }
}

void Link::writeByte(uint8_t byte) {
    post([this, byte] { port_->writeByte(byte); });
}

// The tap hears the byte once it has gone out, and before anything read after it.
void Link::sendCommandByte(uint8_t byte) {
    post([this, byte] {
        if (!port_->writeByte(byte) || !sentTap_) {
            return;
        }
        onMainThread([this, byte] { sentTap_(std::span(&byte, 1)); });
    });
}

void Link::typeKey(char& key) {
    if (key == 0x02 || key == '?') {
        key = 0;
        ui_.beep();
        return;
    }
    sendCommandByte(static_cast<uint8_t>(key));
}

}  // namespace ventaro
