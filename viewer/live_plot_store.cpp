/*
 * Keeps each accepted line as a row in parallel deques: times, offsets, and values flattened row
 * by row with columns_ per row. Beside them sit per-block extremes. addBytes splits the bytes into
 * lines, and addLine checks each line's number count against columns_. store appends the row,
 * folds it into the newest block through noteInBlock, then trims by span and budget through
 * dropOldRows and dropFront. A row's absolute number is droppedRows_ plus its index, which ties it
 * to its block while the front moves. thinnedPoints finds the visible rows by binary search and
 * either emits them all or passes them to thinBuckets, which reads block extremes through
 * takeRows.
 */
#include "viewer/live_plot_store.h"

#include "viewer/records_csv.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>

namespace ventaro {

namespace {

constexpr std::string_view kCsvLineEnd = "\r\n";

using Extremes = LivePlotStore::Extremes;

// Keeps the first of equal values, so blocks and single rows give the same points.
void merge(Extremes& into, const Extremes& more) {
    if (more.low < into.low) {
        into.low = more.low;
        into.lowRow = more.lowRow;
    }
    if (more.high > into.high) {
        into.high = more.high;
        into.highRow = more.highRow;
    }
}

}  // namespace

std::string isoTime(Arrival at) {
    using namespace std::chrono;
    // Adding the offset and then formatting as if UTC gives local wall-clock fields; an instant at
    // 08:05:03.250 UTC with offset 3600 prints 09:05:03.250+01:00.
    const sys_time<milliseconds> local{milliseconds(at.msecs + int64_t(at.offsetSeconds) * 1000)};
    // floor rounds toward negative infinity, so times before the epoch still get a day start at or
    // before them and a non-negative time of day.
    const sys_days day = floor<days>(local);
    const year_month_day date{day};
    const hh_mm_ss<milliseconds> time{local - day};
    // The magnitude only, as the sign is printed on its own: -5400 s becomes -01:30.
    const int32_t offsetMinutes = std::abs(at.offsetSeconds) / 60;
    char text[64];
    std::snprintf(
        text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03d%c%02d:%02d", int(date.year()),
        unsigned(date.month()), unsigned(date.day()), int(time.hours().count()),
        int(time.minutes().count()), int(time.seconds().count()), int(time.subseconds().count()),
        at.offsetSeconds < 0 ? '-' : '+', int(offsetMinutes / 60), int(offsetMinutes % 60));
    return text;
}

LivePlotStore::LivePlotStore(size_t budgetBytes) : budgetBytes_(budgetBytes) {}

void LivePlotStore::addBytes(std::string_view bytes, Arrival at) {
    // Called once per complete line; a line over the splitter's limit is only counted, never
    // parsed.
    splitter_.feed(bytes, [&](std::string_view line, bool overlong) {
        if (overlong) {
            ++skipped_.tooLong;
        } else {
            addLine(line, at);
        }
    });
}

void LivePlotStore::addLine(std::string_view line, Arrival at) {
    findLineNumbers(line, scratch_);
    const auto count = int(scratch_.values.size());
    // tooMany is tested apart from the count, so a line with too many numbers is counted under
    // otherCount whatever values were kept.
    if (count == 0 && !scratch_.tooMany) {
        ++skipped_.withoutNumbers;
    } else if (scratch_.tooMany || (columns_ != 0 && count != columns_)) {
        ++skipped_.otherCount;
    } else {
        // columns_ is 0 only until the first accepted line after a clear; it fixes the count, and
        // each later accepted line already matches it.
        columns_ = count;
        store(scratch_, at);
    }
}

void LivePlotStore::store(const LineNumbers& numbers, Arrival at) {
    // Prefix names come from the first stored row after a clear and are not replaced by later
    // rows.
    if (prefixNames_.empty()) {
        prefixNames_.assign(numbers.names.begin(), numbers.names.end());
    }
    if (!times_.empty()) {
        // A newest time of 1000 and an arrival at 900 store 1000; the offset is kept as received.
        at.msecs = std::max(at.msecs, times_.back());
    }
    times_.push_back(at.msecs);
    offsets_.push_back(at.offsetSeconds);
    values_.insert(values_.end(), numbers.values.begin(), numbers.values.end());
    ++plottedLines_;
    ++generation_;
    // Must run before dropOldRows, which would shift the index of the new row.
    noteInBlock(times_.size() - 1);
    dropOldRows();
}

void LivePlotStore::noteInBlock(size_t row) {
    // Absolute row numbers 0, 64, 128… start a new block of columns_ entries; any other row merges
    // into the last columns_ entries, which hold the newest block.
    const uint64_t counted = droppedRows_ + row;
    for (int c = 0; c < columns_; ++c) {
        const double v = value(row, c);
        const Extremes one{counted, counted, v, v};
        if (counted % kBlockRows == 0) {
            blocks_.push_back(one);
        } else {
            merge(blocks_[blocks_.size() - size_t(columns_) + size_t(c)], one);
        }
    }
}

size_t LivePlotStore::maxRows() const {
    const auto columns = size_t(std::max(1, columns_));
    // With 4 columns: 8 + 4 + 32 + 32·4/64 = 46 bytes per row, and 48 MiB / 46 gives about 1.09
    // million rows. A zero column count is treated as one, and at least one row is always kept.
    const size_t rowBytes = sizeof(int64_t) + sizeof(int32_t) + sizeof(double) * columns +
                            sizeof(Extremes) * columns / kBlockRows;
    return std::max<size_t>(1, budgetBytes_ / rowBytes);
}

void LivePlotStore::dropFront() {
    times_.pop_front();
    offsets_.pop_front();
    values_.erase(values_.begin(), values_.begin() + columns_);
    ++droppedRows_;
    // Only when every row of the oldest block is gone are its entries erased. A partly dropped
    // block stays, but takeRows reads a block only from its first row, which is no longer stored,
    // so that block is never read.
    if (droppedRows_ % kBlockRows == 0) {
        blocks_.erase(blocks_.begin(), blocks_.begin() + columns_);
    }
}

void LivePlotStore::dropOldRows() {
    if (times_.empty()) {
        return;
    }
    if (span_ > 0) {
        const int64_t oldest = times_.back() - span_;
        // The newest row is never older than oldest, so this loop stops before the deque empties.
        while (times_.front() < oldest) {
            dropFront();
        }
    }
    const size_t limit = maxRows();
    while (times_.size() > limit) {
        dropFront();
    }
}

void LivePlotStore::setSpan(int64_t msecs) {
    // A negative span is stored as 0, which keeps every row the budget allows.
    span_ = std::max<int64_t>(0, msecs);
    dropOldRows();
    ++generation_;
}

void LivePlotStore::setFixedColumns(int count) {
    // clear() then sets columns_ to this count, so a fixed count applies from the next line; 0
    // learns it again.
    fixedColumns_ = std::clamp(count, 0, int(kMaxLineNumbers));
    clear();
}

void LivePlotStore::clear() {
    times_.clear();
    offsets_.clear();
    values_.clear();
    droppedRows_ = 0;
    blocks_.clear();
    splitter_.clear();
    prefixNames_.clear();
    columns_ = fixedColumns_;
    plottedLines_ = 0;
    skipped_ = {};
    ++generation_;
}

void LivePlotStore::takeRow(size_t row, const std::vector<int>& columns,
                            std::vector<Extremes>& into) const {
    const uint64_t counted = droppedRows_ + row;
    for (size_t k = 0; k < columns.size(); ++k) {
        const double v = value(row, columns[k]);
        merge(into[k], {counted, counted, v, v});
    }
}

// Rows first..last-1, whole blocks where a complete one fits.
void LivePlotStore::takeRows(size_t first, size_t last, const std::vector<int>& columns,
                             std::vector<Extremes>& into) const {
    for (size_t k = 0; k < columns.size(); ++k) {
        // Seeding from the first row gives merge real values to compare with; taking that row
        // again below changes nothing, as equal values are not replaced.
        const double v = value(first, columns[k]);
        into[k] = {droppedRows_ + first, droppedRows_ + first, v, v};
    }
    // Index of the oldest block still in blocks_. With droppedRows_ 100, firstBlock is 1. Row 28
    // is absolute row 128, block 2, found at (2 − 1)·columns_.
    const uint64_t firstBlock = droppedRows_ / kBlockRows;
    size_t row = first;
    while (row < last) {
        const uint64_t counted = droppedRows_ + row;
        // A block is used only when the row starts it and all its kBlockRows rows lie before last;
        // the rows around it are read one by one.
        if (counted % kBlockRows == 0 && last - row >= kBlockRows) {
            const size_t at = size_t(counted / kBlockRows - firstBlock) * size_t(columns_);
            for (size_t k = 0; k < columns.size(); ++k) {
                merge(into[k], blocks_[at + size_t(columns[k])]);
            }
            row += kBlockRows;
        } else {
            takeRow(row, columns, into);
            ++row;
        }
    }
}

void LivePlotStore::thinBuckets(const Buckets& b, const std::vector<int>& columns,
                                std::vector<std::vector<PlotPoint>>& out) const {
    // Buckets per millisecond: from 0 to 1000 with 500 buckets gives 0.5. t = 999 falls in bucket
    // 499, and t = 1000 gives 500, which the min keeps at 499.
    const double scale = double(b.count) / (b.to - b.from);
    auto bucketOf = [&](int64_t t) {
        return std::min(b.count - 1, int((double(t) - b.from) * scale));
    };
    auto point = [&](size_t k, uint64_t counted) {
        const size_t row = size_t(counted - droppedRows_);
        out[k].push_back({double(times_[row]), value(row, columns[k])});
    };
    const auto begin = times_.begin();
    std::vector<Extremes> extremes(columns.size());
    for (size_t first = b.firstRow; first < b.endRow;) {
        const int bucket = bucketOf(times_[first]);
        // Times are sorted and bucketOf never decreases with them, so upper_bound finds the first
        // row of a later bucket.
        const auto end =
            std::upper_bound(begin + std::ptrdiff_t(first), begin + std::ptrdiff_t(b.endRow),
                             bucket, [&](int at, int64_t t) { return at < bucketOf(t); });
        const auto last = size_t(end - begin);
        takeRows(first, last, columns, extremes);
        for (size_t k = 0; k < columns.size(); ++k) {
            const Extremes& e = extremes[k];
            // The earlier of the lowest and highest row goes first, keeping arrival order. When
            // both are the same row, it is one point.
            point(k, std::min(e.lowRow, e.highRow));
            if (e.lowRow != e.highRow) {
                point(k, std::max(e.lowRow, e.highRow));
            }
        }
        first = last;
    }
}

std::vector<std::vector<PlotPoint>> LivePlotStore::thinnedPoints(const std::vector<int>& columns,
                                                                 double from, double to,
                                                                 int buckets, int64_t upTo) const {
    std::vector<std::vector<PlotPoint>> out(columns.size());
    // Returns empty lists when nothing is stored, the range is empty, inverted or NaN, or there
    // are no buckets.
    if (times_.empty() || !(to > from) || buckets < 1) {
        return out;
    }
    const auto begin = times_.begin();
    // Rows later than upTo are left out; the window uses this to hold the chart still while
    // paused.
    const auto end = std::upper_bound(begin, times_.end(), upTo);
    const auto lo = size_t(
        std::lower_bound(begin, end, from, [](int64_t t, double v) { return double(t) < v; }) -
        begin);
    const auto hi = size_t(std::upper_bound(begin + std::ptrdiff_t(lo), end, to,
                                            [](double v, int64_t t) { return v < double(t); }) -
                           begin);
    const auto stop = size_t(end - begin);
    auto emit = [&](size_t row) {
        for (size_t k = 0; k < columns.size(); ++k) {
            out[k].push_back({double(times_[row]), value(row, columns[k])});
        }
    };
    // The row just before the range, so the lines reach the left edge.
    if (lo > 0) {
        emit(lo - 1);
    }
    // Thinning yields up to two points per bucket, so at most 2·buckets rows are emitted as they
    // are.
    if (hi - lo <= 2 * size_t(buckets)) {
        for (size_t row = lo; row < hi; ++row) {
            emit(row);
        }
    } else {
        thinBuckets({lo, hi, from, to, buckets}, columns, out);
    }
    // The row just after the range, but only if it is not later than upTo.
    if (hi < stop) {
        emit(hi);
    }
    return out;
}

std::string LivePlotStore::csv(const std::vector<std::string>& names) const {
    std::string out = "Time";
    for (int c = 0; c < columns_; ++c) {
        out += ',';
        // Names are quoted by csvField as needed; columns without a given name get "Column n",
        // counting from 1.
        out += size_t(c) < names.size() ? csvField(names[size_t(c)])
                                        : "Column " + std::to_string(c + 1);
    }
    out += kCsvLineEnd;
    char number[32];
    for (size_t row = 0; row < rows(); ++row) {
        out += isoTime(arrival(row));
        for (int c = 0; c < columns_; ++c) {
            // to_chars without a format writes the shortest text that reads back as the same
            // double, well within 32 characters.
            const auto written = std::to_chars(number, number + sizeof number, value(row, c));
            out += ',';
            out.append(number, written.ptr);
        }
        out += kCsvLineEnd;
    }
    return out;
}

}  // namespace ventaro
