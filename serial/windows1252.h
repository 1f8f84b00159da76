// The instrument's code page (Windows-1252) as UTF-8, for text that leaves
// the program: files, databases, JSON and metrics take UTF-8 only, and a
// stray 0xDF (the degree sign of the instrument's labels) is an error there.
//
// Relies on: the standard library only, so the command-line tool's pure
// pieces and the fuzz targets build it without Qt.
#pragma once

#include <string>
#include <string_view>

namespace ventaro {

// The character a byte stands for. The five bytes 0x80-0x9F that the code
// page leaves empty keep their Latin-1 code point rather than vanishing.
char16_t windows1252Char(unsigned char byte);

std::string utf8FromWindows1252(std::string_view bytes);

// Well-formed UTF-8: no stray continuation byte, no overlong form, no
// surrogate, nothing past U+10FFFF.
bool isUtf8(std::string_view bytes);

// Text of unknown origin (a folder's name, a CSV header written before
// headers were UTF-8): as it is when it is UTF-8, else read as the
// instrument's code page.
std::string utf8Text(std::string_view bytes);

}  // namespace ventaro
