// One line of collect.jsonl: what a run of `ventaro-cli collect` did, as a
// JSON object on a line of its own, so the log can be read line by line by a
// script (and `tail` shows the last runs).
//
// A run that was killed writes no line; the next run's "recovered" says what
// it repaired.
#pragma once

#include "collect/station_archive.h"

#include <QString>

#include <string>

namespace ventaro::collect {

struct RunRecord {
    QString start, end;  // UTC, 2026-12-12T14:15:00Z
    QString station;
    QString port;     // the device
    QString outcome;  // "collected", "failed" or "interrupted"
    int exitCode = 0;
    CollectResult collection;
    QString csvFile;  // the current CSV, relative to the archive
    bool erased = false;
    QString eraseSkipped;  // why --erase-after did not erase, if it did not
    QString recovered;     // what was repaired first, if anything
    QString error;         // why it failed, if it did
};

// The object and its line end.
std::string logLine(const RunRecord& run);

// Now, as the log writes times.
QString utcNow();

}  // namespace ventaro::collect
