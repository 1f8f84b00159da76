/*
 * Takes and gives back the two locks a publish holds on a station, and maps publish failures to
 * exit codes for both database and broker publishes. readLockedStation is the common path: open
 * the station folder, then take the publish's exclusive flock on the folder's descriptor. Next it
 * takes collect.lock shared, unless the caller holds it already, reads the tables, and lets
 * collect.lock go before the caller waits on any destination. Every lock is taken non-blocking, so
 * a busy station returns kExitArchiveBusy at once.
 */
#include "cli/station_locks.h"

#include "cli/commands.h"
#include "collect/station_health.h"
#include "platform/file_names.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ventaro::cli {

using collect::PublishFailure;

// Archive failures fall through to kExitFile.
int publishExitCode(PublishFailure::Kind kind) {
    switch (kind) {
        case PublishFailure::Kind::Connect:
            return kExitDbConnect;
        case PublishFailure::Kind::Write:
            return kExitDbWrite;
        case PublishFailure::Kind::Schema:
            return kExitDbSchema;
        case PublishFailure::Kind::Mismatch:
            return kExitDbMismatch;
        case PublishFailure::Kind::Stopped:
            return kExitInterrupted;
        case PublishFailure::Kind::Archive:
            break;
    }
    return kExitFile;
}

int StationLocks::takePublish(const collect::Folder& station, std::string* error) {
    // The lock lives on the folder's descriptor, so it lasts as long as that Folder stays open.
    if (::flock(station.fd(), LOCK_EX | LOCK_NB) != 0) {
        return busyOr(
            station,
            "a publish is running on " + station.path() + ": its records wait for the next publish",
            error);
    }
    return kExitOk;
}

int readLockedStation(const QString& archiveFolder, const std::string& name,
                      const std::function<void()>& giveBackArchive, collect::Folder* folder,
                      StationLocks* locks, const std::function<bool(PublishFailure*)>& readArchive,
                      std::string* error) {
    PublishFailure failure;
    // The publish command takes collect.lock here (archiveToo true). collect --publish passes
    // giveBackArchive and holds it already.
    int code = locks->take(archiveFolder, name, !giveBackArchive, folder, error);
    if (code == kExitOk && !readArchive(&failure)) {
        *error = failure.message;
        code = publishExitCode(failure.kind);
    }
    // Runs on every path, failed read or not, so collect.lock is free before the caller reaches
    // any database or broker.
    locks->releaseArchive();
    if (giveBackArchive) {
        giveBackArchive();
    }
    return code;
}

int StationLocks::take(const QString& archiveFolder, const std::string& name, bool archiveToo,
                       collect::Folder* folder, std::string* error) {
    if (!collect::openStation(plat::pathBytes(archiveFolder).toStdString(), name, folder, error)) {
        return kExitFile;
    }
    const int code = takePublish(*folder, error);
    // collect.lock is tried only once the publish lock is held. So a second publish is reported as
    // such, even while a collection runs.
    return code == kExitOk && archiveToo ? takeArchive(*folder, error) : code;
}

int StationLocks::takeArchive(const collect::Folder& station, std::string* error) {
    // A read-only open is enough for flock. openFile refuses a link, folder or pipe standing under
    // this name.
    archiveFd_ = collect::openFile(station, "collect.lock", O_RDONLY, error);
    if (archiveFd_ < 0) {
        return kExitFile;
    }
    // If this fails, archiveFd_ stays open until releaseArchive or the destructor closes it.
    if (::flock(archiveFd_, LOCK_SH | LOCK_NB) != 0) {
        return busyOr(station,
                      "a collection is running on " + station.path() +
                          ": its records wait for the next publish",
                      error);
    }
    return kExitOk;
}

void StationLocks::releaseArchive() {
    if (archiveFd_ >= 0) {
        ::close(archiveFd_);  // the lock goes with it
        archiveFd_ = -1;
    }
}

int StationLocks::busyOr(const collect::Folder& station, const std::string& busy,
                         std::string* error) {
    // EWOULDBLOCK from a LOCK_NB flock means another process holds the lock. Any other errno is a
    // real failure.
    if (errno == EWOULDBLOCK) {
        *error = busy;
        return kExitArchiveBusy;
    }
    *error = "Cannot lock " + station.path() + ": " + std::strerror(errno);
    return kExitFile;
}

}  // namespace ventaro::cli
