// Port names that stand for a serial device server rather than a device of
// this machine: rfc2217://HOST:PORT (telnet with the serial port option: the
// line settings go to the server) and tcp://HOST:PORT (the bytes as they
// are). A host is a name, an IPv4 address, or an IPv6 address in brackets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ventaro::net {

enum class NetworkKind : uint8_t { Rfc2217, Tcp };

struct NetworkName {
    NetworkKind kind = NetworkKind::Tcp;
    std::string host;
    uint16_t port = 0;
    bool operator==(const NetworkName&) const = default;
};

// Begins with one of the two schemes (any case): a network name, good or not.
bool isNetworkName(std::string_view device);
// nullopt when it is not a whole, well-formed network name.
std::optional<NetworkName> parseNetworkName(std::string_view device);

}  // namespace ventaro::net
