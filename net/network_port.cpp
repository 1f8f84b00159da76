/*
 * Carries a serial line over a TCP socket, either raw or through telnet with the RFC 2217 serial
 * port option. open connects without blocking against a deadline and, for telnet, negotiates
 * options. Reads go through pull, which polls the socket and a wake eventfd. takeIn then appends
 * raw bytes to pending_ or passes them through the telnet decoder, whose commands are answered by
 * options_ and comPort_. readUntil serves callers from pending_. Writes are escaped for telnet and
 * sent by sendWire. abortReads bumps a counter and signals the eventfd, and each waiting loop
 * compares that counter with its snapshot. Notices collect in a mutex-guarded string.
 */
#include "net/network_port.h"

#include "platform/serial_port.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace ventaro::net {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr size_t kChunk = 4096;
// A write the server takes nothing of for this long (clock time) has failed.
constexpr std::chrono::milliseconds kWriteStall{5000};
// Keepalive: a path silent this long is probed, and given up after the probes.
constexpr int kKeepIdleSeconds = 10;
constexpr int kKeepIntervalSeconds = 5;
constexpr int kKeepProbes = 3;
// Sent data unacknowledged this long means the path is dead.
constexpr unsigned kUserTimeoutMs = 30000;

// Milliseconds left before until, rounded up so poll does not wake just short of it: 1.2 ms left
// gives 2, and a past deadline gives 0.
int pollMs(SteadyClock::time_point until) {
    const auto wait =
        std::chrono::ceil<std::chrono::milliseconds>(until - SteadyClock::now()).count();
    return int(std::clamp<int64_t>(wait, 0, INT32_MAX));
}

void setOption(int fd, int level, int name, int value) {
    // Each is a tuning: a socket that refuses one still carries the bytes.
    static_cast<void>(::setsockopt(fd, level, name, &value, sizeof value));
}

// Nagle is turned off so small writes leave at once. Keepalive and TCP_USER_TIMEOUT make a dead
// path show up as a socket error.
void tuneSocket(int fd) {
    setOption(fd, IPPROTO_TCP, TCP_NODELAY, 1);
    setOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
    setOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, kKeepIdleSeconds);
    setOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, kKeepIntervalSeconds);
    setOption(fd, IPPROTO_TCP, TCP_KEEPCNT, kKeepProbes);
    setOption(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, int(kUserTimeoutMs));
}

// Owns the getaddrinfo list, so every return from connectTo frees it.
struct AddressList {
    addrinfo* first = nullptr;
    ~AddressList() {
        if (first) {
            ::freeaddrinfo(first);
        }
    }
};

}  // namespace

// If eventfd fails, wakeFd_ is negative and pull polls the socket alone.
NetworkPort::NetworkPort(const plat::Clock& clock)
    : clock_(clock), wakeFd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

NetworkPort::~NetworkPort() {
    close();
    if (wakeFd_ >= 0) {
        ::close(wakeFd_);
    }
}

bool NetworkPort::open(const std::string& device, plat::PortError* error, int* reason) {
    checkOwner();
    close();
    plat::PortError unusedError = plat::PortError::None;
    int unusedReason = 0;
    plat::PortError& err = error ? *error : unusedError;
    int& why = reason ? *reason : unusedReason;
    err = plat::PortError::None;
    why = 0;
    const auto name = parseNetworkName(device);
    // A malformed name is reported as NotFound with EINVAL, before any network activity.
    if (!name) {
        err = plat::PortError::NotFound;
        why = EINVAL;
        return false;
    }
    kind_ = name->kind;
    device_ = device;
    decoder_ = {};
    options_ = {};
    comPort_ = {};
    pending_.clear();
    pendingStart_ = 0;
    settings_.reset();
    settingsToldOnce_ = false;
    {
        const std::lock_guard lock(noticeMutex_);
        notice_.clear();
    }
    if (!connectTo(*name, &err, &why)) {
        return false;
    }
    // Only telnet negotiates. A failed negotiation closes the socket and is reported as
    // ECONNRESET.
    if (telnet() && !negotiate()) {
        close();
        err = plat::PortError::Io;
        why = ECONNRESET;
        return false;
    }
    return true;
}

