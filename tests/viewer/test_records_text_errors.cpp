// Files that are not records files, or no longer whole ones: a clear error with the line and
// what was expected there, or the table of what the file still holds. Never a crash.
#include "viewer/records_text.h"

#include "tests/viewer/records_files.h"

#include <gtest/gtest.h>

#include <ostream>

namespace ventaro {
namespace {

using viewer_test::Rows;
using viewer_test::writeRecordsFile;

const std::string kHeader =
    "SITE 12\r\nHOURLY MEANS\r\nNUMBER OF RECORDS: 2\r\nFIELDS PER RECORD: 3\r\n\r\n";
const std::string kLabels = "    TEMP     RH   WD\r\n   DEG C    PCT  DEG\r\n\r\n";
const std::string kRecord1 = "   21.46   55.0  270\r\n";
const std::string kRecord2 = "   -3.50  100.0 ****\r\n";

// One input and the error it must give: the line the parser stops on, and a piece of the text
// saying what it expected there.
struct ErrorCase {
    const char* name;
    std::string bytes;
    int line;
    // Checked as a substring, so a case needs only the distinctive part of the expectation.
    const char* expected;  // part of what the error says was expected
};

// gtest prints a failing parameter through this overload; printing only the name keeps inputs such
// as the 2000-character record out of the failure output.
void PrintTo(const ErrorCase& c, std::ostream* os) {
    *os << c.name;
}

class NotARecordsFile : public ::testing::TestWithParam<ErrorCase> {};

// A refused file must give no table at all, not a partial one. The message must also begin with
// exactly "line N: expected ", which rfind with position 0 tests as a prefix match.
TEST_P(NotARecordsFile, SaysWhereAndWhatWasExpected) {
    const ErrorCase& c = GetParam();
    const RecordsTextResult result = parseRecordsText(c.bytes);
    ASSERT_FALSE(result.table.has_value());
    EXPECT_EQ(result.error.line, c.line) << result.error.message();
    EXPECT_NE(result.error.expected.find(c.expected), std::string::npos) << result.error.message();
    EXPECT_EQ(result.error.message().rfind("line " + std::to_string(c.line) + ": expected ", 0),
              0u);
}

INSTANTIATE_TEST_SUITE_P(
    Files, NotARecordsFile,
    ::testing::Values(
        ErrorCase{"Empty", "", 1, "title"},
        ErrorCase{"PlainText", "Dear diary,\r\ntoday\r\nnothing happened.\r\n", 3,
                  "NUMBER OF RECORDS: "},
        ErrorCase{"OneLineOnly", "just this", 2, "end of the file"},
        ErrorCase{"UnixText", "<html>\n<body>\n</body>\n", 3, "NUMBER OF RECORDS: "},
        ErrorCase{"CountNotANumber", "A\r\nB\r\nNUMBER OF RECORDS: many\r\n", 3, "a count"},
        ErrorCase{"CountNegative", "A\r\nB\r\nNUMBER OF RECORDS: -1\r\n", 3, "0 to 32767"},
        ErrorCase{"EndsAfterTheCount", "A\r\nB\r\nNUMBER OF RECORDS: 2\r\n", 4, "end of the file"},
        ErrorCase{"NoFields", "A\r\nB\r\nNUMBER OF RECORDS: 2\r\nFIELDS PER RECORD: 0\r\n", 4,
                  "1 to 32767"},
        ErrorCase{"FieldsLineMangled", "A\r\nB\r\nNUMBER OF RECORDS: 2\r\nFIELDS: 3\r\n", 4,
                  "FIELDS PER RECORD: "},
        ErrorCase{"NoBlankUnderTheHeader",
                  "A\r\nB\r\nNUMBER OF RECORDS: 2\r\nFIELDS PER RECORD: 3\r\nX\r\n", 5,
                  "empty line"},
        ErrorCase{"LabelRowWithoutItsSpace", kHeader + "TEMP RH WD\r\n", 6, "label row"},
        ErrorCase{"SecondLabelRowWithoutItsSpace", kHeader + " TEMP RH WD\r\nDEG\r\n", 7,
                  "label row"},
        ErrorCase{"LabelRowTooLong", kHeader + " " + std::string(40, 'X') + "\r\n A B C\r\n", 6,
                  "at most 11 characters"},
        ErrorCase{"NoBlankAboveTheRecords", kHeader + " A B C\r\n D E F\r\n 1 2 3\r\n", 8,
                  "empty line"},
        ErrorCase{"MoreAfterADownloadWithoutLabels", kHeader + "\r\nmore\r\n", 7,
                  "end of the file"},
        ErrorCase{"RecordWithoutItsSpace", kHeader + kLabels + kRecord1 + "21.46 55.0 270\r\n", 10,
                  "space before each value"},
        ErrorCase{"RecordWithAFourthValue",
                  kHeader + kLabels + "   21.46   55.0  270    1\r\n" + kRecord2, 9, "3 values"},
        ErrorCase{"ShortRecordBeforeTheLast",
                  kHeader + kLabels + kRecord1 + "   -3.50  100.0\r\n" + kRecord2, 10, "3 values"},
        ErrorCase{"ColumnsThatDoNotLineUp",
                  kHeader + kLabels + "   1    3\r\n   4    6\r\n  10  30 \r\n   7    9\r\n", 11,
                  "lined up"},
        ErrorCase{"RecordTooLong", kHeader + kLabels + " " + std::string(2000, '1') + "\r\n", 9,
                  "at most 1500 characters"},
        ErrorCase{"NoHeaderButText", "\r\nhello\r\n", 2, "empty line"},
        ErrorCase{"NoHeaderAndNoBlankLine", "\r\n\r\n 1\r\n", 3, "empty line"},
        ErrorCase{"NoHeaderTwoValuesOnALine", "\r\n\r\n\r\n 1\r\n 2 3\r\n", 5,
                  "end of the record after 1 value"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RecordsTextLimits, RefusesMoreThanAnyRecordsFileHolds) {
    const std::string huge(kMaxRecordsTextSize + 1, ' ');
    const RecordsTextResult result = parseRecordsText(huge);
    ASSERT_FALSE(result.table.has_value());
    EXPECT_EQ(result.error.line, 1);
    EXPECT_NE(result.error.expected.find("at most"), std::string::npos);
}

// The writer's CRLF output has every '\r' stripped to give a pure LF file. Both parses must then
// agree on every row's texts and on labels2.
TEST(RecordsTextLineEnds, AFileConvertedToLfReadsTheSame) {
    std::string crlf = writeRecordsFile(brenvix::demoRecords());
    std::string lf;
    for (char c : crlf) {
        if (c != '\r') {
            lf += c;
        }
    }
    const auto a = parseRecordsText(crlf), b = parseRecordsText(lf);
    ASSERT_TRUE(a.table && b.table) << b.error.message();
    ASSERT_EQ(a.table->rows.size(), b.table->rows.size());
    for (size_t r = 0; r < a.table->rows.size(); ++r) {
        EXPECT_EQ(a.table->rows[r].texts, b.table->rows[r].texts);
    }
    EXPECT_EQ(a.table->labels2, b.table->labels2);
}

// Every prefix of a file is what an abandoned download (or a cut copy) may leave. Once the label
// rows are whole the file must read; once record lines enough to pin the columns are there, the
// table must hold no row the whole file does not hold, and never a value cut short.
void checkEveryPrefix(const std::string& file, size_t labelsEnd, size_t pinned) {
    // The whole file must read, since every prefix is compared against its table.
    const auto whole = parseRecordsText(file);
    ASSERT_TRUE(whole.table) << whole.error.message();
    const RecordsTable& full = *whole.table;
    // The loop runs up to and including file.size(), so both the empty prefix and the whole file
    // are parsed.
    for (size_t length = 0; length <= file.size(); ++length) {
        const auto cut = parseRecordsText(std::string_view(file).substr(0, length));
        // A prefix may be refused only while the label rows are still incomplete; from labelsEnd
        // on, a table is required.
        if (!cut.table) {
            ASSERT_LT(length, labelsEnd) << cut.error.message();
            continue;
        }
        // Before `pinned` the column positions can still be guessed differently, so only the fact
        // that the prefix parses is checked there.
        if (length < pinned) {
            continue;
        }
        const RecordsTable& t = *cut.table;
        ASSERT_EQ(t.labels1, full.labels1) << length;
        ASSERT_LE(t.rows.size(), full.rows.size()) << length;
        // Each row read from a prefix must match the start of the same row in the full table. The
        // ASSERT_LE above guarantees std::equal never reads past want.
        for (size_t r = 0; r < t.rows.size(); ++r) {
            const auto& want = full.rows[r].texts;
            const auto& got = t.rows[r].texts;
            ASSERT_LE(got.size(), want.size());
            ASSERT_TRUE(std::equal(got.begin(), got.end(), want.begin()))
                << "prefix " << length << ", row " << r;
            // Only the last row may be short, because the cut falls inside it; every earlier row
            // must be whole.
            if (r + 1 < t.rows.size()) {
                ASSERT_EQ(got.size(), want.size()) << "prefix " << length << ", row " << r;
            }
        }
    }
}

TEST(RecordsTextTruncated, EveryPrefixOfTheWorkedExample) {
    // No empty columns: one line, even cut short, shows where they are.
    const std::string head = kHeader + kLabels;
    // The same offset serves as both labelsEnd and pinned: with no empty columns, the first record
    // line, even partly written, already fixes the layout.
    checkEveryPrefix(head + kRecord1 + kRecord2, head.size(), head.size());
}

TEST(RecordsTextTruncated, EveryPrefixOfALayoutWithEmptyColumns) {
    // Four fields, two of them zero wide, with twelve values, which makes three records. The
    // zero-width columns leave the spacing ambiguous until a second line is seen.
    brenvix::RecordsSet set;
    set.title1 = "T";
    set.fieldsPerRecord = 4;
    set.widths = {0, 5, 0, 3};
    set.precisions = {0, 1, 0, 0};
    set.labels1 = {"", "LEVEL", "", "N"};
    set.values = {0, 1.5f, 0, 7, 0, -20.25f, 0, 100, 0, 3, 0, 9};
    // The value count is stored as int16_t alongside the values.
    set.totalValues = int16_t(set.values.size());
    const std::string file = writeRecordsFile(set);
    // "    1.5    7" alone would fit widths 6, 0, 0, 3 as well: the next line pins them.
    const size_t labelsEnd = file.find("\r\n\r\n", file.find("LEVEL")) + 4;
    // Each record line is 14 bytes, and -20.25 is written with one decimal as "-20.2". The offset
    // labelsEnd + 26 therefore ends just before the second line's CRLF, once that line is
    // complete.
    ASSERT_EQ(file.substr(labelsEnd, 28), "    1.5    7\r\n  -20.2  100\r\n");
    checkEveryPrefix(file, labelsEnd, labelsEnd + 26);
}

TEST(RecordsTextTruncated, ACutValueIsLeftOutAndSaidSo) {
    const std::string file = kHeader + kLabels + kRecord1 + "   -3.50  10";
    const RecordsTextResult result = parseRecordsText(file);
    ASSERT_TRUE(result.table) << result.error.message();
    ASSERT_EQ(result.table->rows.size(), 2u);
    EXPECT_EQ(result.table->rows[1].texts, (std::vector<std::string>{"-3.50"}));
    ASSERT_EQ(result.table->notes.size(), 1u);
    EXPECT_EQ(result.table->notes[0].rfind("line 10: ", 0), 0u);
}

TEST(RecordsTextTruncated, ADemoDownloadClosedMidwayKeepsItsWholeRecords) {
    // Ten blocks: four of values, 128 values of 5 fields, so 25 records and 3 values of the 26th.
    const brenvix::RecordsSet set = brenvix::demoRecords();
    // A stop between values gives whole values only. The last record is expected to be short, with
    // no note, unlike a value that is cut.
    const RecordsTextResult result = parseRecordsText(writeRecordsFile(set, 10, false));
    ASSERT_TRUE(result.table) << result.error.message();
    Rows want = viewer_test::expectedRows(set);
    want.resize(26);
    want[25].resize(3);
    std::vector<std::vector<std::string>> got;
    for (const RecordRow& row : result.table->rows) {
        got.push_back(row.texts);
    }
    EXPECT_EQ(got, want);
    EXPECT_TRUE(result.table->notes.empty());
}

}  // namespace
}  // namespace ventaro
