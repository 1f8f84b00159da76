/*
 * Publishes station archives to a database, or hands the whole job to publishToBroker when the URL
 * names a broker. Publish owns the database: prepare chooses it from the URL, connect opens it at
 * most once, and station reads one station's locked archive before publishing it. publishAll runs
 * station over every station in the archive folder and keeps the first failure's code.
 * publishCollected serves a run that has just collected: the archive lock it is given is handed
 * back before any wait for the database.
 */
#include "cli/publish.h"

#include "cli/commands.h"
#include "cli/publish_broker.h"
#include "cli/station_locks.h"
#include "collect/publish_database.h"
#include "collect/publish_station.h"
#include "collect/station_health.h"
#include "mqtt/broker_url.h"
#include "platform/file_names.h"

#include <functional>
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

class Publish {
  public:
    Publish(ConsoleView& view, const Options& options, const std::atomic<bool>& interrupted)
        : view_(view), options_(options), interrupted_(interrupted) {}

    // kExitOk when the URL names a database this program writes; nothing is connected yet.
    int prepare() {
        std::string error;
        // db_ stays null when the URL names no database this program writes; connect and station
        // rely on prepare having succeeded.
        db_ = collect::databaseFor(bytesOf(options_.publishUrl), &error,
                                   options_.dbTimeout.value_or(collect::kDefaultWaitSeconds));
        if (!db_) {
            view_.message(QStringLiteral("Cannot publish: %1").arg(text(error)));
            return kExitUsage;
        }
        return kExitOk;
    }

    // kExitOk once connected and the schema is there.
    int connect() {
        // Calling this again costs nothing. publishCommand connects before any station is read,
        // while publishCollected reaches the connection only through station, after the archive
        // lock has been given back.
        if (connected_) {
            return kExitOk;
        }
        collect::DbError dbError;
        if (!db_->open(&dbError)) {
            view_.message(QStringLiteral("Cannot publish: %1").arg(text(dbError.message)));
            // A missing or wrong schema and a failed connection each get their own exit code;
            // every other failure counts as a failed write.
            return dbError.kind == collect::DbError::Kind::Schema    ? kExitDbSchema
                   : dbError.kind == collect::DbError::Kind::Connect ? kExitDbConnect
                                                                     : kExitDbWrite;
        }
        connected_ = true;
        return kExitOk;
    }

    // giveBackArchive: the caller holds collect.lock and gives it back with
    // this once the tables are read, before any wait for the database.
    int station(const std::string& name, const std::function<void()>& giveBackArchive = {}) {
        collect::Folder folder;
        StationLocks locks;
        collect::StationPublisher publisher(folder, name, *db_, &interrupted_,
                                            options_.joinStation);
        std::string error;
        // The tables are read while the station's locks are held, and giveBackArchive is passed on
        // so collect.lock is released once they are read.
        int code = readLockedStation(
            options_.archiveFolder, name, giveBackArchive, &folder, &locks,
            [&publisher](PublishFailure* failure) { return publisher.readArchive(failure); },
            &error);
        if (code != kExitOk) {
            view_.message(QStringLiteral("%1: %2").arg(text(name), text(error)));
            return code;
        }
        code = connect();
        return code != kExitOk ? code : publishRead(name, publisher);
    }

  private:
    int publishRead(const std::string& name, collect::StationPublisher& publisher) {
        int64_t records = 0;
        PublishFailure failure;
        // records counts what was published even when the run stops part way, so the failure
        // message can report progress.
        const bool done = publisher.run(&records, &failure);
        const QString count = QStringLiteral("%1: %2 records published to %3")
                                  .arg(text(name))
                                  .arg(records)
                                  .arg(text(collect::shownUrl(bytesOf(options_.publishUrl))));
        if (!done) {
            view_.message(QStringLiteral("%1: %2").arg(text(name), text(failure.message)));
            view_.message(count +
                          QStringLiteral(" before that; the next publish goes on from there."));
            return publishExitCode(failure.kind);
        }
        // --quiet hides only the success count; failures and note problems are always shown.
        if (!options_.quiet) {
            view_.message(count + QLatin1Char('.'));
        }
        // The database holds every record: only the count `stations` shows lags.
        if (!publisher.noteProblem().empty()) {
            view_.message(QStringLiteral("%1: %2; stations counts these records as unpublished "
                                         "until a publish can note them.")
                              .arg(text(name), text(publisher.noteProblem())));
        }
        return kExitOk;
    }

    ConsoleView& view_;
    const Options& options_;
    const std::atomic<bool>& interrupted_;
    std::unique_ptr<collect::PublishDatabase> db_;
    bool connected_ = false;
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
        const int code = publish.station(name);
        // Only the first non-zero code is kept. Example: codes Ok, 4, 13 in turn give 4.
        first = first == kExitOk ? code : first;
        // These failures would repeat for every later station, so the loop stops; any other
        // failure lets the next station be tried.
        if (code == kExitDbConnect || code == kExitDbSchema || code == kExitInterrupted) {
            break;
        }
    }
    return first;
}

}  // namespace

int publishCommand(ConsoleView& view, const Options& options,
                   const std::atomic<bool>& interrupted) {
    // A broker URL never reaches Publish; publishToBroker gets an empty give-back because this
    // command holds no archive lock.
    if (mqtt::isBrokerUrl(bytesOf(options.publishUrl))) {
        return publishToBroker(view, options, interrupted, {});
    }
    Publish publish(view, options, interrupted);
    if (const int code = publish.prepare(); code != kExitOk) {
        return code;
    }
    if (const int code = publish.connect(); code != kExitOk) {
        return code;
    }
    if (options.allStations) {
        return publishAll(publish, view, options);
    }
    return publish.station(bytesOf(options.station));
}

int publishCollected(ConsoleView& view, const Options& options,
                     const std::atomic<bool>& interrupted,
                     const std::function<void()>& giveBackArchive) {
    if (mqtt::isBrokerUrl(bytesOf(options.publishUrl))) {
        return publishToBroker(view, options, interrupted, giveBackArchive);
    }
    Publish publish(view, options, interrupted);
    if (const int code = publish.prepare(); code != kExitOk) {
        // station will not run, so the lock is given back here instead.
        giveBackArchive();
        return code;
    }
    return publish.station(bytesOf(options.station), giveBackArchive);
}

}  // namespace ventaro::cli
