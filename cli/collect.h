// `ventaro-cli collect`: one unattended collection into a station's archive
// (collect/station_archive.h says how the archive stays whole).
//
// Order of a run: the archive is opened, locked and repaired first, without
// the port, so a damaged or full archive costs no download and never leads
// to an erase. Then the port opens as for any command, the records come down
// exactly as get-records fetches them, into the archive's raw folder, and the
// new ones are appended. Only after that has been committed, and the run is
// not being ended, does --erase-after send the instrument's erase command.
// Last, one line goes to collect.jsonl, whatever happened.
#pragma once

#include "cli/arguments.h"
#include "cli/console_view.h"
#include "cli/line_settings.h"
#include "cli/session.h"

namespace ventaro::cli {

int collectStation(ConsoleView& view, const Options& options, const LineChoice& line,
                   RunStops stops);

}  // namespace ventaro::cli
