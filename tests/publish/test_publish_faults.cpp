// What goes wrong around a publish: a database that cannot be reached or
// written, a server stopped in the middle of a transaction, a publisher
// killed at random moments. Each ends with a distinct exit code and the
// engine's own reason, and the next publish leaves every record there once.
#include "tests/publish/publish_support.h"

#include <QDir>
#include <QProcess>

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <csignal>
#include <cstring>

#include <chrono>
#include <random>
#include <thread>

namespace ventaro::testing {
namespace {

using namespace std::chrono_literals;

// Records enough for a COPY that lasts long enough to be caught in the middle.
constexpr int kLongCopy = 40'000;

QStringList publishArgs(const QString& dir, const QString& url) {
    return {QStringLiteral("publish"), QStringLiteral("--into"), dir,
            QStringLiteral("--all"),   QStringLiteral("--to"),   url};
}

// Every value belongs to a published position, and there are no others.
void expectConsistent(const TestDatabase& db) {
    QString error;
    const auto gap = db.query(QStringLiteral("SELECT (SELECT count(*) FROM record_values) - 3 * "
                                             "(SELECT coalesce(sum(records), 0) FROM published)"),
                              &error);
    ASSERT_TRUE(gap) << error.toStdString();
    EXPECT_EQ(*gap, QStringList{QStringLiteral("0")});
}

// A tmpfs for one test, which the test may fill, make read-only or grow.
class Disk {
  public:
    explicit Disk(const char* size) : path_(dir_.path() + QStringLiteral("/disk")) {
        QDir().mkpath(path_);
        mounted_ = ::mount("tmpfs", path_.toLocal8Bit().constData(), "tmpfs", 0,
                           (std::string("size=") + size).c_str()) == 0;
    }
    ~Disk() {
        if (mounted_) {
            ::umount(path_.toLocal8Bit().constData());
        }
    }
    Disk(const Disk&) = delete;
    Disk& operator=(const Disk&) = delete;
    bool remount(unsigned long flags, const char* size) const {
        return ::mount("tmpfs", path_.toLocal8Bit().constData(), "tmpfs", MS_REMOUNT | flags,
                       (std::string("size=") + size).c_str()) == 0;
    }
    bool mounted() const { return mounted_; }
    QString path() const { return path_; }

  private:
    QTemporaryDir dir_;
    QString path_;
    bool mounted_ = false;
};

// Until the publisher is inside the COPY of its values, in its transaction.
bool waitForCopy(QProcess& publisher) {
    if (!publisher.waitForStarted()) {
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (publisher.state() == QProcess::Running && std::chrono::steady_clock::now() < deadline) {
        const auto found = PostgresServer::shared().query(
            QStringLiteral("postgres"),
            QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE application_name = "
                           "'ventaro-cli' AND state = 'active' AND query LIKE 'COPY%'"));
        if (found && found->value(0) == QStringLiteral("1")) {
            return true;
        }
        publisher.waitForFinished(10);
    }
    return false;
}

TEST(PublishFaults, ADatabaseThatCannotBeReachedHasItsOwnCode) {
    QTemporaryDir dir;
    TestStation north(dir.path(), "north");
    north.writeCurrent(tableText(kFields, downloadRows("2026-12-12T14:15:00Z", 1, 3, 3)));
    PostgresServer& server = PostgresServer::shared();
    ASSERT_EQ(server.problem(), QString());
    struct Case {
        QString url;
        int code;
        QString says;
    };
    const std::vector<Case> cases = {
        {QStringLiteral("sqlite:///nonexistent/folder/stations.db"), 12,
         QStringLiteral("unable to open")},
        {server.url(QStringLiteral("postgres"), QStringLiteral("wrong")), 12,
         QStringLiteral("password authentication failed")},
        {QStringLiteral("postgresql://ventaro:secret@/postgres?host=/nonexistent"), 12,
         QStringLiteral("No such file or directory")},
        {QStringLiteral("mysql://localhost/stations"), 2, QStringLiteral("sqlite:///")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        const CliRun run = runCli(publishArgs(dir.path(), c.url));
        EXPECT_EQ(run.exitCode, c.code) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(c.says)) << run.err.toStdString();
        EXPECT_FALSE(run.err.contains(QStringLiteral(":wrong@")));  // no password shown
    }
}

TEST(PublishFaults, AReadOnlyPostgresDatabaseKeepsNothing) {
    QString why;
    const auto db = makeTestDatabase("postgresql", &why);
    ASSERT_TRUE(db) << why.toStdString();
    QTemporaryDir dir;
    TestStation north(dir.path(), "north");
    const std::vector<TableRow> rows = downloadRows("2026-12-12T14:15:00Z", 1, 9, 3);
    north.writeCurrent(tableText(kFields, rows));
    const QString name = db->url().section(QLatin1Char('/'), 3).section(QLatin1Char('?'), 0, 0);
    ASSERT_TRUE(PostgresServer::shared().query(
        QStringLiteral("postgres"),
        QStringLiteral("ALTER DATABASE %1 SET default_transaction_read_only = on").arg(name)));
    const CliRun run = runCli(publishArgs(dir.path(), db->url()));
    EXPECT_EQ(run.exitCode, 13) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("read-only"))) << run.err.toStdString();
    ASSERT_TRUE(PostgresServer::shared().query(
        QStringLiteral("postgres"),
        QStringLiteral("ALTER DATABASE %1 SET default_transaction_read_only = off").arg(name)));
    ASSERT_EQ(runCli(publishArgs(dir.path(), db->url())).exitCode, 0);
    expectConsistent(*db);
}

