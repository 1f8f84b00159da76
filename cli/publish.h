// `ventaro-cli publish` and the publish that `collect --publish` runs after
// its collection: the archive's records into a database, exactly once (see
// collect/publish_database.h for how).
//
// A station is published under its collect.lock, so no collection changes
// its tables meanwhile; a station whose collection is running is left for
// the next publish (exit code 9), the others go ahead. One connection serves
// every station of a run. The first failure decides the exit code; a
// database that cannot be reached or holds another schema ends the run.
#pragma once

#include "cli/arguments.h"
#include "cli/console_view.h"

#include <atomic>

namespace ventaro::cli {

// An interrupt ends a run between two batches: what was committed stays.
int publishCommand(ConsoleView& view, const Options& options, const std::atomic<bool>& interrupted);

// For collect: the station's archive is locked by the caller.
int publishCollected(ConsoleView& view, const Options& options,
                     const std::atomic<bool>& interrupted);

}  // namespace ventaro::cli
