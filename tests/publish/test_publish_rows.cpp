// The pure pieces of publishing: a table's rows cut from bytes, a row
// checked, and a URL made safe to show.
#include "collect/publish_database.h"
#include "collect/publish_tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ventaro::collect {
namespace {

using Rows = std::vector<std::vector<std::string>>;

struct SplitCase {
    const char* name;
    std::string bytes;
    size_t taken;  // bytes of whole rows
    Rows rows;
};

class SplitRows : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitRows, TakesWholeRowsOnly) {
    const SplitCase& c = GetParam();
    Rows rows;
    std::string error;
    const std::optional<size_t> taken = splitRows(c.bytes, &rows, &error);
    ASSERT_TRUE(taken) << error;
    EXPECT_EQ(*taken, c.taken);
    EXPECT_EQ(rows, c.rows);
}

// Fed one byte more at a time, the rows found so far are always a prefix
// of those found in one go, and the whole gives the same.
TEST_P(SplitRows, ByteByByteAgreesWithTheWhole) {
    const SplitCase& c = GetParam();
    for (size_t length = 0; length <= c.bytes.size(); ++length) {
        Rows rows;
        std::string error;
        const std::optional<size_t> taken = splitRows(c.bytes.substr(0, length), &rows, &error);
        ASSERT_TRUE(taken) << error;
        ASSERT_LE(rows.size(), c.rows.size());
        EXPECT_TRUE(std::equal(rows.begin(), rows.end(), c.rows.begin())) << length;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SplitRows,
    ::testing::Values(SplitCase{"crlf", "a,b\r\n1,2\r\n", 10, {{"a", "b"}, {"1", "2"}}},
                      SplitCase{"lfAlone", "a,b\n1,\n", 7, {{"a", "b"}, {"1", ""}}},
                      SplitCase{"halfARowIsLeft", "a,b\r\n1,2", 5, {{"a", "b"}}},
                      SplitCase{"crWithoutItsLfYet", "a,b\r", 0, {}},
                      SplitCase{"quotedCommaQuoteAndLineEnd",
                                "\"T, \"\"C\"\"\",\"x\r\ny\"\r\n",
                                19,
                                {{"T, \"C\"", "x\r\ny"}}},
                      SplitCase{"openQuoteIsNoRowYet", "\"a\r\nb", 0, {}},
                      SplitCase{"emptyCells", ",,\r\n", 4, {{"", "", ""}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SplitRowsErrors, AQuoteWhereNoneBelongsIsAnError) {
    for (const char* bytes : {"a\"b,c\r\n", "\"a\"b,c\r\n"}) {
        Rows rows;
        std::string error;
        EXPECT_FALSE(splitRows(bytes, &rows, &error)) << bytes;
        EXPECT_FALSE(error.empty());
    }
}

TEST(TableRow, ChecksTimeAndNumberAndReadsTheValues) {
    struct Case {
        std::vector<std::string> cells;
        bool ok;
        std::vector<std::optional<double>> values;
    };
    const std::vector<Case> cases = {
        {{"2026-12-12T14:15:00Z", "7", "1.50", "", "+2", "-0.25e1"},
         true,
         {1.5, std::nullopt, 2.0, -2.5}},
        // The infinities are values the instrument sent; asterisks and junk are none.
        {{"2026-12-12T14:15:00Z", "7", "****", "INF", "-INF", "1x"},
         true,
         {std::nullopt, std::numeric_limits<double>::infinity(),
          -std::numeric_limits<double>::infinity(), std::nullopt}},
        {{"2026-12-12 14:15:00", "7", "1", "2", "3", "4"}, false, {}},
        {{"2026-12-12T14:15:00Z", "0", "1", "2", "3", "4"}, false, {}},
        {{"2026-12-12T14:15:00Z", "7x", "1", "2", "3", "4"}, false, {}},
        {{"2026-12-12T14:15:00Z", "7", "1", "2", "3"}, false, {}},
    };
    for (const Case& c : cases) {
        TableRow row;
        std::string error;
        EXPECT_EQ(parseTableRow(c.cells, 4, &row, &error), c.ok) << c.cells[0] << ' ' << c.cells[1];
        if (c.ok) {
            EXPECT_EQ(row.values, c.values);
            EXPECT_EQ(row.record, 7);
        }
    }
    // So is NaN, which no empty cell stands for.
    TableRow row;
    std::string error;
    ASSERT_TRUE(parseTableRow({"2026-12-12T14:15:00Z", "7", "NAN", "", "1", "2"}, 4, &row, &error));
    ASSERT_TRUE(row.values[0]);
    EXPECT_TRUE(std::isnan(*row.values[0]));
    EXPECT_FALSE(row.values[1]);
    EXPECT_EQ(rawFileOf("2026-12-12T14:15:00Z"), "raw/20261212T141500Z.txt");
}

TEST(ShownUrl, LeavesNoPasswordIn) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"postgresql://ventaro:secret@db.example.org/stations",
         "postgresql://ventaro:***@db.example.org/stations"},
        {"postgresql://ventaro@db.example.org/stations",
         "postgresql://ventaro@db.example.org/stations"},
        {"postgresql:///stations?host=/run/pg&password=secret&sslmode=off",
         "postgresql:///stations?host=/run/pg&password=***&sslmode=off"},
        {"postgresql://db:5432/stations?user=a&password=p",
         "postgresql://db:5432/stations?user=a&password=***"},
        {"sqlite:///var/lib/ventaro/stations.db", "sqlite:///var/lib/ventaro/stations.db"},
    };
    for (const auto& [url, shown] : cases) {
        EXPECT_EQ(shownUrl(url), shown);
    }
}

}  // namespace
}  // namespace ventaro::collect
