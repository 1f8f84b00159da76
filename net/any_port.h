// The link's one port object, whatever the device name says it is: a
// network name (rfc2217://, tcp://) opens a NetworkPort, anything else the
// tty kind. The choice is made again at each open, so the same link can go
// from a local adapter to a device server and back.
//
// Both kinds live as long as this object; abortReads() reaches both, so
// their abort marks stay equal and either's mark is this port's.
#pragma once

#include "net/network_port.h"
#include "platform/serial_port.h"

#include <atomic>
#include <string>

namespace ventaro::net {

class AnyPort final : public plat::Transport {
  public:
    // The clock must outlive the port.
    explicit AnyPort(const plat::Clock& clock);

    bool open(const std::string& device, plat::PortError* error = nullptr,
              int* reason = nullptr) override;
    void close() override;
    bool isOpen() const override { return active_.load()->isOpen(); }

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
    std::optional<uint32_t> outputQueued() const override;
    bool drainOutput(std::chrono::milliseconds limit) const override;
    bool discardInput() override;
    void abortReads() override;
    uint64_t abortMark() const override { return serial_.abortMark(); }
    std::string notice() const override { return active_.load()->notice(); }
    // The tty kind when it is the one in use, for a look at its device; else null.
    const plat::SerialPort* tty() const { return active_.load() == &serial_ ? &serial_ : nullptr; }

  private:
    plat::SerialPort serial_;
    NetworkPort network_;
    // Changed only by open(), on the owning thread; others may ask isOpen().
    std::atomic<plat::Transport*> active_{&serial_};
};

}  // namespace ventaro::net
