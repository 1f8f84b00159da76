#include "viewer/live_plot_store.h"

#include "viewer/records_csv.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>

namespace ventaro {

namespace {

constexpr std::string_view kLineEnd = "\r\n";

// The lowest and highest value of one column within a bucket, and where they were.
struct Extremes {
    size_t lowRow = 0;
    size_t highRow = 0;
    double low = 0;
    double high = 0;
};

}  // namespace

std::string isoTime(Arrival at) {
    using namespace std::chrono;
    const sys_time<milliseconds> local{milliseconds(at.msecs + int64_t(at.offsetSeconds) * 1000)};
    const sys_days day = floor<days>(local);
    const year_month_day date{day};
    const hh_mm_ss<milliseconds> time{local - day};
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
    if (count == 0 && !scratch_.tooMany) {
        ++skipped_.withoutNumbers;
    } else if (scratch_.tooMany || (columns_ != 0 && count != columns_)) {
        ++skipped_.otherCount;
    } else {
        columns_ = count;
        store(scratch_, at);
    }
}

void LivePlotStore::store(const LineNumbers& numbers, Arrival at) {
    if (prefixNames_.empty()) {
        prefixNames_.assign(numbers.names.begin(), numbers.names.end());
    }
    if (!times_.empty()) {
        at.msecs = std::max(at.msecs, times_.back());
    }
    times_.push_back(at.msecs);
    offsets_.push_back(at.offsetSeconds);
    values_.insert(values_.end(), numbers.values.begin(), numbers.values.end());
    ++plottedLines_;
    ++generation_;
    dropOldRows();
}

size_t LivePlotStore::maxRows() const {
    const size_t rowBytes =
        sizeof(int64_t) + sizeof(int32_t) + sizeof(double) * size_t(std::max(1, columns_));
    return std::max<size_t>(1, budgetBytes_ / rowBytes);
}

void LivePlotStore::dropFront() {
    times_.pop_front();
    offsets_.pop_front();
    values_.erase(values_.begin(), values_.begin() + columns_);
}

void LivePlotStore::dropOldRows() {
    if (times_.empty()) {
        return;
    }
    if (span_ > 0) {
        const int64_t oldest = times_.back() - span_;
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
    span_ = std::max<int64_t>(0, msecs);
    dropOldRows();
    ++generation_;
}

void LivePlotStore::setFixedColumns(int count) {
    fixedColumns_ = std::clamp(count, 0, int(kMaxLineNumbers));
    clear();
}

void LivePlotStore::clear() {
    times_.clear();
    offsets_.clear();
    values_.clear();
    splitter_.clear();
    prefixNames_.clear();
    columns_ = fixedColumns_;
    plottedLines_ = 0;
    skipped_ = {};
    ++generation_;
}

std::vector<std::vector<PlotPoint>> LivePlotStore::thinnedPoints(const std::vector<int>& columns,
                                                                 double from, double to,
                                                                 int buckets, int64_t upTo) const {
    std::vector<std::vector<PlotPoint>> out(columns.size());
    if (times_.empty() || !(to > from) || buckets < 1) {
        return out;
    }
    const auto begin = times_.begin();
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
    if (lo > 0) {
        emit(lo - 1);
    }
    if (hi - lo <= 2 * size_t(buckets)) {
        for (size_t row = lo; row < hi; ++row) {
            emit(row);
        }
    } else {
        std::vector<Extremes> extremes(columns.size());
        auto flush = [&] {
            for (size_t k = 0; k < columns.size(); ++k) {
                const Extremes& e = extremes[k];
                const size_t first = std::min(e.lowRow, e.highRow);
                const size_t second = std::max(e.lowRow, e.highRow);
                out[k].push_back({double(times_[first]), value(first, columns[k])});
                if (second != first) {
                    out[k].push_back({double(times_[second]), value(second, columns[k])});
                }
            }
        };
        const double scale = double(buckets) / (to - from);
        int bucket = -1;
        for (size_t row = lo; row < hi; ++row) {
            const int b = std::min(buckets - 1, int((double(times_[row]) - from) * scale));
            const bool fresh = b != bucket;
            if (fresh && bucket >= 0) {
                flush();
            }
            bucket = b;
            for (size_t k = 0; k < columns.size(); ++k) {
                const double v = value(row, columns[k]);
                Extremes& e = extremes[k];
                if (fresh || v < e.low) {
                    e.low = v;
                    e.lowRow = row;
                }
                if (fresh || v > e.high) {
                    e.high = v;
                    e.highRow = row;
                }
            }
        }
        flush();
    }
    if (hi < stop) {
        emit(hi);
    }
    return out;
}

std::string LivePlotStore::csv(const std::vector<std::string>& names) const {
    std::string out = "Time";
    for (int c = 0; c < columns_; ++c) {
        out += ',';
        out += size_t(c) < names.size() ? csvField(names[size_t(c)])
                                        : "Column " + std::to_string(c + 1);
    }
    out += kLineEnd;
    char number[32];
    for (size_t row = 0; row < rows(); ++row) {
        out += isoTime(arrival(row));
        for (int c = 0; c < columns_; ++c) {
            const auto written = std::to_chars(number, number + sizeof number, value(row, c));
            out += ',';
            out.append(number, written.ptr);
        }
        out += kLineEnd;
    }
    return out;
}

}  // namespace ventaro
