// The live plot's store: which lines become rows, the bounds on what it keeps, the thinning
// for drawing, and the CSV.
#include "viewer/live_plot_store.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ventaro {
namespace {

constexpr int64_t kNoon = 1'781'438'400'000;  // 2026-06-14T12:00:00Z

Arrival at(int64_t msecsAfterNoon, int32_t offset = 0) {
    return {kNoon + msecsAfterNoon, offset};
}

std::vector<double> column(const LivePlotStore& store, int c) {
    std::vector<double> values;
    for (size_t r = 0; r < store.rows(); ++r) {
        values.push_back(store.value(r, c));
    }
    return values;
}

TEST(LivePlotStore, FirstLineWithNumbersSetsTheColumnsAndOthersAreCounted) {
    LivePlotStore store;
    store.addBytes("READY\r\nT=21.4 RH=55\r\n\r\n22 56\r\n1 2 3\r\nx 23 57 y\r\n9\r\n", at(0));
    EXPECT_EQ(store.columns(), 2);
    EXPECT_EQ(column(store, 0), (std::vector<double>{21.4, 22, 23}));
    EXPECT_EQ(column(store, 1), (std::vector<double>{55, 56, 57}));
    EXPECT_EQ(store.prefixNames(), (std::vector<std::string>{"T", "RH"}));
    EXPECT_EQ(store.plottedLines(), 3u);
    EXPECT_EQ(store.skipped().withoutNumbers, 2u);
    EXPECT_EQ(store.skipped().otherCount, 2u);
    EXPECT_EQ(store.skipped().tooLong, 0u);
}

TEST(LivePlotStore, TooManyNumbersOrTooLongIsSkipped) {
    LivePlotStore store;
    std::string many;
    for (int i = 0; i < 65; ++i) {
        many += "1 ";
    }
    store.addBytes(many + "\n" + std::string(70'000, '5') + "\n4\n", at(0));
    EXPECT_EQ(store.skipped().otherCount, 1u);
    EXPECT_EQ(store.skipped().tooLong, 1u);
    EXPECT_EQ(column(store, 0), std::vector<double>{4});
}

TEST(LivePlotStore, AFixedColumnCountAndClearing) {
    LivePlotStore store;
    store.addLine("1", at(0));
    store.setFixedColumns(3);
    EXPECT_EQ(store.rows(), 0u);
    EXPECT_EQ(store.plottedLines(), 0u);
    store.addLine("1 2", at(0));
    store.addLine("a=1 b=2 3", at(0));
    EXPECT_EQ(store.rows(), 1u);
    EXPECT_EQ(store.skipped().otherCount, 1u);
    EXPECT_EQ(store.prefixNames(), (std::vector<std::string>{"a", "b", ""}));
    store.clear();
    EXPECT_EQ(store.columns(), 3);
    store.setFixedColumns(0);
    store.addLine("5 6", at(0));
    EXPECT_EQ(store.columns(), 2);
}

TEST(LivePlotStore, TheSpanDropsRowsOlderThanTheNewest) {
    LivePlotStore store;
    store.setSpan(60'000);
    for (int s = 0; s <= 120; ++s) {
        store.addLine(std::to_string(s), at(s * 1000));
    }
    ASSERT_EQ(store.rows(), 61u);
    EXPECT_EQ(store.value(0, 0), 60);
    EXPECT_EQ(store.arrival(0).msecs, kNoon + 60'000);
    store.setSpan(10'000);
    EXPECT_EQ(store.rows(), 11u);
    store.setSpan(0);
    store.addLine("121", at(121'000));
    EXPECT_EQ(store.rows(), 12u);
}

TEST(LivePlotStore, TheBudgetDropsTheOldestRows) {
    // 8 + 4 + 2 * 8 = 28 bytes a row: room for 10.
    LivePlotStore store(280);
    for (int i = 0; i < 25; ++i) {
        store.addLine(std::to_string(i) + " 0", at(i));
    }
    EXPECT_EQ(store.maxRows(), 10u);
    ASSERT_EQ(store.rows(), 10u);
    EXPECT_EQ(store.value(0, 0), 15);
    EXPECT_EQ(store.value(9, 0), 24);
}

TEST(LivePlotStore, ATimeGoingBackIsHeldAtTheNewest) {
    LivePlotStore store;
    store.addLine("1", at(5000));
    store.addLine("2", at(1000));
    EXPECT_EQ(store.arrival(1).msecs, kNoon + 5000);
}

TEST(LivePlotStore, FewRowsArePlottedAsTheyAre) {
    LivePlotStore store;
    for (int i = 0; i < 10; ++i) {
        store.addLine(std::to_string(i) + " " + std::to_string(-i), at(i * 100));
    }
    const auto points =
        store.thinnedPoints({1}, double(kNoon + 200), double(kNoon + 500), 100, kNoon + 10'000);
    ASSERT_EQ(points.size(), 1u);
    std::vector<PlotPoint> expected;
    for (int i = 1; i <= 6; ++i) {  // one neighbour beyond each end
        expected.push_back({double(kNoon + i * 100), double(-i)});
    }
    EXPECT_EQ(points[0], expected);
    // Nothing after upTo, not even as a neighbour.
    const auto paused =
        store.thinnedPoints({0}, double(kNoon), double(kNoon + 900), 100, kNoon + 300);
    EXPECT_EQ(paused[0].size(), 4u);
    EXPECT_EQ(paused[0].back().y, 3);
}

TEST(LivePlotStore, ManyRowsAreThinnedKeepingEveryExtreme) {
    LivePlotStore store;
    // A saw tooth with one spike, 100 rows a bucket for 10 buckets.
    for (int i = 0; i < 1000; ++i) {
        const int value = i == 537 ? 1000 : i % 7;
        store.addLine(std::to_string(value) + " 1", at(i));
    }
    const auto points =
        store.thinnedPoints({0, 1}, double(kNoon), double(kNoon + 1000), 10, kNoon + 1000);
    ASSERT_EQ(points.size(), 2u);
    EXPECT_LE(points[0].size(), 20u);
    EXPECT_EQ(points[1].size(), 10u);  // a flat line: one point a bucket
    bool spike = false;
    for (size_t i = 0; i < points[0].size(); ++i) {
        spike = spike || points[0][i] == PlotPoint{double(kNoon + 537), 1000};
        EXPECT_TRUE(points[0][i].y == 0 || points[0][i].y == 6 || points[0][i].y == 1000);
        if (i > 0) {
            EXPECT_LT(points[0][i - 1].x, points[0][i].x);
        }
    }
    EXPECT_TRUE(spike);
}

TEST(LivePlotStore, IsoTimeWithItsOffset) {
    EXPECT_EQ(isoTime(at(0)), "2026-06-14T12:00:00.000+00:00");
    EXPECT_EQ(isoTime(at(3'723'250, 2 * 3600)), "2026-06-14T15:02:03.250+02:00");
    EXPECT_EQ(isoTime(at(-12 * 3600'000 - 1, -(9 * 3600 + 30 * 60))),
              "2026-06-13T14:29:59.999-09:30");
    EXPECT_EQ(isoTime({0, 0}), "1970-01-01T00:00:00.000+00:00");
}

TEST(LivePlotStore, CsvOfWhatItHolds) {
    LivePlotStore store;
    store.addBytes("T=21.4 RH=55\r\n-7 1.5e-3\r\nnothing\r\n", at(250, 3600));
    EXPECT_EQ(store.csv({"T", "say \"hi\", then"}),
              "Time,T,\"say \"\"hi\"\", then\"\r\n"
              "2026-06-14T13:00:00.250+01:00,21.4,55\r\n"
              "2026-06-14T13:00:00.250+01:00,-7,0.0015\r\n");
    EXPECT_EQ(LivePlotStore().csv({}), "Time\r\n");
}

}  // namespace
}  // namespace ventaro
