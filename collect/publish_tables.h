// The tables of a station's archive as the publisher reads them: the closed
// records-<time>.csv files, oldest first, then records.csv up to the length
// state.json says its collections committed (bytes past it belong to a run
// that did not finish).
//
// A table is known by the download time of its first row, not by its file
// name: records.csv becomes records-<time>.csv when the layout changes, and
// what was published of it must still count. Tables moved aside under any
// other name are not the archive's any more and are left out.
//
// Rows are RFC 4180 CSV, as the archive writes them: the download's UTC
// time, the record's number in that download, then one cell per field (a
// number, NAN, INF or -INF, or empty where the instrument gave none).
#pragma once

#include "collect/archive_files.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ventaro::collect {

struct ArchiveTable {
    std::string file;  // records.csv or records-<time>.csv
    int64_t end = 0;   // the bytes that belong to the archive
};

// Reads state.json (no lock needed: it is replaced whole) for records.csv's
// committed length. A missing records.csv is an empty table.
bool listTables(const Folder& station, std::vector<ArchiveTable>* tables, std::string* error);

// Splits whole rows (ending in CR LF or LF outside quotes) off the front of
// bytes; returns how many bytes they took. A quote left open, or a quote in
// the middle of a bare cell, is an error.
std::optional<size_t> splitRows(std::string_view bytes, std::vector<std::vector<std::string>>* rows,
                                std::string* error, size_t maxRows = SIZE_MAX);

// One data row of a table, checked.
struct TableRow {
    std::string downloaded;  // 2026-12-12T14:15:00Z
    int record = 0;
    std::vector<std::optional<double>> values;  // one per field, empty where the cell is
};
bool parseTableRow(const std::vector<std::string>& cells, size_t fields, TableRow* row,
                   std::string* error);

// raw/<compact time>.txt for a download time of a row.
std::string rawFileOf(const std::string& downloaded);

// What the publisher knows of a table before its rows: its header's fields
// (as UTF-8 and unique, whenever the table was written),
// where the rows begin and the time of its first row ("" when it has none).
struct TableHead {
    std::vector<std::string> fields;
    int64_t rowsStart = 0;
    std::string key;
};
bool readTableHead(const Folder& station, const ArchiveTable& table, TableHead* head,
                   std::string* error);

}  // namespace ventaro::collect
