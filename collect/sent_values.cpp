/*
 * Recovers the numbers an instrument sent for a records download by decoding the accepted block
 * payloads again, and uses them only when they rebuild the download's text. recordsCsvOf parses
 * the text and writes it as CSV with those numbers, or with the text's own values when the
 * payloads do not match.
 */
#include "collect/sent_values.h"

#include "device/records_file.h"
#include "viewer/records_csv.h"

namespace ventaro::collect {

std::optional<std::vector<std::vector<float>>> sentValues(std::string_view text,
                                                          const RecordsTable& table,
                                                          std::string_view payloads) {
    std::optional<ReplayedRecords> replayed = replayRecordBlocks(payloads);
    // The text may carry one closing CR LF more than the payloads rebuild.
    if (!replayed || (text != replayed->text && text != replayed->text + "\r\n")) {
        return std::nullopt;
    }
    std::vector<std::vector<float>>& rows = replayed->rows;
    // Rows are matched to the table's lines by position; a row whose count of values differs from
    // its line's count of cells is emptied, and an empty row gets no sent values.
    rows.resize(table.rows.size());
    for (size_t r = 0; r < rows.size(); ++r) {
        if (rows[r].size() != table.rows[r].texts.size()) {
            rows[r].clear();
        }
    }
    return std::move(rows);
}

std::optional<std::string> recordsCsvOf(std::string_view text, std::string_view payloads,
                                        RecordsTextError* error) {
    RecordsTextResult parsed = parseRecordsText(text);
    if (!parsed.table) {
        if (error != nullptr) {
            *error = parsed.error;
        }
        return std::nullopt;
    }
    const auto sent = sentValues(text, *parsed.table, payloads);
    // Payloads that do not make the text only lose the sent values; the only failure is a text
    // that does not parse.
    return sent ? recordsCsv(*parsed.table, *sent) : recordsCsv(*parsed.table);
}

}  // namespace ventaro::collect
