// The records as CSV for spreadsheets and scripts (RFC 4180).
//
// How it works: a header row of column names (columnNames(): the two label rows joined by a
// space, as UTF-8, unique within the table), then one row per record. A value's cell is its text
// in the records file without the column padding, so rounded to the field's decimals; NaN and
// the infinities are NAN, INF and -INF. Where the file has no number for a value (asterisks for
// a value too wide for its column, a field of width 0), the cell holds the number the
// instrument sent in full when it is known (see replayRecordBlocks()), and is empty otherwise,
// as is the missing tail of an incomplete last record: every row has as many fields as the
// header. Lines end in CR LF; a field holding a comma, a double quote, a CR or an LF is quoted,
// its quotes doubled.
//
// Relies on: a table from ParseRecordsText; the standard library only.
#pragma once

#include "viewer/records_text.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ventaro {

std::string csvField(std::string_view text);
// sent: for each record line, the values as the instrument sent them; empty when not known.
std::string recordsCsv(const RecordsTable& table, std::span<const std::vector<float>> sent = {});
// The header row and one record's row as recordsCsv writes them, without the line end.
std::string recordsCsvHeader(const RecordsTable& table);
std::string recordsCsvRow(const RecordsTable& table, const RecordRow& row,
                          std::span<const float> sent = {});

// One value's cell: `shown` is its text in the records file, `sent` the number behind it.
std::string valueCell(std::string_view shown, std::optional<float> sent);
// A number sent in full: the shortest decimal that reads back as the same float.
std::string fullValueText(float value);

// A records text file straight to CSV; nothing, and the reason in *error, when it is not one.
std::optional<std::string> recordsTextToCsv(std::string_view text, RecordsTextError* error);

}  // namespace ventaro
