// ventaro-cli stations: each station's health from its own files, and the
// exit code a timer or monitoring system alarms on.
#include "tests/publish/publish_support.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

namespace ventaro::testing {
namespace {

// A log line as collect writes it (the fields stations reads, and one it does not).
QString logLine(const QString& end, const char* outcome) {
    // Start and end get the same timestamp, so one argument places a run in time. exitCode is
    // always 0 here, whatever the outcome says.
    return QStringLiteral(R"({"start":"%1","end":"%1","station":"x","outcome":"%2","exitCode":0})")
        .arg(end, QLatin1String(outcome));
}

// Gives ISO UTC text for the current time less `minutes`, so each age is measured against the real
// clock: minutesAgo(10) is 600 seconds back.
QString minutesAgo(int minutes) {
    return QDateTime::currentDateTimeUtc().addSecs(-60 * minutes).toString(Qt::ISODate);
}

// Builds `stations --into dir` and then appends `more`, so any extra options always follow the
// folder.
QStringList stationsArgs(const QString& dir, const QStringList& more = {}) {
    return QStringList{QStringLiteral("stations"), QStringLiteral("--into"), dir} + more;
}

// One row of the health table: the log to write, extra options, and what the JSON must report for
// the station.
struct HealthCase {
    const char* name;
    std::vector<std::pair<int, const char*>> runs;  // minutes ago, outcome; oldest first
    QStringList options;
    // The expected failuresInARow value in the JSON.
    int failures;
    // The expected status text. Several states are joined by a comma, as in "failing,stale", and
    // anything other than "ok" means exit code 15 is expected.
    const char* status;
};

class StationsHealth : public ::testing::TestWithParam<HealthCase> {};

// Writes one log line per run for a single station, runs stations with JSON output plus the case's
// options, then checks the exit code and the first entry's fields.
TEST_P(StationsHealth, SaysWhatTheLogShowsAndAlarmsOnIt) {
    const HealthCase& c = GetParam();
    QTemporaryDir dir;
    TestStation station(dir.path(), "north");
    QStringList lines;
    for (const auto& [minutes, outcome] : c.runs) {
        lines << logLine(minutesAgo(minutes), outcome);
    }
    // With no runs no log is written at all, so neverCollected sees a station without a log rather
    // than one with an empty log.
    if (!lines.isEmpty()) {
        station.writeLog(lines);
    }
    const CliRun run = runCli(stationsArgs(
        dir.path(), QStringList{QStringLiteral("--format"), QStringLiteral("json")} + c.options));
    // Any status other than exactly "ok" is an alarm: "failing,stale" expects 15, while "ok"
    // expects 0.
    const bool alarm = std::string(c.status) != "ok";
    EXPECT_EQ(run.exitCode, alarm ? 15 : 0) << run.err.toStdString();
    const QByteArray& json = run.out;
    // Only north exists, so it is entry 0. Output that is not a JSON array yields an empty object
    // here, and the checks below then fail and print the raw output.
    const QJsonObject north = QJsonDocument::fromJson(json).array().at(0).toObject();
    EXPECT_EQ(north.value("station").toString(), QStringLiteral("north")) << json.toStdString();
    EXPECT_EQ(north.value("failuresInARow").toInt(), c.failures);
    EXPECT_EQ(north.value("status").toString(), QLatin1String(c.status));
    if (!c.runs.empty()) {
        // Runs are listed oldest first, so back() is the newest; failedTwiceSince therefore
        // expects "interrupted".
        EXPECT_EQ(north.value("lastOutcome").toString(), QLatin1String(c.runs.back().second));
    }
}

// The default staleness limit lies between the 70 minutes failedTwiceSince tolerates and the 180
// minutes that make silentForHours stale. --stale 4h (240 minutes) clears 180 minutes, while 90m
// does not clear 200 minutes. In failedTwiceSince the last collection was 70 minutes ago. The
// failure at 40 and the interruption at 10 then give 2 in a row, so an interrupted run counts as a
// failure and the failure at 130 is not counted. A station with no log is stale with 0 failures.
INSTANTIATE_TEST_SUITE_P(
    Cases, StationsHealth,
    ::testing::Values(
        HealthCase{"collectedLately", {{70, "collected"}, {10, "collected"}}, {}, 0, "ok"},
        HealthCase{"failedTwiceSince",
                   {{130, "failed"}, {70, "collected"}, {40, "failed"}, {10, "interrupted"}},
                   {},
                   2,
                   "failing"},
        HealthCase{"silentForHours", {{180, "collected"}}, {}, 0, "stale"},
        HealthCase{"silentButWithinItsLimit",
                   {{180, "collected"}},
                   {QStringLiteral("--stale"), QStringLiteral("4h")},
                   0,
                   "ok"},
        HealthCase{"failingAndStale",
                   {{200, "collected"}, {130, "failed"}},
                   {QStringLiteral("--stale"), QStringLiteral("90m")},
                   1,
                   "failing,stale"},
        HealthCase{"neverCollected", {}, {}, 0, "stale"}),
    [](const auto& info) { return std::string(info.param.name); });

// Records are counted in every table, and those past what published.json
// notes are not yet published.
TEST(Stations, CountsCollectedAndUnpublishedRecords) {
    QTemporaryDir dir;
    TestStation north(dir.path(), "north");
    north.writeLog({logLine(minutesAgo(5), "collected")});
    // A closed table beside the current one: the listing below counts records across both.
    north.writeClosed("20261212T141500Z",
                      tableText(kFields, downloadRows("2026-12-12T14:15:00Z", 1, 5, 3)));
    std::vector<TableRow> rows = downloadRows("2026-12-12T15:15:00Z", 1, 10, 3);
    // rows is kept so that more records can be appended to the same current table after
    // publishing.
    north.writeCurrent(tableText(kFields, rows));
    const CliRun before = runCli(stationsArgs(dir.path()));
    EXPECT_EQ(before.exitCode, 0) << before.err.toStdString();
    // In the text output the first line is a heading and the second is north's row. Dropping its
    // first four words leaves failures in a row, two record counts and the status. Nothing is
    // published yet, so both counts read 15.
    const QList<QByteArray> lines = before.out.split('\n');
    // Guards the lines[1] access below.
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines[1].simplified().split(' ').mid(4), QList<QByteArray>({"0", "15", "15", "ok"}))
        << before.out.toStdString();

