#include "platform/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace ventaro::plat {
namespace {

using SteadyClock = std::chrono::steady_clock;

struct BaudEntry {
    int rate;
    speed_t code;
};
constexpr BaudEntry kBauds[] = {{300, B300},       {600, B600},      {1200, B1200},
                                {2400, B2400},     {4800, B4800},    {9600, B9600},
                                {19200, B19200},   {38400, B38400},  {57600, B57600},
                                {115200, B115200}, {230400, B230400}};

std::optional<speed_t> baudCode(int rate) {
    for (const auto& entry : kBauds) {
        if (entry.rate == rate) {
            return entry.code;
        }
    }
    return std::nullopt;
}

std::optional<int> baudRate(speed_t code) {
    for (const auto& entry : kBauds) {
        if (entry.code == code) {
            return entry.rate;
        }
    }
    return std::nullopt;
}

PortError errorFromErrno(int err) {
    switch (err) {
        case ENOENT:
        case ENODEV:
        case ENXIO:
            return PortError::NotFound;
        case EACCES:
        case EPERM:
            return PortError::Permission;
        case EBUSY:
        case EWOULDBLOCK:
            return PortError::Busy;
        case ENOTTY:
        case EISDIR:
            return PortError::NotATty;
        default:
            return PortError::Io;
    }
}

// Time one character takes on the line at the port's rate (10 bits).
std::chrono::microseconds charTime(int fd) {
    termios tio{};
    std::optional<int> rate;
    if (::tcgetattr(fd, &tio) == 0) {
        rate = baudRate(::cfgetispeed(&tio));
    }
    return std::chrono::microseconds(10'000'000 / rate.value_or(9600));
}

// True when more has come since `since` than the line's rate allows: a pseudo-terminal
// or a flood, where a wait sized by the rate would only hold the reader back.
bool outpacesRate(int fd, size_t got, SteadyClock::time_point since) {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::microseconds>(SteadyClock::now() - since);
    // Twice the rate and a margin: bytes that waited in the tty before the read began
    // must not count as a flood.
    return int64_t(got) > 2 * (elapsed / charTime(fd)) + 256;
}

// A slow line delivers a byte or a few at a time; waking for each would cost
// a system call per character. Once part of a gathering read (the terminal's,
// whose size is not known) has come and the line has nothing more for now, wait
// for about as long as the rest needs on the line (never past 50 ms or the
// deadline) before reading again.
void letMoreArrive(int fd, size_t missing, SteadyClock::time_point deadline) {
    constexpr auto kMaxCoalesce = std::chrono::microseconds(50'000);
    auto wait = std::min(kMaxCoalesce, charTime(fd) * int64_t(missing));
    wait = std::min(
        wait, std::chrono::duration_cast<std::chrono::microseconds>(deadline - SteadyClock::now()));
    if (wait.count() > 0) {
        std::this_thread::sleep_for(wait);
    }
}

// How many of the missing bytes to wait for. A core that slept through a whole block
// wakes tens of microseconds later than one that napped, and the answer to the block
// waits for that wake-up: so wake a few characters before the end and nap through them.
size_t wakeCount(int fd, size_t missing) {
    constexpr auto kNap = std::chrono::microseconds(150);
    const size_t early = size_t(kNap / charTime(fd)) + 1;
    return missing > 4 * early && missing <= 255 ? missing - early : missing;
}

// Waits until the descriptor has bytes, the deadline, or a wake-up through
// wakeFd (which is then emptied); false when the device has gone. Without a
// wake descriptor the wait is sliced into 50 ms, so an abort is still seen.
bool waitReadable(int fd, int wakeFd, SteadyClock::time_point deadline) {
    const auto now = SteadyClock::now();
    const auto slice = wakeFd >= 0 ? deadline : now + std::chrono::milliseconds(50);
    const auto wakeAt = std::min(deadline, slice);
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(wakeAt - now).count();
    pollfd pfds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    const int r = ::poll(pfds, wakeFd >= 0 ? 2 : 1, int(std::clamp<int64_t>(wait, 0, INT32_MAX)));
    if (r < 0) {
        return errno == EINTR;
    }
    if (wakeFd >= 0 && (pfds[1].revents & POLLIN)) {
        uint64_t count = 0;
        [[maybe_unused]] const ssize_t n = ::read(wakeFd, &count, sizeof count);
    }
    const short revents = pfds[0].revents;
    return r == 0 || (revents & POLLIN) || !(revents & (POLLERR | POLLNVAL | POLLHUP));
}

}  // namespace

bool waitForEmptyQueue(const std::function<std::optional<uint32_t>()>& queued,
                       std::chrono::microseconds charTime, std::chrono::milliseconds limit) {
    const auto deadline = SteadyClock::now() + limit;
    for (auto bytes = queued(); bytes && *bytes > 0; bytes = queued()) {
        const auto now = SteadyClock::now();
        if (now >= deadline) {
            return false;
        }
        // Never a busy look, whatever rate the caller names.
        const auto lineTime = std::max(charTime * int64_t(*bytes), std::chrono::microseconds(50));
        std::this_thread::sleep_until(std::min<SteadyClock::time_point>(now + lineTime, deadline));
    }
    return true;
}

const char* portErrorText(PortError error) {
    switch (error) {
        case PortError::None:
            return "no error";
        case PortError::NotFound:
            return "no such device";
        case PortError::Busy:
            return "the port is in use by another program";
        case PortError::Permission:
            return "permission denied (is the user in the dialout group?)";
        case PortError::NotATty:
            return "the device is not a serial port";
        case PortError::Io:
            return "the device could not be opened";
        case PortError::UnknownHost:
            return "no such host name";
    }
    return "unknown error";
}

const char* portErrorHint(PortError error) {
    switch (error) {
        case PortError::Busy:
            return "in use by another program";
        case PortError::Permission:
            return "is the user in the dialout group?";
        case PortError::NotATty:
            return "not a serial port";
        case PortError::None:
        case PortError::NotFound:
        case PortError::Io:
        case PortError::UnknownHost:
            break;
    }
    return "";
}

PortError checkDevice(const std::string& device) {
    struct stat info {};
    if (::stat(device.c_str(), &info) != 0) {
        return errorFromErrno(errno);
    }
    return S_ISCHR(info.st_mode) ? PortError::None : PortError::NotATty;
}

bool settingsToTermios(const LineSettings& s, termios* tio) {
    auto code = baudCode(s.baud);
    if (!code) {
        return false;
    }
    ::cfmakeraw(tio);
    ::cfsetispeed(tio, *code);
    ::cfsetospeed(tio, *code);
    tio->c_cflag &= ~tcflag_t(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    tio->c_cflag |= (s.dataBits == 7 ? CS7 : CS8) | CLOCAL | CREAD;
    if (s.parity != 'N') {
        tio->c_cflag |= PARENB | (s.parity == 'O' ? PARODD : 0);
    }
    tio->c_iflag &= ~tcflag_t(IXON | IXOFF | IXANY);
    tio->c_cc[VMIN] = 1;
    tio->c_cc[VTIME] = 0;
    return true;
}

std::optional<LineSettings> termiosToSettings(const termios& tio) {
    auto rate = baudRate(::cfgetospeed(&tio));
    if (!rate) {
        return std::nullopt;
    }
    LineSettings s;
    s.baud = *rate;
    s.dataBits = (tio.c_cflag & CSIZE) == CS7 ? 7 : 8;
    s.parity = (tio.c_cflag & PARENB) ? ((tio.c_cflag & PARODD) ? 'O' : 'E') : 'N';
    s.stopBits = (tio.c_cflag & CSTOPB) ? 2 : 1;
    return s;
}

// The device's rate and framing as it was found.
struct SerialPort::SavedLine {
    speed_t inputSpeed;
    speed_t outputSpeed;
    tcflag_t framing;
};

namespace {
constexpr tcflag_t kFramingFlags = CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS;
}  // namespace

SerialPort::SerialPort() : wakeFd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

SerialPort::SerialPort(const Clock& clock) : SerialPort() {
    clock_ = &clock;
}

SerialPort::~SerialPort() {
    close();
    if (wakeFd_ >= 0) {
        ::close(wakeFd_);
    }
}

bool SerialPort::open(const std::string& device, PortError* error, int* reason) {
    checkOwner();
    close();
    PortError unused = PortError::None;
    PortError& err = error ? *error : unused;
    int noReason = 0;
    int& why = reason ? *reason : noReason;
    why = 0;
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        why = errno;
        err = errorFromErrno(why);
        return false;
    }
    // A plain file or a pipe would take our writes and never answer; only a
    // character device can be a line.
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode)) {
        err = PortError::NotATty;
        ::close(fd);
        return false;
    }
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) {
        why = errno;
        err = PortError::NotATty;
        ::close(fd);
        return false;
    }
    // Root ignores TIOCEXCL, and other programs may only lock: take both.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ioctl(fd, TIOCEXCL) != 0) {
        why = errno;
        err = PortError::Busy;
        ::close(fd);
        return false;
    }
    savedLine_ = std::make_unique<SavedLine>(
        SavedLine{::cfgetispeed(&tio), ::cfgetospeed(&tio), tio.c_cflag & kFramingFlags});
    ::cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    // One byte minimum: a non-blocking read of an empty line then fails with
    // EAGAIN, and a read of 0 bytes can only mean the device has gone.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    ::tcsetattr(fd, TCSANOW, &tio);
    // The line starts at the open, as a serial port's does: a pseudo-terminal keeps what its far
    // end wrote while nobody had it open, which would show as if it had just arrived. Should the
    // discard fail, old bytes show; nothing is lost that a closed serial port would have kept.
    ::tcflush(fd, TCIFLUSH);
    readMinimum_ = 1;
    device_ = device;
    fd_ = fd;
    err = PortError::None;
    return true;
}

