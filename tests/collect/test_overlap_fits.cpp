// Every tail of the previous download that fits, and which of them is taken.
#include "collect/new_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ventaro::collect {
namespace {

std::vector<RecordRow> lettered(const std::string& letters) {
    std::vector<RecordRow> rows;
    for (char c : letters) {
        rows.push_back(RecordRow{{std::string(1, c)}, {}});
    }
    return rows;
}

struct FitCase {
    const char* name;
    const char* previous;
    const char* current;
    std::vector<size_t> fits;
    size_t taken;
    bool ambiguous;
};

void PrintTo(const FitCase& c, std::ostream* os) {
    *os << c.name;
}

class OverlapFits : public ::testing::TestWithParam<FitCase> {};

TEST_P(OverlapFits, TakesTheWholePreviousOrTheOnlyFitOrElseTheShortest) {
    const FitCase& c = GetParam();
    const Overlap overlap = findOverlap(lettered(c.previous), lettered(c.current));
    EXPECT_EQ(overlap.fits, c.fits);
    EXPECT_EQ(overlap.length, c.taken);
    EXPECT_EQ(overlap.ambiguous, c.ambiguous);
}

INSTANTIATE_TEST_SUITE_P(
    Table, OverlapFits,
    ::testing::Values(FitCase{"FirstDownload", "", "abc", {}, 0, false},
                      FitCase{"NothingFits", "abc", "xyz", {}, 0, false},
                      FitCase{"OneFit", "abcdef", "cdefgh", {4}, 4, false},
                      // Repeats inside, but the whole previous download begins this one.
                      FitCase{"WholePreviousBegins", "abab", "ababab", {4, 2}, 4, false},
                      FitCase{"WholePreviousIsAll", "aaa", "aaa", {3, 2, 1}, 3, false},
                      FitCase{"SeveralFit", "xabab", "ababz", {4, 2}, 2, true},
                      // Period 3: a ring that dropped any of these leaves the same picture.
                      FitCase{"RepeatingRing", "abcabcab", "cabcabcabx", {6, 3}, 3, true},
                      FitCase{"CurrentShorterThanPrevious", "zabab", "ab", {2}, 2, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ventaro::collect
