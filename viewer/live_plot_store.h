// What the live plot holds: the numbers of each received line, with its time of arrival.
//
// How it works: bytes go through a LineSplitter, and every line through findLineNumbers. The
// first line with numbers after a clear sets the count of columns, unless the user set one;
// from then on a line with another count, or none, is skipped and counted, never stored
// shifted or padded. A row is the arrival time and one double per column, kept oldest first.
//
// Two bounds keep memory in check: rows older than the span (measured back from the newest
// row) are dropped as rows arrive, and the rows never take more than the byte budget, oldest
// dropped first (with 4 columns the default budget holds about 1.1 million rows; at one line
// every few seconds it is never reached). Narrowing the span drops what falls outside it.
//
// Arrival times are kept non-decreasing: a time earlier than the newest row's (the clock was
// set back) is stored as the newest row's time, so the rows stay sorted for the search and
// the thinning below.
//
// For drawing, thinnedPoints() looks only at the rows in the visible range and gives at most
// two points per bucket (a bucket per horizontal pixel): the lowest and the highest, in the
// order they came, so a spike stays visible however many rows share a pixel. To keep that
// cheap when a pixel covers thousands of rows (a long span, a full store), every complete
// block of kBlockRows rows keeps its own lowest and highest per column, and a bucket takes
// whole blocks from those instead of reading their rows. Blocks are counted from the first
// row ever stored, so dropping rows at the front only ever cuts into the oldest block.
//
// Relies on: the standard library only; line_numbers.h for what a number is.
#pragma once

#include "viewer/line_numbers.h"
#include "viewer/line_splitter.h"

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace ventaro {

// Milliseconds since the epoch (UTC), and the local offset from UTC it was received in.
struct Arrival {
    int64_t msecs = 0;
    int32_t offsetSeconds = 0;
};

struct SkippedLines {
    uint64_t withoutNumbers = 0;
    uint64_t otherCount = 0;  // more than kMaxLineNumbers counts here too
    uint64_t tooLong = 0;
};

struct PlotPoint {
    double x = 0;  // msecs since the epoch
    double y = 0;
    bool operator==(const PlotPoint&) const = default;
};

class LivePlotStore {
  public:
    static constexpr size_t kDefaultBudgetBytes = size_t(48) << 20;

    explicit LivePlotStore(size_t budgetBytes = kDefaultBudgetBytes);

    void addBytes(std::string_view bytes, Arrival at);
    // One line without its line end.
    void addLine(std::string_view line, Arrival at);

    // 0: taken from the next line with numbers. Clears the rows and the counts.
    void setFixedColumns(int count);
    int fixedColumns() const { return fixedColumns_; }
    int columns() const { return columns_; }
    // Milliseconds kept back from the newest row; 0 keeps everything the budget allows.
    void setSpan(int64_t msecs);
    int64_t span() const { return span_; }
    // Rows, counts and the learnt column count; a partial line too.
    void clear();

    size_t rows() const { return times_.size(); }
    size_t maxRows() const;
    Arrival arrival(size_t row) const { return {times_[row], offsets_[row]}; }
    double value(size_t row, int column) const {
        return values_[row * size_t(columns_) + size_t(column)];
    }
    // The name=prefixes of the first row stored after a clear ("" where a number had none).
    const std::vector<std::string>& prefixNames() const { return prefixNames_; }
    uint64_t plottedLines() const { return plottedLines_; }
    const SkippedLines& skipped() const { return skipped_; }
    // Changes whenever rows are added or dropped.
    uint64_t generation() const { return generation_; }

    // Per column asked for: the points of the rows from `from` to `to` (msecs) and no later
    // than `upTo`, thinned to at most two per bucket, plus the nearest row outside each end so
    // the lines run to the edges.
    std::vector<std::vector<PlotPoint>> thinnedPoints(const std::vector<int>& columns, double from,
                                                      double to, int buckets, int64_t upTo) const;

    // RFC 4180: "Time" and the names as the header, then a row per stored row, the time in
    // ISO 8601 with its offset, lines ending in CR LF.
    std::string csv(const std::vector<std::string>& names) const;

    static constexpr size_t kBlockRows = 64;

    // The lowest and the highest value of one column over some rows, and the first row
    // (counted from the first row ever stored) where each was.
    struct Extremes {
        uint64_t lowRow = 0;
        uint64_t highRow = 0;
        double low = 0;
        double high = 0;
    };

  private:
    void store(const LineNumbers& numbers, Arrival at);
    void noteInBlock(size_t row);
    void dropOldRows();
    void dropFront();
    void takeRow(size_t row, const std::vector<int>& columns, std::vector<Extremes>& into) const;
    void takeRows(size_t first, size_t last, const std::vector<int>& columns,
                  std::vector<Extremes>& into) const;
    // Rows firstRow..endRow-1, all between from and to (msecs), into count buckets.
    struct Buckets {
        size_t firstRow;
        size_t endRow;
        double from;
        double to;
        int count;
    };
    void thinBuckets(const Buckets& buckets, const std::vector<int>& columns,
                     std::vector<std::vector<PlotPoint>>& out) const;

    size_t budgetBytes_;
    int fixedColumns_ = 0;
    int columns_ = 0;
    int64_t span_ = 0;
    LineSplitter splitter_;
    LineNumbers scratch_;
    std::deque<int64_t> times_;
    std::deque<int32_t> offsets_;
    std::deque<double> values_;
    uint64_t droppedRows_ = 0;     // rows dropped from the front since the last clear
    std::deque<Extremes> blocks_;  // columns_ per block, from block droppedRows_ / kBlockRows
    std::vector<std::string> prefixNames_;
    uint64_t plottedLines_ = 0;
    SkippedLines skipped_;
    uint64_t generation_ = 0;
};

// 2026-12-14T09:05:03.250+01:00
std::string isoTime(Arrival at);

}  // namespace ventaro