// A full disk and then a read-only one under the SQLite file: the engine says
// why, the file keeps whole transactions only, and once there is room the
// next publish completes it.
TEST(PublishFaults, AFullOrReadOnlyDiskUnderSqliteKeepsWholeTransactions) {
    Disk disk("96k");
    ASSERT_TRUE(disk.mounted()) << "tmpfs needs root";
    QTemporaryDir dir;
    TestStation north(dir.path(), "north");
    const std::vector<TableRow> rows = downloadRows("2026-12-12T14:15:00Z", 1, 2000, 3);
    north.writeCurrent(tableText(kFields, rows));
    const QString url = QStringLiteral("sqlite://") + disk.path() + QStringLiteral("/s.db");
    const CliRun full = runCli(publishArgs(dir.path(), url));
    EXPECT_EQ(full.exitCode, 13) << full.err.toStdString();
    EXPECT_TRUE(full.err.contains(QStringLiteral("full"))) << full.err.toStdString();

    ASSERT_TRUE(disk.remount(MS_RDONLY, "96k"));
    const CliRun readOnly = runCli(publishArgs(dir.path(), url));
    EXPECT_EQ(readOnly.exitCode, 13) << readOnly.err.toStdString();
    EXPECT_TRUE(readOnly.err.contains(QStringLiteral("readonly"))) << readOnly.err.toStdString();

    ASSERT_TRUE(disk.remount(0, "16m"));
    const CliRun rest = runCli(publishArgs(dir.path(), url));
    ASSERT_EQ(rest.exitCode, 0) << rest.err.toStdString();
    QProcess count;
    count.start(QStringLiteral("sqlite3"),
                {disk.path() + QStringLiteral("/s.db"),
                 QStringLiteral("SELECT count(*), count(DISTINCT record) FROM record_values")});
    ASSERT_TRUE(count.waitForFinished(60'000));
    EXPECT_EQ(count.readAllStandardOutput().trimmed(), QByteArray("6000|2000"));
}

// A station's folder that cannot be written (a read-only mount, so root is
// kept out too) cannot take the note of what was published; the records go
// in all the same, and the run says what it could not note. Only an archive
// that never had its identity made cannot publish there.
TEST(PublishFaults, AReadOnlyStationFolderStillPublishes) {
    Disk disk("1m");
    ASSERT_TRUE(disk.mounted()) << "tmpfs needs root";
    TestStation north(disk.path(), "north");
    const std::vector<TableRow> first = downloadRows("2026-12-12T14:15:00Z", 1, 50, 3);
    std::vector<TableRow> rows = downloadRows("2026-12-13T14:15:00Z", 1, 40, 3);
    rows.insert(rows.begin(), first.begin(), first.end());
    north.writeCurrent(tableText(kFields, first));
    QString why;
    const auto db = makeTestDatabase("sqlite", &why);
    ASSERT_TRUE(db) << why.toStdString();

    ASSERT_TRUE(disk.remount(MS_RDONLY, "1m"));
    const CliRun nameless = runCli(publishArgs(disk.path(), db->url()));
    EXPECT_EQ(nameless.exitCode, 4) << nameless.err.toStdString();
    EXPECT_TRUE(nameless.err.contains(QStringLiteral("no archive identity yet")))
        << nameless.err.toStdString();

    ASSERT_TRUE(disk.remount(0, "1m"));
    ASSERT_EQ(runCli(publishArgs(disk.path(), db->url())).exitCode, 0);
    north.writeCurrent(tableText(kFields, rows));
    ASSERT_TRUE(disk.remount(MS_RDONLY, "1m"));
    const CliRun run = runCli(publishArgs(disk.path(), db->url()));
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("Read-only file system"))) << run.err.toStdString();
    Values expected;
    addExpected(&expected, "north", kFields, rows);
    QString error;
    const std::optional<Values> held = db->values(&error);
    ASSERT_TRUE(held) << error.toStdString();
    EXPECT_TRUE(*held == expected);
}

