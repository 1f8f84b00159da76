/*
 * Forwards every Transport call to one of two owned ports, a SerialPort or a NetworkPort.
 * isNetworkName picks one from the device name at each open. Every other call checks the owning
 * thread and goes to whichever port is active. abortReads goes to both ports, not only the active
 * one.
 */
#include "net/any_port.h"

#include "net/network_name.h"

namespace ventaro::net {

// Both ports share the clock, and the serial port is active until an open names a network device.
AnyPort::AnyPort(const plat::Clock& clock) : serial_(clock), network_(clock) {}

bool AnyPort::open(const std::string& device, plat::PortError* error, int* reason) {
    checkOwner();
    // The read timeout is carried over from the previously active port, so a switch of kind keeps
    // the caller's setting.
    const auto timeout = active_.load()->readTimeout();
    // The old port is closed before the switch, so the one left behind is never still open.
    active_.load()->close();
    active_ = isNetworkName(device) ? static_cast<plat::Transport*>(&network_) : &serial_;
    active_.load()->setReadTimeout(timeout);
    return active_.load()->open(device, error, reason);
}

void AnyPort::close() {
    checkOwner();
    active_.load()->close();
}

bool AnyPort::configure(const plat::LineSettings& settings) {
    checkOwner();
    return active_.load()->configure(settings);
}

std::optional<plat::LineSettings> AnyPort::lineSettings() const {
    checkOwner();
    return active_.load()->lineSettings();
}

void AnyPort::setReadTimeout(std::chrono::milliseconds timeout) {
    checkOwner();
    active_.load()->setReadTimeout(timeout);
}

std::chrono::milliseconds AnyPort::readTimeout() const {
    checkOwner();
    return active_.load()->readTimeout();
}

bool AnyPort::readWithin(std::span<uint8_t> buffer, size_t* got, std::chrono::milliseconds timeout,
                         const Completion& complete) {
    checkOwner();
    return active_.load()->readWithin(buffer, got, timeout, complete);
}

bool AnyPort::readFor(std::span<uint8_t> buffer, size_t* got, std::chrono::milliseconds timeout,
                      std::chrono::milliseconds gather, std::optional<uint64_t> abortMark) {
    checkOwner();
    return active_.load()->readFor(buffer, got, timeout, gather, abortMark);
}

bool AnyPort::write(std::span<const uint8_t> bytes, size_t* written) {
    checkOwner();
    return active_.load()->write(bytes, written);
}

bool AnyPort::writeByte(uint8_t byte) {
    checkOwner();
    return active_.load()->writeByte(byte);
}

std::optional<uint32_t> AnyPort::outputQueued() const {
    checkOwner();
    return active_.load()->outputQueued();
}

bool AnyPort::drainOutput(std::chrono::milliseconds limit) const {
    checkOwner();
    return active_.load()->drainOutput(limit);
}

bool AnyPort::discardInput() {
    checkOwner();
    return active_.load()->discardInput();
}

void AnyPort::abortReads() {
    // Both ports count the abort, so abortMark, taken from serial_, matches whichever port is in
    // use now.
    serial_.abortReads();
    network_.abortReads();
}

}  // namespace ventaro::net
