// Publishing into one SQLite file, for one machine's stations.
//
// Times are TEXT in the archive's own form (2026-12-12T14:15:00Z), which
// sorts and compares as time does. A write transaction begins IMMEDIATE, so
// two publishers on one file queue for the write lock (for up to the wait
// bound, a minute by default) rather than fail halfway. The rollback journal with synchronous
// writes keeps each commit whole across a kill or a power cut.
#pragma once

#include "collect/publish_database.h"

#include <memory>
#include <string>

namespace ventaro::collect {

std::unique_ptr<PublishDatabase> makeSqliteDatabase(const std::string& path, double waitSeconds);

}  // namespace ventaro::collect
