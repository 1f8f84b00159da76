// Reading records text files back: every file the writer produces gives back its values as
// written, and anything else gives the line where it stops being a records file.
#include "viewer/records_text.h"

#include "tests/viewer/records_files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ostream>

namespace ventaro {
namespace {

using viewer_test::expectedRows;
using viewer_test::Rows;
using viewer_test::trim;
using viewer_test::writeRecordsFile;

// Fails the test without stopping it when no table comes back, then hands back an empty table.
// Otherwise it moves the parsed table out.
RecordsTable parse(std::string_view bytes) {
    RecordsTextResult result = parseRecordsText(bytes);
    EXPECT_TRUE(result.table.has_value()) << result.error.message();
    return result.table ? std::move(*result.table) : RecordsTable{};
}

// Gathers each row's text cells, so whole tables compare against Rows literals.
Rows texts(const RecordsTable& table) {
    Rows rows;
    for (const RecordRow& row : table.rows) {
        rows.push_back(row.texts);
    }
    return rows;
}

// A number wherever the text is one, and the number it says.
void expectValuesMatchTexts(const RecordsTable& table) {
    // A text counts as a number only when it is non-empty and made solely of minus signs, dots and
    // digits. Its value must then equal what strtod reads. Stars, NAN, INF and empty cells must
    // have no value.
    for (const RecordRow& row : table.rows) {
        ASSERT_EQ(row.values.size(), row.texts.size());
        for (size_t c = 0; c < row.texts.size(); ++c) {
            const std::string& text = row.texts[c];
            const bool number =
                !text.empty() && text.find_first_not_of("-.0123456789") == std::string::npos;
            ASSERT_EQ(row.values[c].has_value(), number) << text;
            if (number) {
                EXPECT_EQ(*row.values[c], std::strtod(text.c_str(), nullptr)) << text;
            }
        }
    }
}

// Each parameter is a function that builds a demo set, so both sets run through the same round
// trip.
class DemoRoundTrip : public ::testing::TestWithParam<brenvix::RecordsSet (*)()> {};

TEST_P(DemoRoundTrip, GivesBackEveryValueAsWritten) {
    const brenvix::RecordsSet set = GetParam()();
    const RecordsTable table = parse(writeRecordsFile(set));
    EXPECT_TRUE(table.hasHeader);
    EXPECT_EQ(table.title1, set.title1);
    EXPECT_EQ(table.title2, set.title2);
    // The integer division leaves out an incomplete last record, as in 13 values over 6 fields,
    // which counts 2 records.
    EXPECT_EQ(table.numberOfRecords, set.totalValues / set.fieldsPerRecord);
    EXPECT_EQ(table.fieldsPerRecord, set.fieldsPerRecord);
    ASSERT_EQ(table.columns(), set.fieldsPerRecord);
    for (int c = 0; c < table.columns(); ++c) {
        // The stored labels carry padding to their column width, so the read-back labels are
        // compared with trimmed copies.
        EXPECT_EQ(table.labels1[size_t(c)], trim(set.labels1[size_t(c)]));
        EXPECT_EQ(table.labels2[size_t(c)], trim(set.labels2[size_t(c)]));
        EXPECT_EQ(table.widths[size_t(c)], set.widths[size_t(c)]);
    }
    EXPECT_EQ(texts(table), expectedRows(set));
    expectValuesMatchTexts(table);
    // A file the writer made in full must read with nothing noted as unusual.
    EXPECT_TRUE(table.notes.empty());
}

INSTANTIATE_TEST_SUITE_P(Sets, DemoRoundTrip,
                         ::testing::Values(&brenvix::demoRecords, &brenvix::largeDemoRecords));

TEST(RecordsText, WorkedExampleFromItsBytes) {
    // The widths follow from the bytes: each field is one space and then its width. That gives 8 +
    // 7 + 5 = 20 characters on every label and value line, for widths of 7, 6 and 4.
    const RecordsTable table = parse(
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
    EXPECT_EQ(table.title1, "SITE 12");
    EXPECT_EQ(table.title2, "HOURLY MEANS");
    EXPECT_EQ(table.numberOfRecords, 2);
    EXPECT_EQ(table.fieldsPerRecord, 3);
    EXPECT_EQ(table.labels1, (std::vector<std::string>{"TEMP", "RH", "WD"}));
    EXPECT_EQ(table.labels2, (std::vector<std::string>{"DEG C", "PCT", "DEG"}));
    EXPECT_EQ(table.widths, (std::vector<int>{7, 6, 4}));
    EXPECT_EQ(texts(table), (Rows{{"21.46", "55.0", "270"}, {"-3.50", "100.0", "****"}}));
    ASSERT_EQ(table.rows.size(), 2u);
    EXPECT_EQ(table.rows[1].values[0], -3.5);
    // Four stars fill the WD column where the number did not fit, so that cell has text but no
    // value.
    EXPECT_EQ(table.rows[1].values[2], std::nullopt);
}

// Hand-made layouts, written by the program's own writer.
struct LayoutCase {
    // Used only to name the case in gtest output.
    const char* name;
    brenvix::RecordsSet set;
    // Fewer blocks cut the file short after the header, the labels or the values, as in the Ended…
    // cases.
    size_t blocks = 1000;  // stored before the download ended
    // False in the cases whose names end WithoutClosingLine.
    bool closed = true;
    bool hasHeader = true;
    bool hasLabelRows = true;
    // The labels and rows the reader must give back, which can differ from what the set holds.
    std::vector<std::string> labels1, labels2;
    Rows rows;
};

// Prints only the case name, so failures show which layout broke.
void PrintTo(const LayoutCase& c, std::ostream* os) {
    *os << c.name;
}

// Builds a set with fixed titles T1 and T2, counting totalValues from the values given. Widths,
// precisions and labels are copied into the start of the set's arrays, so entries not given keep
// the array's defaults.
brenvix::RecordsSet set(int16_t fields, std::vector<int16_t> widths,
                        std::vector<int16_t> precisions, std::vector<std::string> labels1,
                        std::vector<std::string> labels2, std::vector<float> values) {
    brenvix::RecordsSet set;
    set.title1 = "T1";
    set.title2 = "T2";
    set.fieldsPerRecord = fields;
    // The count is narrowed to int16_t, which the small value lists here fit.
    set.totalValues = int16_t(values.size());
    std::copy(widths.begin(), widths.end(), set.widths.begin());
    std::copy(precisions.begin(), precisions.end(), set.precisions.begin());
    std::copy(labels1.begin(), labels1.end(), set.labels1.begin());
    std::copy(labels2.begin(), labels2.end(), set.labels2.begin());
    set.values = std::move(values);
    return set;
}

brenvix::RecordsSet workedExample() {
    // Precision 2 rounds 21.456 to 21.46, and precision 1 turns 55.04 into 55.0. 12345 does not
    // fit in width 4 and is written as four stars, giving exactly the bytes of the WorkedExample
    // test.
    return set(3, {7, 6, 4}, {2, 1, 0}, {"   TEMP", "    RH", "  WD"},
               {"  DEG C", "   PCT", " DEG"}, {21.456f, 55.04f, 270, -3.5f, 100, 12345});
}

// The title is exactly 32 characters: 3 + 1 + 10 + 1 + 10 + 1 + 4 + 2 trailing spaces. The
// read-back title1 must keep those spaces.
brenvix::RecordsSet titleOf32() {
    brenvix::RecordsSet set = workedExample();
    set.title1 = "ALL THIRTY-TWO CHARACTERS HERE  ";
    return set;
}

// There are 27 fields but only 25 widths of 2, and 54 values make exactly two records. The
// expected rows keep just the first 25 columns of each.
brenvix::RecordsSet moreThan25Fields() {
    std::vector<float> values;
    for (int i = 0; i < 54; ++i) {
        values.push_back(float(i % 10));
    }
    return set(27, std::vector<int16_t>(25, 2), {}, {}, {}, values);
}

Rows moreThan25FieldsRows() {
    Rows rows(2);
    for (int i = 0; i < 54; ++i) {
        // i of 25 and 26 are dropped. i = 27 starts the second row with 27 % 10 = 7.
        if (i % 27 < 25) {
            rows[size_t(i / 27)].push_back(std::to_string(i % 10));
        }
    }
    return rows;
}

class LayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(LayoutTest, ReadsBackWhatWasWritten) {
    const LayoutCase& c = GetParam();
    // Each case goes through the writer with its own block count and closing line, then through
    // the text reader.
    const RecordsTable table = parse(writeRecordsFile(c.set, c.blocks, c.closed));
    EXPECT_EQ(table.hasHeader, c.hasHeader);
    // Titles and counts exist only when a header was read, so they are checked only then.
    if (c.hasHeader) {
        EXPECT_EQ(table.title1, c.set.title1);
        EXPECT_EQ(table.title2, c.set.title2);
        EXPECT_EQ(table.fieldsPerRecord, c.set.fieldsPerRecord);
        EXPECT_EQ(table.numberOfRecords, c.set.totalValues / c.set.fieldsPerRecord);
    }
    EXPECT_EQ(table.hasLabelRows, c.hasLabelRows);
    EXPECT_EQ(table.labels1, c.labels1);
    EXPECT_EQ(table.labels2, c.labels2);
    EXPECT_EQ(texts(table), c.rows);
    expectValuesMatchTexts(table);
    EXPECT_TRUE(table.notes.empty());
}

// The writer puts these out as NAN, INF and -INF. None of those counts as a number, so those cells
// have no value.
const float kNan = std::nanf("");
const float kInf = INFINITY;
// Three or one empty labels, expected where label rows are missing or blank.
const std::vector<std::string> kThree(3), kOne(1);

// A width of 0 gives an empty cell in every row and an empty label. Thirteen values over six
// fields give two full rows and a one-cell row. Zero or negative fields per record read as one
// column with no header. A block count of 0 gives no header and no label rows, 1 a header alone, 6
// the labels, and 7 the values too.
INSTANTIATE_TEST_SUITE_P(
    Layouts, LayoutTest,
    ::testing::Values(
        LayoutCase{"WorkedExample",
                   workedExample(),
                   1000,
                   true,
                   true,
                   true,
                   {"TEMP", "RH", "WD"},
                   {"DEG C", "PCT", "DEG"},
                   {{"21.46", "55.0", "270"}, {"-3.50", "100.0", "****"}}},
        LayoutCase{
            "WidthZeroInTheMiddle",
            set(3, {3, 0, 3}, {}, {"AAA", "", "BBB"}, {"CCC", "", "DDD"}, {1, 2, 3, 4, 5, 6}),
            1000,
            true,
            true,
            true,
            {"AAA", "", "BBB"},
            {"CCC", "", "DDD"},
            {{"1", "", "3"}, {"4", "", "6"}}},
        LayoutCase{"WidthZeroAtBothEnds",
                   set(3, {0, 4, 0}, {}, {"", "ABCD", ""}, {"", "EFGH", ""}, {1, 2, 3, 4, 5, 6}),
                   1000,
                   true,
                   true,
                   true,
                   {"", "ABCD", ""},
                   {"", "EFGH", ""},
                   {{"", "2", ""}, {"", "5", ""}}},
        LayoutCase{"WidthZeroWithShortLabels",
                   set(3, {3, 0, 3}, {}, {"A", "", "B"}, {"", "", "CC"}, {1, 2, 3, 10, 20, 30}),
                   1000,
                   true,
                   true,
                   true,
                   {"A", "", "B"},
                   {"", "", "CC"},
                   {{"1", "", "3"}, {"10", "", "30"}}},
        LayoutCase{"LabelsShorterThanTheirColumns",
                   set(2, {8, 8}, {1, 0}, {"TEMP", "RH"}, {"DEG C", "PCT"}, {1, 2, 3, 4}),
                   1000,
                   true,
                   true,
                   true,
                   {"TEMP", "RH"},
                   {"DEG C", "PCT"},
                   {{"1.0", "2"}, {"3.0", "4"}}},
        LayoutCase{"TooWideForItsColumn",
                   set(2, {4, 14}, {1, 2}, {"AAAA", "BBBBBBBBBBB"}, {"", ""},
                       {1.5f, 2.5f, 12345, 1e20f, 3, 4}),
                   1000,
                   true,
                   true,
                   true,
                   {"AAAA", "BBBBBBBBBBB"},
                   {"", ""},
                   {{"1.5", "2.50"}, {"****", "************"}, {"3.0", "4.00"}}},
        LayoutCase{
            "TooWideInDifferentColumnsBesideAnEmptyOne",
            set(3, {14, 0, 14}, {2, 0, 2}, {"A", "", "B"}, {}, {1e20f, 0, 1, 1, 0, 1e20f, 1, 0, 2}),
            // The instrument packs labels 14 apart, the receiver reads 11: B is lost.
            1000,
            true,
            true,
            true,
            {"A", "", ""},
            kThree,
            {{"************", "", "1.00"}, {"1.00", "", "************"}, {"1.00", "", "2.00"}}},
        LayoutCase{
            "IncompleteLastRecord",
            set(6, {3, 3, 3, 3, 3, 3}, {}, {}, {}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}),
            1000,
            true,
            true,
            true,
            std::vector<std::string>(6),
            std::vector<std::string>(6),
            {{"1", "2", "3", "4", "5", "6"}, {"7", "8", "9", "10", "11", "12"}, {"13"}}},
        LayoutCase{// The overflow's short line leaves the empty columns to be placed by the
                   // gaps, and the last record stops before its two empty columns.
                   "IncompleteLastRecordWithoutItsTrailingEmptyColumns",
                   set(6, {0, 0, 4, 16, 0, 0}, {0, 0, 0, 2}, {}, {},
                       {0, 0, 1, 2, 0, 0, 0, 0, 3, 1e20f, 0, 0, 0, 0, 5, 6, 0, 0, 0, 0, 7, 8}),
                   1000,
                   true,
                   true,
                   true,
                   std::vector<std::string>(6),
                   std::vector<std::string>(6),
                   {{"", "", "1", "2.00", "", ""},
                    {"", "", "3", "************", "", ""},
                    {"", "", "5", "6.00", "", ""},
                    {"", "", "7", "8.00"}}},
        LayoutCase{"OnlyAnIncompleteRecord",
                   set(3, {2, 2, 2}, {}, {"A", "B", "C"}, {}, {7, 8}),
                   1000,
                   true,
                   true,
                   true,
                   {"A", "B", "C"},
                   kThree,
                   {{"7", "8"}}},
        LayoutCase{"NoFieldsPerRecord",
                   set(0, {5}, {1}, {"X"}, {"Y"}, {1, 2, 3}),
                   1000,
                   true,
                   false,
                   true,
                   kOne,
                   kOne,
                   {{"1.0"}, {"2.0"}, {"3.0"}}},
        LayoutCase{"NoFieldsAndWidthZero",
                   set(0, {0}, {}, {}, {}, {1, 2}),
                   1000,
                   true,
                   false,
                   true,
                   kOne,
                   kOne,
                   {{""}, {""}}},
        LayoutCase{"NegativeFieldsCountAsNone",
                   set(-3, {3}, {}, {}, {}, {1, 2}),
                   1000,
                   true,
                   false,
                   true,
                   kOne,
                   kOne,
                   {{"1"}, {"2"}}},
        LayoutCase{"NanAndInfinity",
                   set(2, {5, 5}, {1, 1}, {"A", "B"}, {}, {kNan, kInf, -kInf, 1}),
                   1000,
                   true,
                   true,
                   true,
                   {"A", "B"},
                   {"", ""},
                   {{"NAN", "INF"}, {"-INF", "1.0"}}},
        LayoutCase{"MoreThan25Fields", moreThan25Fields(), 1000, true, true, true,
                   std::vector<std::string>(25), std::vector<std::string>(25),
                   moreThan25FieldsRows()},
        LayoutCase{"TitleWithoutNul", titleOf32(), 1, true, true, false, kThree, kThree, {}},
        LayoutCase{
            "EndedAfterTheHeader", workedExample(), 1, true, true, false, kThree, kThree, {}},
        LayoutCase{"EndedAfterTheHeaderWithoutClosingLine",
                   workedExample(),
                   1,
                   false,
                   true,
                   false,
                   kThree,
                   kThree,
                   {}},
        LayoutCase{"EndedAfterTheLabels",
                   workedExample(),
                   6,
                   true,
                   true,
                   true,
                   {"TEMP", "RH", "WD"},
                   {"DEG C", "PCT", "DEG"},
                   {}},
        LayoutCase{"EndedAfterTheLabelsWithoutClosingLine",
                   workedExample(),
                   6,
                   false,
                   true,
                   true,
                   {"TEMP", "RH", "WD"},
                   {"DEG C", "PCT", "DEG"},
                   {}},
        LayoutCase{"EndedAfterTheValuesWithoutClosingLine",
                   workedExample(),
                   7,
                   false,
                   true,
                   true,
                   {"TEMP", "RH", "WD"},
                   {"DEG C", "PCT", "DEG"},
                   {{"21.46", "55.0", "270"}, {"-3.50", "100.0", "****"}}},
        LayoutCase{"NothingStored", workedExample(), 0, true, false, false, kOne, kOne, {}},
        LayoutCase{"NoFieldsEndedBeforeTheLabels",
                   set(0, {5}, {1}, {}, {}, {1}),
                   5,
                   true,
                   false,
                   false,
                   kOne,
                   kOne,
                   {}},
        LayoutCase{"NoFieldsEndedAfterTheLabels",
                   set(0, {5}, {1}, {}, {}, {1}),
                   6,
                   false,
                   false,
                   true,
                   kOne,
                   kOne,
                   {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ventaro
