// The Records window's compact store: what the parsers hand it must read back exactly as the
// table the parsers build on their own, and a sink that says stop stops the parser.
#include "tests/viewer/records_files.h"
#include "viewer/records_csv_reader.h"
#include "viewer/records_sheet.h"

#include <gtest/gtest.h>

namespace ventaro {
namespace {

using Parser = RecordsTextResult (*)(std::string_view, RecordSink*);

// Both parsers share the Parser signature, so one case can name either one, with the bytes it is
// given.
struct SheetCase {
    const char* name;
    std::string file;
    Parser parse;
};

class SheetMatchesTable : public ::testing::TestWithParam<SheetCase> {};

// Parses the same bytes twice. Without a sink, the rows land in the table. With a SheetSink, the
// returned table keeps its labels and record count but no rows, and sheet.rows must hold every
// cell and value the plain table has.
TEST_P(SheetMatchesTable, CellForCell) {
    const SheetCase& c = GetParam();
    const RecordsTextResult plain = c.parse(c.file, nullptr);
    ASSERT_TRUE(plain.table) << plain.error.message();
    RecordsSheet sheet;
    size_t lastParsed = 0;
    // The callback gets a count that must never go backward or pass the file's size. Returning
    // true lets the parser go on.
    SheetSink sink(sheet.rows, [&](size_t parsed) {
        EXPECT_GE(parsed, lastParsed);
        EXPECT_LE(parsed, c.file.size());
        lastParsed = parsed;
        return true;
    });
    const RecordsTextResult sunk = c.parse(c.file, &sink);
    ASSERT_TRUE(sunk.table) << sunk.error.message();
    EXPECT_TRUE(sunk.table->rows.empty());
    EXPECT_EQ(sunk.table->labels1, plain.table->labels1);
    EXPECT_EQ(sunk.table->labels2, plain.table->labels2);
    EXPECT_EQ(sunk.table->numberOfRecords, plain.table->numberOfRecords);
    const std::vector<RecordRow>& rows = plain.table->rows;
    ASSERT_EQ(sheet.rows.size(), rows.size());
    for (size_t r = 0; r < rows.size(); ++r) {
        ASSERT_EQ(sheet.rows.cellsIn(r), rows[r].texts.size()) << r;
        for (size_t col = 0; col < rows[r].texts.size(); ++col) {
            ASSERT_EQ(sheet.rows.text(r, col), rows[r].texts[col]) << r << ", " << col;
            ASSERT_EQ(sheet.rows.value(r, col), rows[r].values[col]) << r << ", " << col;
        }
        // Past the end of a short row: nothing.
        EXPECT_EQ(sheet.rows.text(r, rows[r].texts.size()), "");
    }
}

// The cases cover the large demo and an incomplete last record with star fields. They also cover a
// file with blank header lines and no fields per record, and a CSV with quoted commas, doubled
// quotes and short rows.
INSTANTIATE_TEST_SUITE_P(
    Files, SheetMatchesTable,
    ::testing::Values(
        SheetCase{"LargeDemo", viewer_test::writeRecordsFile(brenvix::largeDemoRecords()),
                  parseRecordsText},
        SheetCase{
            "IncompleteLastRecordAndStars",
            "T\r\nU\r\nNUMBER OF RECORDS: 1\r\nFIELDS PER RECORD: 3\r\n\r\n A B C\r\n D E F\r\n"
            "\r\n 1.5 **** 7\r\n -2\r\n",
            parseRecordsText},
        SheetCase{"NoFieldsPerRecord", "\r\n\r\n\r\n   1.0\r\n   2.5\r\n", parseRecordsText},
        SheetCase{"CsvWithQuotesAndShortRows", "A,\"B, b\",C\r\n1,\"x\"\"y\",3\r\n,,\r\n4\r\n",
                  parseRecordsCsv}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SheetSink, StoppingStopsTheParser) {
    const std::string file = viewer_test::writeRecordsFile(brenvix::largeDemoRecords());
    RecordsSheet sheet;
    int rows = 0;
    // ++rows gives 1, 2, 3, and on 3 the callback returns false. A count of exactly 3 shows the
    // parser made no call after being told to stop, and then returned no table. The same sink and
    // callback are reused for the CSV parser after rows is set back to 0.
    SheetSink sink(sheet.rows, [&](size_t) { return ++rows < 3; });
    EXPECT_FALSE(parseRecordsText(file, &sink).table);
    EXPECT_EQ(rows, 3);
    rows = 0;
    EXPECT_FALSE(parseRecordsCsv("A\r\n1\r\n2\r\n3\r\n4\r\n", &sink).table);
    EXPECT_EQ(rows, 3);
}

}  // namespace
}  // namespace ventaro
