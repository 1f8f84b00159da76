#include "viewer/records_csv.h"

namespace ventaro {

namespace {

constexpr std::string_view kLineEnd = "\r\n";

bool allStars(std::string_view text) {
    return !text.empty() && text.find_first_not_of('*') == std::string_view::npos;
}

}  // namespace

std::string csvField(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
        return std::string(text);
    }
    std::string quoted = "\"";
    for (char c : text) {
        quoted += c;
        if (c == '"') {
            quoted += '"';
        }
    }
    return quoted + '"';
}

std::string recordsCsvHeader(const RecordsTable& table) {
    std::string line;
    for (int c = 0; c < table.columns(); ++c) {
        if (c > 0) {
            line += ',';
        }
        line += csvField(columnName(table, c));
    }
    return line;
}

std::string recordsCsvRow(const RecordsTable& table, const RecordRow& row) {
    std::string line;
    for (int c = 0; c < table.columns(); ++c) {
        if (c > 0) {
            line += ',';
        }
        if (size_t(c) < row.texts.size() && !allStars(row.texts[size_t(c)])) {
            line += csvField(row.texts[size_t(c)]);
        }
    }
    return line;
}

std::string recordsCsv(const RecordsTable& table) {
    std::string csv = recordsCsvHeader(table);
    csv += kLineEnd;
    for (const RecordRow& row : table.rows) {
        csv += recordsCsvRow(table, row);
        csv += kLineEnd;
    }
    return csv;
}

std::optional<std::string> recordsTextToCsv(std::string_view text, RecordsTextError* error) {
    RecordsTextResult parsed = parseRecordsText(text);
    if (!parsed.table) {
        if (error != nullptr) {
            *error = parsed.error;
        }
        return std::nullopt;
    }
    return recordsCsv(*parsed.table);
}

}  // namespace ventaro
