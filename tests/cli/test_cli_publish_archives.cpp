// Which archive a station's rows in the database came from: two archives
// under one station name, collected from the simulator and published into
// one database, are never mixed, and a published position moved by hand is
// refused rather than taken for success. SQLite and a PostgreSQL server
// started by the test.
#include "tests/cli/cli_fixture.h"
#include "tests/publish/publish_support.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QThread>

namespace ventaro::testing {
namespace {

class PublishArchives : public CliTest, public ::testing::WithParamInterface<std::string> {
  protected:
    void SetUp() override {
        QString why;
        db_ = makeTestDatabase(GetParam(), &why);
        ASSERT_TRUE(db_) << why.toStdString();
        startSim();
    }

    CliResult collect(const QString& into, const QStringList& extra = {}) {
        return Run(QStringList{"collect", "--station", "north", "--into", into} + extra);
    }

    CliResult publish(const QString& into, const QStringList& extra = {}) {
        return Run(
            QStringList{"publish", "--into", into, "--station", "north", "--to", db_->url()} +
            extra);
    }

    QStringList query(const QString& sql) const {
        QString error;
        const auto rows = db_->query(sql, &error);
        EXPECT_TRUE(rows) << error.toStdString();
        return rows.value_or(QStringList());
    }

    // archive|values, one line per archive of north.
    QStringList valuesByArchive() const {
        return query(
            "SELECT archive, count(*) FROM record_values WHERE station = 'north' GROUP BY "
            "archive ORDER BY archive");
    }

    // How messages name the database: its path, or its URL without the password.
    QString shownDatabase() const {
        QString url = db_->url();
        return url.startsWith("sqlite://") ? url.mid(9) : url.replace(":secret@", ":***@");
    }

