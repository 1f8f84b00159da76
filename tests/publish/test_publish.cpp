// ventaro-cli publish against both engines: what the database holds after
// each run, compared with values the test wrote into the archive itself.
#include "tests/publish/publish_support.h"

#include <QFile>

#include <gtest/gtest.h>

namespace ventaro::testing {
namespace {

// Each test gets a fresh collection folder and a fresh database of the engine named by the
// parameter. Every publish runs the real ventaro-cli against the two, so nothing of one test's
// state reaches the next.
class PublishTest : public ::testing::TestWithParam<std::string> {
  protected:
    void SetUp() override {
        QString why;
        db_ = makeTestDatabase(GetParam(), &why);
        // If the database cannot be had (for instance, a PostgreSQL server that would not start),
        // the test ends here and prints the reason.
        ASSERT_TRUE(db_) << why.toStdString();
    }

    // The default `--all` is replaced, not added to, when a caller passes other arguments such as
    // `--station north`. `env` only adds variables to the environment the CLI inherits.
    CliRun publish(const QStringList& more = {QStringLiteral("--all")},
                   const QProcessEnvironment& env = {}) {
        return runCli(QStringList{QStringLiteral("publish"), QStringLiteral("--into"), dir_.path(),
                                  QStringLiteral("--to"), db_->url()} +
                          more,
                      env);
    }

    // In a helper that returns void, ASSERT_TRUE returns only from the helper, not from the test.
    // The size check comes first so that a mismatch shows the two counts before the bare equality
    // failure of the whole maps.
    void expectValues(const Values& expected) {
        QString error;
        const std::optional<Values> held = db_->values(&error);
        ASSERT_TRUE(held) << error.toStdString();
        EXPECT_EQ(held->size(), expected.size());
        EXPECT_TRUE(*held == expected);
    }

