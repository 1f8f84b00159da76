// A records CSV read back as a table: what Export CSV and --csv write, and a
// station archive's records.csv (the same with the download's time and the
// record's number in front), so a whole archive can be looked at and plotted.
//
// How it works: RFC 4180 fields (quoted ones may hold commas, doubled quotes
// and line ends); lines end in CR LF or LF. The first row names the columns;
// each further row is a record, a number where its text is one. A row with
// fewer fields than the header leaves the rest empty; one with more is an
// error that names its line, as is a quote left open. Columns past the
// table's limit are left out and said so in the notes.
//
// Relies on: the standard library only.
#pragma once

#include "viewer/records_text.h"

#include <string_view>

namespace ventaro {

// About 1.4 million records of three fields with their time and number.
inline constexpr size_t kMaxRecordsCsvSize = size_t{64} * 1024 * 1024;

RecordsTextResult parseRecordsCsv(std::string_view bytes, RecordSink* rows = nullptr);

}  // namespace ventaro