    std::unique_ptr<TestDatabase> db_;
};

// The first row's download time of an archive's records.csv.
QString firstDownload(const QString& csv) {
    const QList<QByteArray> lines = readFile(csv).split('\n');
    return lines.size() > 1 ? QString::fromLatin1(lines[1].left(20)) : QString();
}

// Until the wall clock shows a later second than `time` (ISO, UTC).
bool waitForSecondAfter(const QString& time) {
    const QDateTime deadline = QDateTime::currentDateTimeUtc().addSecs(60);
    while (QDateTime::currentDateTimeUtc().toString(Qt::ISODate) <= time) {
        if (QDateTime::currentDateTimeUtc() > deadline) {
            return false;
        }
        QThread::msleep(20);
    }
    return true;
}

void copyFolder(const QString& from, const QString& to) {
    ASSERT_TRUE(QDir().mkpath(to));
    for (const QFileInfo& entry :
         QDir(from).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString target = to + '/' + entry.fileName();
        if (entry.isDir()) {
            copyFolder(entry.filePath(), target);
        } else {
            ASSERT_TRUE(QFile::copy(entry.filePath(), target)) << target.toStdString();
        }
    }
}

// Another machine's archive of a station `north`: one that collected in the
// same second as the first (its table begins at the same time), and one that
// collected later. Each is refused until it is said to be the same station.
TEST_P(PublishArchives, AnotherArchiveOfTheSameNameIsRefusedUntilItJoins) {
    ASSERT_EQ(collect("{home}/one").exitCode, 0);
    copyFolder(home_.path("one/north"), home_.path("same-second/north"));
    ASSERT_TRUE(waitForSecondAfter(firstDownload(home_.path("one/north/records.csv"))));
    ASSERT_EQ(collect("{home}/later").exitCode, 0);

    CliResult first = publish("{home}/one");
    ASSERT_EQ(first.exitCode, 0) << first.err.toStdString();
    const QString total = QString::number(kDemoRecords * kDemoFields);
    for (const char* other : {"same-second", "later"}) {
        SCOPED_TRACE(other);
        const CliResult refused = publish(QStringLiteral("{home}/") + other);
        EXPECT_EQ(refused.exitCode, 16) << refused.err.toStdString();
        EXPECT_TRUE(refused.err.contains("belongs to another archive"))
            << refused.err.toStdString();
        EXPECT_TRUE(refused.err.contains("--join-station")) << refused.err.toStdString();
        EXPECT_EQ(valuesByArchive(), QStringList{"1|" + total});
    }
    // collect --publish is refused the same way, and keeps what it collected.
    sim_->addRecords(10);
    const CliResult collected = collect("{home}/later", {"--publish", db_->url()});
    EXPECT_EQ(collected.exitCode, 16) << collected.err.toStdString();
    EXPECT_EQ(readFile(home_.path("later/north/records.csv")).count('\n'), kDemoRecords + 11);

    const CliResult joined = publish("{home}/same-second", {"--join-station"});
    ASSERT_EQ(joined.exitCode, 0) << joined.err.toStdString();
    EXPECT_TRUE(joined.err.contains("north: 300 records published")) << joined.err.toStdString();
    EXPECT_EQ(valuesByArchive(), (QStringList{"1|" + total, "2|" + total}));
    // Joined once is joined for good; the first archive is still its own.
    for (const char* again : {"same-second", "one"}) {
        const CliResult next = publish(QStringLiteral("{home}/") + again);
        EXPECT_EQ(next.exitCode, 0) << next.err.toStdString();
        EXPECT_TRUE(next.err.contains("north: 0 records published")) << next.err.toStdString();
    }
    const QStringList identities =
        query("SELECT identity FROM archives WHERE station = 'north' ORDER BY archive");
    EXPECT_EQ(identities,
              (QStringList{readFile(home_.path("one/north/archive-id")).trimmed(),
                           readFile(home_.path("same-second/north/archive-id")).trimmed()}));
}

// The position the database keeps of a table, moved by hand: each is
// refused as the database's change, and once it is put back the records
// not published yet go in.
TEST_P(PublishArchives, APositionMovedInTheDatabaseIsRefused) {
    ASSERT_EQ(collect("{home}/one", {"--publish", db_->url()}).exitCode, 0);
    sim_->addRecords(200);
    ASSERT_EQ(collect("{home}/one").exitCode, 0);
    const QStringList stored = query("SELECT bytes, records FROM published");
    ASSERT_EQ(stored.size(), 1);
    const QString bytes = stored[0].section('|', 0, 0);
    const QString records = stored[0].section('|', 1, 1);
    const QByteArray table = readFile(home_.path("one/north/records.csv"));
    const QString end = QString::number(table.size());
    const QString rowBack = QString::number(table.lastIndexOf('\n', bytes.toInt() - 2) + 1);

    struct Case {
        const char* what;
        QString bytes;
        QString records;
    };
    const std::vector<Case> cases = {
        {"forward to a later row end", end, QString::number(kDemoRecords + 200)},
        {"bytes forward alone", end, records},
        {"records forward alone", bytes, QString::number(kDemoRecords + 200)},
        {"back by one row", rowBack, QString::number(kDemoRecords - 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        query("UPDATE published SET bytes = " + c.bytes + ", records = " + c.records);
        const CliResult run = publish("{home}/one");
        EXPECT_EQ(run.exitCode, 16) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains((shownDatabase() + " was changed").toUtf8()))
            << run.err.toStdString();
        EXPECT_EQ(query("SELECT count(*) FROM record_values"),
                  QStringList{QString::number(kDemoRecords * kDemoFields)});
    }
    query("UPDATE published SET bytes = " + bytes + ", records = " + records);
    const CliResult rest = publish("{home}/one");
    ASSERT_EQ(rest.exitCode, 0) << rest.err.toStdString();
    EXPECT_TRUE(rest.err.contains("north: 200 records published")) << rest.err.toStdString();
    EXPECT_EQ(query("SELECT count(*) FROM record_values"),
              QStringList{QString::number((kDemoRecords + 200) * kDemoFields)});
    EXPECT_EQ(query("SELECT bytes, records FROM published"),
              QStringList{end + '|' + QString::number(kDemoRecords + 200)});
}

INSTANTIATE_TEST_SUITE_P(Engines, PublishArchives,
                         ::testing::Values(std::string("sqlite"), std::string("postgresql")),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace ventaro::testing