void SerialPort::close() {
    checkOwner();
    const int fd = fd_.exchange(-1);
    if (fd < 0) {
        return;
    }
    termios tio{};
    if (savedLine_ && ::tcgetattr(fd, &tio) == 0) {
        ::cfsetispeed(&tio, savedLine_->inputSpeed);
        ::cfsetospeed(&tio, savedLine_->outputSpeed);
        tio.c_cflag = (tio.c_cflag & ~kFramingFlags) | savedLine_->framing;
        ::tcsetattr(fd, TCSANOW, &tio);
    }
    savedLine_.reset();
    ::ioctl(fd, TIOCNXCL);
    ::close(fd);
    device_.clear();
}

bool SerialPort::configure(const LineSettings& settings) {
    checkOwner();
    termios tio{};
    const int fd = fd_.load();
    if (fd < 0 || ::tcgetattr(fd, &tio) != 0 || !settingsToTermios(settings, &tio)) {
        return false;
    }
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
        return false;
    }
    readMinimum_ = 1;
    return true;
}

std::optional<LineSettings> SerialPort::lineSettings() const {
    checkOwner();
    termios tio{};
    const int fd = fd_.load();
    if (fd < 0 || ::tcgetattr(fd, &tio) != 0) {
        return std::nullopt;
    }
    return termiosToSettings(tio);
}

