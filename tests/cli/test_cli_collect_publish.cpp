// collect --publish: the records go into the database right after the
// collection, and a publish that fails leaves the collection as it was and
// is caught up by the next run. A database that stops answering holds up
// neither the next collection nor the publish for ever.
#include "tests/cli/cli_fixture.h"
#include "tests/publish/publish_support.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace ventaro::testing {
namespace {

// The demo's records and fields.

class CollectPublish : public CliTest {
  protected:
    CliResult collect(const QString& url) {
        return Run({"collect", "--station", "north", "--into", "{home}/arch", "--publish", url});
    }

    QString url() const { return QStringLiteral("sqlite://") + home_.path("stations.db"); }

    // count(*) and the distinct records, as sqlite3 prints them.
    QByteArray counted() const {
        QProcess sqlite;
        sqlite.start(QStringLiteral("sqlite3"),
                     {home_.path("stations.db"),
                      QStringLiteral("SELECT count(*) || ' ' || count(DISTINCT downloaded || "
                                     "record) FROM record_values")});
        EXPECT_TRUE(sqlite.waitForFinished(60'000));
        return sqlite.readAllStandardOutput().trimmed();
    }
};

TEST_F(CollectPublish, PublishesWhatWasCollected) {
    startSim();
    CliResult r = collect(url());
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(counted(), QByteArray::number(kDemoRecords * kDemoFields) + ' ' +
                             QByteArray::number(kDemoRecords));
    sim_->addRecords(20);
    r = collect(url());
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("north: 20 records published")) << r.err.toStdString();
    EXPECT_EQ(counted(), QByteArray::number((kDemoRecords + 20) * kDemoFields) + ' ' +
                             QByteArray::number(kDemoRecords + 20));
}

TEST_F(CollectPublish, AFailedPublishKeepsTheCollectionAndIsCaughtUp) {
    startSim();
    CliResult r = collect(QStringLiteral("sqlite:///nonexistent/folder/stations.db"));
    EXPECT_EQ(r.exitCode, 12) << r.err.toStdString();
    const QList<QByteArray> log =
        readFile(home_.path("arch/north/collect.jsonl")).trimmed().split('\n');
    EXPECT_EQ(QJsonDocument::fromJson(log.last()).object()["outcome"].toString(), "collected");
    EXPECT_EQ(readFile(home_.path("arch/north/records.csv")).count('\n'), kDemoRecords + 1);

    sim_->addRecords(20);
    r = collect(url());
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("north: 320 records published")) << r.err.toStdString();
    EXPECT_EQ(counted(), QByteArray::number((kDemoRecords + 20) * kDemoFields) + ' ' +
                             QByteArray::number(kDemoRecords + 20));
}

// Another publish of the station (here the test, holding the publish's own lock on the
// station's folder) is no failure of the collection: its records are kept, the run exits 9,
// and the next one publishes them.
TEST_F(CollectPublish, APublishAlreadyRunningLeavesTheRecordsToTheNextRun) {
    startSim();
    ASSERT_EQ(Run({"collect", "--station", "north", "--into", "{home}/arch"}).exitCode, 0);
    const int folder = ::open(home_.path("arch/north").toLocal8Bit().constData(),
                              O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    ASSERT_EQ(::flock(folder, LOCK_EX | LOCK_NB), 0);
    sim_->addRecords(20);
    CliResult r = collect(url());
    ::close(folder);
    EXPECT_EQ(r.exitCode, 9) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("a publish is running")) << r.err.toStdString();
    EXPECT_EQ(readFile(home_.path("arch/north/records.csv")).count('\n'), kDemoRecords + 20 + 1);

    r = collect(url());
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("north: 320 records published")) << r.err.toStdString();
}

// Polls the server with psql until the query answers `want`; false at the
// deadline or once `running` has ended.
bool serverSays(const QString& database, const QString& sql, const QString& want,
                CliProcess* running = nullptr) {
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto rows = PostgresServer::shared().query(database, sql);
        if (rows && rows->value(0) == want) {
            return true;
        }
        if (running != nullptr && !running->running()) {
            return false;
        }
    }
    return false;
}

