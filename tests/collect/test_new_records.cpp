// The new-records search over rows named by a letter each.
#include "collect/new_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ventaro::collect {
namespace {

std::vector<RecordRow> rowsOf(const std::string& letters) {
    std::vector<RecordRow> rows;
    for (char c : letters) {
        rows.push_back(RecordRow{{std::string(1, c), "1.00"}, {}});
    }
    return rows;
}

struct OverlapCase {
    const char* name;
    const char* previous;
    const char* current;
    size_t overlap;
};

void PrintTo(const OverlapCase& c, std::ostream* os) {
    *os << '"' << c.name << '"';
}

class OverlapLength : public ::testing::TestWithParam<OverlapCase> {};

TEST_P(OverlapLength, IsTheLongestTailOfThePreviousThatBeginsTheCurrent) {
    const OverlapCase& c = GetParam();
    EXPECT_EQ(overlapLength(rowsOf(c.previous), rowsOf(c.current)), c.overlap);
}

INSTANTIATE_TEST_SUITE_P(
    Table, OverlapLength,
    ::testing::Values(OverlapCase{"FirstDownload", "", "abc", 0},
                      OverlapCase{"NothingNew", "abc", "abc", 3},
                      OverlapCase{"MoreRecords", "abc", "abcde", 3},
                      OverlapCase{"RingDroppedTheOldest", "abcdef", "cdefgh", 4},
                      OverlapCase{"Erased", "abc", "xy", 0},
                      OverlapCase{"ErasedThenEmpty", "abc", "", 0},
                      // A match inside the previous download that does not reach its end
                      // is no overlap: those records were measured again.
                      OverlapCase{"MatchNotAtTheEnd", "abcd", "bcx", 0},
                      OverlapCase{"RepeatedValues", "aaa", "aaaa", 3},
                      // The first partial match is not the longest: a naive scan stops early.
                      OverlapCase{"BacktrackToALongerMatch", "xabab", "ababc", 4},
                      OverlapCase{"CurrentShorterThanTail", "abcab", "ab", 2},
                      OverlapCase{"SelfSimilar", "aabaab", "aabaabaac", 6}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Overlap, ComparesEveryValueOfARecord) {
    std::vector<RecordRow> previous{RecordRow{{"1", "2.00"}, {}}};
    std::vector<RecordRow> current{RecordRow{{"1", "2.01"}, {}}};
    EXPECT_EQ(overlapLength(previous, current), 0u);
}

}  // namespace
}  // namespace ventaro::collect
