// File names as bytes: every byte string comes back from a QString as it
// went in, and valid UTF-8 is the text it always was.
#include "platform/file_names.h"

#include <gtest/gtest.h>

namespace ventaro::plat {
namespace {

struct NameCase {
    const char* name;
    QByteArray bytes;
    QString text;  // what PathFromBytes makes of them
};

void PrintTo(const NameCase& c, std::ostream* os) {
    *os << '"' << c.name << '"';
}

QString units(std::initializer_list<char16_t> units) {
    QString text;
    for (char16_t unit : units) {
        text.append(QChar(unit));
    }
    return text;
}

class Names : public ::testing::TestWithParam<NameCase> {};

TEST_P(Names, DecodeAsUtf8WithEscapesAndEncodeBackExactly) {
    const NameCase& c = GetParam();
    const QString text = pathFromBytes(c.bytes);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(pathBytes(text), c.bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Names,
    ::testing::Values(
        NameCase{"Ascii", "/tmp/r.txt", QStringLiteral("/tmp/r.txt")},
        NameCase{"Utf8", "d\xc3\xa9j\xc3\xa0-\xe2\x82\xac-\xf0\x9f\x98\x80",
                 QStringLiteral("d\u00e9j\u00e0-\u20ac-") + QString::fromUcs4(U"\U0001F600", 1)},
        NameCase{"Latin1Bytes", "r\xff\xfe.txt",
                 QStringLiteral("r") + units({0xDCFF, 0xDCFE}) + QStringLiteral(".txt")},
        // Each of these is refused by strict UTF-8 and kept byte by byte.
        NameCase{"Overlong", "\xc0\xaf", units({0xDCC0, 0xDCAF})},
        NameCase{"EncodedSurrogate", "\xed\xb2\x80", units({0xDCED, 0xDCB2, 0xDC80})},
        NameCase{"PastTheLastCodePoint", "\xf4\x90\x80\x80",
                 units({0xDCF4, 0xDC90, 0xDC80, 0xDC80})},
        NameCase{"CutShortBeforeAValidOne",
                 "\xe2\x82"
                 "a\xc3\xa9",
                 units({0xDCE2, 0xDC82, 'a', 0xE9})},
        NameCase{"LoneContinuation", "\x80", units({0xDC80})},
        // A code point whose low surrogate lies in the escape range stays a pair.
        NameCase{"PairLowHalfInEscapeRange", "\xf0\x90\x82\x80\xff",
                 QString::fromUcs4(U"\U00010080", 1) + units({0xDCFF})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Names, EverySingleAndPairOfBytesRoundTrips) {
    for (int a = 1; a < 256; ++a) {
        for (int b = 0; b < 256; ++b) {
            QByteArray bytes;
            bytes.append(char(a));
            if (b != 0) {
                bytes.append(char(b));
            }
            ASSERT_EQ(pathBytes(pathFromBytes(bytes)), bytes) << a << ' ' << b;
        }
    }
}

TEST(Names, SurrogatesNoBytesMakeAreReplacedOnTheWayOut) {
    EXPECT_EQ(pathBytes(units({'a', 0xD800, 'b', 0xDC10})),
              "a\xef\xbf\xbd"
              "b\xef\xbf\xbd");
}

}  // namespace
}  // namespace ventaro::plat
