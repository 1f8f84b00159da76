// The records text file: payloads in, file and terminal text out.
#include "device/records_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "tests/records/blocks.h"

namespace ventaro {
namespace {

using records_test::formats;
using records_test::header;
using records_test::Payload;
using records_test::text;
using records_test::values;

// Each test gets a fresh RecordsFile. Its first sink collects the file text in file_ and its
// second collects the terminal text in terminal_. ordinal_ numbers the stored blocks, so the
// header lands at 1, the formats at 2, the labels at 3 to 6 and the values at 7 onward.
class RecordsFileTest : public ::testing::Test {
  protected:
    // Stores the payloads under the ordinals 1, 2, 3, ... in order.
    void storeAll(const std::vector<Payload>& blocks) {
        for (const Payload& p : blocks) {
            // Pre-increment makes the first ordinal 1, and the count carries over between calls,
            // so several storeAll calls continue one numbering.
            records_.storeRecordBlock(++ordinal_, p);
        }
    }
    // The label blocks of a layout that has no fields past the 13th.
    void storeLabels(const std::string& row1, const std::string& row2) {
        // There are four blocks: label row 1 for fields 0 to 12, an empty block where row 1 would
        // go on for fields 13 onward, label row 2, and its empty continuation.
        storeAll({text(row1), Payload{}, text(row2), Payload{}});
    }

