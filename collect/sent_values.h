// The values of a records download as the instrument sent them.
//
// The records text shows a value too wide for its column as asterisks, and
// a field of width 0 as nothing; the payloads of the blocks the download
// accepted still hold the number. Decoded again in the order they were
// accepted, they make the very same text, which is how they are known to
// belong to it.
#pragma once

#include "viewer/records_text.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ventaro::collect {

// For each record line of `table` (parsed from `text`), the values it shows as
// sent; a line the table reads otherwise than the payloads make it gets none.
// Nothing when the payloads do not make `text` (with or without its closing
// line end): they belong to another download, or one of the two was changed.
std::optional<std::vector<std::vector<float>>> sentValues(std::string_view text,
                                                          const RecordsTable& table,
                                                          std::string_view payloads);

// A records text as CSV, with the numbers the payloads hold where the text
// has none; without them (or payloads that do not make the text) as the
// text alone states the values.
std::optional<std::string> recordsCsvOf(std::string_view text, std::string_view payloads,
                                        RecordsTextError* error);

}  // namespace ventaro::collect