void SerialPort::setReadTimeout(std::chrono::milliseconds timeout) {
    checkOwner();
    readTimeoutMs_ = std::max<int64_t>(timeout.count(), 0);
}

std::chrono::milliseconds SerialPort::readTimeout() const {
    checkOwner();
    return std::chrono::milliseconds(readTimeoutMs_.load());
}

bool SerialPort::readWithin(std::span<uint8_t> buffer, size_t* got,
                            std::chrono::milliseconds timeout, const Completion& complete) {
    return readUntil(buffer, got, timeout, std::nullopt, complete);
}

bool SerialPort::readFor(std::span<uint8_t> buffer, size_t* got, std::chrono::milliseconds timeout,
                         std::chrono::milliseconds gather, std::optional<uint64_t> abortMark) {
    return readUntil(buffer, got, timeout, gather, {}, abortMark);
}

void SerialPort::setReadMinimum(int fd, size_t count) {
    const int wanted = int(std::clamp<size_t>(count, 1, 255));  // VMIN is one byte
    if (readMinimum_.load() == wanted) {
        return;
    }
    termios tio{};
    if (::tcgetattr(fd, &tio) == 0) {
        tio.c_cc[VMIN] = cc_t(wanted);
        tio.c_cc[VTIME] = 0;
        if (::tcsetattr(fd, TCSANOW, &tio) == 0) {
            readMinimum_ = wanted;
        }
    }
}

