/*
 * Writes JSON string and number literals straight into a std::string.
 */
#include "mqtt/json_text.h"

#include <charconv>

namespace ventaro::mqtt {

void appendJsonString(std::string* out, std::string_view utf8) {
    static constexpr char kHex[] = "0123456789abcdef";
    out->push_back('"');
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out->push_back('\\');
            out->push_back(c);
        } else if (byte < 0x20 || byte == 0x7f) {
            out->append("\\u00");
            out->push_back(kHex[byte >> 4]);
            out->push_back(kHex[byte & 0xf]);
        } else {
            out->push_back(c);
        }
    }
    out->push_back('"');
}

void appendJsonNumber(std::string* out, double value) {
    char text[32];
    // This to_chars overload writes the shortest form that reads back exactly: 2.5 gives "2.5". On
    // an error nothing is appended.
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    out->append(text, ec == std::errc() ? end : text);
}

}  // namespace ventaro::mqtt
