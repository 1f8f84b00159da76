/*
 * Works out where the columns of fixed-width records text lie, in three ways. findColumnWidths()
 * runs ColumnSearch, a memoized search over (field, separator position) through lines of one
 * length. placeEmptyColumns() counts the spaces between words when lines differ in length.
 * labelColumnWidths() fills a cost table from label rows alone. splitLabelRow() cuts a label row
 * at given widths, directly when the row fills them, otherwise through LabelSearch. Each returns
 * nothing, not a partial answer, when no cut fits.
 */
#include "viewer/records_columns.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <numeric>

namespace ventaro {

namespace {

// The search for column widths. State (field, p): the field's separating space is at p.
class ColumnSearch {
  public:
    ColumnSearch(std::span<const std::string_view> lines,
                 std::span<const std::string_view> labelRows, int fields, std::string_view partial)
        : fields_(fields), length_(lines.front().size()) {
        scan(lines, labelRows, partial);
        memo_.assign(size_t(fields_) * length_, kUnknown);
        valueTaken_.assign(memo_.size(), 0);
    }

    // Replays what fits() recorded: a set valueTaken_ means the value column up to the next word
    // end, else width 0. Example, 3 fields and the line " 12  3": field 0 takes width 2 up to the
    // space at 3; field 1 first tries the value ending at 5, which leaves field 2 no room, so it
    // falls back to width 0, and field 2 takes the 3, giving 2, 0, 1.
    std::optional<std::vector<int>> run() {
        if (!separatorAt(0) || !fits(0, 0)) {
            return std::nullopt;
        }
        std::vector<int> widths;
        size_t p = 0;
        for (int field = 0; field < fields_; ++field) {
            const size_t end = valueTaken_[index(field, p)] ? nextEnd_[p + 1] + 1 : p + 1;
            widths.push_back(int(end - p - 1));
            p = end;
        }
        return widths;
    }

  private:
    static constexpr int8_t kUnknown = -1;

    void scan(std::span<const std::string_view> lines, std::span<const std::string_view> labelRows,
              std::string_view partial) {
        // separator_ and commonEnd_ start true and are cleared by any line that disagrees; anyEnd
        // starts false and is set by any line. A word ends at p when p holds a non-space and p + 1
        // is a space or the line's end.
        separator_.assign(length_, 1);
        commonEnd_.assign(length_, 1);
        std::vector<uint8_t> anyEnd(length_, 0);
        const auto add = [&](std::string_view line, size_t known) {
            for (size_t p = 0; p < line.size(); ++p) {
                const bool space = line[p] == ' ';
                separator_[p] &= space;
                if (p < known) {
                    const bool wordEnd = !space && (p + 1 == length_ || line[p + 1] == ' ');
                    commonEnd_[p] &= wordEnd;
                    anyEnd[p] |= wordEnd;
                }
            }
        };
        for (std::string_view line : lines) {
            add(line, length_);
        }
        if (!partial.empty()) {
            // Past its end nothing is known, and its last character may not end its value.
            add(partial, partial.size() - 1);
        }
        for (std::string_view row : labelRows) {
            if (row.size() == length_) {
                for (size_t p = 0; p < length_; ++p) {
                    separator_[p] &= row[p] == ' ';
                }
            }
        }
        // nextEnd_[p] is the first position at or after p where some line ends a word, or length_
        // when none does; the extra entry lets fits() read nextEnd_[p + 1] at the last position.
        nextEnd_.assign(length_ + 1, length_);
        for (size_t p = length_; p-- > 0;) {
            nextEnd_[p] = anyEnd[p] ? p : nextEnd_[p + 1];
        }
    }

    size_t index(int field, size_t p) const { return size_t(field) * length_ + p; }
    bool separatorAt(size_t p) const { return p < length_ && separator_[p]; }

    // The field ending just before `end`: does the rest of the line fit after it?
    bool restFits(int field, size_t end) {
        if (field == fields_ - 1) {
            return end == length_;
        }
        return separatorAt(end) && fits(field + 1, end);
    }

    bool fits(int field, size_t p) {
        int8_t& known = memo_[index(field, p)];
        if (known != kUnknown) {
            return known != 0;
        }
        // A value column runs to the first word end of any line, and every line must end a
        // word there; that is the only width a value can take from here.
        const size_t q = nextEnd_[p + 1];
        if (q < length_ && commonEnd_[q] && restFits(field, q + 1)) {
            valueTaken_[index(field, p)] = 1;
            known = 1;
        } else {
            // Otherwise the field takes width 0, only its space at p, so the next field's space
            // must be at p + 1.
            known = restFits(field, p + 1) ? 1 : 0;
        }
        return known != 0;
    }

