// Which records of a download the archive does not hold yet.
//
// The instrument returns its whole memory every time. So the download starts
// with the previous download's records, or, once a full memory has dropped its
// oldest, with a tail of them. The records that follow the longest such
// overlap are new. Records are compared by the texts the file shows.
//
// The search is Knuth-Morris-Pratt over the records: linear in the two
// downloads, and it never looks at the archive, so its cost does not grow
// with the archive.
#pragma once

#include "viewer/records_text.h"

#include <cstddef>
#include <span>

namespace ventaro::collect {

// The longest k such that the last k records of previous are the first k of current.
size_t overlapLength(std::span<const RecordRow> previous, std::span<const RecordRow> current);

}  // namespace ventaro::collect
