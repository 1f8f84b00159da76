/*
 * Implements the compact row store for the Records window and the helpers around it. CompactRows
 * appends each row's texts to one buffer and records offsets, so text() and value() work from the
 * offsets alone. SheetSink feeds parser rows into it, RecordsSheet scans it once for numeric
 * columns, and sheetCsv writes it back out as CSV.
 */
#include "viewer/records_sheet.h"

#include "viewer/records_csv.h"

#include <limits>

namespace ventaro {

bool CompactRows::append(const RecordRow& row) {
    size_t length = 0;
    for (const std::string& text : row.texts) {
        length += text.size();
    }
    constexpr size_t kLimit = std::numeric_limits<uint32_t>::max();
    // Checked before anything is added, so a refused row leaves the store unchanged.
    if (texts_.size() + length > kLimit || cellEnds_.size() + row.texts.size() > kLimit) {
        return false;
    }
    // For example, rows ["1","22"] and ["333"] give texts_ "122333", cellEnds_ {1,3,6} and
    // rowFirstCell_ {0,2,3}.
    for (const std::string& text : row.texts) {
        texts_ += text;
        cellEnds_.push_back(uint32_t(texts_.size()));
    }
    rowFirstCell_.push_back(uint32_t(cellEnds_.size()));
    return true;
}

void CompactRows::clear() {
    texts_.clear();
    cellEnds_.clear();
    // The leading 0 is the first row's first cell, so size() is one less than the table's length
    // and cellsIn(row) can read the next entry.
    rowFirstCell_.assign(1, 0);
}

void CompactRows::shrinkToFit() {
    texts_.shrink_to_fit();
    cellEnds_.shrink_to_fit();
    rowFirstCell_.shrink_to_fit();
}

std::string_view CompactRows::text(size_t row, size_t column) const {
    // Only the column is checked, so row must be below size().
    if (column >= cellsIn(row)) {
        return {};
    }
    const size_t cell = rowFirstCell_[row] + column;
    // A cell begins where the one before it ends; in the example above, row 1 column 0 is cell 2,
    // running from 3 to 6, which gives "333".
    const size_t begin = cell == 0 ? 0 : cellEnds_[cell - 1];
    return std::string_view(texts_).substr(begin, cellEnds_[cell] - begin);
}

std::optional<double> CompactRows::value(size_t row, size_t column) const {
    return recordValueOf(text(row, column));
}

RecordRow CompactRows::row(size_t row) const {
    RecordRow out;
    for (size_t c = 0; c < cellsIn(row); ++c) {
        out.texts.emplace_back(text(row, c));
        out.values.push_back(value(row, c));
    }
    return out;
}

void RecordsSheet::findNumericColumns() {
    // Each column stops at its first row with a number, so a column with none is parsed in every
    // row.
    numeric.assign(size_t(columns()), false);
    for (size_t c = 0; c < numeric.size(); ++c) {
        for (size_t r = 0; r < rows.size() && !numeric[c]; ++r) {
            numeric[c] = rows.value(r, c).has_value();
        }
    }
}

bool SheetSink::add(RecordRow&& row, size_t parsed) {
    // When the row does not fit, keepGoing is not asked and the parser is told to stop.
    return rows_.append(row) && keepGoing_(parsed);
}

std::string sheetCsv(const RecordsSheet& sheet) {
    std::string csv = recordsCsvHeader(sheet.layout) + "\r\n";
    for (size_t r = 0; r < sheet.rows.size(); ++r) {
        csv += recordsCsvRow(sheet.layout, sheet.rows.row(r));
        csv += "\r\n";
    }
    return csv;
}

}  // namespace ventaro
