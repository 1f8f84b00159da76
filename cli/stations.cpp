/*
 * Lists the health of one named station, or of every station in the archive folder, as text or
 * JSON on standard output. It can also write the same health as metrics to a file, and it turns
 * any station's alarm into the exit code. Every station is judged against one UTC time taken
 * before the loop, and against the --stale limit, two hours by default.
 */
#include "cli/stations.h"

#include "cli/commands.h"
#include "collect/station_health.h"
#include "platform/file_names.h"

#include <QSaveFile>

#include <algorithm>

namespace ventaro::cli {
namespace {

// Two hourly runs missed, and some room for a slow one.
constexpr double kDefaultStaleSeconds = 2 * 3600;

// Replaced whole, so the collector never reads half a file.
bool writeMetrics(const QString& path, const std::string& text, QString* error) {
    // QSaveFile writes to a temporary file that only commit() puts in place, so a failed write
    // leaves the previous metrics file untouched.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(text.data(), qint64(text.size())) != qint64(text.size()) || !file.commit()) {
        *error = QStringLiteral("Cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

}  // namespace

int stationsCommand(ConsoleView& view, const Sink& out, const Options& options) {
    const std::string dir = plat::pathBytes(options.archiveFolder).toStdString();
    std::vector<std::string> names;
    std::string error;
    // A named station is used as given, without checking that it exists in the folder.
    if (!options.station.isEmpty()) {
        names.push_back(plat::pathBytes(options.station).toStdString());
    } else if (!collect::stationNames(dir, &names, &error)) {
        view.message(QString::fromStdString(error));
        return kExitFile;
    }
    const QDateTime now = QDateTime::currentDateTimeUtc();
    std::vector<collect::StationHealth> stations;
    for (const std::string& name : names) {
        stations.push_back(
            collect::healthOf(dir, name, now, options.stale.value_or(kDefaultStaleSeconds)));
    }
    const std::string listing = options.format == QLatin1String("json")
                                    ? collect::healthJson(stations)
                                    : collect::healthText(stations);
    // The listing is written before the metrics file. A metrics failure returns kExitFile even
    // when a station alarms, so the alarm code is not seen then.
    out.write(QByteArray::fromStdString(listing));
    QString metricsError;
    if (!options.metricsFile.isEmpty() &&
        !writeMetrics(options.metricsFile, collect::healthMetrics(stations), &metricsError)) {
        view.message(metricsError);
        return kExitFile;
    }
    // One alarm among any number of stations gives kExitStationsAlarm; an empty list gives
    // kExitOk.
    const bool alarm = std::any_of(stations.begin(), stations.end(),
                                   [](const collect::StationHealth& s) { return s.alarm(); });
    return alarm ? kExitStationsAlarm : kExitOk;
}

}  // namespace ventaro::cli
