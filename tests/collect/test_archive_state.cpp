// The state file: what is written is what is read back, byte for byte, and a
// file that is not a state is refused rather than taken as an empty archive.
#include "collect/archive_state.h"

#include <gtest/gtest.h>

namespace ventaro::collect {
namespace {

TEST(ArchiveState, RoundTripKeepsTheInstrumentsBytes) {
    ArchiveState state;
    state.lastRaw = "20261212T141500Z.txt";
    state.lastTime = "20261212T141500Z";
    state.csvBytes = 5'000'000'000;  // past 32 bits
    state.erased = true;
    state.pending = "20261212T151500Z.txt";
    state.csvCheck = std::string(64, 'c');
    // Windows-1252 degree signs and a byte that is no UTF-8: the same after the round trip.
    state.layout = RecordsLayout{true,
                                 "SITE \xB0 12",
                                 "\xFF\x81",
                                 2,
                                 {"TEMP"},
                                 {"\xB0"
                                  "C"}};
    std::string error;
    const auto back = parseState(stateJson(state), &error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(*back, state);
}

TEST(ArchiveState, SameLabelsCutDifferentlyAreOneLayout) {
    RecordsTable withRecords;
    withRecords.labels1 = {"RH", "WIND"};
    RecordsTable withoutRecords;
    withoutRecords.labels1 = {"RH    WIND", ""};
    EXPECT_EQ(layoutOf(withRecords), layoutOf(withoutRecords));
    withoutRecords.labels1 = {"RH", "GUST"};
    EXPECT_NE(layoutOf(withRecords), layoutOf(withoutRecords));
}

TEST(ArchiveState, RefusesWhatIsNotAState) {
    for (const char* text : {"", "{", "[]", "{\"lastRaw\": \"a\"}",
                             "{\"lastRaw\": \"a\", \"pending\": \"\", \"csvBytes\": -1}"}) {
        std::string error;
        EXPECT_FALSE(parseState(text, &error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
}

}  // namespace
}  // namespace ventaro::collect
