/*
 * Parses CSV bytes into a RecordsTable: the first row becomes the column labels and each later row
 * becomes a record. CsvReader is a cursor over the bytes. Its next() gathers one record's fields
 * and keeps a 1-based line count, including line ends inside quoted fields, so errors can name the
 * line where a bad record starts. parseRecordsCsv drives the reader, caps the columns, and either
 * keeps the rows in the table or hands each one to a RecordSink along with the bytes consumed so
 * far.
 */
#include "viewer/records_csv_reader.h"

#include <algorithm>

namespace ventaro {

namespace {

class CsvReader {
  public:
    // Keeps only a view, so the bytes must outlive the reader.
    explicit CsvReader(std::string_view bytes) : bytes_(bytes) {}

    bool atEnd() const { return at_ >= bytes_.size(); }
    // The 1-based line on which the next record begins; it is bumped at each record end and at
    // each LF inside a quoted field.
    int line() const { return line_; }
    size_t at() const { return at_; }

    // One record's fields; false when a quote is left open.
    bool next(std::vector<std::string>& fields) {
        // A record ends at CR LF, a lone CR or LF, or the end of the bytes; each comma starts
        // another field, so "a,," yields three fields, the last two empty.
        fields.clear();
        std::string field;
        while (true) {
            if (!readField(field)) {
                return false;
            }
            fields.push_back(std::move(field));
            field.clear();
            if (atEnd()) {
                return true;
            }
            // Anything after a field that is not a comma ends the record; CR LF is taken as one
            // line end.
            const char c = bytes_[at_++];
            if (c == ',') {
                continue;
            }
            if (c == '\r' && !atEnd() && bytes_[at_] == '\n') {
                ++at_;
            }
            ++line_;
            return true;
        }
    }

  private:
    bool readField(std::string& field) {
        // An unquoted field, or one at the end of the bytes, runs to the next comma, CR or LF; the
        // min turns find_first_of's npos into the end of the bytes.
        if (atEnd() || bytes_[at_] != '"') {
            const size_t end = std::min(bytes_.find_first_of(",\r\n", at_), bytes_.size());
            field.assign(bytes_.substr(at_, end - at_));
            at_ = end;
            return true;
        }
        // Skips the opening quote; inside, commas and line ends are plain text, "" stands for one
        // quote, and a single quote closes the field.
        ++at_;
        while (!atEnd()) {
            const char c = bytes_[at_++];
            if (c != '"') {
                line_ += c == '\n' ? 1 : 0;
                field += c;
            } else if (!atEnd() && bytes_[at_] == '"') {
                field += '"';
                ++at_;
            } else {
                return true;
            }
        }
        return false;
    }

    std::string_view bytes_;
    size_t at_ = 0;
    int line_ = 1;
};

// A result with no table and an error naming the 1-based line and what was expected there.
RecordsTextResult failure(int line, std::string expected) {
    return {std::nullopt, {line, std::move(expected)}};
}

}  // namespace

RecordsTextResult parseRecordsCsv(std::string_view bytes, RecordSink* rows) {
    if (bytes.size() > kMaxRecordsCsvSize) {
        return failure(1, "a records CSV of at most " + std::to_string(kMaxRecordsCsvSize) +
                              " bytes, found " + std::to_string(bytes.size()));
    }
    CsvReader reader(bytes);
    std::vector<std::string> fields;
    // Empty input, an unclosed quote in the header, or a blank first line (one empty field) all
    // mean there is no header.
    if (reader.atEnd() || !reader.next(fields) || (fields.size() == 1 && fields[0].empty())) {
        return failure(1, "a header row of column names");
    }
    RecordsTable table;
    // named is the header's field count and bounds every record; kept is how many columns the
    // table holds, so fields past kept are parsed and then dropped.
    const size_t named = fields.size();
    const size_t kept = std::min(named, size_t(kMaxRecordsColumns));
    table.labels1.assign(fields.begin(), fields.begin() + ptrdiff_t(kept));
    // CSV has one label row, so the second is left empty, and widths are -1 because CSV columns
    // have no fixed width.
    table.labels2.assign(kept, std::string());
    table.widths.assign(kept, -1);
    table.hasLabelRows = true;
    table.fromCsv = true;
    if (kept < named) {
        table.notes.push_back("columns after the " + std::to_string(kept) + "th are left out");
    }
    size_t records = 0;
    while (!reader.atEnd()) {
        // Taken before next() so an error names the line where the record starts, even when a
        // quoted field spans several lines.
        const int line = reader.line();
        if (!reader.next(fields)) {
            return failure(line, "a closing quote");
        }
        if (fields.size() > named) {
            return failure(line, "at most " + std::to_string(named) + " fields, as the header has");
        }
        // In a one-column file an empty value reads the same as a blank line, so it is skipped
        // too.
        if (fields.size() == 1 && fields[0].empty()) {
            continue;  // a blank line
        }
        RecordRow row;
        for (size_t c = 0; c < std::min(fields.size(), kept); ++c) {
            row.values.push_back(recordValueOf(fields[c]));
            row.texts.push_back(std::move(fields[c]));
        }
        ++records;
        // Without a sink the rows stay in the table; with one, a false from the sink ends the
        // parse with an error on this record's line.
        if (rows == nullptr) {
            table.rows.push_back(std::move(row));
        } else if (!rows->add(std::move(row), reader.at())) {
            return failure(line, "the rest of the file: the reading was stopped");
        }
    }
    table.numberOfRecords = int(std::min<size_t>(records, INT32_MAX));
    return {std::move(table), {}};
}

}  // namespace ventaro