    int fields_;
    size_t length_;
    std::vector<uint8_t> separator_, commonEnd_;
    std::vector<size_t> nextEnd_;
    std::vector<int8_t> memo_;
    std::vector<uint8_t> valueTaken_;
};

// Longest labels first, each after a space, none longer than its cap.
class LabelSearch {
  public:
    LabelSearch(std::string_view row, std::vector<size_t> caps)
        : row_(row), caps_(std::move(caps)), memo_(caps_.size() * (row.size() + 1), -1) {}

    std::optional<std::vector<std::string_view>> run() {
        if (!fits(0, 0)) {
            return std::nullopt;
        }
        std::vector<std::string_view> labels;
        size_t p = 0;
        for (size_t i = 0; i < caps_.size(); ++i) {
            // Example: the row " AB C" with caps 3 and 3. Label 0 tries length 3, but position 4
            // holds C, not a space; at length 2, label 1 takes "C" to the row's end, giving "AB"
            // and "C".
            const size_t length = size_t(memo_[i * (row_.size() + 1) + p]) - 1;
            labels.push_back(row_.substr(p + 1, length));
            p += 1 + length;
        }
        return labels;
    }

  private:
    // memo_ holds 0 for no fit, or 1 + the chosen label length.
    bool fits(size_t i, size_t p) {
        int& known = memo_[i * (row_.size() + 1) + p];
        if (known >= 0) {
            return known != 0;
        }
        known = 0;
        if (p >= row_.size() || row_[p] != ' ') {
            return false;
        }
        const size_t room = row_.size() - p - 1;
        // Lengths run from the longest allowed down to 0 and the first whose rest fits wins, so
        // earlier labels are as long as they can be; a label may hold spaces.
        for (size_t length = std::min(caps_[i], room) + 1; length-- > 0;) {
            const size_t end = p + 1 + length;
            const bool restFits = i + 1 == caps_.size() ? end == row_.size() : fits(i + 1, end);
            if (restFits) {
                known = int(length) + 1;
                return true;
            }
        }
        return false;
    }