    // Passed to `--into`. Each TestStation is created as a subfolder of it.
    QTemporaryDir dir_;
    std::unique_ptr<TestDatabase> db_;
};

// Three runs against one growing table. They publish 30, then 0, then 20 records, and `expected`
// accumulates so that each check covers every record so far.
TEST_P(PublishTest, EachRecordOnceOverRunsThatAddToTheTable) {
    TestStation north(dir_.path(), "north");
    // Records 1 to 30 of one download, with three cells each. Records 7, 14, 21 and 28 have an
    // empty second cell.
    std::vector<TableRow> rows = downloadRows("2026-12-12T14:15:00Z", 1, 30, 3);
    north.writeCurrent(tableText(kFields, rows));
    Values expected;
    addExpected(&expected, "north", kFields, rows);

    CliRun first = publish();
    ASSERT_EQ(first.exitCode, 0) << first.err.toStdString();
    EXPECT_TRUE(first.err.contains(QStringLiteral("north: 30 records published")));
    expectValues(expected);

    // The table is unchanged, so a second run must find nothing new to publish.
    CliRun again = publish();
    ASSERT_EQ(again.exitCode, 0) << again.err.toStdString();
    EXPECT_TRUE(again.err.contains(QStringLiteral("north: 0 records published")));

    // A second download numbered 11 to 30. Its records are told apart from the first download's 11
    // to 30 by their download time, which is part of ValueKey.
    const std::vector<TableRow> next = downloadRows("2026-12-12T15:15:00Z", 11, 20, 3);
    rows.insert(rows.end(), next.begin(), next.end());
    // records.csv is rewritten with all 50 rows, and state.json commits every byte by default.
    north.writeCurrent(tableText(kFields, rows));
    addExpected(&expected, "north", kFields, next);
    CliRun more = publish({QStringLiteral("--station"), QStringLiteral("north")});
    ASSERT_EQ(more.exitCode, 0) << more.err.toStdString();
    EXPECT_TRUE(more.err.contains(QStringLiteral("north: 20 records published")));
    expectValues(expected);

    QString error;
    // ORDER BY keeps the comparison independent of the order the engine returns rows in. One raw
    // file is expected per download, named from its compact UTC time.
    const auto downloads = db_->query(
        QStringLiteral("SELECT raw_file FROM downloads WHERE station = 'north' ORDER BY raw_file"),
        &error);
    ASSERT_TRUE(downloads) << error.toStdString();
    EXPECT_EQ(*downloads, QStringList({QStringLiteral("raw/20261212T141500Z.txt"),
                                       QStringLiteral("raw/20261212T151500Z.txt")}));
}

// A layout change closes records.csv under another name: what was published
// of it counts, and its later rows and the new table's follow.
TEST_P(PublishTest, AClosedTableKeepsWhatWasPublishedOfIt) {
    // Ten records are published first, so the closed table below already has those ten in the
    // database.
    TestStation north(dir_.path(), "north");
    std::vector<TableRow> rows = downloadRows("2026-12-12T14:15:00Z", 1, 10, 3);
    north.writeCurrent(tableText(kFields, rows));
    ASSERT_EQ(publish().exitCode, 0);

    const std::vector<TableRow> later = downloadRows("2026-12-12T15:15:00Z", 11, 5, 3);
    rows.insert(rows.end(), later.begin(), later.end());
    // As a layout change leaves it, records.csv is gone before the closed copy and the new table
    // are written.
    ASSERT_TRUE(QFile::remove(north.path(QStringLiteral("records.csv"))));
    north.writeClosed("20261212T151500Z", tableText(kFields, rows));
    const std::vector<std::string> newFields = {"HOUR HH", "WIND M/S"};
    // The new table numbers its records from 1 again, with only two fields. Its later download
    // time keeps its keys apart from the closed table's.
    const std::vector<TableRow> fresh = downloadRows("2026-12-12T16:15:00Z", 1, 4, 2);
    north.writeCurrent(tableText(newFields, fresh));

    const CliRun run = publish();
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    // 9 = the 5 rows of the closed table past the 10 already published, plus the 4 rows of the new
    // table.
    EXPECT_TRUE(run.err.contains(QStringLiteral("north: 9 records published")));
    Values expected;
    addExpected(&expected, "north", kFields, rows);
    addExpected(&expected, "north", newFields, fresh);
    expectValues(expected);
}

// Bytes past the committed length are a collection that did not finish;
// tables moved aside under other names are not the archive's.
TEST_P(PublishTest, OnlyWhatTheArchiveCommittedIsPublished) {
    TestStation north(dir_.path(), "north");
    const std::vector<TableRow> rows = downloadRows("2026-12-12T14:15:00Z", 1, 6, 3);
    const std::string committed = tableText(kFields, rows);
    // The extra row has no CR LF and lies past the committed byte count, so only the six committed
    // rows may reach the database.
    north.writeCurrent(committed + "2026-12-12T15:15:00Z,7,1.00,2.0", int64_t(committed.size()));
    // The closed name is not a compact time, which makes this a table moved aside. Its three rows
    // must not appear in `expected`.
    north.writeClosed("edited", tableText(kFields, downloadRows("2026-12-11T10:00:00Z", 1, 3, 3)));
    // A station folder with nothing in it must not make the run fail; the exit code is still 0.
    TestStation south(dir_.path(), "south");  // nothing collected yet

    const CliRun run = publish();
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    Values expected;
    addExpected(&expected, "north", kFields, rows);
    expectValues(expected);
}

// Faults in the archive stop that station, name the file, and publish
// nothing of the broken table.
TEST_P(PublishTest, AnArchiveThatWasTamperedWithIsRefused) {
    TestStation north(dir_.path(), "north");
    const std::vector<TableRow> rows = downloadRows("2026-12-12T14:15:00Z", 1, 8, 3);
    north.writeCurrent(tableText(kFields, rows));
    ASSERT_EQ(publish().exitCode, 0);
    // Re-saved by someone with fewer rows: it is no longer the table that was published.
    const std::vector<TableRow> fewer(rows.begin(), rows.begin() + 3);
    // The file is now shorter than what the database says was published of it.
    north.writeCurrent(tableText(kFields, fewer));
    CliRun shorter = publish();
    // Exit code 4 is the one these tests expect for a fault in the archive. The message must name
    // the faulty file.
    EXPECT_EQ(shorter.exitCode, 4);
    EXPECT_TRUE(shorter.err.contains(QStringLiteral("records.csv"))) << shorter.err.toStdString();

    TestStation south(dir_.path(), "south");
    // The first data row is valid and the second is not. The zero count below shows that the valid
    // row is not kept either: the whole table is refused.
    south.writeCurrent(
        "Downloaded (UTC),Record,A\r\n2026-12-12T14:15:00Z,1,1\r\nnot a row,x,2\r\n");
    const CliRun bad = publish({QStringLiteral("--station"), QStringLiteral("south")});
    EXPECT_EQ(bad.exitCode, 4);
    EXPECT_TRUE(bad.err.contains(QStringLiteral("not a row"))) << bad.err.toStdString();
    QString error;
    const auto count = db_->query(
        QStringLiteral("SELECT count(*) FROM record_values WHERE station = 'south'"), &error);
    ASSERT_TRUE(count) << error.toStdString();
    EXPECT_EQ(*count, QStringList{QStringLiteral("0")});
}

// A version this program does not know, or a version table that does not
// say one version, is left alone on both engines.
TEST_P(PublishTest, ASchemaOfAnotherVersionIsLeftAlone) {
    TestStation north(dir_.path(), "north");
    north.writeCurrent(tableText(kFields, downloadRows("2026-12-12T14:15:00Z", 1, 5, 3)));
    QString error;
    // The table is made before any publish, so the CLI meets an existing version table rather than
    // creating its own.
    ASSERT_TRUE(db_->query(QStringLiteral("CREATE TABLE ventaro_schema (version integer NOT NULL)"),
                           &error))
        << error.toStdString();
    struct Case {
        const char* versions;
        const char* says;
    };
    const std::vector<Case> cases = {
        {"(99)", "version 99"},
        {"(1), (1)", "does not hold one version"},
        {"(2), (2)", "does not hold one version"},
        {"", "does not hold one version"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.versions);
        const QString versions = QLatin1String(c.versions);
        // Each case replaces whatever rows the previous case left.
        ASSERT_TRUE(db_->query(
            QStringLiteral("DELETE FROM ventaro_schema") +
                (versions.isEmpty()
                     ? QString()
                     : QStringLiteral("; INSERT INTO ventaro_schema VALUES ") + versions),
            &error))
            << error.toStdString();
        const CliRun run = publish();
        // Exit code 14 means a schema of another version.
        EXPECT_EQ(run.exitCode, 14) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(QLatin1String(c.says))) << run.err.toStdString();
        // This query is expected to fail. No record_values table was created, which shows the run
        // left the schema untouched.
        EXPECT_FALSE(db_->query(QStringLiteral("SELECT count(*) FROM record_values"), &error));
    }
}

// The schema as the first version made it, before archives were told apart,
// in each engine's types.
QString firstSchema(const std::string& kind) {
    // %1 is the time type and %2 the floating type. SQLite gets text and real; PostgreSQL gets
    // timestamptz and double precision.
    const bool sqlite = kind == "sqlite";
    return QStringLiteral(
               "CREATE TABLE ventaro_schema (version integer NOT NULL); "
               "INSERT INTO ventaro_schema VALUES (1); "
               "CREATE TABLE downloads (station text NOT NULL, downloaded %1 NOT NULL, "
               "raw_file text NOT NULL, PRIMARY KEY (station, downloaded)); "
               "CREATE TABLE record_values (station text NOT NULL, downloaded %1 NOT NULL, "
               "record integer NOT NULL, field text NOT NULL, value %2, "
               "PRIMARY KEY (station, field, downloaded, record)); "
               "CREATE TABLE published (station text NOT NULL, table_start %1 NOT NULL, "
               "bytes bigint NOT NULL, records bigint NOT NULL, published_at %1 NOT NULL, "
               "PRIMARY KEY (station, table_start)); ")
        .arg(sqlite ? QStringLiteral("text") : QStringLiteral("timestamptz"),
             sqlite ? QStringLiteral("real") : QStringLiteral("double precision"));
}

// What a publish of these rows of north left in the first version.
QString firstVersionRows(const std::vector<TableRow>& rows, int64_t bytes) {
    // The time of the first row stands for the whole table. It is used both as the download's time
    // and as the table_start of the published row, so all rows passed in are taken to share one
    // download. %1 is filled before %2 and %3, and it appears twice.
    QString sql =
        QStringLiteral(
            "INSERT INTO downloads VALUES ('north', '%1', 'raw/x.txt'); "
            "INSERT INTO published VALUES ('north', '%1', %2, %3, '2026-12-13T00:00:00Z'); ")
            .arg(QString::fromStdString(rows.front().downloaded))
            .arg(bytes)
            .arg(rows.size());
    for (const TableRow& row : rows) {
        for (size_t i = 0; i < kFields.size(); ++i) {
            // An empty cell becomes SQL NULL; any other cell is written unquoted, as a number. Ten
            // rows give 30 value rows.
            const QString value = row.cells[i].empty() ? QStringLiteral("NULL")
                                                       : QString::fromStdString(row.cells[i]);
            sql +=
                QStringLiteral("INSERT INTO record_values VALUES ('north', '%1', %2, '%3', %4); ")
                    .arg(QString::fromStdString(row.downloaded))
                    .arg(row.record)
                    .arg(QString::fromStdString(kFields[i]), value);
        }
    }
    return sql;
}

// A database published into before archives were told apart: it is brought
// to the new schema, and its rows of north go to the archive that holds their
// table, not to another north that happens to publish first.
TEST_P(PublishTest, RowsOfTheFirstVersionGoToTheArchiveThatHoldsTheirTable) {
    TestStation north(dir_.path(), "north");
    const std::vector<TableRow> rows = downloadRows("2026-12-12T14:15:00Z", 1, 20, 3);
    north.writeCurrent(tableText(kFields, rows));
    const std::vector<TableRow> published(rows.begin(), rows.begin() + 10);
    QString error;
    ASSERT_TRUE(
        db_->query(firstSchema(GetParam()) +
                       firstVersionRows(published, int64_t(tableText(kFields, published).size())),
                   &error))
        << error.toStdString();

    QTemporaryDir elsewhere;
    // A second archive, also named north, whose table starts at a download time the first-version
    // rows do not name.
    TestStation other(elsewhere.path(), "north");
    other.writeCurrent(tableText(kFields, downloadRows("2026-12-14T08:00:00Z", 1, 5, 3)));
    const QStringList otherArgs = {QStringLiteral("publish"), QStringLiteral("--into"),
                                   elsewhere.path(),          QStringLiteral("--all"),
                                   QStringLiteral("--to"),    db_->url()};
    const CliRun refused = runCli(otherArgs);
    // Exit code 16: the other north is refused the first-version rows even though it publishes
    // first.
    EXPECT_EQ(refused.exitCode, 16) << refused.err.toStdString();

    const CliRun rest = publish();
    ASSERT_EQ(rest.exitCode, 0) << rest.err.toStdString();
    // Only records 11 to 20 are new. The first ten count as already published by this archive.
    EXPECT_TRUE(rest.err.contains(QStringLiteral("north: 10 records published")))
        << rest.err.toStdString();
    Values expected;
    addExpected(&expected, "north", kFields, rows);
    expectValues(expected);
    QFile identity(north.path(QStringLiteral("archive-id")));
    ASSERT_TRUE(identity.open(QIODevice::ReadOnly));
    const auto claimed =
        db_->query(QStringLiteral("SELECT archive, identity FROM archives"), &error);
    ASSERT_TRUE(claimed) << error.toStdString();
    // psql -At joins cells with '|'. The single claimed archive is number 1, with the identity the
    // publish wrote into north's archive-id file.
    EXPECT_EQ(*claimed, QStringList{QStringLiteral("1|") + identity.readAll().trimmed()});
    EXPECT_EQ(db_->query(QStringLiteral("SELECT version FROM ventaro_schema"), &error),
              QStringList{QStringLiteral("2")});
    // Even after north has claimed the rows, the other north is still refused.
    EXPECT_EQ(runCli(otherArgs).exitCode, 16);
}

// A kill between the rows and the commit, and one just after it: the next
// publish neither loses nor doubles a row.
TEST_P(PublishTest, AKillAtEitherSideOfTheCommitLosesAndDoublesNothing) {
    TestStation north(dir_.path(), "north");
    const std::vector<TableRow> rows = downloadRows("2026-12-12T14:15:00Z", 1, 40, 3);
    north.writeCurrent(tableText(kFields, rows));
    Values expected;
    addExpected(&expected, "north", kFields, rows);
    // The two kill points run in order. After the first, nothing is committed, so the second run
    // publishes everything and dies just after its commit.
    for (const char* step : {"publish-written", "publish-committed"}) {
        SCOPED_TRACE(step);
        QProcessEnvironment env;
        // The CLI reads this variable and ends by a signal at the named step, so `crashed` is
        // expected to be true.
        env.insert(QStringLiteral("VENTARO_TEST_KILL_AT"), QLatin1String(step));
        const CliRun killed = publish({QStringLiteral("--all")}, env);
        EXPECT_TRUE(killed.crashed) << killed.err.toStdString();
        QString error;
        const auto count = db_->query(QStringLiteral("SELECT count(*) FROM record_values"), &error);
        ASSERT_TRUE(count) << error.toStdString();
        const bool committed = std::string(step) == "publish-committed";
        // 40 records × 3 fields = 120 values after the commit. A kill before the commit must leave
        // 0.
        EXPECT_EQ(count->value(0).toInt(), committed ? 120 : 0);
    }
    const CliRun rest = publish();
    ASSERT_EQ(rest.exitCode, 0) << rest.err.toStdString();
    // Reports 0 because the kill after the commit still left the position recorded, so nothing is
    // published twice.
    EXPECT_TRUE(rest.err.contains(QStringLiteral("north: 0 records published")));
    expectValues(expected);
}

// The name generator returns the parameter itself, so each test name ends in /sqlite or
// /postgresql.
INSTANTIATE_TEST_SUITE_P(Engines, PublishTest,
                         ::testing::Values(std::string("sqlite"), std::string("postgresql")),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace ventaro::testing