    QTemporaryDir db;
    // Publishes every station into an SQLite file in a separate temporary folder. The ASSERT stops
    // the test here, because the unpublished count below depends on this run.
    const CliRun published =
        runCli({QStringLiteral("publish"), QStringLiteral("--into"), dir.path(),
                QStringLiteral("--all"), QStringLiteral("--to"),
                QStringLiteral("sqlite://") + db.path() + QStringLiteral("/s.db")});
    ASSERT_EQ(published.exitCode, 0) << published.err.toStdString();
    // Three rows are appended and the current table rewritten after publishing, so only they lie
    // past what was published: 15 + 3 = 18 collected, 3 unpublished.
    const std::vector<TableRow> more = downloadRows("2026-12-12T16:15:00Z", 8, 3, 3);
    rows.insert(rows.end(), more.begin(), more.end());
    north.writeCurrent(tableText(kFields, rows));

    const CliRun after =
        runCli(stationsArgs(dir.path(), {QStringLiteral("--format"), QStringLiteral("json")}));
    EXPECT_EQ(after.exitCode, 0) << after.err.toStdString();
    const QJsonObject health = QJsonDocument::fromJson(after.out).array().at(0).toObject();
    EXPECT_EQ(health.value("recordsCollected").toInt(), 18) << after.out.toStdString();
    EXPECT_EQ(health.value("recordsUnpublished").toInt(), 3);
}

// A station named that has no folder is an alarm, and no folder is made for it.
TEST(Stations, AStationThatIsNotThereIsAnAlarmAndStaysAbsent) {
    QTemporaryDir dir;
    const CliRun look =
        runCli(stationsArgs(dir.path(), {QStringLiteral("--station"), QStringLiteral("ghost")}));
    // The missing folder gives the same exit code 15 as the health alarms, and the reason is
    // printed on standard output rather than standard error.
    EXPECT_EQ(look.exitCode, 15) << look.err.toStdString();
    EXPECT_TRUE(look.out.contains("no station folder")) << look.out.toStdString();
    QTemporaryDir db;
    const CliRun publish =
        runCli({QStringLiteral("publish"), QStringLiteral("--into"), dir.path(),
                QStringLiteral("--station"), QStringLiteral("ghost"), QStringLiteral("--to"),
                QStringLiteral("sqlite://") + db.path() + QStringLiteral("/s.db")});
    // publish refuses the missing station with a different exit code, 4.
    EXPECT_EQ(publish.exitCode, 4) << publish.err.toStdString();
    // Checks that neither command created the folder.
    EXPECT_FALSE(QFile::exists(dir.path() + QStringLiteral("/ghost")));
}

// Every folder that is or may be a station is in the list: one named with a
// leading dot as collect accepts it, and one this user cannot open, which is
// unreadable and an alarm. A folder without collect.lock is not a station.
// Run as a user, not root: root opens any folder.
TEST(Stations, AFolderThatCannotBeReadIsListedAsUnreadable) {
    QTemporaryDir dir;
    // Three stations. The dotted name sorts first, which is why the expected order below is .west,
    // north, south and why north is entry 1 in the JSON.
    for (const char* name : {".west", "north", "south"}) {
        TestStation station(dir.path(), name);
        station.writeLog({logLine(minutesAgo(5), "collected")});
        station.writeCurrent(tableText(kFields, downloadRows("2026-12-12T14:15:00Z", 1, 4, 3)));
    }
    // This folder is made by mkpath rather than TestStation; the JSON length of 3 below checks
    // that it is not listed.
    ASSERT_TRUE(QDir().mkpath(dir.path() + QStringLiteral("/notes")));
    ASSERT_TRUE(giveToUser(dir.path()));
    const QString north = dir.path() + QStringLiteral("/north");
    // An empty permission set removes every access bit from north.
    ASSERT_TRUE(QFile::setPermissions(north, QFileDevice::Permissions()));

    const CliRun text = runCliAsUser(stationsArgs(dir.path()));
    EXPECT_EQ(text.exitCode, 15) << text.err.toStdString();
    QStringList statuses;
    // mid(1, 3) skips the heading and takes the three station rows.
    for (const QByteArray& line : text.out.split('\n').mid(1, 3)) {
        const QList<QByteArray> words = line.simplified().split(' ');
        // Only rows that split into exactly 8 words are kept, with the name taken from the first
        // word and the status from the last. A row of another shape is dropped, and the comparison
        // below then fails.
        if (words.size() == 8) {
            statuses << QString::fromUtf8(words[0] + ' ' + words[7]);
        }
    }
    EXPECT_EQ(statuses, QStringList({".west ok", "north unreadable", "south ok"}))
        << text.out.toStdString();
    // The system's own error text is expected somewhere in the output.
    EXPECT_TRUE(text.out.contains("Permission denied")) << text.out.toStdString();

    const CliRun json = runCliAsUser(
        stationsArgs(dir.path(), {QStringLiteral("--format"), QStringLiteral("json")}));
    EXPECT_EQ(json.exitCode, 15) << json.err.toStdString();
    const QJsonArray listed = QJsonDocument::fromJson(json.out).array();
    ASSERT_EQ(listed.size(), 3) << json.out.toStdString();
    EXPECT_EQ(listed.at(1).toObject().value("station").toString(), QStringLiteral("north"));
    EXPECT_EQ(listed.at(1).toObject().value("status").toString(), QStringLiteral("unreadable"));

    // The others are published; the run fails, naming the one it could not read.
    QTemporaryDir db;
    ASSERT_TRUE(giveToUser(db.path()));
    const QString file = db.path() + QStringLiteral("/s.db");
    const CliRun publish = runCliAsUser(
        {QStringLiteral("publish"), QStringLiteral("--into"), dir.path(), QStringLiteral("--all"),
         QStringLiteral("--to"), QStringLiteral("sqlite://") + file});
    // publish still exits 4 and names north, followed by a colon, on standard error.
    EXPECT_EQ(publish.exitCode, 4) << publish.err.toStdString();
    EXPECT_TRUE(publish.err.contains(QStringLiteral("north: "))) << publish.err.toStdString();
    // Reads the SQLite file with the sqlite3 command-line tool: the distinct station names in
    // record_values, sorted and comma-joined. It waits up to 60 seconds for the tool.
    QProcess sqlite;
    sqlite.start(QStringLiteral("sqlite3"),
                 {file, QStringLiteral("SELECT group_concat(station) FROM (SELECT DISTINCT "
                                       "station FROM record_values ORDER BY station)")});
    ASSERT_TRUE(sqlite.waitForFinished(60'000));
    // Only the readable stations were written.
    EXPECT_EQ(sqlite.readAllStandardOutput().trimmed(), QByteArray(".west,south"));
}

// A line feed in a station's name stays inside its line of the listing, and
// the JSON gives the name as it is.
TEST(Stations, AControlCharacterInANameKeepsItToOneLine) {
    QTemporaryDir dir;
    // The temporaries are destroyed at once, yet the listing expects both folders, so the folders
    // stay on disk.
    TestStation(dir.path(), "north\nsouth");
    // This name holds a real backslash followed by x0a, text that looks like an escape.
    TestStation(dir.path(), "west\\x0a");
    const CliRun text = runCli(stationsArgs(dir.path()));
    // Neither station has a log, so both are stale and the run alarms with 15.
    EXPECT_EQ(text.exitCode, 15) << text.err.toStdString();
    const QList<QByteArray> lines = text.out.trimmed().split('\n');
    // A heading and two rows: the line feed did not split north's row in two.
    ASSERT_EQ(lines.size(), 3) << text.out.toStdString();
    EXPECT_TRUE(lines[1].startsWith("north\\x0asouth ")) << text.out.toStdString();
    // The backslash is doubled, so this name cannot print the same as the escaped line feed above.
    EXPECT_TRUE(lines[2].startsWith("west\\\\x0a ")) << text.out.toStdString();

    const CliRun json =
        runCli(stationsArgs(dir.path(), {QStringLiteral("--format"), QStringLiteral("json")}));
    const QJsonArray listed = QJsonDocument::fromJson(json.out).array();
    ASSERT_EQ(listed.size(), 2) << json.out.toStdString();
    // The JSON carries the raw line feed, and this station is entry 0 because "north" sorts before
    // "west".
    EXPECT_EQ(listed.at(0).toObject().value("station").toString(), QStringLiteral("north\nsouth"));
}

// The textfile collector's format, against a file written out by hand.
TEST(Stations, WritesPrometheusMetrics) {
    QTemporaryDir dir;
    TestStation north(dir.path(), "north");
    // A success, then a failure one hour and one second later. The expected timestamps differ by
    // 1797088504 - 1797084903 = 3601 seconds, and failures in a row is 1.
    north.writeLog({logLine(QStringLiteral("2026-12-12T14:15:03Z"), "collected"),
                    logLine(QStringLiteral("2026-12-12T15:15:04Z"), "failed")});
    // Four records and nothing published, so the collected and unpublished counts both read 4.
    north.writeCurrent(tableText(kFields, downloadRows("2026-12-12T14:15:00Z", 1, 4, 3)));
    // A station with a double quote in its name and no log. Its label escapes the quote as \", it
    // has no timestamp samples, and it reads stale with 0 failures.
    TestStation quiet(dir.path(), "so\"uth");
    // The path resolves to the parent of the temporary folder, outside the --into directory.
    const QString metrics = dir.path() + QStringLiteral("/../ventaro.prom");
    const CliRun run = runCli(stationsArgs(dir.path(), {QStringLiteral("--metrics"), metrics}));
    EXPECT_EQ(run.exitCode, 15) << run.err.toStdString();
    QFile file(metrics);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray expected =
        "# HELP ventaro_station_last_success_timestamp_seconds Unix time of the station's last "
        "successful collection.\n"
        "# TYPE ventaro_station_last_success_timestamp_seconds gauge\n"
        "ventaro_station_last_success_timestamp_seconds{station=\"north\"} 1797084903\n"
        "# HELP ventaro_station_last_attempt_timestamp_seconds Unix time of the end of the "
        "station's last collection run.\n"
        "# TYPE ventaro_station_last_attempt_timestamp_seconds gauge\n"
        "ventaro_station_last_attempt_timestamp_seconds{station=\"north\"} 1797088504\n"
        "# HELP ventaro_station_failures_in_a_row Collection runs that failed since the last "
        "success.\n"
        "# TYPE ventaro_station_failures_in_a_row gauge\n"
        "ventaro_station_failures_in_a_row{station=\"north\"} 1\n"
        "ventaro_station_failures_in_a_row{station=\"so\\\"uth\"} 0\n"
        "# HELP ventaro_station_records_collected Records in the station's archive.\n"
        "# TYPE ventaro_station_records_collected gauge\n"
        "ventaro_station_records_collected{station=\"north\"} 4\n"
        "ventaro_station_records_collected{station=\"so\\\"uth\"} 0\n"
        "# HELP ventaro_station_records_unpublished Archived records not yet published.\n"
        "# TYPE ventaro_station_records_unpublished gauge\n"
        "ventaro_station_records_unpublished{station=\"north\"} 4\n"
        "ventaro_station_records_unpublished{station=\"so\\\"uth\"} 0\n"
        "# HELP ventaro_station_stale 1 when the station has not collected for too long.\n"
        "# TYPE ventaro_station_stale gauge\n"
        "ventaro_station_stale{station=\"north\"} 1\n"
        "ventaro_station_stale{station=\"so\\\"uth\"} 1\n"
        "# HELP ventaro_station_failing 1 when the station's last collection run failed.\n"
        "# TYPE ventaro_station_failing gauge\n"
        "ventaro_station_failing{station=\"north\"} 1\n"
        "ventaro_station_failing{station=\"so\\\"uth\"} 0\n"
        "# HELP ventaro_station_unreadable 1 when the station's archive cannot be read.\n"
        "# TYPE ventaro_station_unreadable gauge\n"
        "ventaro_station_unreadable{station=\"north\"} 0\n"
        "ventaro_station_unreadable{station=\"so\\\"uth\"} 0\n";
    // The whole file is compared, so the metric order, the station order within each metric and
    // every HELP line must match exactly.
    EXPECT_EQ(file.readAll().toStdString(), expected.toStdString());
}

}  // namespace
}  // namespace ventaro::testing
