// One run of ventaro-cli, started and ended as the windowed program starts
// and ends, minus the window.
//
// Start: the line settings (cli/line_settings.h), a link with the console
// view and services, its I/O thread started, the port opened,
// then the break-in byte 0x03, as the window sends it at start-up. End,
// whatever happened in between (an interrupt included): the link closes,
// which stops and joins the I/O thread, writes a running capture to its
// file, and gives the device its line settings back.
//
// A port that does not open is reported with the link's own message, which
// carries the system's reason.
//
// The command's result is what it writes to standard output: a write there
// that failed (a full disk, a reader gone) turns a success into kExitFile.
//
// A settings file that cannot be read safely is named on standard error, and
// the run goes on with the defaults, as the window does.
#pragma once

#include "cli/arguments.h"
#include "cli/console_view.h"
#include "cli/line_settings.h"
#include "cli/timeout.h"
#include "serial/link.h"

#include <atomic>
#include <functional>

namespace ventaro::cli {

// What ends a run early: the interrupt flag the signal handler sets, and
// --timeout; and the clock every wait of the run is timed by.
struct RunStops {
    const std::atomic<bool>& interrupted;
    TimeoutWatch& timeout;
    const plat::Clock& clock;
};

// Returns the exit code. Needs a QCoreApplication.
int run(const Options& options, RunStops stops);

// What runs with the port open; returns the exit code.
using PortWork = std::function<int(Link& link, ConsoleView& view, TimeoutWatch& stops)>;
// Start, work, end, as described above.
int runOnPort(ConsoleView& view, const Options& options, const LineChoice& line, RunStops stops,
              const PortWork& work);

}  // namespace ventaro::cli