// With VTIME 0, poll() reports a tty readable only once VMIN bytes are there (or it hung up).
bool SerialPort::waitForCount(int fd, size_t count, SteadyClock::time_point deadline) {
    setReadMinimum(fd, count);
    return waitReadable(fd, wakeFd_, deadline);
}

bool SerialPort::readUntil(std::span<uint8_t> buffer, size_t* got,
                           std::chrono::milliseconds timeout,
                           std::optional<std::chrono::milliseconds> gather,
                           const Completion& complete, std::optional<uint64_t> abortMark) {
    checkOwner();
    *got = 0;
    const int fd = fd_.load();
    if (fd < 0) {
        return false;
    }
    const uint64_t aborts = abortMark.value_or(aborts_.load());
    // Everything below is in wall time, as the kernel waits.
    auto deadline = SteadyClock::now() + clock_->toReal(timeout);
    SteadyClock::time_point firstBytes;
    while (*got < buffer.size()) {
        const ssize_t n = ::read(fd, buffer.data() + *got, buffer.size() - *got);
        if (n > 0) {
            if (*got == 0 && gather) {
                firstBytes = SteadyClock::now();
                deadline = std::min(deadline, firstBytes + clock_->toReal(*gather));
            }
            *got += size_t(n);
            if (complete && complete(buffer.first(*got))) {
                return true;
            }
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            return false;  // EOF or EIO: the device has gone
        }
        if (aborts_.load() != aborts || SteadyClock::now() >= deadline) {
            return true;
        }
        // A line faster than its rate has the tty count the rest instead.
        if (gather && *got > 0 && !outpacesRate(fd, *got, firstBytes)) {
            letMoreArrive(fd, buffer.size() - *got, deadline);
            continue;
        }
        // Until the first bytes, any byte may be all there is (an EOT, a short reply).
        const size_t count = *got == 0 ? 1 : wakeCount(fd, buffer.size() - *got);
        if (!waitForCount(fd, count, deadline)) {
            return false;
        }
    }
    return true;
}

bool SerialPort::write(std::span<const uint8_t> bytes, size_t* written) {
    checkOwner();
    size_t done = 0;
    const int fd = fd_.load();
    bool ok = fd >= 0;
    while (ok && done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno == EAGAIN) {
            pollfd pfd{fd, POLLOUT, 0};
            const int r = ::poll(&pfd, 1, 1000);
            if ((r > 0 && !(pfd.revents & (POLLERR | POLLHUP | POLLNVAL))) ||
                (r < 0 && errno == EINTR)) {
                continue;
            }
        }
        ok = false;
    }
    if (written) {
        *written = done;
    }
    return ok;
}

bool SerialPort::writeByte(uint8_t byte) {
    size_t written = 0;
    const bool ok = write(std::span(&byte, 1), &written) && written == 1;
    // A lone byte is mostly an answer the peer waits for. On a pseudo-terminal a kernel
    // worker queued on this core carries it across, and without a yield it waits behind
    // whatever the caller does next (the window's text: up to a millisecond a block).
    std::this_thread::yield();
    return ok;
}

std::optional<uint32_t> SerialPort::outputQueued() const {
    checkOwner();
    int queued = 0;
    const int fd = fd_.load();
    if (fd < 0 || ::ioctl(fd, TIOCOUTQ, &queued) != 0) {
        return std::nullopt;
    }
    return uint32_t(std::max(queued, 0));
}

bool SerialPort::drainOutput(std::chrono::milliseconds limit) const {
    checkOwner();
    const int fd = fd_.load();
    return fd < 0 || waitForEmptyQueue([this] { return outputQueued(); }, charTime(fd), limit);
}

void SerialPort::abortReads() {
    ++aborts_;
    if (wakeFd_ >= 0) {
        const uint64_t one = 1;
        // A full counter already wakes the reader; nothing else can fail here.
        [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
    }
}

bool SerialPort::discardInput() {
    checkOwner();
    const int fd = fd_.load();
    return fd >= 0 && ::tcflush(fd, TCIFLUSH) == 0;
}

}  // namespace ventaro::plat
