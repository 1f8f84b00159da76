#include "collect/new_records.h"

#include <algorithm>
#include <vector>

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

}  // namespace

size_t overlapLength(std::span<const RecordRow> previous, std::span<const RecordRow> current) {
    if (previous.empty() || current.empty()) {
        return 0;
    }
    const std::vector<size_t> border = borders(current);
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

}  // namespace ventaro::collect
