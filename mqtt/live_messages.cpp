/*
 * Renders live lines as byte-limited text and their numbers as a small JSON object with a UTC
 * time. appendLiveText copies whole characters, control bytes escaped, until the next one would
 * pass the limit; liveLineMessage runs it a second time when a line must be cut.
 */
#include "mqtt/live_messages.h"

#include "mqtt/json_text.h"
#include "serial/windows1252.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace ventaro::mqtt {
namespace {

constexpr std::string_view kCutMark = "...";

// The bytes of the UTF-8 character that starts with this byte.
size_t liveCharLength(unsigned char lead) {
    if (lead < 0x80) {
        return 1;
    }
    // The lead byte alone sets the length: 0xc3 gives 2, 0xe2 gives 3, 0xf0 gives 4.
    return lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : 2;
}

// Whole characters of the text, control ones escaped, while they fit in
// `limit` bytes; false when some did not.
bool appendLiveText(std::string* out, const std::string& text, size_t limit) {
    static constexpr char kHex[] = "0123456789abcdef";
    for (size_t at = 0; at < text.size();) {
        const auto byte = static_cast<unsigned char>(text[at]);
        // Tab stays; every other byte below 0x20, and DEL, becomes the four bytes \xNN, ESC giving
        // "\x1b".
        const bool control = byte < 0x20 ? byte != '\t' : byte == 0x7f;
        // The minimum keeps a character cut short at the end of the text from reaching past it.
        const size_t length = std::min(liveCharLength(byte), text.size() - at);
        if (out->size() + (control ? 4 : length) > limit) {
            return false;
        }
        if (control) {
            out->append("\\x");
            out->push_back(kHex[byte >> 4]);
            out->push_back(kHex[byte & 0xf]);
        } else {
            out->append(text, at, length);
        }
        at += length;
    }
    return true;
}

}  // namespace

std::string liveLineMessage(std::string_view line) {
    const std::string text = utf8Text(line);
    std::string out;
    if (!appendLiveText(&out, text, kMaxLiveLineBytes)) {
        out.clear();
        // The second pass leaves room for "...", so a cut line still fits in kMaxLiveLineBytes and
        // ends on a whole character.
        appendLiveText(&out, text, kMaxLiveLineBytes - kCutMark.size());
        out += kCutMark;
    }
    return out;
}

std::string liveValuesMessage(std::string_view utcTime, const LineNumbers& numbers) {
    std::string out = "{\"time\":";
    appendJsonString(&out, utcTime);
    out += ",\"values\":[";
    for (size_t i = 0; i < numbers.values.size(); ++i) {
        out += i == 0 ? "" : ",";
        appendJsonNumber(&out, numbers.values[i]);
    }
    out += "]}";
    return out;
}

std::string liveUtcNow() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // The milliseconds come from the same instant as the seconds, always 000 to 999.
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()) % 1000;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  int(ms.count()));
    return text;
}

}  // namespace ventaro::mqtt
