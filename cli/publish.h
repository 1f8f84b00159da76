// `ventaro-cli publish` and the publish that `collect --publish` runs after
// its collection: the archive's records into a database, exactly once (see
// collect/publish_database.h for how).
//
// A station's tables are read under its collect.lock, shared, for a moment;
// the database part runs with it given back, so a collection never waits for
// a database, however slow. A publish also holds a lock of its own on the
// station's folder for its whole run. A station whose collection is running,
// or that another publish holds, is left for the next publish (exit code 9),
// the others go ahead. One connection serves every station of a run. The
// first failure decides the exit code; a database that cannot be reached or
// holds another schema ends the run. An mqtt:// or mqtts:// URL goes to
// cli/publish_broker.h instead.
#pragma once

#include "cli/arguments.h"
#include "cli/console_view.h"

#include <atomic>
#include <functional>

namespace ventaro::cli {

// An interrupt ends a run between two batches: what was committed stays.
int publishCommand(ConsoleView& view, const Options& options, const std::atomic<bool>& interrupted);

// For collect: the caller holds the station's collect.lock, and gives it
// back through giveBackArchive once the tables are read.
int publishCollected(ConsoleView& view, const Options& options,
                     const std::atomic<bool>& interrupted,
                     const std::function<void()>& giveBackArchive);

}  // namespace ventaro::cli
