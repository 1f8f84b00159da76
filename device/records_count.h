// What the instrument holds right now, without downloading all of it.
//
// The instrument is asked for its records as a download asks (0x02, then a
// NAK) and the transfer runs through the first block of values: the header
// carries the count, and the first records show whether a full memory has
// dropped its oldest to make room for new ones, which leaves the count as it
// was. The transfer is then broken off with the break-in byte, as an
// abandoned download ends it. The blocks are decoded as a download decodes
// them, into text that a download of the same records begins with.
//
// It is the download's own session in its counting mode: the same framing,
// waits, retries and give-up rules. When the instrument does not get its
// blocks through within them, there is no answer rather than a guess.
#pragma once

#include "serial/link.h"

#include <optional>
#include <string>

namespace ventaro {

struct RecordsHeld {
    int records = 0;   // whole records, as the header announces them
    std::string text;  // the records text of the blocks read, without its closing line
};

// On the link's I/O thread.
std::optional<RecordsHeld> recordsHeldNow(Link& link);

}  // namespace ventaro
