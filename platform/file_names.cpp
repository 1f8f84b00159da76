#include "platform/file_names.h"

#include <sys/stat.h>
#include <cstdint>

namespace ventaro::plat {
namespace {

constexpr char16_t kEscapeBase = 0xDC00;  // + the byte, 0x80 to 0xFF

bool continuation(uint8_t byte) {
    return (byte & 0xC0) == 0x80;
}

// The length of the valid UTF-8 sequence at bytes[at], or 0. Overlong forms,
// surrogates and code points past U+10FFFF are not valid: the second byte's
// range rules them out, as the standard's table of well-formed sequences does.
int validSequence(const QByteArray& bytes, qsizetype at, char32_t* code) {
    const auto byte = [&](qsizetype i) { return uint8_t(bytes[at + i]); };
    const uint8_t lead = byte(0);
    if (lead < 0x80) {
        *code = lead;
        return 1;
    }
    int length = 0;
    uint8_t low = 0x80;
    uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (at + length > bytes.size() || byte(1) < low || byte(1) > high) {
        return 0;
    }
    char32_t value = lead & (0xFF >> (length + 1));
    for (int i = 1; i < length; ++i) {
        if (!continuation(byte(i))) {
            return 0;
        }
        value = (value << 6) | (byte(i) & 0x3F);
    }
    *code = value;
    return length;
}

void appendUtf8(QByteArray& out, char32_t code) {
    if (code < 0x80) {
        out.append(char(code));
    } else if (code < 0x800) {
        out.append(char(0xC0 | (code >> 6)));
        out.append(char(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.append(char(0xE0 | (code >> 12)));
        out.append(char(0x80 | ((code >> 6) & 0x3F)));
        out.append(char(0x80 | (code & 0x3F)));
    } else {
        out.append(char(0xF0 | (code >> 18)));
        out.append(char(0x80 | ((code >> 12) & 0x3F)));
        out.append(char(0x80 | ((code >> 6) & 0x3F)));
        out.append(char(0x80 | (code & 0x3F)));
    }
}

}  // namespace

QString pathFromBytes(const QByteArray& bytes) {
    QString path;
    path.reserve(bytes.size());
    qsizetype at = 0;
    while (at < bytes.size()) {
        char32_t code = 0;
        const int length = validSequence(bytes, at, &code);
        if (length == 0) {
            // Only the first byte: the next one may begin a valid sequence.
            path.append(QChar(char16_t(kEscapeBase + uint8_t(bytes[at]))));
            ++at;
            continue;
        }
        if (code >= 0x10000) {
            const char32_t chars[] = {code};
            path.append(QString::fromUcs4(chars, 1));
        } else {
            path.append(QChar(char16_t(code)));
        }
        at += length;
    }
    return path;
}

QByteArray pathBytes(const QString& path) {
    QByteArray bytes;
    bytes.reserve(path.size());
    for (qsizetype i = 0; i < path.size(); ++i) {
        const char16_t unit = path[i].unicode();
        // A pair first: the low half of a pair may lie in the escape range.
        if (QChar::isHighSurrogate(unit) && i + 1 < path.size() &&
            QChar::isLowSurrogate(path[i + 1].unicode())) {
            appendUtf8(bytes, QChar::surrogateToUcs4(unit, path[i + 1].unicode()));
            ++i;
        } else if (unit >= kEscapeBase + 0x80 && unit <= kEscapeBase + 0xFF) {
            bytes.append(char(unit - kEscapeBase));
        } else if (QChar::isSurrogate(unit)) {
            appendUtf8(bytes, 0xFFFD);  // no byte string decodes to it
        } else {
            appendUtf8(bytes, unit);
        }
    }
    return bytes;
}

bool pathExists(const QString& path) {
    struct stat info {};
    return ::stat(pathBytes(path).constData(), &info) == 0;
}

}  // namespace ventaro::plat
