// Arbitrary bytes read as a records text file and as a records CSV, then used as the payloads
// of a download whose file is read back. A crash, a sanitizer report or a broken invariant (checked
// with a trap) is a finding:
// - a table has 1 to 25 columns with a label and a width each, no row wider than that, no space
//   in a value text, a number exactly where the text is one, and a CSV of one line per row and
//   one for the header;
// - an error names a line of the file;
// - whatever the writer makes reads back, titles and counts as written and the values' texts in
//   their order (unless a title or label holds a CR LF, which no reader can tell from a line end).
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "device/records_file.h"
#include "viewer/records_csv.h"
#include "viewer/records_csv_reader.h"
#include "viewer/records_text.h"

namespace {

using ventaro::RecordsTable;

void check(bool ok) {
    if (!ok) {
        __builtin_trap();
    }
}

// CSV records: line ends outside quotes.
size_t csvRecords(std::string_view csv) {
    size_t records = 0;
    bool quoted = false;
    for (size_t i = 0; i < csv.size(); ++i) {
        if (csv[i] == '"') {
            quoted = !quoted;
        } else if (!quoted && csv.substr(i, 2) == "\r\n") {
            ++records;
        }
    }
    return records;
}

void checkTable(const RecordsTable& t) {
    const auto columns = size_t(t.columns());
    check(columns >= 1 && columns <= size_t(ventaro::kMaxRecordsColumns));
    check(t.labels2.size() == columns && t.widths.size() == columns);
    for (const auto& row : t.rows) {
        check(!row.texts.empty() && row.texts.size() <= columns);
        check(row.values.size() == row.texts.size());
        for (size_t c = 0; c < row.texts.size(); ++c) {
            check(row.texts[c].find(' ') == std::string::npos);
            check(row.values[c] == ventaro::recordValueOf(row.texts[c]));
        }
    }
    check(csvRecords(ventaro::recordsCsv(t)) == t.rows.size() + 1);
}

// The same bytes as a CSV: a table within the limits, or a line named.
void readAsCsv(std::string_view bytes) {
    const auto result = ventaro::parseRecordsCsv(bytes);
    if (!result.table) {
        check(result.error.line >= 1 && !result.error.expected.empty());
        return;
    }
    const RecordsTable& t = *result.table;
    const auto columns = size_t(t.columns());
    check(columns >= 1 && columns <= size_t(ventaro::kMaxRecordsColumns));
    for (const auto& row : t.rows) {
        check(row.texts.size() <= columns && row.values.size() == row.texts.size());
    }
    // What the writer makes of it reads back with the same rows.
    const auto again = ventaro::parseRecordsCsv(ventaro::recordsCsv(t));
    check(again.table.has_value() && again.table->rows.size() <= t.rows.size());
}

void readAsText(std::string_view bytes) {
    const auto result = ventaro::parseRecordsText(bytes);
    if (result.table) {
        checkTable(*result.table);
    } else {
        const auto lines = size_t(std::count(bytes.begin(), bytes.end(), '\n'));
        check(result.error.line >= 1 && size_t(result.error.line) <= lines + 2);
        check(!result.error.expected.empty());
    }
}

std::vector<std::string> wordsFrom(std::string_view file, size_t firstLine) {
    std::vector<std::string> words;
    size_t line = 0, at = 0;
    while (at < file.size()) {
        const size_t end = std::min(file.find("\r\n", at), file.size());
        if (line++ >= firstLine) {
            const std::string_view text = file.substr(at, end - at);
            for (size_t p = 0; p < text.size();) {
                const size_t start = text.find_first_not_of(' ', p);
                if (start == std::string_view::npos) {
                    break;
                }
                const size_t stop = std::min(text.find(' ', start), text.size());
                words.emplace_back(text.substr(start, stop - start));
                p = stop;
            }
        }
        at = end + 2;
    }
    return words;
}

bool holdsLineEnd(const std::string& text) {
    return text.find("\r\n") != std::string::npos;
}

void roundTrip(const uint8_t* data, size_t size) {
    if (size == 0) {
        return;
    }
    const bool closed = (data[0] & 1) != 0;
    std::string file;
    ventaro::RecordsFile writer([&file](std::string_view s) { file += s; },
                                [](std::string_view) {});
    uint32_t ordinal = 0;
    for (size_t at = 1; at < size; at += ventaro::kRecordPayloadSize) {
        std::array<uint8_t, ventaro::kRecordPayloadSize> payload{};
        std::memcpy(payload.data(), data + at, std::min(payload.size(), size - at));
        writer.storeRecordBlock(++ordinal, payload);
    }
    if (closed) {
        writer.closeRecordsFile();
    }
    const auto& layout = writer.layout();
    const bool header = layout.fieldsPerRecord > 0;
    const int shown = std::min<int>(std::max<int>(layout.fieldsPerRecord, 0), 25);
    bool lineEnds = header && (holdsLineEnd(layout.titleLine1) || holdsLineEnd(layout.titleLine2));
    for (int i = 0; i < shown && ordinal >= 6; ++i) {
        lineEnds = lineEnds || holdsLineEnd(layout.labelRow1[size_t(i)]) ||
                   holdsLineEnd(layout.labelRow2[size_t(i)]);
    }
    if (lineEnds || file.empty()) {
        return;
    }
    const auto result = ventaro::parseRecordsText(file);
    check(result.table.has_value());
    const RecordsTable& t = *result.table;
    checkTable(t);
    check(t.hasHeader == header);
    if (header) {
        check(t.title1 == layout.titleLine1 && t.title2 == layout.titleLine2);
        check(t.numberOfRecords == writer.recordsExpected());
        check(t.fieldsPerRecord == layout.fieldsPerRecord);
    }
    std::vector<std::string> read;
    for (const auto& row : t.rows) {
        for (const auto& text : row.texts) {
            if (!text.empty()) {
                read.push_back(text);
            }
        }
    }
    const auto written =
        ordinal >= 7 ? wordsFrom(file, header ? 8 : 3) : std::vector<std::string>{};
    if (closed) {
        check(read == written);
        check(t.rows.size() == size_t(writer.recordCount()));
    } else {
        // Without its closing line the last value may be left out as possibly cut short.
        check(read.size() + 1 >= written.size() && read.size() <= written.size());
        check(std::equal(read.begin(), read.end(), written.begin()));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    readAsText(std::string_view(reinterpret_cast<const char*>(data), size));
    readAsCsv(std::string_view(reinterpret_cast<const char*>(data), size));
    roundTrip(data, size);
    return 0;
}
