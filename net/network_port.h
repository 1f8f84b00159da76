// A port on a serial device server, reached over TCP: rfc2217:// speaks
// telnet with the serial port option, so the line settings travel to the
// server's device; tcp:// carries the bytes as they are.
//
// Principles of operation:
// - The telnet work is done by the pure pieces of net/telnet.h; this class
//   moves bytes between them and a non-blocking socket. Decoded data the
//   caller has not asked for yet waits in a buffer of its own.
// - Every wait (the connect time-out, the wait for the server's answers, a
//   read's time-out) is in the time of the clock the port was made with and
//   ends early on abortReads(), through an eventfd, as the tty kind's do.
// - A server that never answers an option or a setting is waited for a
//   bounded while, then the port goes on and notice() says so once. One that
//   breaks the protocol (a subnegotiation that never ends) or closes the
//   connection is a device gone: the read returns false.
// - TCP_NODELAY, since every block waits for its one-byte answer, and
//   keepalive, so a silently dead path ends in a failed read, not a hang.
#pragma once

#include "net/network_name.h"
#include "net/telnet.h"
#include "platform/clock.h"
#include "platform/transport.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ventaro::net {

class NetworkPort final : public plat::Transport {
  public:
    static constexpr std::chrono::milliseconds kDefaultConnectTimeout{5000};
    // How long a server's answer to an option or a setting is waited for.
    static constexpr std::chrono::milliseconds kAnswerWait{1000};
    // Bytes of one subnegotiation after which the server is taken as broken.
    static constexpr size_t kSubnegotiationLimit = 64 * 1024;
    // Decoded data held for the caller; past it the socket is left to wait.
    static constexpr size_t kPendingLimit = 1024 * 1024;

    // The clock must outlive the port.
    explicit NetworkPort(const plat::Clock& clock);
    ~NetworkPort() override;
    NetworkPort(const NetworkPort&) = delete;
    NetworkPort& operator=(const NetworkPort&) = delete;

    void setConnectTimeout(std::chrono::milliseconds timeout) { connectTimeout_ = timeout; }
    // Whether the server named takes a connection now (closed again at once).
    static bool serverAccepts(const std::string& device, const plat::Clock& clock,
                              std::chrono::milliseconds timeout);

    bool open(const std::string& device, plat::PortError* error = nullptr,
              int* reason = nullptr) override;
    void close() override;
    bool isOpen() const override { return fd_.load() >= 0; }

    bool configure(const plat::LineSettings& settings) override;
    std::optional<plat::LineSettings> lineSettings() const override;

    void setReadTimeout(std::chrono::milliseconds timeout) override;
    std::chrono::milliseconds readTimeout() const override;
    bool readWithin(std::span<uint8_t> buffer, size_t* got, std::chrono::milliseconds timeout,
                    const Completion& complete = {}) override;
    bool readFor(std::span<uint8_t> buffer, size_t* got, std::chrono::milliseconds timeout,
                 std::chrono::milliseconds gather,
                 std::optional<uint64_t> abortMark = std::nullopt) override;
    bool write(std::span<const uint8_t> bytes, size_t* written = nullptr) override;
    bool writeByte(uint8_t byte) override;

    // Bytes the socket has not yet seen acknowledged.
    std::optional<uint32_t> outputQueued() const override;
    bool drainOutput(std::chrono::milliseconds limit) const override;
    bool discardInput() override;
    void abortReads() override;
    uint64_t abortMark() const override { return aborts_.load(); }
    std::string notice() const override;

  private:
    bool connectTo(const NetworkName& name, plat::PortError* error, int* reason);
    bool negotiate();
    // Waits for the socket (or a wake-up) until `until`; then reads and
    // decodes what is there. False once the server has gone or broken the
    // protocol.
    bool pull(std::chrono::steady_clock::time_point until);
    bool takeIn(std::span<const uint8_t> wire);
    bool sendsText() const;
    void noteTextMode();
    bool sendWire(std::span<const uint8_t> wire, size_t* sent = nullptr);
    // Pulls until done() or `wait` (clock time) has passed; false when the server has gone.
    template <typename Done>
    bool waitFor(std::chrono::milliseconds wait, Done done);
    size_t takePending(std::span<uint8_t> into);
    bool readUntil(std::span<uint8_t> buffer, size_t* got, std::chrono::milliseconds timeout,
                   std::optional<std::chrono::milliseconds> gather, const Completion& complete,
                   std::optional<uint64_t> abortMark);
    void tell(const std::string& text);
    bool telnet() const { return kind_ == NetworkKind::Rfc2217; }

    const plat::Clock& clock_;
    std::chrono::milliseconds connectTimeout_ = kDefaultConnectTimeout;
    std::atomic<int> fd_{-1};
    int wakeFd_ = -1;
    std::atomic<int64_t> readTimeoutMs_{0};
    std::atomic<uint64_t> aborts_{0};
    NetworkKind kind_ = NetworkKind::Tcp;
    std::string device_;
    TelnetDecoder decoder_;
    TelnetOptions options_;
    ComPortSettings comPort_;
    std::vector<uint8_t> pending_;
    size_t pendingStart_ = 0;
    std::optional<plat::LineSettings> settings_;
    bool settingsToldOnce_ = false;
    mutable std::mutex noticeMutex_;
    std::string notice_;
};

}  // namespace ventaro::net
