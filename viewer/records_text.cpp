/*
 * Parses the instrument's fixed-width text download into a RecordsTable. Lines are split once.
 * run() then chooses between a file with a header (two titles, the record and field counts, a
 * blank line, two label rows, a blank line, then record lines) and a headerless one-column file.
 * Values are separated only by spaces and columns may be empty, so readRecords gets candidate
 * width layouts from the column helpers and reads every record line with each in turn until one
 * fits. The label rows are then split with the chosen widths. Rows go either into the table or to
 * a RecordSink, which can stop the reading.
 */
#include "viewer/records_text.h"

#include "serial/windows1252.h"
#include "viewer/records_columns.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>
#include <set>

namespace ventaro {

namespace {

// The trailing space is part of the prefix, so the count starts right after it.
constexpr std::string_view kNumberLine = "NUMBER OF RECORDS: ";
constexpr std::string_view kFieldsLine = "FIELDS PER RECORD: ";
constexpr int kMaxCount = 32767;  // both counts are 16-bit on the instrument
// A value too wide for its column prints as exactly this many asterisks.
constexpr size_t kOverflowStars = 12;

struct Lines {
    std::vector<std::string_view> text;
    bool terminated = true;  // the last line has its line end
};

Lines splitLines(std::string_view bytes) {
    // The line end is chosen once for the whole file: CR LF if any appears, otherwise LF, so in a
    // CR LF file a lone LF stays inside a line.
    const std::string_view end = bytes.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
    Lines lines;
    size_t at = 0;
    while (at < bytes.size()) {
        const size_t next = bytes.find(end, at);
        // A final line end leaves at at the end of the bytes, so no empty line is added and
        // terminated stays true.
        if (next == std::string_view::npos) {
            std::string_view rest = bytes.substr(at);
            if (end.size() == 2 && rest.ends_with('\r')) {
                rest.remove_suffix(1);  // a line end cut between its CR and its LF
            }
            lines.text.push_back(rest);
            lines.terminated = false;
            break;
        }
        lines.text.push_back(bytes.substr(at, next - at));
        at = next + end.size();
    }
    return lines;
}

std::string_view trimmed(std::string_view s) {
    // Trims spaces only; tabs are kept.
    const size_t first = s.find_first_not_of(' ');
    if (first == std::string_view::npos) {
        return {};
    }
    return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

std::optional<int> wholeNumber(std::string_view s, int low, int high) {
    int value = 0;
    // from_chars accepts no leading space or plus sign, and the end check refuses trailing text,
    // so " 12" and "12x" both fail.
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (s.empty() || error != std::errc() || end != s.data() + s.size() || value < low ||
        value > high) {
        return std::nullopt;
    }
    return value;
}

std::string count(int n, const char* one, const char* many) {
    // For example, count(1, "value", "values") gives "1 value" and a count of 3 gives "3 values".
    return std::to_string(n) + ' ' + (n == 1 ? one : many);
}

class Reader {
  public:
    Reader(std::string_view bytes, RecordSink* sink)
        : base_(bytes.data()), lines_(splitLines(bytes)), sink_(sink) {}
    RecordsTextResult run();

  private:
    bool fail(size_t index, std::string expected) {
        error_ = {int(index) + 1, std::move(expected)};
        return false;
    }
    bool addRow(RecordRow&& row, size_t index);
    void clearRows();
    bool has(size_t index) const { return index < lines_.text.size(); }
    std::string_view lineAt(size_t index) const { return lines_.text[index]; }

    bool readHeader();
    bool readWithoutHeader();
    bool readLabelRows();
    bool readRecords(size_t first);
    bool readRecordLines(size_t first, size_t end, bool mayBeCut);
    std::vector<std::vector<int>> findLayouts(size_t first, size_t end, bool mayBeCut);
    std::vector<std::vector<int>> oneLineLayouts(size_t index, bool mayBeCut);
    std::optional<std::vector<int>> search(std::span<const std::string_view> lines, int fields,
                                           std::string_view partial = {});
    size_t blame(std::span<const std::string_view> lines, std::span<const size_t> at);
    bool readRecordLine(size_t index, bool last, bool mayBeCut);
    bool valueMayBeCut(std::string_view text, size_t written, int width) const;
    bool cutLabelRows();
    std::string lineOfValues() const;

    // Index of the first label row, which is the file's sixth line.
    static constexpr size_t kLabelRow1 = 5;
    const char* base_;
    Lines lines_;
    RecordSink* sink_;      // null: the rows go to the table
    bool stopped_ = false;  // the sink said stop: no other layout is tried
    RecordsTable table_;
    // Columns read per record: the field count capped at kMaxRecordsColumns, or 1 without a
    // header.
    int columns_ = 0;
    std::vector<std::string_view> labelRows_;
    // Set when the widths came from a single record line; from then on, a last value at the end of
    // a cut file is always treated as possibly cut.
    bool widthsFromLastLine_ = false;
    RecordsTextError error_;
};

RecordsTextResult Reader::run() {
    bool ok = false;
    if (lines_.text.empty()) {
        ok = fail(0, "a title line, found an empty file");
    } else if (has(2) && lineAt(2).starts_with(kNumberLine)) {
        ok = readHeader();
    } else if (lineAt(0).empty()) {
        ok = readWithoutHeader();
    } else {
        ok = fail(std::min<size_t>(lines_.text.size(), 2),
                  "\"NUMBER OF RECORDS: \" and a count" +
                      std::string(has(2) ? "" : ", found the end of the file"));
    }
    if (!ok) {
        return {std::nullopt, error_};
    }
    // Both label lists get one entry per column even when there were no label rows.
    table_.labels1.resize(size_t(columns_));
    table_.labels2.resize(size_t(columns_));
    return {std::move(table_), {}};
}

bool Reader::readHeader() {
    table_.hasHeader = true;
    table_.title1 = lineAt(0);
    table_.title2 = lineAt(1);
    const auto records = wholeNumber(lineAt(2).substr(kNumberLine.size()), 0, kMaxCount);
    if (!records) {
        return fail(2, "\"NUMBER OF RECORDS: \" and a count from 0 to 32767");
    }
    const std::string fieldsLine = "\"FIELDS PER RECORD: \" and a count from 1 to 32767";
    if (!has(3)) {
        return fail(3, fieldsLine + ", found the end of the file");
    }
    const auto fields = lineAt(3).starts_with(kFieldsLine)
                            ? wholeNumber(lineAt(3).substr(kFieldsLine.size()), 1, kMaxCount)
                            : std::nullopt;
    if (!fields) {
        return fail(3, fieldsLine);
    }
    table_.numberOfRecords = *records;
    table_.fieldsPerRecord = *fields;
    // Fields past the table's limit are not read; every width starts as -1, unknown.
    columns_ = std::min(*fields, kMaxRecordsColumns);
    table_.widths.assign(size_t(columns_), -1);
    if (has(4) && !lineAt(4).empty()) {
        return fail(4, "an empty line under the header");
    }
    // A file that stops right after the header is accepted with no labels and no records.
    if (!has(kLabelRow1)) {
        return true;
    }
    if (lineAt(kLabelRow1).empty()) {
        // The closing line of a download that ended before its labels: nothing may follow.
        return has(kLabelRow1 + 1)
                   ? fail(kLabelRow1 + 1, "the end of the file after a download with no labels")
                   : true;
    }
    if (!readLabelRows()) {
        return false;
    }
    // The line under the second label row; records follow from the next index.
    const size_t blank = kLabelRow1 + 2;
    if (has(blank) && !lineAt(blank).empty()) {
        return fail(blank, "an empty line above the records");
    }
    // Labels are split after the records because the record lines settle the column widths.
    return readRecords(blank + 1) && cutLabelRows();
}

bool Reader::readLabelRows() {
    table_.hasLabelRows = true;
    // The second row may be missing when the file ends there; that case is only noted.
    for (size_t i = kLabelRow1; i < kLabelRow1 + 2 && has(i); ++i) {
        if (!lineAt(i).starts_with(' ')) {
            return fail(i, "a label row: a space before each label");
        }
        labelRows_.push_back(lineAt(i));
    }
    if (labelRows_.size() < 2) {
        table_.notes.push_back("line 7: the file ends before the second label row");
    }
    return true;
}

// With no fields per record: two empty label rows, a blank line, then one value per line.
bool Reader::readWithoutHeader() {
    columns_ = 1;
    table_.widths.assign(1, -1);
    if (!has(1)) {
        return true;  // only the closing line: the download ended before its labels
    }
    if (!lineAt(1).empty()) {
        return fail(1, "an empty line: a file without a header has empty label rows");
    }
    table_.hasLabelRows = true;
    if (has(2) && !lineAt(2).empty()) {
        return fail(2, "an empty line above the records");
    }
    return readRecords(3);
}

std::string Reader::lineOfValues() const {
    return "a record line: " + count(columns_, "value", "values") +
           ", each after a space and lined up with the other record lines";
}

bool Reader::readRecords(size_t first) {
    size_t end = lines_.text.size();
    // Dropping trailing blank lines also makes the file count as closed when mayBeCut is worked
    // out.
    while (end > first && lineAt(end - 1).empty()) {
        --end;  // blank lines an editor left at the end
    }
    // A line longer than every column's widest value plus its space cannot be a record; for
    // example, 3 columns allow 3 × (kMaxValueChars + 1) characters.
    const size_t longest = size_t(columns_) * (kMaxValueChars + 1);
    for (size_t i = first; i < end; ++i) {
        if (!lineAt(i).starts_with(' ')) {
            return fail(i, "a record line: a space before each value");
        }
        if (lineAt(i).size() > longest) {
            return fail(i, "a record line of at most " + std::to_string(longest) + " characters");
        }
    }
    if (first >= end) {
        return true;
    }
    // Only a file that lost its closing line can end in the middle of a value.
    const bool mayBeCut = end == lines_.text.size() && !lines_.terminated;
    const auto layouts =
        first + 1 == end ? oneLineLayouts(first, mayBeCut) : findLayouts(first, end, mayBeCut);
    if (layouts.empty()) {
        return false;
    }
    // The first layout every line reads with; the first one's complaint if none does.
    const size_t notes = table_.notes.size();
    std::optional<RecordsTextError> firstError;
    for (const std::vector<int>& widths : layouts) {
        if (widths.size() > table_.widths.size()) {
            continue;  // never made so; a layout wider than the table is not tried
        }
        std::copy(widths.begin(), widths.end(), table_.widths.begin());
        std::fill(table_.widths.begin() + ptrdiff_t(widths.size()), table_.widths.end(), -1);
        // Rows and notes from an earlier layout that failed are discarded before the next layout
        // is tried.
        clearRows();
        table_.notes.resize(notes);
        if (readRecordLines(first, end, mayBeCut)) {
            return true;
        }
        // A stop from the sink does not mean the layout was wrong, so no further layout is tried.
        if (stopped_) {
            return false;
        }
        // value_or keeps the first error seen; later layouts do not replace it.
        firstError = firstError.value_or(error_);
    }
    // If every layout was skipped, the error falls on the first record line.
    error_ = firstError.value_or(RecordsTextError{int(first) + 1, lineOfValues()});
    return false;
}

bool Reader::readRecordLines(size_t first, size_t end, bool mayBeCut) {
    if (sink_ == nullptr) {
        // Without a sink every record line becomes a row, so space is reserved for all of them.
        table_.rows.reserve(end - first);
    }
    for (size_t i = first; i < end; ++i) {
        if (!readRecordLine(i, i + 1 == end, mayBeCut && i + 1 == end)) {
            return false;
        }
    }
    return true;
}

std::optional<std::vector<int>> Reader::search(std::span<const std::string_view> lines, int fields,
                                               std::string_view partial) {
    // The label rows are used first to help place the columns; if that fails, the record lines are
    // tried alone.
    if (auto widths = findColumnWidths(lines, labelRows_, fields, partial)) {
        return widths;
    }
    return findColumnWidths(lines, {}, fields, partial);  // label rows that only look full-width
}

std::vector<std::vector<int>> Reader::findLayouts(size_t first, size_t end, bool mayBeCut) {
    // This is called with at least two record lines, so there are always lines before the last one
    // and usual always exists.
    const size_t last = end - 1;
    // Lines of the usual length share their columns; a value too wide for a column of more
    // than 12 characters shortens its line, since it prints as only 12 asterisks.
    std::map<size_t, size_t> lengths;
    for (size_t i = first; i < last; ++i) {
        ++lengths[lineAt(i).size()];
    }
    const size_t usual =
        std::max_element(lengths.begin(), lengths.end(), [](auto& a, auto& b) {
            return a.second < b.second || (a.second == b.second && a.first < b.first);
        })->first;
    std::vector<std::string_view> aligned;
    std::vector<size_t> at;
    // The last line joins the aligned lines when it has the usual length.
    for (size_t i = first; i < end; ++i) {
        if (lineAt(i).size() == usual) {
            aligned.push_back(lineAt(i));
            at.push_back(i);
        }
    }
    std::vector<std::vector<int>> layouts;
    // A shorter last line is most likely the incomplete last record: where it fits, it settles
    // which columns are empty when the full lines alone leave that open.
    const std::string_view tail = lineAt(last).size() < usual ? lineAt(last) : std::string_view();
    // Tries first with the shorter last line as a hint, then without; when the last line is not
    // shorter, both tries ask the same question.
    for (std::string_view partial : {tail, std::string_view()}) {
        if (auto widths = search(aligned, columns_, partial)) {
            layouts.push_back(std::move(*widths));
        }
    }
    const std::span full(lines_.text.data() + first, last - first);
    if (auto widths = placeEmptyColumns(full, lineAt(last), !mayBeCut, columns_)) {
        layouts.push_back(std::move(*widths));
    }
    if (layouts.empty()) {
        // The error line is found among the aligned lines only.
        fail(blame(aligned, at), lineOfValues());
    }
    return layouts;
}

// One record line alone shows its columns only as far as it goes. When the header promises a
// whole record and the file is closed, the line is taken as whole; otherwise it may be the
// incomplete last record (or cut off), and the fewest empty columns that fit come first. The
// width of a value that may be cut short is left unknown.
std::vector<std::vector<int>> Reader::oneLineLayouts(size_t index, bool mayBeCut) {
    widthsFromLastLine_ = true;
    std::string_view line = lineAt(index);
    if (mayBeCut) {
        line = line.substr(0, line.find_last_not_of(' ') + 1);
    }
    // A header count of 0 means the single line may be an incomplete record rather than a whole
    // one.
    const bool whole = !mayBeCut && (!table_.hasHeader || table_.numberOfRecords >= 1);
    std::vector<std::pair<int, bool>> tries;  // (columns, empty columns allowed)
    if (whole) {
        tries.emplace_back(columns_, true);
    }
    for (bool empties : {false, true}) {
        // For example, 3 columns on a whole line try (3, empties), (2, none), (1, none), (2,
        // empties), (1, empties); otherwise the order is (3 to 1, none) and then (3 to 1,
        // empties).
        for (int fields = whole ? columns_ - 1 : columns_; fields >= 1; --fields) {
            tries.emplace_back(fields, empties);
        }
    }
    std::vector<std::vector<int>> layouts;
    for (auto [fields, empties] : tries) {
        auto widths = search(std::span(&line, 1), fields);
        // When empties are not allowed, a layout with any zero-width column is refused.
        if (widths && (empties || std::count(widths->begin(), widths->end(), 0) == 0)) {
            if (mayBeCut) {
                // The width of the possibly cut value stays unknown.
                widths->back() = -1;
            }
            layouts.push_back(std::move(*widths));
        }
    }
    if (mayBeCut) {
        layouts.emplace_back();  // nothing known: what is left is the cut value
    }
    if (layouts.empty()) {
        fail(index, lineOfValues());
    }
    return layouts;
}

// The first line that leaves the lines above it with no common columns.
size_t Reader::blame(std::span<const std::string_view> lines, std::span<const size_t> at) {
    // Invariant: the first fits lines share columns (0 lines trivially), and the first fails lines
    // do not, which holds at the start because findLayouts found that all of them fail.
    size_t fits = 0, fails = lines.size();  // prefix lengths
    while (fails - fits > 1) {
        const size_t mid = fits + (fails - fits) / 2;
        if (findColumnWidths(lines.first(mid), {}, columns_)) {
            fits = mid;
        } else {
            fails = mid;
        }
    }
    // For example, 8 aligned lines whose first 5 fit and first 6 do not end with fits 5 and fails
    // 6, returning the sixth aligned line's index.
    return at[fails - 1];
}

bool Reader::readRecordLine(size_t index, bool last, bool mayBeCut) {
    const std::string_view line = lineAt(index);
    RecordRow row;
    size_t p = 0;
    // Values are found by spaces, not by position; the widths decide only which columns are empty
    // and whether a last value may be cut.
    for (int i = 0; i < columns_ && p < line.size(); ++i) {
        if (line[p] != ' ') {
            return fail(index, lineOfValues());
        }
        // start is the first character after the value's leading space, so p - start counts the
        // padding and the value together.
        const size_t start = ++p;
        const int width = table_.widths[size_t(i)];
        // A zero-width column takes only its space and holds no value.
        if (width == 0) {
            row.texts.emplace_back();
            row.values.emplace_back();
            continue;
        }
        while (p < line.size() && line[p] == ' ') {
            ++p;
        }
        const size_t word = p;
        while (p < line.size() && line[p] != ' ') {
            ++p;
        }
        const std::string_view text = line.substr(word, p - word);
        // On a line that may be cut, a value that reaches the line's end without being shown whole
        // is dropped with a note, and the row ends there.
        if (mayBeCut && p == line.size() && valueMayBeCut(text, p - start, width)) {
            table_.notes.push_back("line " + std::to_string(index + 1) +
                                   ": the file ends without its last line end, maybe inside "
                                   "a value; that value is left out");
            break;
        }
        // A space followed by nothing, such as trailing spaces with a column still to read, is not
        // a value.
        if (text.empty()) {
            return fail(index, lineOfValues());
        }
        row.texts.emplace_back(text);
        row.values.push_back(recordValueOf(text));
    }
    // Characters left over after every column has been read are an extra value.
    if (p < line.size() && row.texts.size() == size_t(columns_)) {
        return fail(index, "the end of the record after " + count(columns_, "value", "values"));
    }
    if (row.texts.size() < size_t(columns_) && !last) {
        return fail(index, lineOfValues());  // only the last record may be incomplete
    }
    // A line cut off before its first value holds no record.
    return row.texts.empty() || addRow(std::move(row), index);
}

// The last value of a file that lost its closing line is trusted only when a full column of
// the other lines shows it is whole.
bool Reader::valueMayBeCut(std::string_view text, size_t written, int width) const {
    const bool stars = text == std::string_view("************", kOverflowStars);
    // written includes the padding: with width 8, "    12.5" fills the column and is whole, while
    // "   12" fills only 5 of 8 and may be cut; 12 asterisks in a wider column count as whole.
    return text.empty() || widthsFromLastLine_ || width < 0 || (written < size_t(width) && !stars);
}

bool Reader::addRow(RecordRow&& row, size_t index) {
    if (sink_ == nullptr) {
        table_.rows.push_back(std::move(row));
        return true;
    }
    const std::string_view line = lineAt(index);
    // Bytes from the start of the file through this line, which is the sink's measure of progress.
    const auto parsed = size_t(line.data() + line.size() - base_);
    stopped_ = !sink_->add(std::move(row), parsed);
    return !stopped_ || fail(index, "the rest of the file: the reading was stopped");
}

void Reader::clearRows() {
    if (sink_ != nullptr) {
        // Rows a sink already took for a failed layout are taken back.
        sink_->clear();
    }
    table_.rows.clear();
}

bool Reader::cutLabelRows() {
    const std::vector<int> unknown(size_t(columns_), -1);
    std::vector<int> widths = table_.widths;
    // All -1 means that no record line set any width.
    if (widths == unknown) {
        // No record line to line the labels up with: the label rows are all there is.
        widths = labelColumnWidths(labelRows_, columns_).value_or(unknown);
    }
    for (size_t r = 0; r < labelRows_.size(); ++r) {
        auto labels = splitLabelRow(labelRows_[r], widths);
        // If the widths from the records do not split the label row, it is tried again with no
        // widths at all.
        if (!labels && widths != unknown) {
            labels = splitLabelRow(labelRows_[r], unknown);
        }
        if (!labels) {
            return fail(kLabelRow1 + r, "a label row: " + count(columns_, "label", "labels") +
                                            " of at most 11 characters, each after a space");
        }
        auto& row = r == 0 ? table_.labels1 : table_.labels2;
        for (std::string_view label : *labels) {
            // Labels are trimmed of spaces; labels1 and labels2 start empty here, and run() later
            // pads them to columns_.
            row.emplace_back(trimmed(label));
        }
    }
    return true;
}

}  // namespace

std::string RecordsTextError::message() const {
    return "line " + std::to_string(line) + ": expected " + expected;
}

RecordsTextResult parseRecordsText(std::string_view bytes, RecordSink* rows) {
    if (bytes.size() > kMaxRecordsTextSize) {
        return {std::nullopt,
                {1, "a records file of at most " + std::to_string(kMaxRecordsTextSize) +
                        " bytes, found " + std::to_string(bytes.size())}};
    }
    return Reader(bytes, rows).run();
}

std::string columnName(const RecordsTable& table, int column) {
    // A missing or out-of-range column reads as an empty label.
    const auto label = [&](const std::vector<std::string>& row) {
        return column >= 0 && size_t(column) < row.size() ? trimmed(row[size_t(column)])
                                                          : std::string_view();
    };
    const std::string_view first = label(table.labels1), second = label(table.labels2);
    if (first.empty() && second.empty()) {
        // Column numbers shown to people start at 1.
        return "Field " + std::to_string(column + 1);
    }
    if (first.empty() || second.empty()) {
        return std::string(first.empty() ? second : first);
    }
    // For example, "WIND" and "SPEED" give "WIND SPEED".
    return std::string(first) + ' ' + std::string(second);
}

std::string labelText(const RecordsTable& table, std::string_view bytes) {
    // CSV labels go through utf8Text, and the instrument's labels are decoded from Windows-1252.
    return table.fromCsv ? utf8Text(bytes) : utf8FromWindows1252(bytes);
}

std::vector<std::string> columnNames(const RecordsTable& table) {
    std::vector<std::string> names;
    names.reserve(size_t(std::max(table.columns(), 0)));
    for (int c = 0; c < table.columns(); ++c) {
        names.push_back(labelText(table, columnName(table, c)));
    }
    // Names are made unique after conversion, so they are compared as they will be shown.
    return uniqueNames(std::move(names));
}

std::vector<std::string> uniqueNames(std::vector<std::string> names) {
    // own holds every original name, so a duplicate is never given a number that another column
    // already has as its own name.
    const std::set<std::string> own(names.begin(), names.end());
    std::set<std::string> taken;
    for (std::string& name : names) {
        if (taken.insert(name).second) {
            continue;
        }
        // For example, with ["A","A","A 2"] the second "A" skips "A 2", the third column's own
        // name, and becomes "A 3"; "A 2" then stays as it is.
        for (int n = 2;; ++n) {
            std::string numbered = name + ' ' + std::to_string(n);
            if (!own.contains(numbered) && taken.insert(numbered).second) {
                name = std::move(numbered);
                break;
            }
        }
    }
    return names;
}

std::optional<double> recordValueOf(std::string_view text) {
    const size_t digit = text.starts_with('-') ? 1 : 0;
    // The text must start with a digit or a point, after at most one minus sign, which rules out
    // asterisks, NAN, INF, an empty cell and a plus sign; "-.5" passes as -0.5.
    if (digit >= text.size() ||
        !(std::isdigit(static_cast<unsigned char>(text[digit])) || text[digit] == '.')) {
        return std::nullopt;  // asterisks, NAN, INF, or nothing
    }
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be the number, so "1.5x" gives nothing.
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace ventaro
