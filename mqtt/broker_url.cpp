/*
 * Parses and checks a broker URL and builds the strings derived from it. parseBrokerUrl strips the
 * scheme, which decides TLS and the default port, splits off an optional percent-encoded user
 * before the last '@', then passes the host and port to parseHostPort and the path to parsePrefix;
 * each failure fills *error through urlFailed and returns nothing. brokerKey and shownBrokerUrl
 * turn a parsed URL back into text, topicLevel makes a name usable as one topic level, and
 * brokerPassword finds the password the URL may not carry.
 */
#include "mqtt/broker_url.h"

#include "serial/windows1252.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace ventaro::mqtt {
namespace {

// Fills the reason and returns false, so a check can fail in one return statement.
bool urlFailed(const std::string& why, std::string* error) {
    *error = why;
    return false;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

// "%41" becomes "A"; a '%' not followed by two hex digits fails the whole text.
std::optional<std::string> percentDecoded(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // The two digits must lie inside the text: in "ab%4" the '%' at 2 gives 4, past the last
        // index 3.
        if (i + 2 >= text.size()) {
            return std::nullopt;
        }
        const int high = hexDigit(text[i + 1]);
        const int low = hexDigit(text[i + 2]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        out += char(high * 16 + low);
        i += 2;
    }
    return out;
}

// The levels after the host: no wildcard, no empty level, no '$' first
// (those topics are the broker's own).
bool parsePrefix(std::string_view path, BrokerUrl* url, std::string* error) {
    // A path of "a/b/" gives the prefix "a/b", and a path of only slashes leaves the default
    // prefix in place.
    while (path.ends_with('/')) {
        path.remove_suffix(1);
    }
    if (path.empty()) {
        return true;
    }
    // The view is three characters long so that it includes the NUL, at which a plain literal
    // would end.
    const bool bad = path.find_first_of(std::string_view("+#\0", 3)) != std::string_view::npos ||
                     path.find("//") != std::string_view::npos || path.starts_with('$') ||
                     !isUtf8(path);
    if (bad) {
        return urlFailed("the topic prefix \"" + std::string(path) +
                             "\" is not one a message can be published under: no '+', '#', "
                             "empty level or leading '$'",
                         error);
    }
    url->prefix = std::string(path);
    return true;
}

bool parsePort(std::string_view text, BrokerUrl* url, std::string* error) {
    int port = 0;
    for (const char c : text) {
        // The range is checked before each further digit, so no number can overflow: "999999"
        // reaches 99999 and resets to 0 at its sixth digit, as any non-digit does, and 0 is then
        // refused like "0" itself.
        if (c < '0' || c > '9' || port > 65535) {
            port = 0;
            break;
        }
        port = port * 10 + (c - '0');
    }
    if (port < 1 || port > 65535) {
        return urlFailed("the port \"" + std::string(text) + "\" is not one of 1 to 65535", error);
    }
    url->port = port;
    return true;
}

bool parseHostPort(std::string_view authority, BrokerUrl* url, std::string* error) {
    std::string_view port;
    // A bracketed IPv6 address holds colons of its own, so the port is looked for only after ']':
    // "[::1]:1884" gives host "::1" and port 1884.
    if (authority.starts_with('[')) {
        const size_t close = authority.find(']');
        if (close == std::string_view::npos) {
            return urlFailed("an IPv6 address in brackets lacks its ']'", error);
        }
        url->host = std::string(authority.substr(1, close - 1));
        const std::string_view rest = authority.substr(close + 1);
        if (!rest.empty() && !rest.starts_with(':')) {
            return urlFailed("only \":port\" may follow the host", error);
        }
        port = rest.empty() ? rest : rest.substr(1);
    } else {
        // Without brackets the first ':' ends the host, so "fe80::1" leaves the port ":1", which
        // parsePort refuses, and "::1" leaves no host.
        const size_t colon = authority.find(':');
        url->host = std::string(authority.substr(0, colon));
        port = colon == std::string_view::npos ? std::string_view() : authority.substr(colon + 1);
    }
    if (url->host.empty()) {
        return urlFailed("the URL names no host", error);
    }
    // No port text keeps the scheme's default set by parseBrokerUrl.
    return port.empty() || parsePort(port, url, error);
}

}  // namespace

bool isBrokerUrl(std::string_view url) {
    return url.starts_with("mqtt://") || url.starts_with("mqtts://");
}

std::optional<BrokerUrl> parseBrokerUrl(std::string_view text, std::string* error) {
    BrokerUrl url;
    // Read before the scheme check only to pick the default port and how many characters to strip;
    // a text failing the check never returns it.
    url.tls = text.starts_with("mqtts://");
    if (!isBrokerUrl(text)) {
        urlFailed("a broker URL begins with mqtt:// or mqtts://", error);
        return std::nullopt;
    }
    url.port = url.tls ? kMqttsPort : kMqttPort;
    text.remove_prefix(url.tls ? 8 : 7);
    if (text.find('?') != std::string_view::npos) {
        urlFailed("a broker URL takes no parameters after '?'", error);
        return std::nullopt;
    }
    const size_t slash = text.find('/');
    std::string_view authority = text.substr(0, slash);
    const std::string_view path =
        slash == std::string_view::npos ? std::string_view() : text.substr(slash + 1);
    // The last '@' splits, so a user name may hold '@' itself: "a@b@host" gives the user "a@b".
    const size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
        const std::string_view user = authority.substr(0, at);
        if (user.find(':') != std::string_view::npos) {
            urlFailed(std::string("a password does not go in the URL, where every user of the "
                                  "machine sees it: give it in ") +
                          kPasswordVariable + " or --mqtt-password-file",
                      error);
            return std::nullopt;
        }
        const std::optional<std::string> decoded = percentDecoded(user);
        if (!decoded || decoded->empty()) {
            urlFailed("the user name before '@' is empty or badly percent-encoded", error);
            return std::nullopt;
        }
        url.user = *decoded;
        authority.remove_prefix(at + 1);
    }
    if (!parseHostPort(authority, &url, error) || !parsePrefix(path, &url, error)) {
        return std::nullopt;
    }
    return url;
}

