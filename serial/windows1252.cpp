/*
 * Converts bytes to UTF-8. Each byte maps through the code page to one 16-bit code unit, which is
 * then encoded. isUtf8 walks the input one well-formed sequence at a time, and utf8Text uses it to
 * choose between keeping the input and converting all of it.
 */
#include "serial/windows1252.h"

#include <array>

namespace ventaro {
namespace {

// 0x80 to 0x9F; unassigned bytes map to themselves.
constexpr std::array<char16_t, 32> kHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Code units below 0x10000 need at most three bytes. Example: 0xE9 gives 0xC0|3 = 0xC3, then
// 0x80|0x29 = 0xA9.
void appendUtf8(std::string* out, char16_t unit) {
    if (unit < 0x80) {
        *out += char(unit);
    } else if (unit < 0x800) {
        *out += char(0xC0 | (unit >> 6));
        *out += char(0x80 | (unit & 0x3F));
    } else {
        *out += char(0xE0 | (unit >> 12));
        *out += char(0x80 | ((unit >> 6) & 0x3F));
        *out += char(0x80 | (unit & 0x3F));
    }
}

// The length of the well-formed sequence at `at`, 0 when there is none.
size_t sequenceAt(std::string_view bytes, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[at + i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        return 1;
    }
    // low and high narrow only the second byte's range. E0 80 80 is refused because after E0 the
    // second byte must be at least 0xA0.
    size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;   // no overlong form
        high = lead == 0xED ? 0x9F : 0xBF;  // no surrogate
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;  // nothing past U+10FFFF
    } else {
        return 0;
    }
    // A sequence cut off by the end of the input counts as malformed.
    if (at + length > bytes.size() || byte(1) < low || byte(1) > high) {
        return 0;
    }
    for (size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) {
            return 0;
        }
    }
    return length;
}

}  // namespace

char16_t windows1252Char(unsigned char byte) {
    // Only 0x80 to 0x9F go through the table; every other byte keeps its own value.
    return byte >= 0x80 && byte < 0xA0 ? kHighControls[byte - 0x80] : char16_t(byte);
}

std::string utf8FromWindows1252(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (char c : bytes) {
        appendUtf8(&text, windows1252Char(static_cast<unsigned char>(c)));
    }
    return text;
}

bool isUtf8(std::string_view bytes) {
    // Empty input counts as UTF-8.
    for (size_t at = 0; at < bytes.size();) {
        const size_t length = sequenceAt(bytes, at);
        if (length == 0) {
            return false;
        }
        at += length;
    }
    return true;
}

std::string utf8Text(std::string_view bytes) {
    // Valid input is returned unchanged; otherwise the whole input is converted. A lone 0xDF
    // becomes 0xC3 0x9F.
    return isUtf8(bytes) ? std::string(bytes) : utf8FromWindows1252(bytes);
}

}  // namespace ventaro
