// The live plot's store: which lines become rows, the bounds on what it keeps, the thinning
// for drawing, and the CSV.
#include "viewer/live_plot_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace ventaro {
namespace {

// Every arrival in these tests is built as an offset in milliseconds from this fixed epoch value.
constexpr int64_t kNoon = 1'781'438'400'000;  // 2026-06-14T12:00:00Z

// The second member of an Arrival is the UTC offset in seconds, as the isoTime test shows: 2 *
// 3600 prints as +02:00.
Arrival at(int64_t msecsAfterNoon, int32_t offset = 0) {
    return {kNoon + msecsAfterNoon, offset};
}

// Reads column c of every held row, oldest first.
std::vector<double> column(const LivePlotStore& store, int c) {
    std::vector<double> values;
    for (size_t r = 0; r < store.rows(); ++r) {
        values.push_back(store.value(r, c));
    }
    return values;
}

// Traced: READY and the blank line have no numbers. "T=21.4 RH=55" is the first line with numbers,
// so it fixes two columns and their names. "1 2 3" and "9" have another count and are counted, not
// stored. In "x 23 57 y" the words are ignored and the row is kept.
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

// Sixty-five numbers pass the 64 bound, so the line counts as another count, not as too long. The
// 70,000-byte line passes the splitter's bound and counts as too long. Neither sets the columns,
// so "4" makes a one-column table.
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

// setFixedColumns empties the rows and the plotted count. After that, only three-number lines are
// accepted: "1 2" is counted as another count, and the names are taken from the first accepted
// line.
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
    // clear keeps the fixed count of three. Setting 0 lets the next line choose the count again.
    store.clear();
    EXPECT_EQ(store.columns(), 3);
    store.setFixedColumns(0);
    store.addLine("5 6", at(0));
    EXPECT_EQ(store.columns(), 2);
}

