// The pieces of the JSON this folder sends, written directly: messages go
// out by the thousand, and their text must be exact whatever the bytes.
#pragma once

#include <string>
#include <string_view>

namespace ventaro::mqtt {

// A JSON string of UTF-8 text: quotes, backslashes and every control
// character escaped, so no byte of the text can end the string or the line.
void appendJsonString(std::string* out, std::string_view utf8);
// The shortest text that reads back as the same double; finite values only.
void appendJsonNumber(std::string* out, double value);

}  // namespace ventaro::mqtt
