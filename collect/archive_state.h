// The station archive's pointer to its last collection, kept in state.json.
//
// It names the last download whose new records are all in records.csv, how
// many bytes of records.csv those records end at (anything past that length
// was written by a run that did not finish), the layout of records.csv's rows,
// and the download whose collection is under way, if any. It is small and
// always replaced whole (see archive_files.h), so a reader finds the old
// state or the new one.
//
// The committed length is only worth something while the bytes before it are
// the ones the collections wrote: a table re-saved by a spreadsheet or
// edited by hand puts other bytes there, and cutting or appending at that
// length would glue rows together. So the state also keeps a check of the
// committed part's first and last few kilobytes (not of all of it: a run
// must not read a million rows to add twenty). It catches a re-save, other
// line ends, rows deleted or added anywhere before the end, an edited header
// or last row; an edit in the middle that keeps the length is not seen, and
// needs none: the table still ends where the state says.
//
// Titles and labels are the instrument's bytes, not text: they are kept one
// byte to one character, so they compare equal after a round trip whatever
// the instrument sent.
#pragma once

#include "viewer/records_text.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ventaro::collect {

// What makes records.csv's rows mean the same: a change starts a new file.
// Labels are kept as the words of each label row: without record lines to
// show where the columns lie, a file's label rows can be cut in more than one
// way, and the same labels must not look like new ones.
struct RecordsLayout {
    bool hasHeader = false;
    std::string title1, title2;
    int fields = 0;
    std::vector<std::string> labels1, labels2;
    bool operator==(const RecordsLayout&) const = default;
};

RecordsLayout layoutOf(const RecordsTable& table);

struct ArchiveState {
    std::string lastRaw;   // file name in raw/ of the last collected download; "" before one
    std::string lastTime;  // its time, as in its name (20261212T141500Z)
    int64_t csvBytes = 0;  // records.csv's committed length
    std::optional<RecordsLayout> layout;  // of records.csv's rows, once it has any
    bool erased = false;                  // the instrument was erased after lastRaw was collected
    std::string pending;   // file name in raw/ whose collection has begun, "" when none
    std::string csvCheck;  // csvCheckOf() of the committed part; "" in a state from before it
    bool operator==(const ArchiveState&) const = default;
};

// How many bytes at each end of records.csv's committed part the check covers.
constexpr int64_t kCsvCheckedEnd = 4096;
// The check of a committed part of `length` bytes, given its first and last
// min(length, kCsvCheckedEnd) bytes (all of it, once, when it is no longer
// than twice that).
std::string csvCheckOf(int64_t length, const std::string& first, const std::string& last);

std::string stateJson(const ArchiveState& state);
// Nothing, with the reason in *error (naming the field), when the text is not
// a state this program wrote: a length that is no byte count, or a file name
// that is not one of raw/'s download names, is never used.
std::optional<ArchiveState> parseState(const std::string& json, std::string* error);

}  // namespace ventaro::collect
