/*
 * Finds and reads the tables of a station's archive for publishing. listTables picks the closed
 * records-<time>.csv files by the shape of their names and sorts them, then adds records.csv only
 * up to the length state.json commits. splitRows cuts whole CSV rows off the front of a byte
 * buffer and reports how many bytes they used, so a caller can read a table in pieces and read a
 * cut-off row again later. parseTableRow checks one split row and turns its value cells into
 * optional doubles. readTableHead uses splitRows on a table's first bytes to find its field names,
 * where its rows begin and its first row's download time.
 */
#include "collect/publish_tables.h"

#include "collect/archive_state.h"
#include "serial/windows1252.h"
#include "viewer/records_text.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace ventaro::collect {
namespace {

constexpr char kCurrent[] = "records.csv";
// The header and the first data row must both fit in this many bytes: a longer header fails as no
// header row, and a longer first row leaves the head's key empty.
constexpr size_t kHeadRead = 64 * 1024;

bool isDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// 20261212T141500Z
bool isCompactTime(std::string_view text) {
    // Only the shape is checked, not the ranges: eight digits, 'T', six digits, 'Z', so a month or
    // hour out of range still passes.
    return text.size() == 16 && isDigits(text.substr(0, 8)) && text[8] == 'T' &&
           isDigits(text.substr(9, 6)) && text[15] == 'Z';
}

// 2026-12-12T14:15:00Z
bool isIsoTime(std::string_view t) {
    // As with the compact form, only the digits and separators are placed; the values are not
    // checked.
    return t.size() == 20 && isDigits(t.substr(0, 4)) && t[4] == '-' && isDigits(t.substr(5, 2)) &&
           t[7] == '-' && isDigits(t.substr(8, 2)) && t[10] == 'T' && isDigits(t.substr(11, 2)) &&
           t[13] == ':' && isDigits(t.substr(14, 2)) && t[16] == ':' && isDigits(t.substr(17, 2)) &&
           t[19] == 'Z';
}

bool isClosedTable(const std::string& name) {
    const std::string prefix = "records-";
    const std::string suffix = ".csv";
    // The length is 8 + 16 + 4 = 28, so records.csv itself and any name with a longer or shorter
    // middle are never listed as closed tables.
    return name.size() == prefix.size() + 16 + suffix.size() && name.starts_with(prefix) &&
           name.ends_with(suffix) &&
           isCompactTime(std::string_view(name).substr(prefix.size(), 16));
}

bool closedTables(const Folder& station, std::vector<std::string>* names, std::string* error) {
    // The listing works on a duplicate because closedir() closes the descriptor fdopendir() took,
    // and station.fd() must stay open; a duplicate shares the directory's offset, hence the
    // rewinddir() below.
    const int fd = ::dup(station.fd());
    DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
    if (dir == nullptr) {
        if (fd >= 0) {
            ::close(fd);
        }
        *error = "Cannot list " + station.path();
        return false;
    }
    ::rewinddir(dir);
    // readdir() gives entries in no set order, which is why the names are sorted after the loop.
    while (const dirent* entry = ::readdir(dir)) {
        if (isClosedTable(entry->d_name)) {
            names->emplace_back(entry->d_name);
        }
    }
    ::closedir(dir);
    // Every name has the same prefix and a fixed-width compact time, so sorting by text sorts them
    // oldest first.
    std::sort(names->begin(), names->end());
    return true;
}

// How much of records.csv its collections committed; 0 without a state.
bool committedLength(const Folder& station, int64_t* length, std::string* error) {
    *length = 0;
    // Without a state, nothing of records.csv counts as committed, and listTables then leaves
    // records.csv out.
    if (entryOf(station, "state.json").kind == Entry::Kind::Missing) {
        return true;
    }
    std::string text;
    if (!readWhole(station, "state.json", &text, error)) {
        return false;
    }
    std::string why;
    const std::optional<ArchiveState> state = parseState(text, &why);
    if (!state) {
        *error = station.pathOf("state.json") + " is not a state this program wrote: " + why;
        return false;
    }
    *length = state->csvBytes;
    return true;
}

// A cell of a quoted field, from after its opening quote; the index past its closing one.
std::optional<size_t> quotedCell(std::string_view bytes, size_t at, std::string* cell) {
    // Two quotes in a row stand for one quote in the cell: from after the opening quote, the bytes
    // a""b", give the cell a"b and return the index of the comma.
    while (at < bytes.size()) {
        const char c = bytes[at++];
        if (c != '"') {
            *cell += c;
        } else if (at < bytes.size() && bytes[at] == '"') {
            *cell += '"';
            ++at;
        } else {
            return at;
        }
    }
    // splitRows then stops, so the row holding this cell is read again with more bytes.
    return std::nullopt;  // open, or not yet closed in these bytes
}

}  // namespace

