// collect --publish: the records go into the database right after the
// collection, and a publish that fails leaves the collection as it was and
// is caught up by the next run.
#include "tests/cli/cli_fixture.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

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

}  // namespace
}  // namespace ventaro::testing
