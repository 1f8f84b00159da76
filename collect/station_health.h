// How each station of a collection folder is doing, from its own files
// alone: collect.jsonl gives the last runs, the tables give the records, and
// published.json (see publish_station.h) how far they were published. No
// lock is taken and nothing is written, so it may run while stations are
// being collected; a table being closed at that moment may be counted on the
// next look instead.
//
// A station is failing when its last run did not collect, and stale when it
// has collected nothing for longer than the limit (or never), which is what
// a station that stopped answering, or whose timer stopped, looks like. One
// whose archive cannot be read (a folder this user may not open, a link in
// its place) is unreadable: never left out, since its alarm would go with it.
#pragma once

#include "collect/archive_files.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ventaro::collect {

struct StationHealth {
    std::string name;
    QString lastSuccess;  // UTC, as the log writes it; "" if none
    QString lastAttempt;
    QString lastOutcome;  // "collected", "failed", "interrupted"; "" before any run
    int failuresInARow = 0;
    int64_t collected = 0;
    int64_t unpublished = 0;
    bool stale = false;
    bool failing = false;
    std::string problem;  // the archive could not be read: why
    bool alarm() const { return stale || failing || !problem.empty(); }
};

// Opens dir/name, never making it; why not, when it is missing or no folder
// of its own (a link), or this user may not open it.
bool openStation(const std::string& dir, const std::string& name, Folder* folder,
                 std::string* error);

// The folders of dir that are stations (they hold collect.lock), and those
// that cannot be looked into, since they may be; by name, dot names too.
bool stationNames(const std::string& dir, std::vector<std::string>* names, std::string* error);

StationHealth healthOf(const std::string& dir, const std::string& name, const QDateTime& now,
                       double staleSeconds);

// One line a station; control characters in a name are escaped (\x0a).
std::string healthText(const std::vector<StationHealth>& stations);
std::string healthJson(const std::vector<StationHealth>& stations);
// The Prometheus text exposition format, for node_exporter's textfile collector.
std::string healthMetrics(const std::vector<StationHealth>& stations);

}  // namespace ventaro::collect