bool listTables(const Folder& station, std::vector<ArchiveTable>* tables, std::string* error) {
    std::vector<std::string> closed;
    if (!closedTables(station, &closed, error)) {
        return false;
    }
    for (const std::string& name : closed) {
        // A name with the closed-table shape that is not a regular file fails the whole listing.
        const Entry entry = entryOf(station, name);
        if (entry.kind != Entry::Kind::File) {
            return notAFile(station, name, error);
        }
        // A closed table is no longer appended to, so all of its bytes belong to the archive.
        tables->push_back({name, entry.size});
    }
    int64_t committed = 0;
    if (!committedLength(station, &committed, error)) {
        return false;
    }
    const Entry current = entryOf(station, kCurrent);
    if (current.kind == Entry::Kind::Other) {
        return notAFile(station, kCurrent, error);
    }
    // With nothing committed there is nothing of records.csv to publish, even when it holds bytes.
    if (current.kind == Entry::Kind::Missing || committed == 0) {
        return true;
    }
    // A records.csv shorter than its committed length has lost bytes, so none of it is published.
    if (current.size < committed) {
        *error = station.pathOf(kCurrent) + " holds " + std::to_string(current.size) +
                 " bytes, less than the " + std::to_string(committed) +
                 " its collections wrote: it was changed, so nothing of it is published";
        return false;
    }
    // The end is the committed length, not the file's size: bytes past it belong to a run that did
    // not finish.
    tables->push_back({kCurrent, committed});
    return true;
}

std::optional<size_t> splitRows(std::string_view bytes, std::vector<std::vector<std::string>>* rows,
                                std::string* error, size_t maxRows) {
    // Only a line end moves taken, so it always points just past the last whole row; cells read
    // for an unfinished row at the end are dropped. For "a,b\nc" one row {a, b} is split off and 4
    // is returned.
    size_t at = 0;
    size_t found = 0;
    size_t taken = 0;
    std::vector<std::string> cells(1);
    while (at < bytes.size() && found < maxRows) {
        const char c = bytes[at];
        // A quote opens a quoted cell only while the cell is still empty; a"b reaches the branch
        // below and is an error.
        if (c == '"' && cells.back().empty()) {
            const std::optional<size_t> end = quotedCell(bytes, at + 1, &cells.back());
            if (!end) {
                // The quote did not close in these bytes: the unfinished row is left out and the
                // bytes before it are reported.
                break;
            }
            at = *end;
            // At the end of the buffer no byte follows the quote yet, so the row is left for a
            // later, longer read.
            if (at < bytes.size() && bytes[at] != ',' && bytes[at] != '\r' && bytes[at] != '\n') {
                *error = "a quoted cell goes on after its closing quote";
                return std::nullopt;
            }
        } else if (c == '"') {
            *error = "a quote in the middle of a cell";
            return std::nullopt;
        } else if (c == ',') {
            cells.emplace_back();
            ++at;
        } else if (c == '\n' || (c == '\r' && at + 1 < bytes.size() && bytes[at + 1] == '\n')) {
            at += c == '\r' ? 2 : 1;
            rows->push_back(std::move(cells));
            cells.assign(1, std::string());
            taken = at;
            ++found;
        } else if (c == '\r' && at + 1 == bytes.size()) {
            break;  // its LF may follow in the next bytes
        } else {
            cells.back() += c;
            ++at;
        }
    }
    // With maxRows 1, taken is the byte length of the first row alone, which readTableHead uses as
    // where the rows begin.
    return taken;
}