    std::string file_;
    std::string terminal_;
    RecordsFile records_{[this](std::string_view s) { file_ += s; },
                         [this](std::string_view s) { terminal_ += s; }};
    uint32_t ordinal_ = 0;
};

TEST_F(RecordsFileTest, WorkedExampleByteForByte) {
    // Six values announced with three fields per record make two records, so the seventh value
    // onward is never written.
    std::vector<float> values = {21.456f, 55.04f, 270.0f, -3.5f, 100.0f, 12345.0f};
    values.resize(32, 7.0f);  // past the six values announced: must not show
    // Widths 7, 6, 4 with precisions 2, 1, 0 turn 21.456 into "  21.46", and 12345 needs five
    // characters in a width-4 column, so it becomes ****.
    storeAll({header("SITE 12", "HOURLY MEANS", 6, 3), formats({7, 6, 4}, {2, 1, 0})});
    storeLabels("   TEMP    RH  WD", "  DEG C   PCT DEG");
    storeAll({records_test::values(values)});
    records_.closeRecordsFile();

    // Every label and value column is written after one separating space, which is why "  21.46"
    // starts the row with three spaces. The last row's CRLF comes from closeRecordsFile.
    EXPECT_EQ(file_,
              "SITE 12\r\n"
              "HOURLY MEANS\r\n"
              "NUMBER OF RECORDS: 2\r\n"
              "FIELDS PER RECORD: 3\r\n"
              "\r\n"
              "    TEMP     RH   WD\r\n"
              "   DEG C    PCT  DEG\r\n"
              "\r\n"
              "   21.46   55.0  270\r\n"
              "   -3.50  100.0 ****\r\n");
    // The terminal gets only the two titles and the two counts, never labels or values.
    EXPECT_EQ(terminal_,
              "SITE 12\r\n"
              "HOURLY MEANS\r\n"
              "NUMBER OF RECORDS: 2\r\n"
              "FIELDS PER RECORD: 3\r\n");
    // recordCount counts rows begun and recordsExpected is the header's 6 / 3.
    EXPECT_EQ(records_.recordCount(), 2);
    EXPECT_EQ(records_.recordsExpected(), 2);
}

TEST_F(RecordsFileTest, TitleWithoutNulKeepsAll32Characters) {
    // All 32 title bytes are kept because none of them is NUL, so trailing spaces survive.
    const std::string title1 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ      ";  // 32, no NUL after it
    ASSERT_EQ(title1.size(), 32u);
    storeAll({header(title1, "SECOND", 2, 1)});
    EXPECT_EQ(records_.layout().titleLine1, title1);
    // The 42 bytes are the 32 title bytes, CRLF, the six bytes of SECOND and CRLF.
    EXPECT_EQ(terminal_.substr(0, 42), title1 + "\r\nSECOND\r\n");
}

TEST_F(RecordsFileTest, IncompleteLastRecordIsALineOfItsOwn) {
    storeAll({header("T", "U", 13, 6), formats({3, 3, 3, 3, 3, 3}, {0, 0, 0, 0, 0, 0})});
    storeLabels("", "");
    // 13 values in rows of 6 give 13 / 6 = 2 announced, rounded down, yet the 13th value opens a
    // third row. Values 14 and 15 lie past the total and never show.
    storeAll({values({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15})});
    records_.closeRecordsFile();
    EXPECT_EQ(records_.recordsExpected(), 2);
    EXPECT_EQ(records_.recordCount(), 3);
    const std::string tail = "\r\n   1   2   3   4   5   6\r\n   7   8   9  10  11  12\r\n  13\r\n";
    ASSERT_GE(file_.size(), tail.size());
    EXPECT_EQ(file_.substr(file_.size() - tail.size()), tail);
    EXPECT_NE(file_.find("NUMBER OF RECORDS: 2\r\n"), std::string::npos);
}

// With zero fields per record each value is a record of its own and takes field 0's width 5 and
// precision 1. No title, count or label text appears, the terminal stays empty, and the fourth
// value lies past the three announced.
TEST_F(RecordsFileTest, NoFieldsGivesOneValuePerLineInTheFirstFieldsFormat) {
    storeAll({header("T", "U", 3, 0), formats({5, 9}, {1, 4})});
    storeLabels("LABEL", "LABEL");
    storeAll({values({1.0f, 2.0f, 3.0f, 4.0f})});
    records_.closeRecordsFile();
    EXPECT_EQ(file_, "\r\n\r\n\r\n   1.0\r\n   2.0\r\n   3.0\r\n");
    EXPECT_EQ(terminal_, "");
    EXPECT_EQ(records_.recordsExpected(), 3);
    EXPECT_EQ(records_.recordCount(), 3);
}

// Closing after the header alone still ends the file with a CRLF after the blank line that follows
// the counts.
TEST_F(RecordsFileTest, DownloadEndingAfterTheHeaderKeepsItWithTheClosingLine) {
    storeAll({header("SITE 12", "HOURLY MEANS", 6, 3)});
    records_.closeRecordsFile();
    EXPECT_EQ(file_,
              "SITE 12\r\nHOURLY MEANS\r\nNUMBER OF RECORDS: 2\r\nFIELDS PER RECORD: 3\r\n\r\n"
              "\r\n");
}

// With a total of 33 values in one field, the first value block writes 32 and the second only one.
// A third block past the total changes neither the file nor the counts.
TEST_F(RecordsFileTest, ValuesPastTotalValuesAreSkippedAcrossBlocks) {
    storeAll({header("T", "U", 33, 1), formats({2}, {0})});
    storeLabels("", "");
    const std::vector<float> nines(32, 9.0f);
    storeAll({values(nines), values(nines)});
    const std::string afterTwo = file_;
    storeAll({values(nines)});
    EXPECT_EQ(file_, afterTwo);
    EXPECT_EQ(records_.valueCount(), 33u);
    EXPECT_EQ(records_.recordCount(), 33);
}

// Field 1 has width 0, so it takes no label bytes (AAA and BBB go to fields 0 and 2), and its
// value 2 shows only as its separating space, leaving four spaces before the 3.
TEST_F(RecordsFileTest, WidthZeroFieldShowsOnlyItsSeparator) {
    storeAll({header("T", "U", 3, 3), formats({3, 0, 3}, {0, 5, 0})});
    storeLabels("AAABBB", "CCCDDD");
    storeAll({values({1, 2, 3})});
    // There is no close here, so the last row has no CRLF yet.
    const std::string rows = "\r\n AAA  BBB\r\n CCC  DDD\r\n\r\n   1    3";
    ASSERT_GE(file_.size(), rows.size());
    EXPECT_EQ(file_.substr(file_.size() - rows.size()), rows);
    EXPECT_EQ(records_.layout().labelRow1[1], "");
}

// Each label takes exactly its width of 4 bytes and is cut at its first NUL: AB\0\0 gives AB and
// \0XYZ gives the empty string, while the next label still starts 4 bytes on.
TEST_F(RecordsFileTest, LabelStopsAtItsFirstNul) {
    storeAll({header("T", "U", 0, 2), formats({4, 4}, {})});
    storeLabels(std::string("AB\0\0CDEF", 8), std::string("\0XYZWXYZ", 8));
    EXPECT_EQ(records_.layout().labelRow1[0], "AB");
    EXPECT_EQ(records_.layout().labelRow1[1], "CDEF");
    EXPECT_EQ(records_.layout().labelRow2[0], "");
    EXPECT_EQ(records_.layout().labelRow2[1], "WXYZ");
}

// One value's column text.
struct ValueCase {
    const char* name;
    double value;
    int width;
    int precision;
    std::string text;
};

// Lets gtest show the case name in failure messages.
void PrintTo(const ValueCase& c, std::ostream* os) {
    *os << c.name;
}

class ValueText : public ::testing::TestWithParam<ValueCase> {};

TEST_P(ValueText, FollowsTheColumn) {
    const ValueCase& c = GetParam();
    EXPECT_EQ(formatRecordValue(c.value, c.width, c.precision), c.text);
}

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Text that fits is right-aligned in the width. Text that is too wide gives width asterisks, but
// no more than twelve. A width of zero or less gives nothing, and a negative precision acts as 6.
// NaN and the infinities are upper case, and NaN never carries a sign. Up to 499 characters fit:
// width 499, or "0." plus 497 zeros, is written out. Width 500, or precision 498 (500 characters),
// gives twelve asterisks.
INSTANTIATE_TEST_SUITE_P(
    Columns, ValueText,
    ::testing::Values(
        ValueCase{"Rounded", double(21.456f), 7, 2, "  21.46"},
        ValueCase{"ExactlyTheWidth", -3.5, 5, 2, "-3.50"},
        ValueCase{"TooWideBecomesAsterisks", 12345, 4, 0, "****"},
        ValueCase{"AsterisksStopAtTwelve", 1e30, 20, 0, "************"},
        ValueCase{"WidthZeroIsEmpty", 1.5, 0, 1, ""},
        ValueCase{"NegativeWidthIsEmpty", 1.5, -4, 1, ""},
        ValueCase{"NegativePrecisionMeansSix", 1.5, 10, -1, "  1.500000"},
        ValueCase{"NegativePrecisionTooWide", 1.5, 5, -3, "*****"},
        ValueCase{"Nan", kNan, 5, 2, "  NAN"}, ValueCase{"NegativeNanIsNan", -kNan, 3, 2, "NAN"},
        ValueCase{"Inf", kInf, 4, 0, " INF"}, ValueCase{"MinusInf", -kInf, 4, 0, "-INF"},
        ValueCase{"MinusInfTooWide", -kInf, 3, 0, "***"},
        ValueCase{"FillsTheBuffer", 1, 499, 0, std::string(498, ' ') + "1"},
        ValueCase{"WidthPastTheBuffer", 1, 500, 0, "************"},
        ValueCase{"PrecisionFillsTheBuffer", 0, 499, 497, "0." + std::string(497, '0')},
        ValueCase{"PrecisionPastTheBuffer", 0, 499, 498, "************"},
        ValueCase{"LargestWidthAndPrecision", 1, 32767, 32767, "************"}),
    [](const auto& info) { return std::string(info.param.name); });

// Layouts the instrument should never announce: decoded without reaching outside the payload,
// the 25-entry tables or the text buffer.
using RecordsFileLimits = RecordsFileTest;

// Only the first 25 fields have formats. A record of 30 fields still uses up 30 values, and 60 /
// 30 gives the 2 announced, but values 25 to 29 are dropped. With value i equal to i mod 10, the
// first row reads 0 to 9, 0 to 9, 0 to 4.
TEST_F(RecordsFileLimits, FieldsPast25AreCountedButNotWritten) {
    std::vector<int16_t> widths(25, 2);
    storeAll({header("T", "U", 60, 30), formats(widths, std::vector<int16_t>(25, 0))});
    storeLabels("", "");
    std::vector<float> values(32);
    for (size_t i = 0; i < values.size(); ++i) {
        values[i] = float(i % 10);
    }
    storeAll({records_test::values(values)});
    // The terminal still shows the announced count of 30, not the 25 that are written.
    EXPECT_NE(terminal_.find("FIELDS PER RECORD: 30\r\n"), std::string::npos);
    EXPECT_EQ(records_.recordsExpected(), 2);
    std::string first = "\r\n";
    for (int i = 0; i < 25; ++i) {
        first += "  " + std::to_string(i % 10);
    }
    // Values 25 to 29 vanish; value 30 begins the second record.
    const std::string tail = first + "\r\n  0  1";
    ASSERT_GE(file_.size(), tail.size());
    EXPECT_EQ(file_.substr(file_.size() - tail.size()), tail);
    EXPECT_EQ(records_.recordCount(), 2);
    EXPECT_EQ(records_.valueCount(), 32u);
}

// A negative field count behaves as zero. Each value gets its own line, no header text is written,
// and the total of 2 limits both the records expected and the values shown, so the 3 is dropped.
TEST_F(RecordsFileLimits, NegativeFieldsPerRecordCountsAsNone) {
    storeAll({header("T", "U", 2, -3), formats({3}, {0})});
    storeLabels("", "");
    storeAll({values({1, 2, 3})});
    EXPECT_EQ(file_, "\r\n\r\n\r\n   1\r\n   2");
    EXPECT_EQ(terminal_, "");
    EXPECT_EQ(records_.recordsExpected(), 2);
}

// Holds a header's total and field count as given, and the records expected that must come from
// them.
struct CountCase {
    int16_t total;
    int16_t fields;
    int expected;
};

TEST_F(RecordsFileLimits, NegativeOrExtremeCountsNeitherDivideByZeroNorOverflow) {
    // The rules traced here: a negative total gives 0, even -32768 / -1. A positive total with
    // fields of zero or less gives the total. Otherwise integer division applies, as 32767 / 25 =
    // 1310 and 7 / 32767 = 0.
    const CountCase cases[] = {
        {-32768, -1, 0},        {-5, 3, 0},        {-5, 0, 0},
        {32767, 1, 32767},      {32767, 0, 32767}, {32767, 25, 1310},
        {32767, -32768, 32767}, {7, 32767, 0},
    };
    for (const CountCase& c : cases) {
        std::string sink;
        // A fresh RecordsFile is made for each case, and its terminal text is thrown away.
        RecordsFile records([&](std::string_view s) { sink += s; }, [](std::string_view) {});
        records.storeRecordBlock(1, header("T", "U", c.total, c.fields));
        // Ordinal 7 is where values come after the header, formats and four label blocks, even
        // though no formats or labels were stored here.
        records.storeRecordBlock(7, values(std::vector<float>(32, 1.0f)));
        EXPECT_EQ(records.recordsExpected(), c.expected) << c.total << " / " << c.fields;
        // Whatever the header says, the values counted never exceed the total taken as at least
        // zero.
        EXPECT_LE(records.valueCount(), uint32_t(std::max<int>(c.total, 0)));
    }
}

// Each width of 40 takes 11 label bytes here, the width of -7 takes none, and a label gets only
// the bytes left in its block.
TEST_F(RecordsFileLimits, LabelWidthsAreClampedAndCutAtTheBlockEnd) {
    std::vector<int16_t> widths(25, 40);
    widths[1] = -7;  // takes no bytes
    storeAll({header("T", "U", 0, 25), formats(widths, {})});
    std::string block(128, 'x');
    for (size_t i = 0; i < block.size(); ++i) {
        // The letter changes every 11 bytes, so each label's letter shows where it started: bytes
        // 0 to 10 are A, 11 to 21 are B, and 121 to 127 are L.
        block[i] = char('A' + (i / 11) % 26);
    }
    storeAll({text(block), text(std::string(128, 'z'))});
    const auto& row = records_.layout().labelRow1;
    EXPECT_EQ(row[0], std::string(11, 'A'));
    EXPECT_EQ(row[1], "");
    EXPECT_EQ(row[2], std::string(11, 'B'));
    // Labels 0, 2..11 take 11 bytes each (121); label 12 gets the 7 that are left.
    EXPECT_EQ(row[12], std::string(7, 'L'));
    // Fields 13 onward read from the second row-1 block: fields 13 to 23 take 11 bytes each (121),
    // leaving 7 for field 24.
    EXPECT_EQ(row[13], std::string(11, 'z'));
    EXPECT_EQ(row[24], std::string(7, 'z'));
}

// Field 0's width of 32767 is past the text buffer, so it gives twelve asterisks. Field 1's
// negative width gives empty text, so only its separating space follows.
TEST_F(RecordsFileLimits, WidthAndPrecisionBeyondTheBufferGiveAsterisks) {
    storeAll({header("T", "U", 2, 2), formats({32767, -32768}, {32767, -32768})});
    storeLabels("", "");
    storeAll({values({1.0f, 2.0f})});
    EXPECT_EQ(file_.substr(file_.size() - 16), "\r\n ************ ");
}

}  // namespace
}  // namespace ventaro
