// The records of a file kept compactly, for the Records window: one buffer of cell texts, the
// end of each cell in it, and the first cell of each row.
//
// How it works: a file of many short values would take several times its size as one string
// and one optional number per cell, and a heap of small blocks that the allocator keeps after
// they are freed. Here the texts lie one after another in a single buffer; a row's cells are
// found through two offset tables, and a cell's number is worked out from its text when asked
// for (recordValueOf), so nothing but the texts and 4 bytes a cell is kept.
//
// Relies on: the parsers' limits on the input size, which keep every offset within 32 bits.
#pragma once

#include "viewer/records_text.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ventaro {

class CompactRows {
  public:
    CompactRows() { clear(); }
    // False, and nothing kept, when the row would not fit the 32-bit offsets.
    bool append(const RecordRow& row);
    void clear();
    // Gives back what the growing left unused.
    void shrinkToFit();

    size_t size() const { return rowFirstCell_.size() - 1; }
    size_t cellsIn(size_t row) const { return rowFirstCell_[row + 1] - rowFirstCell_[row]; }
    // "" past the end of an incomplete row.
    std::string_view text(size_t row, size_t column) const;
    // The number the text stands for; nothing for asterisks, NAN, an empty cell.
    std::optional<double> value(size_t row, size_t column) const;
    RecordRow row(size_t row) const;

  private:
    std::string texts_;
    std::vector<uint32_t> cellEnds_;      // one per cell: where its text ends in texts_
    std::vector<uint32_t> rowFirstCell_;  // one per row and one past the last
};

// A records file as the window shows it: the layout the parser found, with its row list left
// empty, and the rows.
struct RecordsSheet {
    RecordsTable layout;
    CompactRows rows;
    // Per column: does any row hold a number there?
    std::vector<bool> numeric;

    int columns() const { return layout.columns(); }
    // Works out `numeric` once the rows are all there.
    void findNumericColumns();
};

// Collects a parser's rows into a sheet. keepGoing is told how many bytes have been parsed
// after each row and stops the parser by returning false.
class SheetSink final : public RecordSink {
  public:
    SheetSink(CompactRows& rows, std::function<bool(size_t)> keepGoing)
        : rows_(rows), keepGoing_(std::move(keepGoing)) {}
    bool add(RecordRow&& row, size_t parsed) override;
    void clear() override { rows_.clear(); }

  private:
    CompactRows& rows_;
    std::function<bool(size_t)> keepGoing_;
};

// The CSV text of a sheet, as recordsCsv() writes a table.
std::string sheetCsv(const RecordsSheet& sheet);

}  // namespace ventaro
