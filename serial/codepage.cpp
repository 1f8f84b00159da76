/*
 * Converts between the instrument's single bytes and QString through windows1252Char: decoding
 * gives exactly one QChar per byte, and encoding inverts that table.
 */
#include "serial/codepage.h"

#include "serial/windows1252.h"

namespace ventaro {

QString fromWindows1252(std::string_view bytes) {
    QString text(qsizetype(bytes.size()), Qt::Uninitialized);
    QChar* out = text.data();
    for (char c : bytes) {
        *out++ = QChar(windows1252Char(static_cast<unsigned char>(c)));
    }
    return text;
}

std::optional<unsigned char> toWindows1252(QChar c) {
    const char16_t u = c.unicode();
    if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) {
        return static_cast<unsigned char>(u);
    }
    // Only the 32 bytes 0x80-0x9F are searched; a character no byte decodes to yields nullopt.
    for (unsigned byte = 0x80; byte < 0xA0; ++byte) {
        if (windows1252Char(static_cast<unsigned char>(byte)) == u) {
            return static_cast<unsigned char>(byte);
        }
    }
    return std::nullopt;
}

}  // namespace ventaro