// Tries each resolved address in turn, and all of them share one deadline.
bool NetworkPort::connectTo(const NetworkName& name, plat::PortError* error, int* reason) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    AddressList list;
    const std::string service = std::to_string(name.port);
    if (const int rc = ::getaddrinfo(name.host.c_str(), service.c_str(), &hints, &list.first);
        rc != 0) {
        *error = rc == EAI_SYSTEM ? plat::PortError::Io : plat::PortError::UnknownHost;
        *reason = rc == EAI_SYSTEM ? errno : 0;
        return false;
    }
    const auto deadline = SteadyClock::now() + clock_.toReal(connectTimeout_);
    // This snapshot of the abort counter lets an abortReads during the connect cancel it.
    const uint64_t aborts = aborts_.load();
    int lastError = ETIMEDOUT;
    for (const addrinfo* ai = list.first; ai; ai = ai->ai_next) {
        const int fd = ::socket(ai->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            lastError = errno;
            continue;
        }
        // A non-blocking connect usually yields EINPROGRESS, and the loop polls until the socket
        // is writable, in error, cancelled or out of time.
        int result = ::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0 ? 0 : errno;
        while (result == EINPROGRESS || result == EINTR) {
            pollfd pfds[2] = {{fd, POLLOUT, 0}, {wakeFd_, POLLIN, 0}};
            const int r = ::poll(pfds, 2, pollMs(deadline));
            socklen_t length = sizeof result;
            // Once the socket reports, SO_ERROR holds the outcome, where 0 means connected.
            if (r > 0 && (pfds[0].revents & (POLLOUT | POLLERR | POLLHUP))) {
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &result, &length);
            } else if (aborts_.load() != aborts) {
                result = ECANCELED;
            } else if (r == 0 || SteadyClock::now() >= deadline) {
                result = ETIMEDOUT;
            }
        }
        if (result == 0) {
            tuneSocket(fd);
            fd_ = fd;
            return true;
        }
        ::close(fd);
        lastError = result;
        if (result == ETIMEDOUT || result == ECANCELED) {
            break;  // the time is used up: the next address would get none
        }
    }
    *error = plat::PortError::Io;
    *reason = lastError;
    return false;
}

// A throwaway port only tries to connect, without telnet negotiation. Its destructor closes it,
// and a malformed name yields false without connecting.
bool NetworkPort::serverAccepts(const std::string& device, const plat::Clock& clock,
                                std::chrono::milliseconds timeout) {
    const auto name = parseNetworkName(device);
    NetworkPort probe(clock);
    probe.setConnectTimeout(timeout);
    plat::PortError error = plat::PortError::None;
    int reason = 0;
    return name && probe.connectTo(*name, &error, &reason);
}

// Pulls until done() holds, the wait ends, an abort comes or pending_ reaches kPendingLimit. It
// yields false only when pull fails, so callers check done() themselves afterwards.
template <typename Done>
bool NetworkPort::waitFor(std::chrono::milliseconds wait, Done done) {
    const auto until = SteadyClock::now() + clock_.toReal(wait);
    const uint64_t aborts = aborts_.load();
    while (!done() && SteadyClock::now() < until && aborts_.load() == aborts &&
           pending_.size() < kPendingLimit) {
        if (!pull(until)) {
            return false;
        }
    }
    return true;
}

// Sends the opening offers and waits for the ComPort option to settle. A server that refuses it is
// only noted, not treated as a failure.
bool NetworkPort::negotiate() {
    if (!sendWire(options_.start()) ||
        !waitFor(kAnswerWait, [this] { return options_.localSettled(telnet::kComPort); })) {
        return false;
    }
    if (!options_.local(telnet::kComPort)) {
        tell("line settings not sent (the server does not take them)");
    }
    return true;
}

void NetworkPort::close() {
    checkOwner();
    // exchange leaves fd_ at -1 before the close, so the descriptor is closed once.
    const int fd = fd_.exchange(-1);
    if (fd >= 0) {
        ::close(fd);
    }
    pending_.clear();
    pendingStart_ = 0;
}

