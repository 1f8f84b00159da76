#include "cli/publish.h"

#include "cli/commands.h"
#include "collect/publish_database.h"
#include "collect/publish_station.h"
#include "collect/station_health.h"
#include "platform/file_names.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace ventaro::cli {
namespace {

using collect::PublishFailure;

std::string bytesOf(const QString& path) {
    return plat::pathBytes(path).toStdString();
}

QString text(const std::string& bytes) {
    return plat::pathFromBytes(QByteArray::fromStdString(bytes));
}

int codeOf(PublishFailure::Kind kind) {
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

// The station's collect.lock, held while the object lives.
class StationLock {
  public:
    StationLock() = default;
    ~StationLock() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    StationLock(const StationLock&) = delete;
    StationLock& operator=(const StationLock&) = delete;
    // kExitOk once held.
    int take(const collect::Folder& station, std::string* error) {
        fd_ = collect::openFile(station, "collect.lock", O_RDONLY, error);
        if (fd_ < 0) {
            return kExitFile;
        }
        if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            const bool busy = errno == EWOULDBLOCK;
            *error = busy ? "a collection is running on " + station.path() +
                                ": its records wait for the next publish"
                          : "Cannot lock " + station.pathOf("collect.lock");
            return busy ? kExitArchiveBusy : kExitFile;
        }
        return kExitOk;
    }

  private:
    int fd_ = -1;
};

class Publish {
  public:
    Publish(ConsoleView& view, const Options& options, const std::atomic<bool>& interrupted)
        : view_(view), options_(options), interrupted_(interrupted) {}

    // kExitOk once connected and the schema is there.
    int connect() {
        std::string error;
        db_ = collect::databaseFor(bytesOf(options_.publishUrl), &error);
        if (!db_) {
            view_.message(QStringLiteral("Cannot publish: %1").arg(text(error)));
            return kExitUsage;
        }
        collect::DbError dbError;
        if (!db_->open(&dbError)) {
            view_.message(QStringLiteral("Cannot publish: %1").arg(text(dbError.message)));
            return dbError.kind == collect::DbError::Kind::Schema    ? kExitDbSchema
                   : dbError.kind == collect::DbError::Kind::Connect ? kExitDbConnect
                                                                     : kExitDbWrite;
        }
        return kExitOk;
    }

    int station(const std::string& name, bool lock) {
        const std::string folderPath = bytesOf(options_.archiveFolder) + '/' + name;
        collect::Folder folder;
        std::string error;
        StationLock held;
        if (!collect::isStationFolder(bytesOf(options_.archiveFolder), name)) {
            error = "there is no station folder " + folderPath;
        }
        int code = error.empty() && folder.open(folderPath, &error) ? kExitOk : kExitFile;
        if (code == kExitOk && lock) {
            code = held.take(folder, &error);
        }
        if (code != kExitOk) {
            view_.message(QStringLiteral("%1: %2").arg(text(name), text(error)));
            return code;
        }
        collect::StationPublisher publisher(folder, name, *db_, &interrupted_,
                                            options_.joinStation);
        int64_t records = 0;
        PublishFailure failure;
        const bool done = publisher.run(&records, &failure);
        const QString count = QStringLiteral("%1: %2 records published to %3")
                                  .arg(text(name))
                                  .arg(records)
                                  .arg(text(collect::shownUrl(bytesOf(options_.publishUrl))));
        if (!done) {
            view_.message(QStringLiteral("%1: %2").arg(text(name), text(failure.message)));
            view_.message(count +
                          QStringLiteral(" before that; the next publish goes on from there."));
            return codeOf(failure.kind);
        }
        if (!options_.quiet) {
            view_.message(count + QLatin1Char('.'));
        }
        return kExitOk;
    }

  private:
    ConsoleView& view_;
    const Options& options_;
    const std::atomic<bool>& interrupted_;
    std::unique_ptr<collect::PublishDatabase> db_;
};

// The first failure decides; one that leaves no point going on ends the run.
int publishAll(Publish& publish, ConsoleView& view, const Options& options) {
    std::vector<std::string> names;
    std::string error;
    if (!collect::stationNames(bytesOf(options.archiveFolder), &names, &error)) {
        view.message(text(error));
        return kExitFile;
    }
    int first = kExitOk;
    for (const std::string& name : names) {
        const int code = publish.station(name, true);
        first = first == kExitOk ? code : first;
        if (code == kExitDbConnect || code == kExitDbSchema || code == kExitInterrupted) {
            break;
        }
    }
    return first;
}

}  // namespace

int publishCommand(ConsoleView& view, const Options& options,
                   const std::atomic<bool>& interrupted) {
    Publish publish(view, options, interrupted);
    if (const int code = publish.connect(); code != kExitOk) {
        return code;
    }
    if (options.allStations) {
        return publishAll(publish, view, options);
    }
    return publish.station(bytesOf(options.station), true);
}

int publishCollected(ConsoleView& view, const Options& options,
                     const std::atomic<bool>& interrupted) {
    Publish publish(view, options, interrupted);
    const int code = publish.connect();
    return code != kExitOk ? code : publish.station(bytesOf(options.station), false);
}

}  // namespace ventaro::cli