bool parseTableRow(const std::vector<std::string>& cells, size_t fields, TableRow* row,
                   std::string* error) {
    // The two leading cells are the download time and the record number: a header with 3 fields
    // asks for 5 cells in every row.
    if (cells.size() != fields + 2) {
        *error = "a row has " + std::to_string(cells.size()) + " cells, the header " +
                 std::to_string(fields + 2);
        return false;
    }
    const std::string& number = cells[1];
    int record = 0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), record);
    // The end check turns down trailing text such as "12a", an int overflow shows in ec, and
    // record < 1 turns down 0 and negatives.
    if (!isIsoTime(cells[0]) || ec != std::errc() || end != number.data() + number.size() ||
        record < 1) {
        *error = "a row does not begin with a download time and a record number: \"" + cells[0] +
                 "," + number + "\"";
        return false;
    }
    row->downloaded = cells[0];
    row->record = record;
    row->values.clear();
    for (size_t i = 2; i < cells.size(); ++i) {
        std::string_view text = cells[i];
        if (text.starts_with('+')) {
            // std::from_chars does not take a leading '+', so "+1.5" is read as "1.5".
            text.remove_prefix(1);
        }
        double value = 0;
        const auto [valueEnd, valueEc] =
            std::from_chars(text.data(), text.data() + text.size(), value);
        // from_chars reads nan and inf forms as values; any cell that is not wholly a number, not
        // only an empty one, is stored as none.
        const bool number =
            !text.empty() && valueEc == std::errc() && valueEnd == text.data() + text.size();
        // NAN, INF and -INF are values the instrument sent; only an empty cell is none.
        row->values.push_back(number ? std::optional<double>(value) : std::nullopt);
    }
    return true;
}

std::string rawFileOf(const std::string& downloaded) {
    // Dropping every '-' and ':' turns the 20-character ISO time into the 16-character compact
    // time that names the raw file.
    std::string compact;
    for (char c : downloaded) {
        if (c != '-' && c != ':') {
            compact += c;
        }
    }
    return "raw/" + compact + ".txt";
}

bool readTableHead(const Folder& station, const ArchiveTable& table, TableHead* head,
                   std::string* error) {
    std::string bytes;
    // At most kHeadRead bytes, and fewer when the table ends sooner, so records.csv is never read
    // past its committed end.
    const auto length = size_t(std::min<int64_t>(table.end, int64_t(kHeadRead)));
    if (!readRange(station, table.file, 0, length, &bytes, error)) {
        return false;
    }
    std::vector<std::vector<std::string>> header;
    std::string why;
    const std::optional<size_t> taken = splitRows(bytes, &header, &why, 1);
    // The header must hold at least the time and record cells; a header with no field cells is
    // accepted.
    if (!taken || header.empty() || header[0].size() < 2) {
        *error = station.pathOf(table.file) + " does not begin with a header row" +
                 (why.empty() ? "" : ": " + why);
        return false;
    }
    // A header written before names were decoded and made unique gets the names the
    // collection writes now, so both kinds of table publish alike.
    std::vector<std::string> fields;
    for (auto cell = header[0].begin() + 2; cell != header[0].end(); ++cell) {
        fields.push_back(utf8Text(*cell));
    }
    head->fields = uniqueNames(std::move(fields));
    // Reading the first row from here on tells where the data rows begin, in bytes from the file's
    // start.
    head->rowsStart = int64_t(*taken);
    head->key.clear();
    std::vector<std::vector<std::string>> first;
    // A table without rows, or whose first row is not whole within these bytes, keeps an empty
    // key.
    if (splitRows(std::string_view(bytes).substr(*taken), &first, &why, 1) && !first.empty()) {
        // Each split row holds at least one cell, so first[0][0] exists.
        if (!isIsoTime(first[0][0])) {
            *error = station.pathOf(table.file) + ": its first row has no download time";
            return false;
        }
        head->key = first[0][0];
    }
    return true;
}

}  // namespace ventaro::collect
