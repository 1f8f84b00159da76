// ventaro-cli monitor: the live readings of an instrument in operate mode,
// without a window.
//
// What the line brings as terminal text goes to standard output as it
// arrives (one write per block read, so a pipe sees each line at once): a
// pipe or a file gets the bytes unchanged; a terminal gets them as the other
// commands show terminal text there, control characters as "\x1b" and the
// like, unless --raw. With --log the same bytes go to the session log too
// (appended, with --timestamps stamped as the window's log does). Nothing is
// sent but the session's break-in byte.
//
// Ends: an interrupt (SIGINT, SIGTERM, SIGHUP) or --duration is the normal
// end, exit 0; --timeout ends it as it ends any command (6); a device that
// went away is 3. Standard output that fails (its reader gone, a full disk)
// ends it at once with 4. A log that cannot be written stops with a message
// and the output goes on, but the run then exits with 4, as does a log that
// does not open (then nothing is watched).
//
// With --mqtt each line also goes to a broker (mqtt/live_broker.h): one that
// cannot be reached at the start is 12 and nothing is watched; lines that
// did not reach it later make the run end with 13.
#pragma once

#include "cli/arguments.h"
#include "cli/console_view.h"
#include "cli/timeout.h"
#include "serial/link.h"

namespace ventaro::cli {

int runMonitor(Link& link, ConsoleView& view, TimeoutWatch& stops, const Options& options);

}  // namespace ventaro::cli
