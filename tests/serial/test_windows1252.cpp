// The instrument's code page as UTF-8, and telling UTF-8 from it.
#include "serial/windows1252.h"

#include <gtest/gtest.h>

namespace ventaro {
namespace {

TEST(Windows1252, DecodesEveryKindOfByte) {
    EXPECT_EQ(utf8FromWindows1252("TEMP \xDF"
                                  "C"),
              "TEMP \xC3\x9F"
              "C");
    EXPECT_EQ(utf8FromWindows1252("\x80\x81\x9F\xA0\xFF"),
              "\xE2\x82\xAC\xC2\x81\xC5\xB8\xC2\xA0\xC3\xBF");
}

TEST(Windows1252, TellsUtf8FromOtherBytes) {
    struct Case {
        const char* bytes;
        bool utf8;
    };
    const Case cases[] = {
        {"north", true},
        {"nord\xC3\x9F", true},
        {"\xF0\x9F\x8C\xA1", true},   // four bytes
        {"nord\xDF", false},          // a lead byte with nothing after it
        {"\x9F", false},              // a continuation byte alone
        {"\xC0\xAF", false},          // overlong
        {"\xED\xA0\x80", false},      // a surrogate
        {"\xF4\x90\x80\x80", false},  // past U+10FFFF
        {"\xE2\x82", false},          // cut short
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isUtf8(c.bytes), c.utf8) << c.bytes;
        EXPECT_TRUE(isUtf8(utf8Text(c.bytes))) << c.bytes;
        if (c.utf8) {
            EXPECT_EQ(utf8Text(c.bytes), c.bytes);
        }
    }
}

}  // namespace
}  // namespace ventaro