bool NetworkPort::configure(const plat::LineSettings& settings) {
    checkOwner();
    if (fd_.load() < 0) {
        return false;
    }
    // The settings are kept even when they are not sent, so lineSettings can report them.
    settings_ = settings;
    if (!telnet()) {
        if (!settingsToldOnce_) {
            settingsToldOnce_ = true;
            tell("line settings not sent (plain TCP): set them on the server");
        }
        return true;
    }
    if (!options_.local(telnet::kComPort)) {
        return true;  // said at the open
    }
    if (!sendWire(comPort_.request(settings))) {
        return false;
    }
    // A missing answer is not a failure. It is told once, and configure still succeeds.
    if (!waitFor(kAnswerWait, [this] { return !comPort_.awaiting(); })) {
        return false;
    }
    if (comPort_.awaiting() && !settingsToldOnce_) {
        settingsToldOnce_ = true;
        tell("no answer to " + comPort_.unanswered() + " from the server; going on");
    }
    return true;
}

std::optional<plat::LineSettings> NetworkPort::lineSettings() const {
    checkOwner();
    if (fd_.load() < 0 || !settings_) {
        return std::nullopt;
    }
    plat::LineSettings settings = *settings_;
    // A baud the server has answered with replaces the requested one.
    if (const auto baud = comPort_.answeredBaud()) {
        settings.baud = *baud;
    }
    return settings;
}

void NetworkPort::setReadTimeout(std::chrono::milliseconds timeout) {
    checkOwner();
    // A negative timeout is stored as 0.
    readTimeoutMs_ = std::max<int64_t>(timeout.count(), 0);
}

std::chrono::milliseconds NetworkPort::readTimeout() const {
    checkOwner();
    return std::chrono::milliseconds(readTimeoutMs_.load());
}

bool NetworkPort::readWithin(std::span<uint8_t> buffer, size_t* got,
                             std::chrono::milliseconds timeout, const Completion& complete) {
    return readUntil(buffer, got, timeout, std::nullopt, complete, std::nullopt);
}

bool NetworkPort::readFor(std::span<uint8_t> buffer, size_t* got, std::chrono::milliseconds timeout,
                          std::chrono::milliseconds gather, std::optional<uint64_t> abortMark) {
    return readUntil(buffer, got, timeout, gather, {}, abortMark);
}

// pendingStart_ skips the bytes already taken instead of erasing them: with 10 pending, taking 4
// moves the start to 4, and taking 6 more clears the buffer.
size_t NetworkPort::takePending(std::span<uint8_t> into) {
    const size_t n = std::min(into.size(), pending_.size() - pendingStart_);
    std::copy_n(pending_.begin() + ptrdiff_t(pendingStart_), n, into.begin());
    pendingStart_ += n;
    if (pendingStart_ == pending_.size()) {
        pending_.clear();
        pendingStart_ = 0;
    }
    return n;
}

bool NetworkPort::readUntil(std::span<uint8_t> buffer, size_t* got,
                            std::chrono::milliseconds timeout,
                            std::optional<std::chrono::milliseconds> gather,
                            const Completion& complete, std::optional<uint64_t> abortMark) {
    checkOwner();
    *got = 0;
    if (fd_.load() < 0) {
        return false;
    }
    // A caller's mark lets an abort that came before this call still end it.
    const uint64_t aborts = abortMark.value_or(aborts_.load());
    auto deadline = SteadyClock::now() + clock_.toReal(timeout);
    bool lastLook = false;
    while (*got < buffer.size()) {
        if (const size_t n = takePending(buffer.subspan(*got)); n > 0) {
            // The first bytes shorten the deadline to gather from now: with a 2000 ms timeout and
            // 50 ms gather, a first byte at 300 ms ends the read by 350 ms.
            if (*got == 0 && gather) {
                deadline = std::min(deadline, SteadyClock::now() + clock_.toReal(*gather));
            }
            *got += n;
            // complete sees every byte gathered so far and can end the read early.
            if (complete && complete(buffer.first(*got))) {
                return true;
            }
            continue;
        }
        // An abort or a finished last look yields true with what was gathered, possibly nothing,
        // so a timeout is not a failure.
        if (aborts_.load() != aborts || lastLook) {
            return true;
        }
        // One look at the socket after the deadline still takes what is there.
        lastLook = SteadyClock::now() >= deadline;
        // Every segment wakes the read. A socket told to wake only once the
        // rest is there (SO_RCVLOWAT) was measured waking late, at the
        // delayed-acknowledgement timer, when the rest came as a server relays
        // a line, a character or two a segment.
        if (!pull(deadline)) {
            return false;
        }
    }
    return true;
}

