#include "net/network_name.h"

#include <algorithm>
#include <cctype>

namespace ventaro::net {
namespace {

constexpr std::string_view kRfc2217 = "rfc2217://";
constexpr std::string_view kTcp = "tcp://";

// Compares byte by byte with tolower. The cast to unsigned char keeps bytes above 127 valid
// arguments.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

// Five digits at most keeps stoi within int. The range check then rejects "0" and "70000", while
// "4001" gives 4001.
std::optional<uint16_t> portNumber(std::string_view digits) {
    if (digits.empty() || digits.size() > 5 ||
        !std::all_of(digits.begin(), digits.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
        return std::nullopt;
    }
    const int value = std::stoi(std::string(digits));
    return value >= 1 && value <= 65535 ? std::optional(uint16_t(value)) : std::nullopt;
}

// Only letters, digits, '.', '-' and '_' are allowed. No colon is allowed, so an unbracketed IPv6
// address fails.
bool plainHost(std::string_view host) {
    return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
    });
}

// Inside brackets, colons and '%' are allowed in addition to letters, digits and '.'.
bool bracketedHost(std::string_view host) {
    return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
        return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.' || c == '%' ||
               std::isalnum(static_cast<unsigned char>(c));
    });
}

}  // namespace

bool isNetworkName(std::string_view device) {
    return startsWithNoCase(device, kRfc2217) || startsWithNoCase(device, kTcp);
}

std::optional<NetworkName> parseNetworkName(std::string_view device) {
    NetworkName name;
    if (startsWithNoCase(device, kRfc2217)) {
        name.kind = NetworkKind::Rfc2217;
        device.remove_prefix(kRfc2217.size());
    } else if (startsWithNoCase(device, kTcp)) {
        name.kind = NetworkKind::Tcp;
        device.remove_prefix(kTcp.size());
    } else {
        return std::nullopt;
    }
    const size_t colon = device.rfind(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view host = device.substr(0, colon);
    const auto port = portNumber(device.substr(colon + 1));
    if (!port) {
        return std::nullopt;
    }
    // A bracketed host must contain a colon, so "[host]" is rejected.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
        if (!bracketedHost(host) || host.find(':') == std::string_view::npos) {
            return std::nullopt;
        }
    } else if (!plainHost(host)) {
        return std::nullopt;  // an IPv6 address needs its brackets
    }
    // The host is stored without its brackets.
    name.host = std::string(host);
    name.port = *port;
    return name;
}

}  // namespace ventaro::net
