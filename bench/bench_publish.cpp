// Publishing a station archive of 1,000,000 records of three fields into
// PostgreSQL and into SQLite, beside each engine's own bulk load of the same
// rows in the same run (psql's \copy, sqlite3's .import) into the same
// table; then incremental publishes of 20 new records, each timed from
// before the connection to after the commit.
//
// The server is started as the tests start it (publish_support.h). The
// archive and the bulk files are written first and not timed; so is the
// schema, which the bulk loads get from an empty publish.
//
//   bench_publish [RECORDS] [ROUNDS]   default: 1000000 records, 10 rounds
#include "collect/publish_database.h"
#include "collect/publish_station.h"
#include "tests/publish/publish_support.h"

#include <QFile>
#include <QProcess>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

using Clock = std::chrono::steady_clock;
using namespace ventaro;
using namespace ventaro::testing;

const std::vector<std::string> kFields = {"HOUR HH", "TEMP DEG C", "RH PCT"};
constexpr int kPerDownload = 10'000;

std::string downloadTime(int n) {
    char text[32];
    std::snprintf(text, sizeof text, "2026-%02d-%02dT%02d:00:00Z", 1 + n / 672, 1 + n / 24 % 28,
                  n % 24);
    return text;
}

// Publishes what the station does not hold yet; seconds, or -1.
double publish(const QString& dir, const std::string& url) {
    const auto start = Clock::now();
    std::string error;
    const std::unique_ptr<collect::PublishDatabase> db = collect::databaseFor(url, &error);
    collect::DbError dbError;
    collect::Folder folder;
    int64_t records = 0;
    collect::PublishFailure failure;
    if (!db || !db->open(&dbError) ||
        !folder.open((dir + QStringLiteral("/bench")).toStdString(), &error) ||
        !collect::StationPublisher(folder, "bench", *db).run(&records, &failure)) {
        std::fprintf(stderr, "publish failed: %s%s%s\n", error.c_str(), dbError.message.c_str(),
                     failure.message.c_str());
        return -1;
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The rows record_values holds, as CSV for the bulk loads.
bool writeBulkFile(const QString& path, const std::vector<TableRow>& rows) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    std::string text;
    for (const TableRow& row : rows) {
        for (size_t i = 0; i < kFields.size(); ++i) {
            text += "bench," + row.downloaded + ',' + std::to_string(row.record) + ',' +
                    kFields[i] + ',' + row.cells[i] + ",1\n";
        }
        if (text.size() > (size_t{1} << 20)) {
            file.write(text.data(), qint64(text.size()));
            text.clear();
        }
    }
    file.write(text.data(), qint64(text.size()));
    return file.flush();
}

// Seconds the engine's own client takes to load the file, or -1.
double bulkLoad(const std::string& kind, const TestDatabase& db, const QString& file) {
    QProcess client;
    const auto start = Clock::now();
    if (kind == "sqlite") {
        const QString path = db.url().mid(int(std::string("sqlite://").size()));
        client.start(QStringLiteral("sqlite3"),
                     {path, QStringLiteral(".mode csv"),
                      QStringLiteral(".import ") + file + QStringLiteral(" record_values")});
    } else {
        client.start(
            QStringLiteral("psql"),
            {QStringLiteral("-X"), QStringLiteral("-d"), db.url(), QStringLiteral("-c"),
             QStringLiteral("\\copy record_values FROM '") + file + QStringLiteral("' CSV")});
    }
    const bool ok = client.waitForFinished(-1) && client.exitCode() == 0;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!ok) {
        std::fprintf(stderr, "%s", client.readAllStandardError().constData());
    }
    return ok ? seconds : -1;
}

struct Figures {
    double publishSeconds = -1;
    double bulkSeconds = -1;
    std::vector<double> incrementalMs;
};

Figures measure(const std::string& kind, int records, int rounds, const QString& bulkFile) {
    Figures figures;
    QString why;
    QTemporaryDir dir;
    std::vector<TableRow> rows;
    for (int n = 0; n * kPerDownload < records; ++n) {
        const std::vector<TableRow> download =
            downloadRows(downloadTime(n), 1, std::min(kPerDownload, records - n * kPerDownload),
                         int(kFields.size()));
        rows.insert(rows.end(), download.begin(), download.end());
    }
    TestStation station(dir.path(), "bench");
    station.writeCurrent(tableText(kFields, rows));
    const auto db = makeTestDatabase(kind, &why);
    const auto bulkDb = makeTestDatabase(kind, &why);
    if (!db || !bulkDb) {
        std::fprintf(stderr, "%s\n", why.toLocal8Bit().constData());
        return figures;
    }
    figures.publishSeconds = publish(dir.path(), db->url().toStdString());
    // The schema for the bulk load, from a publish of no records.
    QTemporaryDir empty;
    TestStation none(empty.path(), "bench");
    if (publish(empty.path(), bulkDb->url().toStdString()) >= 0) {
        figures.bulkSeconds = bulkLoad(kind, *bulkDb, bulkFile);
    }
    for (int round = 0; round < rounds; ++round) {
        const std::vector<TableRow> more =
            downloadRows(downloadTime(records / kPerDownload + 1 + round), 1, 20, 3);
        rows.insert(rows.end(), more.begin(), more.end());
        station.writeCurrent(tableText(kFields, rows));
        figures.incrementalMs.push_back(publish(dir.path(), db->url().toStdString()) * 1000);
    }
    return figures;
}

}  // namespace

int main(int argc, char** argv) {
    const int records = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1'000'000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
    QTemporaryDir bulk;
    std::vector<TableRow> rows;
    for (int n = 0; n * kPerDownload < records; ++n) {
        const std::vector<TableRow> download =
            downloadRows(downloadTime(n), 1, std::min(kPerDownload, records - n * kPerDownload),
                         int(kFields.size()));
        rows.insert(rows.end(), download.begin(), download.end());
    }
    const QString bulkFile = bulk.path() + QStringLiteral("/values.csv");
    if (!writeBulkFile(bulkFile, rows)) {
        std::fprintf(stderr, "cannot write %s\n", bulkFile.toLocal8Bit().constData());
        return 1;
    }
    rows.clear();
    std::printf("%-11s %9s %14s %14s %7s %16s %10s\n", "engine", "records", "publish rec/s",
                "bulk rec/s", "ratio", "+20 median ms", "+20 max ms");
    int failed = 0;
    for (const std::string kind : {"postgresql", "sqlite"}) {
        Figures f = measure(kind, records, rounds, bulkFile);
        if (f.publishSeconds < 0 || f.bulkSeconds < 0 || f.incrementalMs.empty() ||
            std::any_of(f.incrementalMs.begin(), f.incrementalMs.end(),
                        [](double ms) { return ms < 0; })) {
            ++failed;
            continue;
        }
        std::sort(f.incrementalMs.begin(), f.incrementalMs.end());
        const double publishRate = records / f.publishSeconds;
        const double bulkRate = records / f.bulkSeconds;
        std::printf("%-11s %9d %14.0f %14.0f %7.2f %16.1f %10.1f\n", kind.c_str(), records,
                    publishRate, bulkRate, publishRate / bulkRate,
                    f.incrementalMs[f.incrementalMs.size() / 2], f.incrementalMs.back());
    }
    return failed == 0 ? 0 : 1;
}