std::string brokerKey(const BrokerUrl& url) {
    // Only an IPv6 host contains ':', so the brackets come back exactly then: host "::1", port
    // 1883 and prefix "ventaro" give "[::1]:1883/ventaro".
    const bool v6 = url.host.find(':') != std::string::npos;
    return (v6 ? '[' + url.host + ']' : url.host) + ':' + std::to_string(url.port) + '/' +
           url.prefix;
}

std::string shownBrokerUrl(const BrokerUrl& url) {
    return std::string(url.tls ? "mqtts://" : "mqtt://") +
           (url.user.empty() ? std::string() : utf8Text(url.user) + '@') + brokerKey(url);
}

std::string topicLevel(std::string_view name) {
    std::string level = utf8Text(name);
    for (char& c : level) {
        // These four bytes never occur inside a multibyte UTF-8 character, so replacing them byte
        // by byte leaves the rest intact: "A/B+1" becomes "A_B_1".
        if (c == '+' || c == '#' || c == '/' || c == '\0') {
            c = '_';
        }
    }
    return level;
}

bool brokerPassword(const std::string& file, std::optional<std::string>* password,
                    std::string* error) {
    // The variable wins even when a file is named, and one set to "" yields an empty password, not
    // none.
    if (const char* given = std::getenv(kPasswordVariable); given != nullptr) {
        *password = std::string(given);
        return true;
    }
    if (file.empty()) {
        *password = std::nullopt;
        return true;
    }
    std::ifstream in(file, std::ios::binary);
    std::string line;
    if (!in.is_open()) {
        return urlFailed("Cannot read the password file " + file + ": " + std::strerror(errno),
                         error);
    }
    // Only the first line counts; the '\r' of a CRLF file is dropped below, so "secret\r\n" gives
    // "secret".
    std::getline(in, line);
    // Only a hard read error fails; an empty file gives an empty password.
    if (in.bad()) {
        return urlFailed("Cannot read the password file " + file, error);
    }
    if (line.ends_with('\r')) {
        line.pop_back();
    }
    *password = line;
    return true;
}

}  // namespace ventaro::mqtt
