// The receive filter and hex formatter, fed with bytes alone.
#include "serial/receive_filter.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace ventaro {
namespace {

struct Filtered {
    std::string display;  // up to the first zero, as readers take it
    std::string hex;
};

// The zeroed buffers give filterBlock its terminators, and each result is cut at its first zero.
// column is the hex line position carried from one call to the next.
Filtered filter(const std::vector<uint8_t>& bytes, bool hex, CaptureKind mode, int& column) {
    std::array<char, kDisplayTextSize> display{};
    std::array<char, kHexTextSize> hexText{};
    filterBlock(bytes, hex, mode, column, display, hexText);
    return {std::string(display.data(), textLength(display)),
            std::string(hexText.data(), textLength(hexText))};
}

struct PlainCase {
    const char* name;
    std::vector<uint8_t> in;
    CaptureKind mode;
    std::string out;
};

// Names the case when it fails, instead of dumping its bytes.
void PrintTo(const PlainCase& c, std::ostream* os) {
    *os << '"' << c.name << '"';
}

class PlainText : public ::testing::TestWithParam<PlainCase> {};

TEST_P(PlainText, GivesTheTerminalText) {
    int column = 0;
    EXPECT_EQ(filter(GetParam().in, false, GetParam().mode, column).display, GetParam().out);
}

// Each case's name becomes its test name. A CR alone, CR LF and LF CR each become one CR LF, while
// a lone LF is dropped. 0xDF is rewritten to 0xB0 only in AsciiCapture.
INSTANTIATE_TEST_SUITE_P(
    Bytes, PlainText,
    ::testing::Values(
        PlainCase{"CrLf", {'A', 0x0D, 0x0A, 'B'}, CaptureKind::NoCapture, "A\r\nB"},
        PlainCase{"LoneLf", {'A', 0x0A, 'B'}, CaptureKind::NoCapture, "AB"},
        PlainCase{"LoneCr", {'A', 0x0D, 'B'}, CaptureKind::NoCapture, "A\r\nB"},
        PlainCase{"LfCr", {'A', 0x0A, 0x0D, 'B'}, CaptureKind::NoCapture, "A\r\nB"},
        PlainCase{"DegreeInTerminal", {0xDF}, CaptureKind::NoCapture, "\xDF"},
        PlainCase{"DegreeInProgram", {0xDF}, CaptureKind::ProgramCapture, "\xDF"},
        PlainCase{"DegreeInAscii", {0xDF, 0xB0}, CaptureKind::AsciiCapture, "\xB0\xB0"},
        PlainCase{"ZeroCutsTheBlock", {'A', 0x00, 'B'}, CaptureKind::NoCapture, "A"},
        PlainCase{
            "HighAndControlBytesPass", {0x09, 0x80, 0xFF}, CaptureKind::NoCapture, "\t\x80\xFF"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HexText, SixteenBytesMakeOneLine) {
    int column = 0;
    std::vector<uint8_t> bytes(17, 0xAB);
    bytes[0] = 0x01;
    auto out = filter(bytes, true, CaptureKind::NoCapture, column);
    std::string line = "[01]";
    for (int i = 1; i < 16; ++i) {
        line += "[AB]";
    }
    // Each byte takes four characters, so the 17th byte starts a new line after a CR LF and leaves
    // the column at 4.
    EXPECT_EQ(out.hex, line + "\r\n[AB]");
    EXPECT_EQ(column, 4);
}

TEST(HexText, ColumnCarriesAcrossBlocksAndViews) {
    int column = 0;
    filter(std::vector<uint8_t>(10, 'x'), true, CaptureKind::NoCapture, column);
    // A block in Normal view leaves the column alone.
    filter(std::vector<uint8_t>(3, 'y'), false, CaptureKind::NoCapture, column);
    // Ten entries of four characters each put the column at 40.
    EXPECT_EQ(column, 40);
    auto out = filter(std::vector<uint8_t>(7, 0x00), true, CaptureKind::NoCapture, column);
    // From 40, six entries reach 64, the end of the line, so the seventh begins the next line.
    EXPECT_EQ(out.hex, "[00][00][00][00][00][00]\r\n[00]");
}

TEST(HexText, ShowsWhatFollowsAZero) {
    int column = 0;
    auto out = filter({'A', 0x00, 'B'}, true, CaptureKind::NoCapture, column);
    EXPECT_EQ(out.hex, "[41][00][42]");
    EXPECT_EQ(out.display, "A");
}

TEST(Filter, ByteAtATimeEqualsOneBlock) {
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 300; ++i) {
        // With a step of 37, adjacent bytes always differ by 37, so CR and LF are never neighbours
        // and no line ending spans a split. Zero is replaced by 1 because it would cut the whole
        // block's display but only its own one-byte piece.
        bytes.push_back(uint8_t((i * 37) % 256 == 0 ? 1 : (i * 37) % 256));
    }
    int whole = 0;
    auto block = filter(bytes, true, CaptureKind::AsciiCapture, whole);
    int single = 0;
    Filtered pieces;
    for (uint8_t b : bytes) {
        auto one = filter({b}, true, CaptureKind::AsciiCapture, single);
        pieces.display += one.display;
        pieces.hex += one.hex;
    }
    EXPECT_EQ(block.display, pieces.display);
    EXPECT_EQ(block.hex, pieces.hex);
    EXPECT_EQ(whole, single);
}

TEST(Filter, LargestBlockFitsAndSmallBuffersAreNeverOverrun) {
    std::vector<uint8_t> crs(kReadSize, 0x0D);
    int column = 0;
    auto out = filter(crs, true, CaptureKind::NoCapture, column);
    // Each CR shows as CR LF, so 3200 characters come from 1600 bytes.
    EXPECT_EQ(out.display.size(), 3200u);
    // 1600 entries of four characters make 6400, and a CR LF after each sixteenth entry adds 100
    // of them, for 6600.
    EXPECT_EQ(out.hex.size(), 6600u);

    std::array<char, 8> display{};
    std::array<char, 8> hex{};
    auto lengths = filterBlock(crs, true, CaptureKind::NoCapture, column, display, hex);
    // An eight-character buffer takes seven characters and keeps its last place for the
    // terminating zero.
    EXPECT_EQ(lengths.displayLength, 7u);
    EXPECT_EQ(display[7], '\0');
    EXPECT_EQ(hex[7], '\0');
}

}  // namespace
}  // namespace ventaro
