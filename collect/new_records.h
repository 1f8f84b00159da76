// Which records of a download the archive does not hold yet.
//
// The instrument returns its whole memory every time. So the download starts
// with the previous download's records, or, once a full memory has dropped its
// oldest, with a tail of them. Records are compared by the texts the file shows.
//
// An instrument whose values repeat (an hour-of-day field alone, say) gives
// more than one tail that fits: the longest would take new records for old
// ones and drop them. So a download that begins with the whole previous one
// continues it (nothing was dropped), a single fitting tail is the overlap,
// and among several the shortest is taken, which keeps every record that may
// be new at the price of some that may be appended twice; the caller says so.
//
// The search is Knuth-Morris-Pratt over the records: linear in the two
// downloads, and it never looks at the archive, so its cost does not grow
// with the archive. The shorter fitting tails come from the border chain of
// the longest one, so finding them all costs no more.
#pragma once

#include "viewer/records_text.h"

#include <cstddef>
#include <span>
#include <vector>

namespace ventaro::collect {

struct Overlap {
    size_t length = 0;         // records at the start of current already collected
    std::vector<size_t> fits;  // every k > 0 whose tail fits, longest first
    bool ambiguous = false;    // several fit and none is the whole previous download
};

// The longest k such that the last k records of previous are the first k of current.
size_t overlapLength(std::span<const RecordRow> previous, std::span<const RecordRow> current);

// The overlap to use, by the rules above.
Overlap findOverlap(std::span<const RecordRow> previous, std::span<const RecordRow> current);

}  // namespace ventaro::collect
