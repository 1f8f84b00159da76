// `ventaro-cli stations`: the health of every station in a collection
// folder (collect/station_health.h), for a person, a script or a monitoring
// system. The exit code is the alarm: 15 when a station is failing or stale,
// so a timer's OnFailure= or a check command can act on it.
#pragma once

#include "cli/arguments.h"
#include "cli/console_view.h"

namespace ventaro::cli {

int stationsCommand(ConsoleView& view, const Sink& out, const Options& options);

}  // namespace ventaro::cli
