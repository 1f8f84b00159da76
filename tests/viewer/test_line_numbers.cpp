// Numbers found in received lines, and lines cut from received bytes.
#include "viewer/line_numbers.h"
#include "viewer/line_splitter.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace ventaro {
namespace {

// One row of the parameterised table: the label names the case in test output, and the expected
// values and names are compared with what findLineNumbers returns for the line.
struct NumbersCase {
    const char* label;
    std::string line;
    std::vector<double> values;
    std::vector<std::string_view> names = {};  // empty: every number unnamed
};

// Googletest finds this overload by argument-dependent lookup and uses it to print a failing
// parameter. Only the label is printed, so huge lines or lines with stray bytes never reach the
// test output.
void PrintTo(const NumbersCase& c, std::ostream* os) {
    *os << c.label;
}

class LineNumbersTable : public ::testing::TestWithParam<NumbersCase> {};

TEST_P(LineNumbersTable, FindsTheNumbers) {
    const NumbersCase& c = GetParam();
    // findLineNumbers returns the values found in order, one name per value, and a flag for a line
    // that holds more numbers than it keeps.
    const LineNumbers found = findLineNumbers(c.line);
    EXPECT_EQ(found.values, c.values);
    // No row of this table holds more than 64 numbers, so the flag must stay clear for every case.
    EXPECT_FALSE(found.tooMany);
    // An empty expected list stands for one empty name per value, so names and values are always
    // compared at the same length. For example, "1.5e-3,2,-7" expects three empty names.
    const std::vector<std::string_view> names =
        c.names.empty() ? std::vector<std::string_view>(c.values.size()) : c.names;
    EXPECT_EQ(found.names, names);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, LineNumbersTable,
    ::testing::Values(NumbersCase{"readings after a word, time skipped",
                                  "DATA 00012 +22.82 004.6 00:00:00",
                                  {12, 22.82, 4.6}},
                      NumbersCase{"commas, exponent, negative", "1.5e-3,2,-7", {1.5e-3, 2, -7}},
                      NumbersCase{"named values", "T=21.4 RH=55", {21.4, 55}, {"T", "RH"}},
                      NumbersCase{"named and unnamed mixed", "T=1;2", {1, 2}, {"T", ""}},
                      NumbersCase{"blank", "", {}}, NumbersCase{"separators only", " \t,;\r", {}},
                      NumbersCase{"CR LF ending", "1 2\r\n", {1, 2}},
                      NumbersCase{"CR inside", "1\r2", {1, 2}},
                      NumbersCase{"tabs and semicolons, empty fields", "\t3;;4,,5\t", {3, 4, 5}},
                      NumbersCase{"point forms", ".5 5. -.25 +0 -0.0", {0.5, 5, -0.25, 0, -0.0}},
                      NumbersCase{"exponent forms", "1E3 2e+2 -3e-1 7E-0", {1000, 200, -0.3, 7}},
                      NumbersCase{
                          "words and odd forms are not numbers",
                          "nan NaN inf -inf Infinity 0x1F 1e 1e+ e5 . - + ++1 1.2.3 1e5e5 -e1",
                          {}},
                      NumbersCase{"times, dates, units", "12:30 2026-12-14 21.4C 5% 1,5", {1, 5}},
                      NumbersCase{"beyond a double", "1e999 -1e999 2", {2}},
                      NumbersCase{"non-UTF-8 bytes",
                                  "\xff\xfe 1 \x80"
                                  "2 3\xe9 4",
                                  {1, 4}},
                      NumbersCase{"NUL bytes belong to words",
                                  std::string("1\0"
                                              "2 3",
                                              5),
                                  {3}},
                      NumbersCase{"bad names", "=1 T=x a=b=3 \xe9=2 T = 5", {5}},
                      NumbersCase{"long name refused",
                                  std::string(33, 'n') + "=1 " + std::string(32, 'n') + "=2",
                                  {2},
                                  {std::string_view("nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn")}}));

// The line is "0 1 2 ... 999 ". Only the first 64 numbers, 0 to 63, are kept, and the flag reports
// that more followed.
TEST(LineNumbers, StopsAfterTheBoundAndSaysSo) {
    std::string line;
    for (int i = 0; i < 1000; ++i) {
        line += std::to_string(i) + ' ';
    }
    const LineNumbers found = findLineNumbers(line);
    EXPECT_TRUE(found.tooMany);
    // ASSERT stops the test here, so back() below is never called on a vector of the wrong size.
    ASSERT_EQ(found.values.size(), 64u);
    EXPECT_EQ(found.values.back(), 63);

    // find locates the blank before 64, and the +1 keeps that blank, so the line ends "63 " with
    // exactly 64 numbers. The flag is raised only when a 65th number appears, not on reaching the
    // bound.
    line.resize(line.find(" 64 ") + 1);  // exactly 64: not too many
    EXPECT_FALSE(findLineNumbers(line).tooMany);
    EXPECT_EQ(findLineNumbers(line).values.size(), 64u);
}

TEST(LineNumbers, HugeLinesOfOneTokenOrOfWords) {
    // A million digits: after a point a number, before one beyond a double.
    EXPECT_EQ(findLineNumbers("0." + std::string(1 << 20, '7')).values.size(), 1u);
    // A million sevens without a point overflow a double and are dropped like 1e999. After "0."
    // the same digits fit, since the value is below 1.
    EXPECT_TRUE(findLineNumbers(std::string(1 << 20, '7')).values.empty());
    // Leading zeros do not count toward overflow: a million of them before 1.5 still give 1.5.
    EXPECT_EQ(findLineNumbers(std::string(1 << 20, '0') + "1.5").values, std::vector<double>{1.5});
    EXPECT_TRUE(findLineNumbers(std::string(1 << 20, 'x')).values.empty());
    EXPECT_TRUE(findLineNumbers(std::string(1 << 20, ' ')).values.empty());
}

// The overload taking an output object clears it first. The names and values from "T=1 2 3" must
// not carry over into the result for "9".
TEST(LineNumbers, ReusedResultStartsAfresh) {
    LineNumbers out;
    findLineNumbers("T=1 2 3", out);
    findLineNumbers("9", out);
    EXPECT_EQ(out.values, std::vector<double>{9});
    EXPECT_EQ(out.names, std::vector<std::string_view>{""});
}

// Lines and overlong flags as one string: "line|" per line, "#|" per overlong line.
std::string split(LineSplitter& splitter, std::string_view bytes, size_t chunk) {
    // Each line adds "line|", and each overlong line adds "#|" whatever its bytes, so one string
    // shows both the lines and where they were cut.
    std::string seen;
    // substr clamps the last chunk at the end of the bytes, so the final piece may be shorter than
    // chunk.
    for (size_t i = 0; i < bytes.size(); i += chunk) {
        splitter.feed(bytes.substr(i, chunk), [&](std::string_view line, bool overlong) {
            seen += overlong ? std::string("#") : std::string(line);
            seen += '|';
        });
    }
    return seen;
}

// Traced: "a 1\r\n" gives "a 1", and "b\n\r\n\n" gives b and two empty lines. A lone CR in "c\rd"
// stays inside the line. The two long lines before one LF make a single overlong line. justFits
// followed by CRLF is not overlong, so the CR of a CRLF ending is not counted toward
// kMaxLineBytes.
TEST(LineSplitter, AnyChunkingGivesTheSameLines) {
    const std::string longLine(LineSplitter::kMaxLineBytes + 1, 'x');
    const std::string justFits(LineSplitter::kMaxLineBytes, 'y');
    const std::string bytes = "a 1\r\nb\n\r\n\nc\rd\r\n" + longLine + "\r\n" + justFits +
                              "\r\nafter\n" + longLine + longLine + "\ntail";
    const std::string expected = "a 1|b|||c\rd|#|" + justFits + "|after|#|";
    // Chunks of 1, 2 and 7 bytes split CRLF pairs and the bound at every offset. The last size
    // feeds everything in one call.
    for (size_t chunk : {size_t(1), size_t(2), size_t(7), size_t(4096), bytes.size()}) {
        LineSplitter splitter;
        EXPECT_EQ(split(splitter, bytes, chunk), expected) << "chunks of " << chunk;
        EXPECT_EQ(splitter.pendingBytes(), 4u);  // "tail" waits for its LF
    }
}

// 200,000 bytes arrive with no LF. The splitter keeps at most one byte past the bound, which is
// enough to know the line is overlong without holding all of it.
TEST(LineSplitter, HoldsNoMoreThanTheBound) {
    LineSplitter splitter;
    const std::string block(1000, 'z');
    size_t lines = 0;
    for (int i = 0; i < 200; ++i) {
        splitter.feed(block, [&](std::string_view, bool) { ++lines; });
        EXPECT_LE(splitter.pendingBytes(), LineSplitter::kMaxLineBytes + 1);
    }
    // No line is delivered until an LF arrives, however many bytes are pending.
    EXPECT_EQ(lines, 0u);
    // The first LF ends the held overlong line, reported as "#", and then "1" follows as a normal
    // line.
    EXPECT_EQ(split(splitter, "\n1\n", 3), "#|1|");
}

}  // namespace
}  // namespace ventaro
