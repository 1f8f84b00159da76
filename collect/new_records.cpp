#include "collect/new_records.h"

#include <algorithm>

namespace ventaro::collect {
namespace {

bool same(const RecordRow& a, const RecordRow& b) {
    return a.texts == b.texts;
}

// For each prefix of rows, the length of its longest proper prefix that is also its suffix.
std::vector<size_t> borders(std::span<const RecordRow> rows) {
    std::vector<size_t> border(rows.size(), 0);
    size_t k = 0;
    for (size_t i = 1; i < rows.size(); ++i) {
        while (k > 0 && !same(rows[i], rows[k])) {
            k = border[k - 1];
        }
        if (same(rows[i], rows[k])) {
            ++k;
        }
        border[i] = k;
    }
    return border;
}

size_t longestFit(std::span<const RecordRow> previous, std::span<const RecordRow> current,
                  const std::vector<size_t>& border) {
    // An overlap longer than current cannot be: only previous's tail can take part.
    const size_t from = previous.size() - std::min(previous.size(), current.size());
    size_t matched = 0;
    for (size_t i = from; i < previous.size(); ++i) {
        if (matched == current.size()) {
            matched = border[matched - 1];
        }
        while (matched > 0 && !same(previous[i], current[matched])) {
            matched = border[matched - 1];
        }
        if (same(previous[i], current[matched])) {
            ++matched;
        }
    }
    return matched;
}

}  // namespace

size_t overlapLength(std::span<const RecordRow> previous, std::span<const RecordRow> current) {
    if (previous.empty() || current.empty()) {
        return 0;
    }
    return longestFit(previous, current, borders(current));
}

Overlap findOverlap(std::span<const RecordRow> previous, std::span<const RecordRow> current) {
    Overlap overlap;
    if (previous.empty() || current.empty()) {
        return overlap;
    }
    const std::vector<size_t> border = borders(current);
    // A prefix of current that is a suffix of previous has every shorter such
    // prefix among its own borders: walking the chain lists them all.
    for (size_t k = longestFit(previous, current, border); k > 0; k = border[k - 1]) {
        overlap.fits.push_back(k);
    }
    if (overlap.fits.empty()) {
        return overlap;
    }
    if (overlap.fits.front() == previous.size() || overlap.fits.size() == 1) {
        overlap.length = overlap.fits.front();
        return overlap;
    }
    overlap.length = overlap.fits.back();
    overlap.ambiguous = true;
    return overlap;
}

}  // namespace ventaro::collect
