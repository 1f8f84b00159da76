/*
 * Turns a parsed records table into CSV text. recordsCsv() writes recordsCsvHeader() and then one
 * recordsCsvRow() per record, each ended by CR LF. Each value's cell goes through valueCell(),
 * which falls back to fullValueText() for the number sent, and then csvField() for quoting.
 * recordsTextToCsv() parses first and passes no sent values.
 */
#include "viewer/records_csv.h"

#include <array>
#include <charconv>
#include <cmath>

namespace ventaro {

namespace {

constexpr std::string_view kLineEnd = "\r\n";

bool allStars(std::string_view text) {
    return !text.empty() && text.find_first_not_of('*') == std::string_view::npos;
}

// Fixed notation reads best, until it runs into long rows of zeros.
constexpr float kFixedBelow = 1e16F;
constexpr float kFixedFrom = 1e-5F;

}  // namespace

std::string csvField(std::string_view text) {
    // Text with none of these passes through unquoted; otherwise a"b becomes "a""b".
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

std::string fullValueText(float value) {
    if (std::isnan(value)) {
        return "NAN";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-INF" : "INF";
    }
    const float size = std::fabs(value);
    // With no precision given, to_chars writes the shortest text that reads back as the same
    // float: 0.1F gives 0.1, and 1e20F, being past kFixedBelow, gives 1e+20.
    const bool fixed = size == 0 || (size >= kFixedFrom && size < kFixedBelow);
    std::array<char, 64> text{};
    const auto [end, error] =
        std::to_chars(text.data(), text.data() + text.size(), value,
                      fixed ? std::chars_format::fixed : std::chars_format::scientific);
    // A failed conversion leaves an empty cell.
    return error == std::errc() ? std::string(text.data(), end) : std::string();
}

std::string valueCell(std::string_view shown, std::optional<float> sent) {
    // The file's own text wins unless it is empty or only asterisks; then "****" with 123456.5
    // sent becomes 123456.5, and with nothing sent the cell is empty.
    if (!shown.empty() && !allStars(shown)) {
        return std::string(shown);
    }
    return sent ? fullValueText(*sent) : std::string();
}

std::string recordsCsvHeader(const RecordsTable& table) {
    const std::vector<std::string> names = columnNames(table);
    std::string line;
    for (size_t c = 0; c < names.size(); ++c) {
        if (c > 0) {
            line += ',';
        }
        line += csvField(names[c]);
    }
    return line;
}

std::string recordsCsvRow(const RecordsTable& table, const RecordRow& row,
                          std::span<const float> sent) {
    std::string line;
    for (int c = 0; c < table.columns(); ++c) {
        if (c > 0) {
            line += ',';
        }
        const auto at = size_t(c);
        // Columns past the record's texts still get their commas, so a short last record's row has
        // as many fields as the header.
        if (at < row.texts.size()) {
            line += csvField(valueCell(
                row.texts[at], at < sent.size() ? std::optional<float>(sent[at]) : std::nullopt));
        }
    }
    return line;
}

std::string recordsCsv(const RecordsTable& table, std::span<const std::vector<float>> sent) {
    std::string csv = recordsCsvHeader(table);
    csv += kLineEnd;
    for (size_t r = 0; r < table.rows.size(); ++r) {
        csv += recordsCsvRow(table, table.rows[r],
                             r < sent.size() ? sent[r] : std::span<const float>());
        csv += kLineEnd;
    }
    return csv;
}

std::optional<std::string> recordsTextToCsv(std::string_view text, RecordsTextError* error) {
    RecordsTextResult parsed = parseRecordsText(text);
    if (!parsed.table) {
        // error may be null; the reason is then dropped.
        if (error != nullptr) {
            *error = parsed.error;
        }
        return std::nullopt;
    }
    return recordsCsv(*parsed.table);
}

}  // namespace ventaro
