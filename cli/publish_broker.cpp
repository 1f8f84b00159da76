/*
 * Sends a station's archived records to an MQTT broker, both for the publish command and for
 * collect --publish. publishToBroker builds one BrokerPublish, which first reads the broker
 * settings. For each station it then takes the locks and reads the tables through
 * readLockedStation, and only after that connects and sends, so collect.lock is back before any
 * wait for the broker. The client is made on the first connect and serves every station of the run
 * until end() disconnects it. publishAllToBroker walks the archive's station names and keeps the
 * first failing exit code.
 */
#include "cli/publish_broker.h"

#include "cli/broker_settings.h"
#include "cli/commands.h"
#include "cli/station_locks.h"
#include "collect/station_health.h"
#include "mqtt/station_records.h"
#include "platform/file_names.h"

#include <memory>

namespace ventaro::cli {
namespace {

using collect::PublishFailure;

// Station names and paths travel as the raw bytes plat::pathBytes gives; these two convert between
// those bytes and QString for lookups and messages.
std::string brokerBytesOf(const QString& path) {
    return plat::pathBytes(path).toStdString();
}

QString brokerText(const std::string& bytes) {
    return plat::pathFromBytes(QByteArray::fromStdString(bytes));
}

class BrokerPublish {
  public:
    BrokerPublish(ConsoleView& view, const Options& options, const std::atomic<bool>& interrupted)
        : view_(view), options_(options), interrupted_(interrupted) {}

    // A non-zero result ends the run before the broker is touched.
    int prepare() { return brokerSettings(view_, options_, options_.publishUrl, &settings_); }

    // Once client_ exists, later calls return kExitOk at once, so a single client serves every
    // station of a run.
    int connect() {
        if (client_) {
            return kExitOk;
        }
        client_ = std::make_unique<mqtt::BrokerClient>(settings_);
        mqtt::BrokerError error;
        if (!client_->connect(&error)) {
            view_.message(QStringLiteral("Cannot publish: %1").arg(brokerText(error.message)));
            return kExitDbConnect;
        }
        return kExitOk;
    }

    void end() {
        if (client_) {
            client_->disconnect();
        }
    }

    // The sender exists before the locks so readArchive can fill it while collect.lock is held.
    // connect() comes only after readLockedStation has given collect.lock back, so a slow or
    // absent broker never keeps a collection waiting. When giveBackArchive is set, the caller
    // already holds collect.lock and readLockedStation does not take it again.
    int station(const std::string& name, const std::function<void()>& giveBackArchive = {}) {
        collect::Folder folder;
        StationLocks locks;
        mqtt::StationToBroker sender(folder, name, settings_.url, &interrupted_);
        if (options_.haDiscovery) {
            sender.announceToHomeAssistant();
        }
        std::string error;
        int code = readLockedStation(
            options_.archiveFolder, name, giveBackArchive, &folder, &locks,
            [&sender](PublishFailure* failure) { return sender.readArchive(failure); }, &error);
        if (code != kExitOk) {
            view_.message(QStringLiteral("%1: %2").arg(brokerText(name), brokerText(error)));
            return code;
        }
        code = connect();
        return code != kExitOk ? code : send(name, sender);
    }

  private:
    // run() counts the acknowledged records even when it fails, so the message tells how far the
    // station got. The failure's kind becomes the exit code through publishExitCode, the same
    // mapping a database publish uses.
    int send(const std::string& name, mqtt::StationToBroker& sender) {
        int64_t records = 0;
        PublishFailure failure;
        const bool done = sender.run(*client_, &records, &failure);
        const QString count = QStringLiteral("%1: %2 records acknowledged by %3")
                                  .arg(brokerText(name))
                                  .arg(records)
                                  .arg(brokerText(client_->shown()));
        if (!done) {
            view_.message(
                QStringLiteral("%1: %2").arg(brokerText(name), brokerText(failure.message)));
            view_.message(count + QStringLiteral(" before that; the next publish sends the "
                                                 "rest again from there."));
            return publishExitCode(failure.kind);
        }
        // A failure is always reported; a success only without --quiet.
        if (!options_.quiet) {
            view_.message(count + QLatin1Char('.'));
        }
        return kExitOk;
    }

    ConsoleView& view_;
    const Options& options_;
    const std::atomic<bool>& interrupted_;
    mqtt::BrokerSettings settings_;
    std::unique_ptr<mqtt::BrokerClient> client_;
};

// The first failure decides; a broker that is gone ends the run.
int publishAllToBroker(BrokerPublish& publish, ConsoleView& view, const Options& options) {
    std::vector<std::string> names;
    std::string error;
    if (!collect::stationNames(brokerBytesOf(options.archiveFolder), &names, &error)) {
        view.message(brokerText(error));
        return kExitFile;
    }
    int first = kExitOk;
    for (const std::string& name : names) {
        const int code = publish.station(name);
        // Keeps the first non-zero code. Example: stations ending 0, 9 (busy), 13 (write) give 9,
        // and the loop stops after the 13.
        first = first == kExitOk ? code : first;
        // These failures would hit every later station too. A busy station or an archive error
        // only skips that one station.
        if (code == kExitDbConnect || code == kExitDbWrite || code == kExitInterrupted) {
            break;
        }
    }
    return first;
}

}  // namespace

int publishToBroker(ConsoleView& view, const Options& options, const std::atomic<bool>& interrupted,
                    const std::function<void()>& giveBackArchive) {
    BrokerPublish publish(view, options, interrupted);
    // No station call will run, so collect's hold on collect.lock must be handed back here.
    int code = publish.prepare();
    if (code != kExitOk) {
        if (giveBackArchive) {
            giveBackArchive();
        }
        return code;
    }
    // collect --publish has one station, and station() connects after the read. The publish
    // command connects first instead, so an unreachable broker is reported once, before any
    // station is locked.
    if (giveBackArchive) {
        code = publish.station(brokerBytesOf(options.station), giveBackArchive);
    } else if ((code = publish.connect()) == kExitOk) {
        code = options.allStations ? publishAllToBroker(publish, view, options)
                                   : publish.station(brokerBytesOf(options.station));
    }
    // Disconnects whatever the outcome; it does nothing when no client was made.
    publish.end();
    return code;
}

}  // namespace ventaro::cli