// The server frozen is thawed whatever the test's end, or it could not be stopped.
struct Thaw {
    ~Thaw() { PostgresServer::shared().thaw(); }
};

// The server freezes while collect --publish waits in its COPY (held there
// by a lock the test takes first). The publish gives up after --db-timeout,
// and meanwhile the station's next collection runs, stations calls it ok, and
// a second publish is told which lock holds it back. Once the server is back,
// a publish brings every record in once.
TEST_F(CollectPublish, AFrozenDatabaseHoldsUpNoCollection) {
    PostgresServer& server = PostgresServer::shared();
    ASSERT_EQ(server.problem(), QString());
    const QString database = server.newDatabase();
    const QString pgUrl = server.url(database);
    QTemporaryDir none;
    ASSERT_EQ(testing::runCli({QStringLiteral("publish"), QStringLiteral("--into"), none.path(),
                               QStringLiteral("--all"), QStringLiteral("--to"), pgUrl})
                  .exitCode,
              0);  // the schema, so that its table can be locked
    QProcess holder;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PGAPPNAME"), QStringLiteral("holder"));
    holder.setProcessEnvironment(env);
    holder.start(QStringLiteral("psql"),
                 {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-d"), pgUrl});
    ASSERT_TRUE(holder.waitForStarted());
    holder.write("BEGIN; LOCK TABLE record_values IN ACCESS EXCLUSIVE MODE;\n");
    ASSERT_TRUE(holder.waitForBytesWritten());
    ASSERT_TRUE(serverSays(QStringLiteral("postgres"),
                           QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE "
                                          "application_name = 'holder' AND state = 'idle in "
                                          "transaction'"),
                           QStringLiteral("1")));

    startSim();
    Thaw thaw;
    CliProcess first(home_, expand({"collect", "--station", "north", "--into", "{home}/arch",
                                    "--publish", pgUrl, "--db-timeout", "10"}));
    ASSERT_TRUE(serverSays(QStringLiteral("postgres"),
                           QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE "
                                          "application_name = 'ventaro-cli' AND "
                                          "wait_event_type = 'Lock'"),
                           QStringLiteral("1"), &first))
        << first.finish().err.toStdString();
    ASSERT_TRUE(server.freeze());

    sim_->addRecords(20);
    const CliResult second = Run({"collect", "--station", "north", "--into", "{home}/arch"});
    EXPECT_EQ(second.exitCode, 0) << second.err.toStdString();
    const CliResult health = Run({"stations", "--into", "{home}/arch", "--format", "json"});
    const QJsonObject north = QJsonDocument::fromJson(health.out).array().at(0).toObject();
    EXPECT_EQ(north.value("status").toString(), QStringLiteral("ok")) << health.out.toStdString();
    const CliResult other = Run({"publish", "--station", "north", "--into", "{home}/arch", "--to",
                                 "sqlite://{home}/other.db"});
    EXPECT_EQ(other.exitCode, 9) << other.err.toStdString();
    EXPECT_TRUE(other.err.contains("a publish is running")) << other.err.toStdString();

    const CliResult ended = first.finish(120s);
    ASSERT_TRUE(ended.finished) << "the publish still waits for the frozen server";
    EXPECT_EQ(ended.exitCode, 13) << ended.err.toStdString();
    EXPECT_TRUE(ended.err.contains("gave no answer")) << ended.err.toStdString();

    ASSERT_TRUE(server.thaw());
    holder.closeWriteChannel();
    ASSERT_TRUE(holder.waitForFinished(60'000));
    const CliResult rest =
        Run({"publish", "--station", "north", "--into", "{home}/arch", "--to", pgUrl});
    ASSERT_EQ(rest.exitCode, 0) << rest.err.toStdString();
    const auto counts = server.query(
        database, QStringLiteral("SELECT count(*) || ' ' || count(DISTINCT (downloaded, record)) "
                                 "FROM record_values"));
    ASSERT_TRUE(counts);
    EXPECT_EQ(counts->value(0), QString::number((kDemoRecords + 20) * kDemoFields) +
                                    QLatin1Char(' ') + QString::number(kDemoRecords + 20));
}

}  // namespace
}  // namespace ventaro::testing
