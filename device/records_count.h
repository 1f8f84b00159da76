// How many records the instrument holds right now, without downloading them.
//
// The instrument is asked for its records as a download asks (0x02, then a
// NAK), and the first block of the transfer, the header, carries the count.
// Instead of acknowledging it the transfer is broken off with the break-in
// byte, as an abandoned download ends it, and whatever the instrument had
// under way is read and dropped. Nothing is written to a file.
//
// Relies on the instrument sending a sound header block first; a reply that
// is not one, after a few NAKs, gives no count rather than a guess.
#pragma once

#include "serial/link.h"

#include <optional>

namespace ventaro {

// The whole records the header announces, as a download counts them; nullopt
// when the instrument did not answer with a sound header block.
std::optional<int> recordsHeldNow(Link& link);

}  // namespace ventaro
