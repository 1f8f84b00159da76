// What a publish holds on a station, and its exit codes, whichever the
// destination (a database or a broker).
#pragma once

#include "collect/archive_files.h"
#include "collect/publish_station.h"

#include <QString>

#include <functional>
#include <string>

namespace ventaro::cli {

int publishExitCode(collect::PublishFailure::Kind kind);

// A publish's locks on a station, held while the object lives: its own, on
// the station's folder, for the whole publish (a second publish of the
// station is left out), and collect.lock, shared, only while the tables are
// read. A collection takes collect.lock exclusive, so each tells which of the
// two holds it, and neither waits for a database.
class StationLocks;

// Opens station `name` and takes the publish's locks, then reads its tables with readArchive;
// collect.lock goes back (through giveBackArchive when the caller holds it) once they are read,
// before any wait for where the records go.
int readLockedStation(const QString& archiveFolder, const std::string& name,
                      const std::function<void()>& giveBackArchive, collect::Folder* folder,
                      StationLocks* locks,
                      const std::function<bool(collect::PublishFailure*)>& readArchive,
                      std::string* error);

class StationLocks {
  public:
    StationLocks() = default;
    ~StationLocks() { releaseArchive(); }
    StationLocks(const StationLocks&) = delete;
    StationLocks& operator=(const StationLocks&) = delete;

    // kExitOk once held. The folder's descriptor carries the lock, so it
    // needs no file and works in a folder that cannot be written.
    static int takePublish(const collect::Folder& station, std::string* error);
    // Opens station `name` in the archive folder into *folder and takes the publish's lock, and
    // collect.lock too when archiveToo (collect --publish holds that one already).
    int take(const QString& archiveFolder, const std::string& name, bool archiveToo,
             collect::Folder* folder, std::string* error);
    int takeArchive(const collect::Folder& station, std::string* error);
    void releaseArchive();

  private:
    static int busyOr(const collect::Folder& station, const std::string& busy, std::string* error);

    int archiveFd_ = -1;
};

}  // namespace ventaro::cli
