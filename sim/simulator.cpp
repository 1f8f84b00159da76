/*
 * Runs an Instrument on a serial line, either a pseudo-terminal opened here or an existing device,
 * from one background thread. Impl keeps the instrument, the line descriptors, the received log
 * and the byte counter under one mutex, and every public method locks it to read or change them.
 * run() loops: it works out the next wake-up from the instrument's timers and scheduled output,
 * ppolls the line and an eventfd, feeds bytes read to the instrument with their arrival time,
 * ticks it, takes due bytes (one per character time when paced) and writes them. Each change moves
 * a generation counter under a second mutex so waitFor can sleep on a condition variable; stop()
 * writes the eventfd so ppoll returns at once.
 */
#include "sim/simulator.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "sim/instrument.h"

namespace brenvix {

namespace {

// Wall time, for a waiter's time-out; the line's times are the given clock's.
using Clock = std::chrono::steady_clock;

// The runner never sleeps longer than this (wall time), so a stop request or a late timer is never
// far off.
constexpr auto kMaxPoll = std::chrono::milliseconds(50);
// Size of a single read call; the read loop repeats until the line would block, so this bounds one
// call, not how much is taken per pass.
constexpr size_t kReadChunk = 4096;
// A timed wake-up comes tens of microseconds (wall time) late here, more than a character at 115200
// baud. The last character before the line goes quiet is the one a receiver waits for, so the
// runner sleeps until this long before it and spins through the rest.
constexpr auto kSpin = std::chrono::microseconds(150);

// Resets fd to -1 after closing, so a second call, such as the destructor after hangup, does
// nothing.
void closeFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// cfmakeraw gives 8-bit characters; the extra flags drop doubled stop bits, parity and both kinds
// of flow control, giving 8N1. Baud 0 keeps the speeds as they are; an unlisted rate falls back to
// B9600 (14400 gives 9600).
bool makeRaw(int fd, int baud) {
    termios t{};
    if (::tcgetattr(fd, &t) != 0) {
        return false;
    }
    ::cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~(CSTOPB | CRTSCTS | PARENB);
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    if (baud > 0) {
        speed_t s = B9600;
        switch (baud) {
            case 1200:
                s = B1200;
                break;
            case 2400:
                s = B2400;
                break;
            case 4800:
                s = B4800;
                break;
            case 9600:
                s = B9600;
                break;
            case 19200:
                s = B19200;
                break;
            case 38400:
                s = B38400;
                break;
            case 57600:
                s = B57600;
                break;
            case 115200:
                s = B115200;
                break;
            default:
                break;
        }
        ::cfsetispeed(&t, s);
        ::cfsetospeed(&t, s);
    }
    // Settings apply at once; false only when reading or setting the attributes fails, as on a
    // FIFO.
    return ::tcsetattr(fd, TCSANOW, &t) == 0;
}

}  // namespace

namespace {

// Points linkPath at target in one step: a new link beside it, renamed over it.
bool pointLink(const std::string& linkPath, const std::string& target) {
    // A leftover link.new from an earlier failed call is removed first because symlink will not
    // overwrite it; the rename in the same directory then replaces linkPath in one step, so
    // readers never find it missing.
    const std::string fresh = linkPath + ".new";
    ::unlink(fresh.c_str());
    return ::symlink(target.c_str(), fresh.c_str()) == 0 &&
           ::rename(fresh.c_str(), linkPath.c_str()) == 0;
}

}  // namespace

struct Simulator::Impl {
    // baud is declared before inst, so cfg.baud is read before cfg is moved into the instrument;
    // with no clock given, clock refers to systemClock, which is declared, and so built, first.
    Impl(SimConfig cfg, const ventaro::plat::Clock* given)
        : clock(given ? *given : systemClock), baud(cfg.baud), inst(std::move(cfg)) {}

    ventaro::plat::SystemClock systemClock;
    const ventaro::plat::Clock& clock;
    const int baud;

    // Guards the instrument, the received log, the counters and the descriptors.
    mutable std::mutex mu;
    Instrument inst;
    // Every byte read, with its arrival time on the given clock; hangup keeps it.
    std::vector<RxByte> received;
    uint64_t bytesSent = 0;
    std::string linkPath;  // a symbolic link kept pointing at the slave, if asked for
    int lineFd = -1;       // the master side, or the attached device
    int slaveFd = -1;      // kept open so the master never sees EIO for want of a slave
    std::string path;

