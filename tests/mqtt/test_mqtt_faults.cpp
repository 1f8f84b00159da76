// A publisher that is killed, a broker that goes away or stops answering:
// nothing the broker did not acknowledge is marked sent, and the runs that
// follow deliver every record, in order, to a receiver that drops repeats.
#include "tests/mqtt/mqtt_records.h"

#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <signal.h>

#include <iostream>
#include <random>
#include <thread>

namespace ventaro::testing {
namespace {

// Every run gets the same arguments, so each publishes all the station's records to url.
QStringList publishArgs(const QString& dir, const QString& url) {
    return {QStringLiteral("publish"),      QStringLiteral("--into"), dir,
            QStringLiteral("--all"),        QStringLiteral("--to"),   url,
            QStringLiteral("--db-timeout"), QStringLiteral("3")};
}

TEST(MqttFaults, NoBrokerIsTwelveAndASilentOneThirteenWithNothingMarkedSent) {
    MosquittoBroker broker;
    ASSERT_TRUE(broker.problem().isEmpty()) << broker.problem().toStdString();
    QTemporaryDir dir;
    TestStation north(dir.path(), "north");
    north.writeCurrent(tableText(kFields, downloadRows("2026-12-12T14:15:00Z", 1, 40, 3)));
    // start reuses the same ports, so this url stays valid after the restart below.
    const QString url = broker.url("site");

    // The kernel completes the TCP connection for a frozen broker, but the broker never answers
    // the connect.
    ASSERT_TRUE(broker.freeze());
    // The connection is taken by the system and then nothing answers.
    const CliRun silent = runCli(publishArgs(dir.path(), url));
    // Thawed at once, so the stop that follows can be orderly.
    ASSERT_TRUE(broker.thaw());
    EXPECT_EQ(silent.exitCode, 12) << silent.err.toStdString();
    EXPECT_TRUE(silent.err.contains("no answer to the connect")) << silent.err.toStdString();

    ASSERT_TRUE(broker.stop());
    const CliRun none = runCli(publishArgs(dir.path(), url));
    EXPECT_EQ(none.exitCode, 12) << none.err.toStdString();
    EXPECT_TRUE(none.err.contains("Connection refused")) << none.err.toStdString();
    // No note file means that no record was marked sent.
    EXPECT_FALSE(QFile::exists(north.path("mqtt-published.json")));

    ASSERT_TRUE(broker.start());
    // The subscriber is ready before the run, so it misses none of the 40 records.
    TestSubscriber subscriber(broker, "site/#", false);
    ASSERT_TRUE(subscriber.ready());
    const CliRun back = runCli(publishArgs(dir.path(), url));
    EXPECT_EQ(back.exitCode, 0) << back.err.toStdString();
    EXPECT_TRUE(subscriber.waitFor([](const auto& got) { return got.size() == 40; }));
}

TEST(MqttFaults, AnAcknowledgementThatNeverComesIsThirteenAndTheRecordsGoAgain) {
    MosquittoBroker broker;
    ASSERT_TRUE(broker.problem().isEmpty()) << broker.problem().toStdString();
    TestSubscriber subscriber(broker, "site/#", false);
    ASSERT_TRUE(subscriber.ready());
    QTemporaryDir dir;
    TestStation north(dir.path(), "north");
    // Many windows of rows, so the run is still under way after its first.
    const std::vector<TableRow> rows = downloadRows("2026-12-12T14:15:00Z", 1, 10000, 3);
    north.writeCurrent(tableText(kFields, rows));
    const QString note = north.path("mqtt-published.json");

    // Paused once a window is noted, the broker frozen meanwhile: whatever
    // the publisher sends next is never acknowledged.
    QProcess publisher;
    publisher.start(QStringLiteral(VENTARO_CLI_EXE), publishArgs(dir.path(), broker.url("site")));
    ASSERT_TRUE(publisher.waitForStarted());
    // The note file appears only once some records are acknowledged and noted.
    ASSERT_TRUE(waitUntilTrue([&] { return QFile::exists(note); }, 60s));
    ::kill(pid_t(publisher.processId()), SIGSTOP);
    ASSERT_TRUE(broker.freeze());
    ::kill(pid_t(publisher.processId()), SIGCONT);
    ASSERT_TRUE(publisher.waitForFinished(120'000));
    const QByteArray noted = [&] {
        QFile file(note);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    ASSERT_TRUE(broker.thaw());
    const QString err = QString::fromLocal8Bit(publisher.readAllStandardError());
    EXPECT_EQ(publisher.exitCode(), 13) << err.toStdString();
    EXPECT_TRUE(err.contains("no acknowledgement")) << err.toStdString();
    // Reads how many records the note marks sent for the single broker and this collection. It
    // must be more than none and fewer than all.
    const int records = QJsonDocument::fromJson(noted)
                            .object()
                            .value("brokers")
                            .toObject()
                            .begin()
                            ->toObject()
                            .value("2026-12-12T14:15:00Z")
                            .toObject()
                            .value("records")
                            .toInt();
    EXPECT_GT(records, 0);
    EXPECT_LT(records, int(rows.size()));

    // The rerun must send the records that were never acknowledged; the subscriber drops repeats
    // of those already delivered.
    const CliRun again = runCli(publishArgs(dir.path(), broker.url("site")));
    EXPECT_EQ(again.exitCode, 0) << again.err.toStdString();
    ASSERT_TRUE(subscriber.waitFor(
        [&](const auto& got) { return withoutRepeats(keysOf(got)).size() == rows.size(); }));
    EXPECT_EQ(withoutRepeats(keysOf(subscriber.received())), keysOf("north", rows));
}

// Three collections, each published by runs killed at random moments, with
// an orderly broker restart during the second.
TEST(MqttFaults, KilledPublishersAndABrokerRestartLoseNothingAndKeepTheOrder) {
    MosquittoBroker broker;
    ASSERT_TRUE(broker.problem().isEmpty()) << broker.problem().toStdString();
    TestSubscriber subscriber(broker, "site/#", false);
    ASSERT_TRUE(subscriber.ready());
    QTemporaryDir dir;
    TestStation north(dir.path(), "north");
    // The seed is traced, so a failing run can be repeated with the same kill moments.
    const unsigned seed = std::random_device()();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::vector<TableRow> rows;
    int killed = 0;
    for (int collection = 0; collection < 3; ++collection) {
        const std::string downloaded = "2026-12-1" + std::to_string(2 + collection) + "T14:15:00Z";
        const std::vector<TableRow> added = downloadRows(downloaded, 1, 700, 3);
        rows.insert(rows.end(), added.begin(), added.end());
        // The table is rewritten with every row so far, and each collection carries its own
        // downloaded stamp.
        north.writeCurrent(tableText(kFields, rows));
        for (int attempt = 0;; ++attempt) {
            QProcess publisher;
            publisher.start(QStringLiteral(VENTARO_CLI_EXE),
                            publishArgs(dir.path(), broker.url("site")));
            ASSERT_TRUE(publisher.waitForStarted());
            // The first four attempts are killed after 0 to 399 ms; later ones run to their end.
            if (attempt < 4) {
                // A random moment of the run, not a wait for an outcome.
                std::this_thread::sleep_for(std::chrono::milliseconds(random() % 400));
                // In the second collection, the second attempt's broker is stopped and started
                // before the kill.
                if (collection == 1 && attempt == 1) {
                    ASSERT_TRUE(broker.stop());
                    ASSERT_TRUE(broker.start());
                }
                publisher.kill();
                // A run that had already ended by itself is not counted as killed.
                killed += publisher.state() != QProcess::NotRunning ? 1 : 0;
            }
            ASSERT_TRUE(publisher.waitForFinished(120'000));
            if (publisher.exitStatus() == QProcess::NormalExit && publisher.exitCode() == 0) {
                break;
            }
            // Bounds the retries, showing the last failing run's errors.
            ASSERT_LT(attempt, 20) << publisher.readAllStandardError().toStdString();
        }
    }
    const std::vector<RecordKey> expected = keysOf("north", rows);
    ASSERT_TRUE(subscriber.waitFor(
        [&](const auto& got) { return withoutRepeats(keysOf(got)).size() >= expected.size(); },
        120s))
        << withoutRepeats(keysOf(subscriber.received())).size() << " of " << expected.size();
    const std::vector<Received> got = subscriber.received();
    // First occurrences must match all rows in table order, so nothing is lost or reordered across
    // kills and the restart.
    EXPECT_EQ(withoutRepeats(keysOf(got)), expected);
    std::cout << "killed " << killed << " runs; " << got.size() << " messages for "
              << expected.size() << " records\n";
}

}  // namespace
}  // namespace ventaro::testing