// Another writer holds the SQLite file: the publish waits --db-timeout for
// it, then gives up with the engine's reason, and goes through once it is free.
TEST(PublishFaults, ABusySqliteFileIsWaitedForWithinTheBound) {
    QString why;
    const auto db = makeTestDatabase("sqlite", &why);
    ASSERT_TRUE(db) << why.toStdString();
    QTemporaryDir dir;
    TestStation north(dir.path(), "north");
    north.writeCurrent(tableText(kFields, downloadRows("2026-12-12T14:15:00Z", 1, 5, 3)));
    const QTemporaryDir none;
    ASSERT_EQ(runCli(publishArgs(none.path(), db->url())).exitCode, 0);  // the schema
    QProcess holder;
    holder.start(QStringLiteral("sqlite3"), {db->url().mid(int(std::strlen("sqlite://")))});
    ASSERT_TRUE(holder.waitForStarted());
    holder.write("BEGIN EXCLUSIVE;\nSELECT 'held';\n");
    QByteArray said;
    while (!said.contains("held") && holder.waitForReadyRead(60'000)) {
        said += holder.readAllStandardOutput();
    }
    ASSERT_TRUE(said.contains("held")) << said.toStdString();
    const CliRun busy =
        runCli(publishArgs(dir.path(), db->url()) + QStringList{"--db-timeout", "1"});
    EXPECT_EQ(busy.exitCode, 13) << busy.err.toStdString();
    EXPECT_TRUE(busy.err.contains(QStringLiteral("locked"))) << busy.err.toStdString();
    holder.closeWriteChannel();
    ASSERT_TRUE(holder.waitForFinished(60'000));
    const CliRun free = runCli(publishArgs(dir.path(), db->url()));
    EXPECT_EQ(free.exitCode, 0) << free.err.toStdString();
    EXPECT_TRUE(free.err.contains(QStringLiteral("5 records published"))) << free.err.toStdString();
}

// The server goes down (as in a crash) while a publish is inside its
// transaction; after a restart the next publish completes the rest.
TEST(PublishFaults, AServerStoppedMidTransactionLosesAndDoublesNothing) {
    QString why;
    const auto db = makeTestDatabase("postgresql", &why);
    ASSERT_TRUE(db) << why.toStdString();
    QTemporaryDir dir;
    TestStation north(dir.path(), "north");
    const std::vector<TableRow> rows = downloadRows("2026-12-12T14:15:00Z", 1, kLongCopy, 3);
    north.writeCurrent(tableText(kFields, rows));

    QProcess publisher;
    publisher.start(QStringLiteral(VENTARO_CLI_EXE), publishArgs(dir.path(), db->url()));
    ASSERT_TRUE(waitForCopy(publisher)) << "the publish ended before it was seen in its COPY";
    ASSERT_TRUE(PostgresServer::shared().stop());
    ASSERT_TRUE(publisher.waitForFinished(120'000));
    const QString err = QString::fromLocal8Bit(publisher.readAllStandardError());
    EXPECT_EQ(publisher.exitCode(), 13) << err.toStdString();
    ASSERT_TRUE(PostgresServer::shared().start());
    expectConsistent(*db);

    const CliRun rest = runCli(publishArgs(dir.path(), db->url()));
    ASSERT_EQ(rest.exitCode, 0) << rest.err.toStdString();
    QString error;
    const auto counts = db->query(
        QStringLiteral("SELECT count(*), count(DISTINCT record), min(record), max(record) FROM "
                       "record_values"),
        &error);
    ASSERT_TRUE(counts) << error.toStdString();
    EXPECT_EQ(*counts, QStringList{QStringLiteral("120000|40000|1|40000")});
    expectConsistent(*db);
}

// Ctrl-C ends the run once the batch under way is committed, with 130.
TEST(PublishFaults, AnInterruptEndsBetweenBatches) {
    QString why;
    const auto db = makeTestDatabase("postgresql", &why);
    ASSERT_TRUE(db) << why.toStdString();
    QTemporaryDir dir;
    TestStation north(dir.path(), "north");
    const std::vector<TableRow> rows = downloadRows("2026-12-12T14:15:00Z", 1, kLongCopy, 3);
    north.writeCurrent(tableText(kFields, rows));
    QProcess publisher;
    publisher.start(QStringLiteral(VENTARO_CLI_EXE), publishArgs(dir.path(), db->url()));
    ASSERT_TRUE(waitForCopy(publisher)) << "the publish ended before it was seen in its COPY";
    ::kill(pid_t(publisher.processId()), SIGINT);
    ASSERT_TRUE(publisher.waitForFinished(120'000));
    EXPECT_EQ(publisher.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(publisher.exitCode(), 130) << publisher.readAllStandardError().toStdString();
    QString error;
    const auto count = db->query(QStringLiteral("SELECT count(*) FROM record_values"), &error);
    ASSERT_TRUE(count) << error.toStdString();
    EXPECT_EQ(*count, QStringList{QStringLiteral("120000")});  // the whole batch, committed
    expectConsistent(*db);
}

class RandomKills : public ::testing::TestWithParam<std::string> {};

// Killed at random moments again and again; after each kill the database
// holds whole transactions only, and the last run leaves every value once.
TEST_P(RandomKills, NothingIsLostOrDoubled) {
    QString why;
    const auto db = makeTestDatabase(GetParam(), &why);
    ASSERT_TRUE(db) << why.toStdString();
    QTemporaryDir dir;
    Values expected;
    std::vector<TableRow> rows;
    for (const char* station : {"north", "south"}) {
        TestStation folder(dir.path(), station);
        rows = downloadRows("2026-12-12T14:15:00Z", 1, 20'000, 3);
        folder.writeCurrent(tableText(kFields, rows));
        addExpected(&expected, station, kFields, rows);
    }
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delayMs(0, 300);
    // The schema first (one transaction of its own), so that every kill finds it.
    const QTemporaryDir none;
    ASSERT_EQ(runCli(publishArgs(none.path(), db->url())).exitCode, 0);
    for (int round = 0; round < 5; ++round) {
        QProcess publisher;
        publisher.start(QStringLiteral(VENTARO_CLI_EXE), publishArgs(dir.path(), db->url()));
        ASSERT_TRUE(publisher.waitForStarted());
        // The moment of the kill is what is random here; nothing waits for an outcome.
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs(random)));
        publisher.kill();
        ASSERT_TRUE(publisher.waitForFinished(60'000));
        expectConsistent(*db);
    }
    const CliRun rest = runCli(publishArgs(dir.path(), db->url()));
    ASSERT_EQ(rest.exitCode, 0) << rest.err.toStdString();
    QString error;
    const std::optional<Values> held = db->values(&error);
    ASSERT_TRUE(held) << error.toStdString();
    EXPECT_EQ(held->size(), expected.size());
    EXPECT_TRUE(*held == expected);
}

INSTANTIATE_TEST_SUITE_P(Engines, RandomKills,
                         ::testing::Values(std::string("sqlite"), std::string("postgresql")),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace ventaro::testing