    // wake() adds to this counter to cut ppoll short. If eventfd fails it stays -1, ppoll ignores
    // a negative descriptor and wake() does nothing.
    int wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    std::thread thread;
    std::atomic<bool> stop{false};
    std::atomic<bool> running{false};

    // Waiters sleep on this; generation moves on every change they might care about.
    mutable std::mutex notifyMu;
    mutable std::condition_variable cv;
    uint64_t generation = 0;

    // Incrementing under notifyMu means a waiter that read generation before testing its predicate
    // sees the change in its wait condition and cannot miss it.
    void notify() {
        {
            std::lock_guard lk(notifyMu);
            ++generation;
        }
        cv.notify_all();
    }

    void wake() const {
        const uint64_t one = 1;
        if (wakeFd >= 0) {
            [[maybe_unused]] ssize_t n = ::write(wakeFd, &one, sizeof one);
        }
    }

    void run();
};

void Simulator::Impl::run() {
    // Ten bits per character: at 1200 baud this is 8,333,333 ns, at 115200 it is 86,805 ns.
    const auto charTime =
        baud > 0 ? std::chrono::nanoseconds(10'000'000'000LL / baud) : std::chrono::nanoseconds(0);
    // The default slack of 50 us would make every paced wake-up later still.
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    // Each paced byte ends at max(slot, its scheduled time) + charTime, so bytes scheduled
    // together leave one character time apart.
    Clock::time_point slot{};  // when the last paced byte finished on the line
    std::vector<uint8_t> out;  // taken from the instrument, not yet accepted by the kernel
    size_t outPos = 0;
    bool lineUp = true;
    int fd = -1;
    {
        std::lock_guard lk(mu);
        inst.start(clock.now());
    }
    std::vector<uint8_t> buf(kReadChunk);

    while (!stop.load()) {
        auto now = clock.now();
        // fromReal turns the 50 ms wall-time cap into the given clock's time, so a scaled clock
        // still wakes within 50 ms of real time.
        auto wake = now + clock.fromReal(kMaxPoll);
        std::optional<Clock::time_point> quietAt;  // when the last byte before a quiet line ends
        {
            std::lock_guard lk(mu);
            fd = lineFd;  // OpenPty or Attach may come after Start
            if (auto t = inst.nextTimer()) {
                wake = std::min(wake, *t);
            }
            // Output is only scheduled once the kernel has taken everything already written; until
            // then the due time of the next byte is irrelevant.
            if (auto at = inst.nextOutputAt(); at && outPos >= out.size()) {
                const auto due = baud > 0 ? std::max(slot, *at) + charTime : *at;
                if (due < wake) {
                    wake = due;
                    if (baud > 0 && inst.firstChunkLeft() == 1) {
                        quietAt = due;
                    }
                }
            }
        }
        // POLLOUT is asked for only while bytes wait, since a writable line would otherwise end
        // every ppoll at once.
        const bool wantOut = outPos < out.size();
        // With the line down or not yet opened the second entry is -1, which ppoll ignores, so
        // timers keep running.
        pollfd pfd[2] = {{wakeFd, POLLIN, 0}, {lineUp ? fd : -1, 0, 0}};
        pfd[1].events = static_cast<short>(POLLIN | (wantOut ? POLLOUT : 0));
        const auto spin = clock.fromReal(kSpin);
        // Sleeps kSpin short of the quiet point; the spin loop below covers the remaining time.
        const auto sleepUntil = quietAt ? *quietAt - spin : wake;
        // ppoll sleeps in wall time, so the interval is converted back from the given clock.
        const auto left = clock.toReal(sleepUntil - now);
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        timespec ts{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
        const int rc = ::ppoll(pfd, 2, &ts, nullptr);
        if (rc < 0 && errno != EINTR) {
            break;
        }
        bool changed = false;
        // Draining the eventfd resets its counter; otherwise it would stay readable and every
        // later ppoll would return at once.
        if (rc > 0 && (pfd[0].revents & POLLIN) != 0) {
            uint64_t v = 0;
            [[maybe_unused]] ssize_t n = ::read(wakeFd, &v, sizeof v);
        }
        // POLLHUP and POLLERR also lead into the read, where a return of 0 or an error marks the
        // line down.
        if (rc > 0 && lineUp && (pfd[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            for (;;) {
                // Both the master and an attached device are non-blocking, so this loop ends on
                // EAGAIN once the line is drained.
                const ssize_t n = ::read(fd, buf.data(), buf.size());
                if (n > 0) {
                    // All bytes of one read share one arrival time.
                    const auto t = clock.now();
                    std::lock_guard lk(mu);
                    for (ssize_t i = 0; i < n; ++i) {
                        received.push_back({buf[static_cast<size_t>(i)], t});
                    }
                    inst.receive(std::span(buf.data(), static_cast<size_t>(n)), t);
                    changed = true;
                    continue;
                }
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                    // The device is gone (an unplugged adapter): stop polling it rather than
                    // spin on a hang-up that will never clear. Timers still run.
                    lineUp = false;
                }
                break;
            }
        }

        now = clock.now();
        // Only when ppoll ran to its time-out and the quiet point is within the spin window:
        // busy-waits on the given clock so that byte is not released late.
        if (rc == 0 && quietAt && *quietAt - now <= spin) {
            while (now < *quietAt) {
                now = clock.now();
            }
        }
        {
            std::lock_guard lk(mu);
            inst.tick(now);
            // The buffer is refilled only once fully written, which keeps slot matching what was
            // actually taken.
            if (outPos >= out.size()) {
                out.clear();
                outPos = 0;
                if (baud <= 0) {
                    inst.takeDue(now, SIZE_MAX, &out);
                } else {
                    // nextOutputAt is asked again after each takeDue (limit 1). At 1200 baud with
                    // slot earlier and three bytes due at 0 ms, at now = 10 ms the first ends at
                    // 8.33 ms and is taken (slot = 8.33); the second would end at 16.67 ms, so the
                    // loop stops.
                    while (auto at = inst.nextOutputAt()) {
                        const auto end = std::max(slot, *at) + charTime;
                        if (end > now) {
                            break;
                        }
                        inst.takeDue(now, 1, &out);
                        slot = end;
                    }
                }
            }
        }
        if (outPos < out.size() && lineUp && fd >= 0) {
            // A partial write advances outPos; the rest waits for POLLOUT on a later pass.
            const ssize_t n = ::write(fd, out.data() + outPos, out.size() - outPos);
            if (n > 0) {
                outPos += static_cast<size_t>(n);
                std::lock_guard lk(mu);
                bytesSent += static_cast<uint64_t>(n);
                changed = true;
            } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                // Any other write error marks the line down; the bytes left are then dropped by
                // the branch below.
                lineUp = false;
            }
        } else if (outPos < out.size()) {
            outPos = out.size();  // no line: the bytes are lost, as on a cut cable
        }
        // Waiters are woken only when bytes came in or went out.
        if (changed) {
            notify();
        }
    }
}

Simulator::Simulator(SimConfig cfg) : impl_(std::make_unique<Impl>(std::move(cfg), nullptr)) {}

Simulator::Simulator(SimConfig cfg, const ventaro::plat::Clock& clock)
    : impl_(std::make_unique<Impl>(std::move(cfg), &clock)) {}

// The thread is joined before the descriptors close, so run() never uses a closed descriptor.
Simulator::~Simulator() {
    stop();
    std::lock_guard lk(impl_->mu);
    closeFd(impl_->lineFd);
    closeFd(impl_->slaveFd);
    closeFd(impl_->wakeFd);
}

// With a line already open this returns the existing slave path, or "" when the line is an
// attached device, which has no slave.
std::string Simulator::openPty() {
    std::lock_guard lk(impl_->mu);
    if (impl_->lineFd >= 0) {
        return impl_->slaveFd >= 0 ? impl_->path : "";
    }
    int master = -1, slave = -1;
    char name[256] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        return "";
    }
    // Raw before anyone else opens it: a cooked slave would echo and turn CR into LF.
    if (!makeRaw(slave, 0)) {
        ::close(master);
        ::close(slave);
        return "";
    }
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    impl_->lineFd = master;
    impl_->slaveFd = slave;
    impl_->path = name;
    // The result is ignored here; replug repoints the link itself and reports a failure.
    if (!impl_->linkPath.empty()) {
        pointLink(impl_->linkPath, impl_->path);
    }
    return impl_->path;
}

// False if any line, pseudo-terminal or device, is already open.
bool Simulator::attach(const std::string& device) {
    std::lock_guard lk(impl_->mu);
    if (impl_->lineFd >= 0) {
        return false;
    }
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // makeRaw's result is ignored, so a non-terminal is used as it is.
    makeRaw(fd, impl_->baud > 0 ? impl_->baud : 9600);  // not a tty (a FIFO in a test): as is
    impl_->lineFd = fd;
    impl_->path = device;
    return true;
}

// A no-op while a thread exists; the stop flag is cleared so a start after stop runs again.
void Simulator::start() {
    if (impl_->thread.joinable()) {
        return;
    }
    impl_->stop = false;
    impl_->running = true;
    impl_->thread = std::thread([this] { impl_->run(); });
}

void Simulator::stop() {
    if (!impl_->thread.joinable()) {
        return;
    }
    impl_->stop = true;
    // The eventfd write makes ppoll return now rather than at its time-out of up to 50 ms.
    impl_->wake();
    impl_->thread.join();
    impl_->running = false;
    // Waiters are woken so one watching running() sees it turn false.
    impl_->notify();
}

void Simulator::hangup() {
    // The thread stops before the descriptors close; the received log is left as it is.
    stop();
    {
        std::lock_guard lk(impl_->mu);
        closeFd(impl_->lineFd);
        closeFd(impl_->slaveFd);
        if (!impl_->linkPath.empty()) {
            ::unlink(impl_->linkPath.c_str());
        }
    }
    impl_->notify();
}

// With no line yet this only records linkPath and returns true; openPty makes the link later.
bool Simulator::keepLink(const std::string& linkPath) {
    std::lock_guard lk(impl_->mu);
    impl_->linkPath = linkPath;
    return impl_->path.empty() || pointLink(linkPath, impl_->path);
}

std::string Simulator::replug() {
    // hangup resets lineFd to -1, so the openPty below makes a new pseudo-terminal instead of
    // returning the old path.
    if (running() || impl_->lineFd >= 0) {
        hangup();
    }
    const std::string path = openPty();
    if (path.empty()) {
        return "";
    }
    {
        std::lock_guard lk(impl_->mu);
        if (!impl_->linkPath.empty() && !pointLink(impl_->linkPath, path)) {
            return "";
        }
    }
    start();
    return path;
}

std::vector<uint8_t> Simulator::receivedBytes() const {
    std::lock_guard lk(impl_->mu);
    std::vector<uint8_t> out;
    out.reserve(impl_->received.size());
    for (const RxByte& r : impl_->received) {
        out.push_back(r.byte);
    }
    return out;
}

std::vector<RxByte> Simulator::received() const {
    std::lock_guard lk(impl_->mu);
    return impl_->received;
}

bool Simulator::waitForReceived(size_t count, std::chrono::milliseconds timeout) const {
    return waitFor(
        [this, count] {
            std::lock_guard lk(impl_->mu);
            return impl_->received.size() >= count;
        },
        timeout);
}

// Deadline is in wall time. generation is read before pred runs, so a change made while pred runs
// ends the next wait at once; the 20 ms cap re-tests conditions that never call notify.
bool Simulator::waitFor(std::function<bool()> pred, std::chrono::milliseconds timeout) const {
    const auto deadline = Clock::now() + timeout;
    std::unique_lock lk(impl_->notifyMu);
    for (;;) {
        const uint64_t seen = impl_->generation;
        // pred may lock the simulator's own mutex: never call it with a lock held.
        lk.unlock();
        const bool ok = pred();
        lk.lock();
        if (ok) {
            return true;
        }
        const auto now = Clock::now();
        if (now >= deadline) {
            return false;
        }
        const auto until = std::min(deadline, now + std::chrono::milliseconds(20));
        impl_->cv.wait_until(lk, until, [&] { return impl_->generation != seen; });
    }
}

// The eventfd wake makes the runner recompute its next output now instead of sleeping up to 50 ms.
void Simulator::send(std::span<const uint8_t> bytes) {
    {
        std::lock_guard lk(impl_->mu);
        impl_->inst.inject(bytes, impl_->clock.now());
    }
    impl_->wake();
}

std::vector<uint8_t> Simulator::storedProgram() const {
    std::lock_guard lk(impl_->mu);
    return impl_->inst.storedProgram();
}

uint64_t Simulator::bytesSent() const {
    std::lock_guard lk(impl_->mu);
    return impl_->bytesSent;
}

bool Simulator::operateMode() const {
    std::lock_guard lk(impl_->mu);
    return impl_->inst.operateMode();
}

Simulator::TransferStats Simulator::transfer() const {
    std::lock_guard lk(impl_->mu);
    return impl_->inst.transfer();
}

namespace {

// Takes a copy, which nth_element reorders. rank = floor(n * share) capped at n - 1: for 10 values
// 0.9 gives rank 9 (the largest) and 0.5 gives rank 5, the upper of the two middle values. Empty
// gives 0.
double percentileOf(std::vector<double> v, double share) {
    if (v.empty()) {
        return 0;
    }
    const auto rank = std::min(v.size() - 1, static_cast<size_t>(double(v.size()) * share));
    const auto at = v.begin() + static_cast<std::ptrdiff_t>(rank);
    std::nth_element(v.begin(), at, v.end());
    return *at;
}

double medianOf(std::vector<double> v) {
    return percentileOf(std::move(v), 0.5);
}

double microseconds(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

}  // namespace

// Without a baud rate this returns a default TransferTiming. Answers are the ACK (0x06) and NAK
// (0x15) bytes received from firstNak on; charUs is ten bits per character.
TransferTiming Simulator::transferTiming() const {
    TransferTiming timing;
    if (impl_->baud <= 0) {
        return timing;
    }
    const TransferStats stats = transfer();
    std::vector<Clock::time_point> asks;
    for (const RxByte& rx : received()) {
        if ((rx.byte == 0x06 || rx.byte == 0x15) && rx.at >= stats.firstNak) {
            asks.push_back(rx.at);
        }
    }
    timing.charUs = 1e7 / impl_->baud;
    std::vector<double> cycles, late, answers;
    for (size_t k = 1; k < asks.size(); ++k) {
        const double chars = k + 1 == asks.size() ? 1 : 132;  // the last answers the EOT
        // Time between successive answers beyond a block's character time. At 1200 baud a
        // 132-character block takes 1,100,000 us, so a 1,150,000 us gap leaves 50,000 us, a slow
        // cycle adding 50 ms.
        cycles.push_back(microseconds(asks[k] - asks[k - 1]) - chars * timing.charUs);
        if (cycles.back() > 2000) {
            ++timing.slowCycles;
            timing.slowMs += cycles.back() / 1000;
        }
    }
    for (size_t k = 0; k < stats.blockEnds.size(); ++k) {
        const auto end = stats.blockEnds[k];
        // upper_bound gives the first answer after this block end, and next[-1] the last at or
        // before it; blocks ending before any answer are skipped.
        const auto next = std::upper_bound(asks.begin(), asks.end(), end);
        if (next == asks.begin()) {
            continue;
        }
        const double chars = k + 1 == stats.blockEnds.size() ? 1 : 132;
        // Time from the answer that released the block to the block's end, less its own character
        // time.
        late.push_back(microseconds(end - next[-1]) - chars * timing.charUs);
        if (next != asks.end()) {
            answers.push_back(microseconds(*next - end));
        }
    }
    timing.cycleOverUs = medianOf(std::move(cycles));
    timing.lateUs = medianOf(std::move(late));
    // percentileOf gets a copy before answers is moved into medianOf, so this line must stay
    // first.
    timing.answerP90Us = percentileOf(answers, 0.9);
    timing.answerUs = medianOf(std::move(answers));
    return timing;
}

bool Simulator::running() const {
    return impl_->running.load();
}

std::string Simulator::devicePath() const {
    std::lock_guard lk(impl_->mu);
    // After hangup the path is kept but "" is returned, since no line is open.
    return impl_->lineFd >= 0 ? impl_->path : "";
}

uint16_t Simulator::programChecksum() const {
    std::lock_guard lk(impl_->mu);
    return impl_->inst.programChecksum();
}

void Simulator::addRecords(int count) {
    {
        std::lock_guard lk(impl_->mu);
        impl_->inst.addRecords(count);
    }
    // Waiters are woken so a predicate on recordsHeld is tested again.
    impl_->notify();
}

int Simulator::recordsHeld() const {
    std::lock_guard lk(impl_->mu);
    return impl_->inst.recordsHeld();
}

}  // namespace brenvix
