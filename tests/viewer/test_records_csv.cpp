// The records as CSV: the exact bytes for known files, and the quoting rules.
#include "viewer/records_csv.h"

#include "tests/viewer/records_files.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

namespace ventaro {
namespace {

// On failure the parse error is shown, and an empty string is returned so that the comparison
// below also fails visibly.
std::string csv(std::string_view text) {
    RecordsTextError error;
    const auto csv = recordsTextToCsv(text, &error);
    EXPECT_TRUE(csv.has_value()) << error.message();
    return csv.value_or("");
}

// The two label rows are joined with a space to make each header, such as "TEMP DEG C". Values
// keep their text as shown. A field of stars has no payload in text, so its cell is empty.
TEST(RecordsCsv, WorkedExampleIsExact) {
    EXPECT_EQ(csv("SITE 12\r\n"
                  "HOURLY MEANS\r\n"
                  "NUMBER OF RECORDS: 2\r\n"
                  "FIELDS PER RECORD: 3\r\n"
                  "\r\n"
                  "    TEMP     RH   WD\r\n"
                  "   DEG C    PCT  DEG\r\n"
                  "\r\n"
                  "   21.46   55.0  270\r\n"
                  "   -3.50  100.0 ****\r\n"),
              "TEMP DEG C,RH PCT,WD DEG\r\n"
              "21.46,55.0,270\r\n"
              "-3.50,100.0,\r\n");
}

// A width-0 field always gives an empty cell. Labels with a comma or quote are quoted, and empty
// labels become "Field n". Seven values over four fields leave the second record one field short,
// and 99999 in a width of 4 appears as stars, so both cells are empty.
TEST(RecordsCsv, EmptyColumnsIncompleteRecordsAndOddLabels) {
    brenvix::RecordsSet set;
    set.fieldsPerRecord = 4;
    set.widths = {3, 0, 5, 4};
    set.precisions = {0, 0, 1, 0};
    set.labels1 = {"A,B", "", "\"Q\"", ""};
    set.labels2 = {"", "", "X", ""};
    set.values = {1, 0, 2.5f, 99999, 4, 0, 5};
    set.totalValues = int16_t(set.values.size());
    EXPECT_EQ(csv(viewer_test::writeRecordsFile(set)),
              "\"A,B\",Field 2,\"\"\"Q\"\" X\",Field 4\r\n"
              "1,,2.5,\r\n"
              "4,,5.0,\r\n");
}

// With no fields-per-record header, every value line is one field of one column.
TEST(RecordsCsv, NoFieldsPerRecordIsOneColumn) {
    EXPECT_EQ(csv("\r\n\r\n\r\n   1.0\r\n  -2.5\r\n *****\r\n"), "Field 1\r\n1.0\r\n-2.5\r\n\r\n");
}

TEST(RecordsCsv, ADownloadWithoutRecordsIsOnlyTheHeaderRow) {
    EXPECT_EQ(csv("SITE 12\r\nHOURLY MEANS\r\nNUMBER OF RECORDS: 2\r\nFIELDS PER RECORD: 2\r\n"
                  "\r\n\r\n"),
              "Field 1,Field 2\r\n");
}

TEST(RecordsCsv, RefusesWhatIsNotARecordsFile) {
    RecordsTextError error;
    EXPECT_FALSE(recordsTextToCsv("a,b,c\r\n1,2,3\r\n", &error).has_value());
    EXPECT_EQ(error.line, 3);
}

// A value's cell: the text where it states the number, the number as sent where it does not.
TEST(RecordsCsv, ValueCellsKeepWhatTheInstrumentSent) {
    struct Case {
        const char* shown;
        std::optional<float> sent;
        const char* cell;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {"21.46", 21.456F, "21.46"},  // rounded as the column shows it
        {"*******", 12345.6F, "12345.6"},
        {"****", -100000, "-100000"},
        {"*******", 1e9F, "1000000000"},
        {"************", 3e38F, "3e+38"},
        {"**", 1e-7F, "1e-07"},
        {"", 0.5F, "0.5"},  // a field of width 0
        {"NAN", nan, "NAN"},
        {"**", nan, "NAN"},
        {"**", inf, "INF"},
        {"***", -inf, "-INF"},
        {"*******", std::nullopt, ""},  // a download kept without its payloads
        {"NAN", std::nullopt, "NAN"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(valueCell(c.shown, c.sent), c.cell) << c.shown << ' ' << c.cell;
    }
}

// One rule names the columns, for the header, the window and the database.
TEST(ColumnNames, AreUtf8AndUniqueWithinTheTable) {
    using Names = std::vector<std::string>;
    // A repeated name gets " 2", " 3" and so on, in column order.
    EXPECT_EQ(uniqueNames({"TEMP DEG C", "TEMP DEG C", "RH", "TEMP DEG C"}),
              Names({"TEMP DEG C", "TEMP DEG C 2", "RH", "TEMP DEG C 3"}));
    // A number that another column bears as its own name is skipped.
    EXPECT_EQ(uniqueNames({"T", "T", "T 2"}), Names({"T", "T 3", "T 2"}));
    EXPECT_EQ(uniqueNames({"T 2", "T", "T"}), Names({"T 2", "T", "T 3"}));

    // Labels are joined with a space, bytes that are not UTF-8 come out as UTF-8, and an empty
    // label becomes "Field n".
    RecordsTable text;
    text.labels1 = {"TEMP", "TEMP", ""};
    text.labels2 = {
        "\xDF"
        "C",
        "\xDF"
        "C",
        ""};
    EXPECT_EQ(columnNames(text), Names({"TEMP \xC3\x9F"
                                        "C",
                                        "TEMP \xC3\x9F"
                                        "C 2",
                                        "Field 3"}));
    // A CSV's header is UTF-8 already, unless it came from before headers were.
    RecordsTable csv;
    // For a table read from CSV, a label already in UTF-8 is kept and one that is not is
    // converted. The two then match, so the second is numbered.
    csv.fromCsv = true;
    csv.labels1 = {
        "TEMP \xC3\x9F"
        "C",
        "TEMP \xDF"
        "C"};
    csv.labels2 = {"", ""};
    EXPECT_EQ(columnNames(csv), Names({"TEMP \xC3\x9F"
                                       "C",
                                       "TEMP \xC3\x9F"
                                       "C 2"}));
}

// An input field and the exact CSV cell expected for it.
struct FieldCase {
    const char* text;
    const char* field;
};

// Only commas, double quotes, CR and LF cause quoting, and inner quotes are doubled. Other bytes,
// including ones that are not UTF-8, pass through unchanged.
TEST(RecordsCsv, QuotesOnlyWhatNeedsIt) {
    const FieldCase cases[] = {
        {"", ""},
        {"plain text", "plain text"},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\r\nlines", "\"two\r\nlines\""},
        {"lf\nonly", "\"lf\nonly\""},
        {"cr\ronly", "\"cr\ronly\""},
        {"\xB0"
         "C",
         "\xB0"
         "C"},
    };
    for (const FieldCase& c : cases) {
        EXPECT_EQ(csvField(c.text), c.field) << c.text;
    }
}

}  // namespace
}  // namespace ventaro
