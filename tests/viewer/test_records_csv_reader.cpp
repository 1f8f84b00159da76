// A records CSV read back: what the program's own CSV writer makes, a station
// archive's CSV with its two leading columns, and CSV that is not one.
#include "sim/records.h"
#include "tests/viewer/records_files.h"
#include "viewer/records_csv.h"
#include "viewer/records_csv_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ventaro {
namespace {

using Texts = std::vector<std::vector<std::string>>;

// Collects each row's text cells in row order, so a whole table can be checked in one EXPECT_EQ
// against a nested literal.
Texts textsOf(const RecordsTable& table) {
    Texts texts;
    for (const RecordRow& row : table.rows) {
        texts.push_back(row.texts);
    }
    return texts;
}

// A missing table fails the test without stopping it and prints the parser's error message. An
// empty table comes back in its place.
RecordsTable parsed(std::string_view csv) {
    RecordsTextResult result = parseRecordsCsv(csv);
    EXPECT_TRUE(result.table.has_value()) << result.error.message();
    return result.table.value_or(RecordsTable{});
}

// Goes from the demo download as a records text file, parsed by the text reader, to the program's
// CSV, then parses that CSV back. The column count, the column names and every row's values must
// survive both steps.
TEST(RecordsCsvReader, ReadsBackWhatTheWriterMadeOfTheDemoDownload) {
    const std::string text = viewer_test::writeRecordsFile(brenvix::demoRecords(), 1000, true);
    const RecordsTable original = parseRecordsText(text).table.value();
    const RecordsTable back = parsed(recordsCsv(original));
    ASSERT_EQ(back.columns(), original.columns());
    for (int c = 0; c < back.columns(); ++c) {
        // The read-back CSV has one header cell per column, so each must equal the name columnName
        // gives the same column of the original.
        EXPECT_EQ(back.labels1[size_t(c)], columnName(original, c));
    }
    ASSERT_EQ(back.rows.size(), original.rows.size());
    for (size_t r = 0; r < back.rows.size(); ++r) {
        // Compares parsed values rather than texts, so each cell must come back as the same
        // number, or as no number where the original had none.
        EXPECT_EQ(back.rows[r].values, original.rows[r].values) << "row " << r;
    }
}

// The quoted header cell keeps its comma as part of one label. The empty last field of the second
// row gives an empty text and no value.
TEST(RecordsCsvReader, AStationArchiveKeepsItsTimeAsTextAndItsNumbersAsNumbers) {
    const RecordsTable table = parsed(
        "Time,Record,TEMP DEG C,\"RH, PCT\"\r\n"
        "2026-12-12T14:15:00Z,1,21.46,55.0\r\n"
        "2026-12-12T15:15:00Z,2,-3.50,\r\n");
    EXPECT_EQ(table.labels1, (std::vector<std::string>{"Time", "Record", "TEMP DEG C", "RH, PCT"}));
    EXPECT_EQ(textsOf(table), (Texts{{"2026-12-12T14:15:00Z", "1", "21.46", "55.0"},
                                     {"2026-12-12T15:15:00Z", "2", "-3.50", ""}}));
    // A timestamp is not a number, so its text is kept but it has no value.
    EXPECT_EQ(table.rows[0].values[0], std::nullopt);
    EXPECT_EQ(table.rows[1].values[2], -3.5);
    EXPECT_EQ(table.rows[1].values[3], std::nullopt);
    // The quotes are gone from the name; only the text inside them is used.
    EXPECT_EQ(columnName(table, 3), "RH, PCT");
}

// One case describes either a file that reads, through rows, or one that fails, through errorLine.
struct CsvCase {
    const char* name;
    std::string csv;
    Texts rows;         // when it reads
    // Zero means a table is expected; a positive number is the line the error must report.
    int errorLine = 0;  // when it does not
};

// Lets gtest print the case's name instead of its bytes in test names and failure output.
void PrintTo(const CsvCase& c, std::ostream* os) {
    *os << c.name;
}

class CsvCases : public ::testing::TestWithParam<CsvCase> {};

TEST_P(CsvCases, ReadOrSayWhere) {
    const CsvCase& c = GetParam();
    const RecordsTextResult result = parseRecordsCsv(c.csv);
    if (c.errorLine > 0) {
        ASSERT_FALSE(result.table.has_value());
        EXPECT_EQ(result.error.line, c.errorLine) << result.error.message();
        return;
    }
    ASSERT_TRUE(result.table.has_value()) << result.error.message();
    EXPECT_EQ(textsOf(*result.table), c.rows);
}

INSTANTIATE_TEST_SUITE_P(
    Csv, CsvCases,
    ::testing::Values(CsvCase{"LfLineEnds", "A,B\n1,2\n3,4\n", {{"1", "2"}, {"3", "4"}}},
                      CsvCase{"NoLastLineEnd", "A,B\r\n1,2", {{"1", "2"}}},
                      CsvCase{"QuotedLineEndAndQuote",
                              "A,B\r\n\"x\r\ny\",\"say \"\"hi\"\"\"\r\n5,6\r\n",
                              {{"x\r\ny", "say \"hi\""}, {"5", "6"}}},
                      CsvCase{"ShortRowKeepsItsFields", "A,B,C\r\n1\r\n", {{"1"}}},
                      CsvCase{"BlankLinesAreSkipped", "A\r\n1\r\n\r\n2\r\n", {{"1"}, {"2"}}},
                      CsvCase{"HeaderOnly", "A,B\r\n", {}},
                      CsvCase{"RowWiderThanTheHeader", "A,B\r\n1,2\r\n1,2,3\r\n", {}, 3},
                      CsvCase{"QuoteLeftOpen", "A\r\n1\r\n\"never closed\r\n", {}, 3},
                      CsvCase{"EmptyFile", "", {}, 1}, CsvCase{"NoHeader", "\r\n1,2\r\n", {}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// The header is F0, F1, … and the row is 0, 1, …, each two columns past kMaxRecordsColumns. The
// table and its one row are cut to the limit, and exactly one note reports what was left out.
TEST(RecordsCsvReader, ColumnsPastTheLimitAreLeftOutAndSaidSo) {
    std::string header, row;
    for (int c = 0; c < kMaxRecordsColumns + 2; ++c) {
        if (c > 0) {
            header += ',';
            row += ',';
        }
        header += 'F';
        header += std::to_string(c);
        row += std::to_string(c);
    }
    const RecordsTable table = parsed(header + "\r\n" + row + "\r\n");
    EXPECT_EQ(table.columns(), kMaxRecordsColumns);
    ASSERT_EQ(table.rows.size(), 1u);
    EXPECT_EQ(table.rows[0].texts.size(), size_t(kMaxRecordsColumns));
    ASSERT_EQ(table.notes.size(), 1u);
}

TEST(RecordsCsvReader, RefusesMoreThanItsLimit) {
    const std::string big(kMaxRecordsCsvSize + 1, 'x');
    const RecordsTextResult result = parseRecordsCsv(big);
    EXPECT_FALSE(result.table.has_value());
    EXPECT_EQ(result.error.line, 1);
}

}  // namespace
}  // namespace ventaro
