/*
 * Filters one block in a single pass: each byte goes to the plain text through putPlain and, when
 * hexView is set, to the hex text through putHex. Both texts go through a Writer bounded by its
 * span, so overflow is silently cut off. hexColumn belongs to the caller and carries on across
 * calls.
 */
#include "serial/receive_filter.h"

#include <cstring>

namespace ventaro {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Appends while leaving room for the closing zero.
struct Writer {
    std::span<char> out;
    size_t length = 0;
    void put(char c) {
        if (length + 1 < out.size()) {
            out[length++] = c;
        }
    }
    void close() {
        if (!out.empty()) {
            out[length] = '\0';
        }
    }
};

void putPlain(Writer& w, uint8_t byte, CaptureKind mode) {
    switch (byte) {
        case 0xDF:
            w.put(char(mode == CaptureKind::AsciiCapture ? 0xB0 : 0xDF));
            break;
        case 0x0A:
            break;
        case 0x0D:
            w.put('\r');
            w.put('\n');
            break;
        default:
            w.put(char(byte));
    }
}

void putHex(Writer& w, uint8_t byte, int& hexColumn) {
    w.put('[');
    w.put(kHexDigits[byte >> 4]);
    w.put(kHexDigits[byte & 0x0F]);
    w.put(']');
    hexColumn += 4;
    // Each byte adds four characters, so with 64 the line breaks after every 16th byte and the
    // column restarts at 0.
    if (hexColumn >= kHexLineChars) {
        w.put('\r');
        w.put('\n');
        hexColumn = 0;
    }
}

}  // namespace

FilteredBlock filterBlock(std::span<const uint8_t> block, bool hexView, CaptureKind mode,
                          int& hexColumn, std::span<char> display, std::span<char> hex,
                          void (*perByte)()) {
    Writer plain{display};
    Writer hexText{hex};
    for (uint8_t byte : block) {
        // perByte runs before the byte is written, so it can run even when both spans are already
        // full.
        if (perByte) {
            perByte();
        }
        if (hexView) {
            putHex(hexText, byte, hexColumn);
        }
        putPlain(plain, byte, mode);
    }
    plain.close();
    hexText.close();
    return {plain.length, hexText.length};
}

size_t textLength(std::span<const char> text) {
    // strnlen stops at the first zero, or at the span's end when there is none.
    return ::strnlen(text.data(), text.size());
}

}  // namespace ventaro