// Rows arrive one a second from 0 to 120 s. A 60,000 ms span keeps rows 60 to 120, 61 rows,
// because the boundary row is kept.
TEST(LivePlotStore, TheSpanDropsRowsOlderThanTheNewest) {
    LivePlotStore store;
    store.setSpan(60'000);
    for (int s = 0; s <= 120; ++s) {
        store.addLine(std::to_string(s), at(s * 1000));
    }
    ASSERT_EQ(store.rows(), 61u);
    EXPECT_EQ(store.value(0, 0), 60);
    EXPECT_EQ(store.arrival(0).msecs, kNoon + 60'000);
    // Narrowing the span drops rows at once, leaving 110 to 120. A span of 0 removes the limit, so
    // row 121 makes 12.
    store.setSpan(10'000);
    EXPECT_EQ(store.rows(), 11u);
    store.setSpan(0);
    store.addLine("121", at(121'000));
    EXPECT_EQ(store.rows(), 12u);
}

TEST(LivePlotStore, TheBudgetDropsTheOldestRows) {
    // 8 + 4 + 2 * 8 = 28 bytes a row, and 2 * 32 / 64 for its share of a block's summary:
    // room for 10.
    LivePlotStore store(290);
    // Twenty-five two-column rows against room for 10: rows 0 to 14 are dropped and rows 15 to 24
    // remain.
    for (int i = 0; i < 25; ++i) {
        store.addLine(std::to_string(i) + " 0", at(i));
    }
    EXPECT_EQ(store.maxRows(), 10u);
    ASSERT_EQ(store.rows(), 10u);
    EXPECT_EQ(store.value(0, 0), 15);
    EXPECT_EQ(store.value(9, 0), 24);
}

// An arrival earlier than the newest held one is stored as the newest time, so arrivals never
// decrease from row to row.
TEST(LivePlotStore, ATimeGoingBackIsHeldAtTheNewest) {
    LivePlotStore store;
    store.addLine("1", at(5000));
    store.addLine("2", at(1000));
    EXPECT_EQ(store.arrival(1).msecs, kNoon + 5000);
}

// Rows 0 to 9 arrive 100 ms apart. The range 200 to 500 ms holds rows 2 to 5. Four rows are no
// more than two per bucket, so all are kept, with rows 1 and 6 as neighbours and column 1 holding
// -i.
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

// The rows are 1 ms apart over 1000 ms with 10 buckets, so each bucket holds 100 rows. That covers
// every value of i % 7, so each bucket keeps a 0 and a 6, except where the spike at row 537
// becomes the highest.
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
    // Column 1 is always 1, so the lowest and highest are the same row and each bucket gives one
    // point.
    EXPECT_EQ(points[1].size(), 10u);  // a flat line: one point a bucket
    bool spike = false;
    for (size_t i = 0; i < points[0].size(); ++i) {
        spike = spike || points[0][i] == PlotPoint{double(kNoon + 537), 1000};
        EXPECT_TRUE(points[0][i].y == 0 || points[0][i].y == 6 || points[0][i].y == 1000);
        if (i > 0) {
            // The two points of a bucket are emitted in row order, so x rises strictly across the
            // result.
            EXPECT_LT(points[0][i - 1].x, points[0][i].x);
        }
    }
    EXPECT_TRUE(spike);
}

// Thinning by reading every row: what the block summaries must reproduce exactly.
std::vector<std::vector<PlotPoint>> thinnedByRows(const LivePlotStore& store,
                                                  const std::vector<int>& columns, double from,
                                                  double to, int buckets, int64_t upTo) {
    // Rows after upTo are left out. Arrivals never decrease, so the loop can stop at the first
    // such row.
    std::vector<size_t> rows;
    for (size_t r = 0; r < store.rows() && store.arrival(r).msecs <= upTo; ++r) {
        rows.push_back(r);
    }
    auto time = [&](size_t r) { return double(store.arrival(r).msecs); };
    std::vector<size_t> inside;
    // before ends as the last row earlier than from, and after as the first row later than to.
    // Either stays SIZE_MAX when there is none.
    size_t before = SIZE_MAX, after = SIZE_MAX;
    for (size_t r : rows) {
        if (time(r) < from) {
            before = r;
        } else if (time(r) <= to) {
            inside.push_back(r);
        } else if (after == SIZE_MAX) {
            after = r;
        }
    }
    std::vector<std::vector<PlotPoint>> out(columns.size());
    for (size_t k = 0; k < columns.size(); ++k) {
        auto point = [&](size_t r) { out[k].push_back({time(r), store.value(r, columns[k])}); };
        if (before != SIZE_MAX) {
            point(before);
        }
        // With at most two rows per bucket on average, thinning would save nothing, so every row
        // in the range is kept.
        if (inside.size() <= 2 * size_t(buckets)) {
            std::for_each(inside.begin(), inside.end(), point);
        } else {
            // A row's bucket is floor((time - from) * buckets / (to - from)), clamped so that a
            // row exactly at to falls in the last bucket. For example, from 0 to 100 with 10
            // buckets puts t = 37 in bucket 3 and t = 100 in bucket 9.
            const double scale = double(buckets) / (to - from);
            for (size_t i = 0; i < inside.size();) {
                const int b = std::min(buckets - 1, int((time(inside[i]) - from) * scale));
                size_t low = inside[i], high = inside[i];
                // Each pass gathers one run of consecutive rows that share a bucket.
                for (; i < inside.size() &&
                       std::min(buckets - 1, int((time(inside[i]) - from) * scale)) == b;
                     ++i) {
                    const double v = store.value(inside[i], columns[k]);
                    // Strict comparisons keep the earliest row on a tie. For the values 3, 1, 1,
                    // 5, 5, the lowest is the second row and the highest is the fourth.
                    low = v < store.value(low, columns[k]) ? inside[i] : low;
                    high = v > store.value(high, columns[k]) ? inside[i] : high;
                }
                // The lowest and highest rows are emitted in row order, and only once when they
                // are the same row.
                point(std::min(low, high));
                if (low != high) {
                    point(std::max(low, high));
                }
            }
        }
        if (after != SIZE_MAX) {
            point(after);
        }
    }
    return out;
}

// Each case builds a store, feeds pseudo-random lines, and compares the thinning by block
// summaries with the row-by-row reference above.
TEST(LivePlotStore, ThinningByBlocksEqualsReadingEveryRow) {
    struct Case {
        const char* name;
        int lines;
        size_t budgetBytes;  // small ones drop rows at the front
        int64_t span;
        double fromShare, toShare;
        int buckets;
        double upToShare;
    };
    const Case cases[] = {
        {"everything, few buckets", 5000, LivePlotStore::kDefaultBudgetBytes, 0, 0, 1, 7, 1},
        {"a bucket narrower than a block", 5000, LivePlotStore::kDefaultBudgetBytes, 0, 0.1, 0.9,
         300, 1},
        {"budget dropped rows mid-block", 5000, 3001 * 44, 0, 0, 1, 13, 1},
        {"span dropped rows mid-block", 5000, LivePlotStore::kDefaultBudgetBytes, 20'011, 0, 1, 5,
         1},
        {"a part of the range, paused", 8000, LivePlotStore::kDefaultBudgetBytes, 0, 0.2, 0.7, 9,
         0.5},
        {"range beyond the newest row", 3000, LivePlotStore::kDefaultBudgetBytes, 0, 0.5, 2, 11, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LivePlotStore store(c.budgetBytes);
        store.setSpan(c.span);
        // A fixed seed makes every run feed the same lines. Unsigned multiplication wraps modulo
        // 2^32.
        uint32_t seed = 12345;
        for (int i = 0; i < c.lines; ++i) {
            seed = seed * 1103515245 + 12345;
            // Few distinct values, so equal extremes within a bucket are common.
            const int a = int(seed >> 16) % 9, b = int(seed >> 8) % 4;
            store.addLine(std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(i),
                          at(int64_t(i) * 5 + (i % 3)));
        }
        // The range and upTo are shares of the time the store still holds after the budget or span
        // dropped rows. A toShare of 2 reaches past the newest row.
        const double first = double(store.arrival(0).msecs);
        const double last = double(store.arrival(store.rows() - 1).msecs);
        const double from = first + c.fromShare * (last - first);
        const double to = first + c.toShare * (last - first);
        const auto upTo = int64_t(first + c.upToShare * (last - first));
        // The columns are asked for out of order, so the result must follow the request, not the
        // column order.
        const std::vector<int> columns = {1, 0, 2};
        EXPECT_EQ(store.thinnedPoints(columns, from, to, c.buckets, upTo),
                  thinnedByRows(store, columns, from, to, c.buckets, upTo));
    }
}

// The printed time is msecs plus the offset in seconds, with milliseconds and a signed
// hours:minutes offset.
TEST(LivePlotStore, IsoTimeWithItsOffset) {
    EXPECT_EQ(isoTime(at(0)), "2026-06-14T12:00:00.000+00:00");
    // 3,723,250 ms is 1 h 2 min 3.250 s past noon UTC. The +2 h offset gives 15:02:03.250.
    EXPECT_EQ(isoTime(at(3'723'250, 2 * 3600)), "2026-06-14T15:02:03.250+02:00");
    // One millisecond before midnight UTC falls on the previous day. The -9:30 offset then gives
    // 14:29:59.999.
    EXPECT_EQ(isoTime(at(-12 * 3600'000 - 1, -(9 * 3600 + 30 * 60))),
              "2026-06-13T14:29:59.999-09:30");
    EXPECT_EQ(isoTime({0, 0}), "1970-01-01T00:00:00.000+00:00");
}

// The header row is "Time" followed by the given names, quoted as csvField quotes them. Each row
// gives its arrival with its offset and the values in short form, so 1.5e-3 prints as 0.0015.
// "nothing" has no numbers and adds no row.
TEST(LivePlotStore, CsvOfWhatItHolds) {
    LivePlotStore store;
    store.addBytes("T=21.4 RH=55\r\n-7 1.5e-3\r\nnothing\r\n", at(250, 3600));
    EXPECT_EQ(store.csv({"T", "say \"hi\", then"}),
              "Time,T,\"say \"\"hi\"\", then\"\r\n"
              "2026-06-14T13:00:00.250+01:00,21.4,55\r\n"
              "2026-06-14T13:00:00.250+01:00,-7,0.0015\r\n");
    // An empty store given no names writes only the header cell.
    EXPECT_EQ(LivePlotStore().csv({}), "Time\r\n");
}

}  // namespace
}  // namespace ventaro