    std::string_view row_;
    std::vector<size_t> caps_;
    std::vector<int> memo_;
};

// The spaces before each word of a line, and after its last one.
struct Gaps {
    std::vector<size_t> before;
    size_t after = 0;
};

// A word is a run of non-spaces; its gap is the spaces just before it, 0 at the line's start.
// Example: " 1.5   2  3" gives 1, 3, 2 before and 0 after.
Gaps gapsOf(std::string_view line) {
    Gaps gaps;
    size_t spaces = 0;
    for (size_t p = 0; p < line.size(); ++p) {
        if (line[p] == ' ') {
            ++spaces;
            continue;
        }
        if (p == 0 || line[p - 1] == ' ') {
            gaps.before.push_back(spaces);
        }
        spaces = 0;
    }
    gaps.after = spaces;
    return gaps;
}

// How many empty columns each gap can hold, narrowed by one more line's first `words` gaps.
bool narrow(const Gaps& gaps, size_t words, std::vector<size_t>& room) {
    for (size_t j = 0; j < words; ++j) {
        if (gaps.before[j] == 0) {
            return false;  // a word with no separating space before it
        }
        room[j] = std::min(room[j], gaps.before[j] - 1);
    }
    return true;
}

}  // namespace

std::optional<std::vector<int>> placeEmptyColumns(std::span<const std::string_view> full,
                                                  std::string_view last, bool lastEnded,
                                                  int fields) {
    if (full.empty() || fields <= 0) {
        return std::nullopt;
    }
    const Gaps first = gapsOf(full.front());
    const size_t words = first.before.size();
    if (words + first.after > size_t(fields)) {
        return std::nullopt;
    }
    std::vector<size_t> room(words, SIZE_MAX), placed(words, 0);
    for (std::string_view line : full) {
        const Gaps gaps = gapsOf(line);
        if (gaps.before.size() != words || gaps.after != first.after ||
            !narrow(gaps, words, room)) {
            return std::nullopt;
        }
    }
    const Gaps tail = gapsOf(last);
    const size_t shown = tail.before.size();
    if (shown > words || !narrow(tail, shown, room)) {
        return std::nullopt;
    }
    if (lastEnded && shown == words && tail.after > first.after) {
        return std::nullopt;
    }
    // Those trailing spaces are fixed at gap `shown`, before the first missing word, and are not
    // moved by the filling below.
    if (lastEnded && shown < words) {
        placed[shown] = tail.after;  // empty columns written after its last value
    }
    // empty counts the empty columns that sit between words; fixed placements are taken from it
    // first, each within its gap's room.
    size_t empty = size_t(fields) - words - first.after;
    for (size_t j = 0; j < words; ++j) {
        if (placed[j] > room[j] || placed[j] > empty) {
            return std::nullopt;
        }
        empty -= placed[j];
    }
    // The rest fill gaps from the last word back. Example: 4 fields and the one line " 1.5   2
    // 3": room is 0, 2, 1, and the one empty column left goes to the last gap, giving -1, -1, 0,
    // -1, although the middle gap could also hold it.
    for (size_t j = words; j-- > 0 && empty > 0;) {
        const size_t more = std::min(room[j] - placed[j], empty);
        placed[j] += more;
        empty -= more;
    }
    if (empty > 0) {
        return std::nullopt;
    }
    std::vector<int> widths;
    for (size_t j = 0; j < words; ++j) {
        widths.insert(widths.end(), placed[j], 0);
        widths.push_back(-1);
    }
    widths.insert(widths.end(), first.after, 0);
    return widths;
}

std::optional<std::vector<int>> findColumnWidths(std::span<const std::string_view> lines,
                                                 std::span<const std::string_view> labelRows,
                                                 int fields, std::string_view partial) {
    // A field with its separator takes at most kMaxValueChars + 1 characters, which bounds the
    // search tables; partial must be strictly shorter than the lines.
    if (lines.empty() || fields <= 0 || lines.front().empty() ||
        lines.front().size() > size_t(fields) * (kMaxValueChars + 1) ||
        partial.size() >= lines.front().size()) {
        return std::nullopt;
    }
    for (std::string_view line : lines) {
        if (line.size() != lines.front().size()) {
            return std::nullopt;
        }
    }
    return ColumnSearch(lines, labelRows, fields, partial).run();
}

std::optional<std::vector<int>> labelColumnWidths(std::span<const std::string_view> rows,
                                                  int fields) {
    if (rows.empty() || fields <= 0 ||
        rows.front().size() > size_t(fields) * (kMaxLabelChars + 1)) {
        return std::nullopt;
    }
    const size_t length = rows.front().size();
    if (std::any_of(rows.begin(), rows.end(), [&](auto row) { return row.size() != length; })) {
        return std::nullopt;
    }
    const auto spaceInAll = [&](size_t p) {
        return std::all_of(rows.begin(), rows.end(), [p](auto row) { return row[p] == ' '; });
    };
    // cost[i][p]: the fewest empty columns among fields i.. when field i's space is at p;
    // width[i][p]: the width that gives it. Filled from the last field back.
    constexpr int kNoFit = INT32_MAX;
    const auto at = [&](int i, size_t p) { return size_t(i) * (length + 1) + p; };
    std::vector<int> cost(size_t(fields + 1) * (length + 1), kNoFit), width(cost.size(), -1);
    cost[at(fields, length)] = 0;
    for (int i = fields - 1; i >= 0; --i) {
        for (size_t p = 0; p < length; ++p) {
            if (!spaceInAll(p)) {
                continue;
            }
            // Widths go from widest down and replace only on a strictly lower cost, so among equal
            // costs the widest column stays. A column of width w > 0 must end where some row has a
            // character, and the next field's space must be a space in every row, as only such
            // positions hold a cost.
            for (int w = kMaxLabelChars; w >= 0; --w) {
                const size_t end = p + 1 + size_t(w);
                if (end > length || cost[at(i + 1, end)] == kNoFit ||
                    (w > 0 && spaceInAll(end - 1))) {
                    continue;
                }
                const int total = cost[at(i + 1, end)] + (w == 0 ? 1 : 0);
                if (total < cost[at(i, p)]) {
                    cost[at(i, p)] = total;
                    width[at(i, p)] = w;
                }
            }
        }
    }
    if (cost[at(0, 0)] == kNoFit) {
        return std::nullopt;
    }
    std::vector<int> widths;
    // From the first space, each field's width tells where the next field's space is.
    for (size_t p = 0; int(widths.size()) < fields; p += 1 + size_t(widths.back())) {
        widths.push_back(width[at(int(widths.size()), p)]);
    }
    return widths;
}

std::optional<std::vector<std::string_view>> splitLabelRow(std::string_view row,
                                                           std::span<const int> widths) {
    if (widths.empty()) {
        return row.empty() ? std::optional(std::vector<std::string_view>{}) : std::nullopt;
    }
    std::vector<size_t> caps;
    for (int w : widths) {
        // Unknown widths (-1) and widths over 11 are both capped at kMaxLabelChars.
        caps.push_back(size_t(w < 0 ? kMaxLabelChars : std::min(w, kMaxLabelChars)));
    }
    // Labels that fill their columns sit exactly under them; no row is longer than that.
    const size_t full = std::accumulate(caps.begin(), caps.end(), caps.size());
    if (row.size() > full) {
        return std::nullopt;
    }
    if (row.size() == full) {
        std::vector<std::string_view> labels;
        size_t p = 0;
        for (size_t cap : caps) {
            // A missing space at any column drops the direct cut, and the search below decides.
            if (row[p] != ' ') {
                labels.clear();
                break;
            }
            labels.push_back(row.substr(p + 1, cap));
            p += 1 + cap;
        }
        if (!labels.empty()) {
            return labels;
        }
    }
    return LabelSearch(row, std::move(caps)).run();
}

}  // namespace ventaro