// Makes one poll, then at most one recv.
bool NetworkPort::pull(SteadyClock::time_point until) {
    const int fd = fd_.load();
    if (fd < 0) {
        return false;
    }
    pollfd pfds[2] = {{fd, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    const int r = ::poll(pfds, wakeFd_ >= 0 ? 2 : 1, pollMs(until));
    if (r < 0) {
        // Only an interrupted poll counts as success.
        return errno == EINTR;
    }
    // Reading the eventfd resets its counter, so the next poll does not wake at once.
    if (wakeFd_ >= 0 && (pfds[1].revents & POLLIN)) {
        uint64_t count = 0;
        [[maybe_unused]] const ssize_t n = ::read(wakeFd_, &count, sizeof count);
    }
    // A timeout or a wake with no socket event still succeeds, with nothing added.
    if (!(pfds[0].revents & (POLLIN | POLLERR | POLLHUP))) {
        return true;
    }
    uint8_t chunk[kChunk];
    // POLLERR and POLLHUP also lead to recv, so the error or the close surfaces from it.
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n > 0) {
        return takeIn(std::span(chunk, size_t(n)));
    }
    return n < 0 && (errno == EAGAIN || errno == EINTR);  // 0: the server closed
}

bool NetworkPort::takeIn(std::span<const uint8_t> wire) {
    if (!telnet()) {
        pending_.insert(pending_.end(), wire.begin(), wire.end());
        return true;
    }
    std::vector<TelnetEvent> events;
    // Data bytes go to pending_, and telnet commands become events.
    decoder_.feed(wire, &pending_, &events);
    std::vector<uint8_t> reply;
    for (const TelnetEvent& event : events) {
        // Replies from all the events are gathered and sent in one write.
        options_.receive(event, &reply);
        comPort_.receive(event);
    }
    if (!reply.empty() && !sendWire(reply)) {
        return false;
    }
    noteTextMode();
    // A subnegotiation that keeps growing past the limit ends the connection.
    if (decoder_.openSubnegotiation() > kSubnegotiationLimit) {
        tell("the server broke the telnet protocol");
        return false;
    }
    return true;
}

// A server may refuse binary transmission either way: then a bare CR travels
// as CR NUL (RFC 854), and the user hears once that bytes may not pass as sent.
bool NetworkPort::sendsText() const {
    return options_.localSettled(telnet::kBinary) && !options_.local(telnet::kBinary);
}

// The decoder follows the server's refusal of binary mode. tell keeps the warning to one copy.
void NetworkPort::noteTextMode() {
    const bool receivesText =
        options_.remoteSettled(telnet::kBinary) && !options_.remote(telnet::kBinary);
    decoder_.setTextMode(receivesText);
    if (receivesText || sendsText()) {
        tell("the server refused binary mode: bytes may not pass as sent");
    }
}

// Sends the whole span or fails, reporting in *sent how many bytes the socket accepted.
bool NetworkPort::sendWire(std::span<const uint8_t> wire, size_t* sent) {
    size_t done = 0;
    const int fd = fd_.load();
    bool ok = fd >= 0;
    const auto stallLimit = clock_.toReal(kWriteStall);
    while (ok && done < wire.size()) {
        const ssize_t n = ::send(fd, wire.data() + done, wire.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno == EAGAIN) {
            pollfd pfd{fd, POLLOUT, 0};
            const int r = ::poll(&pfd, 1, pollMs(SteadyClock::now() + stallLimit));
            // Continues only when the socket became writable or poll was interrupted. A stall past
            // the limit, an error or a hang-up fails.
            if ((r > 0 && !(pfd.revents & (POLLERR | POLLHUP | POLLNVAL))) ||
                (r < 0 && errno == EINTR)) {
                continue;
            }
        }
        ok = false;
    }
    if (sent) {
        *sent = done;
    }
    return ok;
}

// For telnet, sendWire counts escaped wire bytes. escapedPrefix turns that count back into input
// bytes when the send fails.
bool NetworkPort::write(std::span<const uint8_t> bytes, size_t* written) {
    checkOwner();
    size_t sent = 0;
    bool ok = false;
    if (telnet()) {
        const bool text = sendsText();
        std::vector<uint8_t> wire;
        appendEscaped(bytes, &wire, text);
        ok = sendWire(wire, &sent);
        sent = ok ? bytes.size() : escapedPrefix(bytes, sent, text);
    } else {
        ok = sendWire(bytes, &sent);
    }
    if (written) {
        *written = sent;
    }
    return ok;
}

bool NetworkPort::writeByte(uint8_t byte) {
    size_t written = 0;
    return write(std::span(&byte, 1), &written) && written == 1;
}

std::optional<uint32_t> NetworkPort::outputQueued() const {
    checkOwner();
    int queued = 0;
    const int fd = fd_.load();
    // TIOCOUTQ gives the bytes still in the socket's send queue.
    if (fd < 0 || ::ioctl(fd, TIOCOUTQ, &queued) != 0) {
        return std::nullopt;
    }
    return uint32_t(std::max(queued, 0));
}

bool NetworkPort::drainOutput(std::chrono::milliseconds limit) const {
    checkOwner();
    // With no settings, 9600 baud is assumed. The interval passed is 10,000,000 / baud µs, which
    // is 1041 µs at 9600. A closed socket counts as drained.
    const int baud = settings_ ? std::max(settings_->baud, 1) : 9600;
    return fd_.load() < 0 ||
           plat::waitForEmptyQueue([this] { return outputQueued(); },
                                   std::chrono::microseconds(10'000'000 / baud), limit);
}

bool NetworkPort::discardInput() {
    checkOwner();
    if (fd_.load() < 0) {
        return false;
    }
    // What has reached us goes (its telnet commands still heard), then the
    // server drops what it holds; asked first, it could answer with fresh data
    // that the drain would take for old.
    for (int looks = 0; looks < 64; ++looks) {
        pending_.clear();
        pendingStart_ = 0;
        pollfd pfd{fd_.load(), POLLIN, 0};
        // The loop ends once nothing is waiting. The 64 looks bound how long a server that keeps
        // sending can hold it.
        if (::poll(&pfd, 1, 0) <= 0) {
            break;
        }
        if (!pull(SteadyClock::now())) {
            return false;
        }
    }
    pending_.clear();
    pendingStart_ = 0;
    // The server is asked to purge only when it accepted the ComPort option.
    if (telnet() && options_.local(telnet::kComPort)) {
        const uint8_t what = comport::kPurgeServerReceive;
        return sendWire(comPortCommand(comport::kPurgeData, std::span(&what, 1)));
    }
    return true;
}

void NetworkPort::abortReads() {
    // The counter change ends waits that compare against it, and the eventfd write wakes a blocked
    // poll.
    ++aborts_;
    if (wakeFd_ >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
    }
}

void NetworkPort::tell(const std::string& text) {
    const std::lock_guard lock(noticeMutex_);
    // A text already held, even as part of another notice, is not added again. New texts are
    // joined with "; ".
    if (notice_.find(text) == std::string::npos) {
        notice_ += (notice_.empty() ? "" : "; ") + text;
    }
}

std::string NetworkPort::notice() const {
    const std::lock_guard lock(noticeMutex_);
    return notice_;
}

}  // namespace ventaro::net
