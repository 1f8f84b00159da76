// ventaro-cli collect against the simulator: what each run appends, what the
// log says, and that the archive keeps every record exactly once through
// kills, a full disk and the erase after a collection.
#include "tests/cli/cli_fixture.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>
#include <algorithm>
#include <csignal>
#include <set>

namespace ventaro::testing {
namespace {

// A new program: other labels, and records of its own.
brenvix::SimConfig relabelled() {
    brenvix::SimConfig config;
    config.records.labels1[1] = "   TEMPA";
    config.records.values = brenvix::demoRecordValues(5, 1000, kDemoRecords);
    return config;
}

class Collect : public CliTest {
  protected:
    // Every archive file for station north sits under arch/north/ in the test home; with no name,
    // the folder path itself with its trailing slash is returned.
    QString archive(const QString& name = {}) const {
        return home_.path(QStringLiteral("arch/north/")) + name;
    }

    CliResult collect(QStringList extra = {}) {
        QStringList args{"collect", "--station", "north", "--into", "{home}/arch"};
        return Run(args + extra);
    }

    // The last run's log line.
    QJsonObject lastLog() const {
        // trimmed() drops the final newline, so the last element of the split is the last JSON
        // line and not an empty string.
        const QList<QByteArray> lines = readFile(archive("collect.jsonl")).trimmed().split('\n');
        return QJsonDocument::fromJson(lines.last()).object();
    }

    // Counts newline characters, so it equals the number of runs only while each run writes
    // exactly one newline-terminated line.
    qsizetype logLines() const { return readFile(archive("collect.jsonl")).count('\n'); }

    // The rows of one table without its header, each without its line end.
    QList<QByteArray> rows(const QString& csv = QStringLiteral("records.csv")) const {
        QList<QByteArray> lines = readFile(archive(csv)).split('\n');
        // A well-formed table ends with a line end, so splitting on '\n' leaves an empty last
        // element, and there is at least a header before it.
        EXPECT_TRUE(lines.size() >= 2 && lines.last().isEmpty()) << csv.toStdString();
        lines.removeLast();
        lines.removeFirst();
        for (QByteArray& line : lines) {
            // Rows end in CR LF; splitting on '\n' leaves the '\r', which chop(1) removes.
            EXPECT_TRUE(line.endsWith('\r'));
            line.chop(1);
        }
        return lines;
    }

    // Every record the archive holds, its values only, oldest table first.
    std::vector<QByteArray> archived() const {
        // Closed tables are listed in name order, and their names carry the download stamp, so
        // name order is time order; the open records.csv comes last.
        QStringList tables = QDir(archive()).entryList({"records-*.csv"}, QDir::Files, QDir::Name);
        tables << "records.csv";
        std::vector<QByteArray> records;
        for (const QString& table : tables) {
            for (const QByteArray& row : rows(table)) {
                // Skips the first two columns, the download time and the record number: a row
                // "stamp,320,7,12,..." becomes "7,12,...".
                records.push_back(row.mid(row.indexOf(',', row.indexOf(',') + 1) + 1));
            }
        }
        return records;
    }

    // The demo's records are all different and their first field counts the
    // hours: one of each, in order, with none left out.
    void expectEachRecordOnce(int made) const {
        const std::vector<QByteArray> records = archived();
        // ASSERT rather than EXPECT, so the loop below never runs on a list of the wrong length.
        ASSERT_EQ(int(records.size()), made);
        // Equal records collapse in the set, so any duplicate makes its size smaller.
        EXPECT_EQ(std::set<QByteArray>(records.begin(), records.end()).size(), records.size());
        for (size_t i = 1; i < records.size(); ++i) {
            const int before = records[i - 1].split(',')[0].toInt();
            // The hour wraps, so a record with 23 must be followed by one with 0; a gap, a repeat
            // or a reorder breaks the chain.
            ASSERT_EQ(records[i].split(',')[0].toInt(), (before + 1) % 24) << "after row " << i;
        }
    }

    int erasesSent() const {
        const auto all = sim_->receivedBytes();
        // Counts every occurrence of that one byte value across all bytes the simulator received;
        // the tests compare the result with 0 or 1.
        return int(std::count(all.begin(), all.end(), uint8_t(0x05)));
    }
};

// In real time, end to end.
TEST_F(Collect, FirstRunAppendsAllThenOnlyWhatIsNew) {
    // Real-time clock speed, so this run goes end to end without a sped-up clock.
    home_.clockSpeed = kRealTime;
    startSim();
    CliResult r = collect();
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // Splitting on '\r' leaves the header line, without its CR, as the first element.
    QList<QByteArray> header = readFile(archive("records.csv")).split('\r');
    EXPECT_EQ(header[0], "Downloaded (UTC),Record,HOUR HH,TEMP DEG C,RH PCT,WIND M/S,DIR DEG");
    QJsonObject log = lastLog();
    EXPECT_EQ(log["recordsDownloaded"].toInt(), kDemoRecords);
    EXPECT_EQ(log["recordsAppended"].toInt(), kDemoRecords);
    EXPECT_EQ(log["outcome"].toString(), "collected");
    EXPECT_EQ(log["port"].toString(), device_);
    const QString firstRaw = log["rawFile"].toString();

    // The second run downloads the whole memory again, so only the 20 new records may be appended.
    sim_->addRecords(20);
    r = collect();
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    log = lastLog();
    EXPECT_EQ(log["recordsDownloaded"].toInt(), kDemoRecords + 20);
    EXPECT_EQ(log["recordsAppended"].toInt(), 20);
    EXPECT_FALSE(log["newSegment"].toBool());
    EXPECT_EQ(logLines(), 2);
    // The time and number columns say which download a row came from, and where in it.
    const QString raw = log["rawFile"].toString();
    EXPECT_NE(raw, firstRaw);
    EXPECT_TRUE(QFile::exists(archive(raw)));
    const QByteArray last = rows().last();
    // Skips the 4-character "raw/" prefix and takes the 15 stamp characters before the trailing Z.
    const QByteArray stamp = raw.mid(4, 15).toLatin1();  // raw/20261212T141500Z.txt
    // Rebuilds the compact stamp in dashed and coloned form, adds the Z back, and expects 320 as
    // the last row's record number.
    EXPECT_TRUE(last.startsWith(stamp.left(4) + '-' + stamp.mid(4, 2) + '-' + stamp.mid(6, 2) +
                                'T' + stamp.mid(9, 2) + ':' + stamp.mid(11, 2) + ':' +
                                stamp.mid(13, 2) + "Z,320,"))
        << last.toStdString();
    expectEachRecordOnce(kDemoRecords + 20);
}

TEST_F(Collect, FullMemoryThatDroppedItsOldestAppendsOnlyTheNew) {
    brenvix::SimConfig config;
    // The ring holds exactly what is stored, so the memory is full; adding 50 drops the 50 oldest
    // and the count stays the same.
    config.ringRecords = kDemoRecords;
    startSim(config);
    ASSERT_EQ(collect().exitCode, 0);
    sim_->addRecords(50);
    ASSERT_EQ(sim_->recordsHeld(), kDemoRecords);
    const CliResult r = collect();
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(lastLog()["recordsAppended"].toInt(), 50);
    EXPECT_FALSE(lastLog()["newSegment"].toBool());
    expectEachRecordOnce(kDemoRecords + 50);
}

TEST_F(Collect, ErasedInstrumentStartsASegmentAndSaysWhy) {
    startSim();
    ASSERT_EQ(collect().exitCode, 0);
    // Erases through the CLI's own command, not through collect, so collect must detect the erase
    // from the instrument itself.
    ASSERT_EQ(Run({"erase-records"}).exitCode, 0);
    sim_->addRecords(10);
    const CliResult r = collect();
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QJsonObject log = lastLog();
    EXPECT_TRUE(log["newSegment"].toBool());
    EXPECT_TRUE(log["segmentReason"].toString().contains("erased"))
        << log["segmentReason"].toString().toStdString();
    EXPECT_EQ(log["recordsAppended"].toInt(), 10);
    EXPECT_TRUE(r.err.contains("New segment")) << r.err.toStdString();
    expectEachRecordOnce(kDemoRecords + 10);
}

TEST_F(Collect, ChangedLayoutClosesTheTableAndStartsANewOne) {
    startSim();
    ASSERT_EQ(collect().exitCode, 0);
    // 16 characters here, with the Z included, name the table that the layout change closes.
    const QString firstTime = lastLog()["rawFile"].toString().mid(4, 16);
    // Restarts the simulator with other labels, so the next download's header differs from
    // records.csv.
    startSim(relabelled());
    const CliResult r = collect();
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QString closed = "records-" + firstTime + ".csv";
    EXPECT_EQ(lastLog()["closedCsv"].toString(), closed);
    EXPECT_TRUE(lastLog()["layoutChange"].toBool());
    EXPECT_TRUE(r.err.contains("layout changed")) << r.err.toStdString();
    // The closed table keeps the first program's rows, and the new records.csv holds only the new
    // program's records.
    EXPECT_EQ(rows(closed).size(), kDemoRecords);
    EXPECT_EQ(rows().size(), kDemoRecords);
    EXPECT_TRUE(readFile(archive("records.csv"))
                    .startsWith("Downloaded (UTC),Record,HOUR HH,TEMPA DEG C,"));
}

TEST_F(Collect, EraseAfterEmptiesTheInstrumentOnceTheRecordsAreKept) {
    startSim();
    const CliResult r = collect({"--erase-after"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(erasesSent(), 1);
    EXPECT_EQ(sim_->recordsHeld(), 0);
    EXPECT_TRUE(lastLog()["erased"].toBool());
    // What comes next is all new, and no segment: the archive knows it erased.
    sim_->addRecords(20);
    ASSERT_EQ(collect().exitCode, 0);
    EXPECT_EQ(lastLog()["recordsAppended"].toInt(), 20);
    EXPECT_FALSE(lastLog()["newSegment"].toBool());
    expectEachRecordOnce(kDemoRecords + 20);
}

TEST_F(Collect, FailedDownloadAppendsNothingAndErasesNothing) {
    brenvix::SimConfig config;
    // Sets up a simulator fault so that this download fails.
    config.faults[10] = brenvix::Fault::EarlyEot;
    startSim(config);
    const CliResult r = collect({"--erase-after"});
    EXPECT_EQ(r.exitCode, 7) << r.err.toStdString();
    EXPECT_EQ(erasesSent(), 0);
    EXPECT_EQ(sim_->recordsHeld(), kDemoRecords);
    EXPECT_EQ(lastLog()["outcome"].toString(), "failed");
    EXPECT_EQ(lastLog()["exitCode"].toInt(), 7);
    EXPECT_TRUE(lastLog()["error"].toString().contains("ended the transfer early"));
    // A failed download creates no table at all.
    EXPECT_FALSE(QFile::exists(archive("records.csv")));
    // The fault fires once: the next run collects everything.
    ASSERT_EQ(collect().exitCode, 0);
    expectEachRecordOnce(kDemoRecords);
}

TEST_F(Collect, SecondRunOnTheSameArchiveWaitsItsTurn) {
    startSim();
    ASSERT_TRUE(QDir().mkpath(archive()));
    // The test holds an exclusive flock on the archive's lock file during the whole run, so
    // collect finds it taken.
    const int lock =
        ::open(archive("collect.lock").toLocal8Bit().constData(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    const CliResult r = collect();
    ::close(lock);
    EXPECT_EQ(r.exitCode, 9) << r.err.toStdString();
    EXPECT_EQ(lastLog()["exitCode"].toInt(), 9);
    EXPECT_TRUE(sim_->receivedBytes().empty());  // the port was not even opened
}

struct KillCase {
    const char* step;
    // Set only for the steps that come after the commit, where the erase can happen.
    bool eraseAfter = false;
};

// gtest prints a parameter through this; the step shows in quotes.
void PrintTo(const KillCase& c, std::ostream* os) {
    *os << '"' << c.step << '"';
}

class KilledAt : public Collect, public ::testing::WithParamInterface<KillCase> {};

// Killed between any two steps, then run again: the records of the killed
// run's download and of the next are all there, once.
TEST_P(KilledAt, NextRunLeavesEveryRecordOnce) {
    startSim();
    ASSERT_EQ(collect().exitCode, 0);
    sim_->addRecords(20);
    // The child run inherits this variable; exit code -1 below stands for a run that was killed
    // rather than one that exited.
    qputenv("VENTARO_TEST_KILL_AT", GetParam().step);
    const CliResult killed =
        collect(GetParam().eraseAfter ? QStringList{"--erase-after"} : QStringList{});
    // Unset at once, so the following runs finish normally.
    qunsetenv("VENTARO_TEST_KILL_AT");
    // finished must be true: the run ended instead of hanging.
    ASSERT_TRUE(killed.finished);
    ASSERT_EQ(killed.exitCode, -1) << "not killed: " << killed.err.toStdString();
    // More records, so the next run has to take both the killed run's download and new records.
    sim_->addRecords(20);
    const CliResult r = collect();
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    expectEachRecordOnce(kDemoRecords + 40);
    const QDir raw(archive("raw"));
    // No leftover *.part files may remain after the repairing run.
    EXPECT_EQ(raw.entryList({"*.part"}, QDir::Files).size(), 0);
    // Each download kept keeps the payloads its values are decoded from.
    QStringList downloads = raw.entryList({"*.txt"}, QDir::Files);
    QStringList payloads = raw.entryList({"*.blocks"}, QDir::Files);
    // Stripping the extensions lets each download's base name be compared with its payload's; both
    // lists come back in the same order.
    downloads.replaceInStrings(".txt", "");
    payloads.replaceInStrings(".blocks", "");
    EXPECT_EQ(payloads, downloads);
}

INSTANTIATE_TEST_SUITE_P(Steps, KilledAt,
                         ::testing::Values(KillCase{"before-download"}, KillCase{"downloaded"},
                                           KillCase{"pending"}, KillCase{"raw"},
                                           KillCase{"half-appended"}, KillCase{"appended"},
                                           KillCase{"committed", true}, KillCase{"erased", true}),
                         [](const auto& info) {
                             std::string name = info.param.step;
                             // gtest names allow no hyphen: "before-download" becomes
                             // "beforedownload".
                             std::erase(name, '-');
                             return name;
                         });

TEST_F(Collect, KilledWhileClosingATableTheNextRunFinishesTheChange) {
    startSim();
    ASSERT_EQ(collect().exitCode, 0);
    // The closed name is taken before the layout change, from the first run's stamp.
    const QString closed = "records-" + lastLog()["rawFile"].toString().mid(4, 16) + ".csv";
    startSim(relabelled());
    qputenv("VENTARO_TEST_KILL_AT", "closed");
    const CliResult killed = collect();
    qunsetenv("VENTARO_TEST_KILL_AT");
    ASSERT_EQ(killed.exitCode, -1) << killed.err.toStdString();
    const CliResult r = collect();
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The run after the kill must log what it recovered.
    EXPECT_FALSE(lastLog()["recovered"].toString().isEmpty());
    EXPECT_EQ(rows(closed).size(), kDemoRecords);
    EXPECT_EQ(rows().size(), kDemoRecords);
}

TEST_F(Collect, KilledDuringAPacedDownloadTheNextRunCollectsAll) {
    brenvix::SimConfig config;
    // A lower baud slows the transfer, so the kill lands in the middle of the download.
    config.baud = 38400;
    startSim(config);
    ASSERT_EQ(collect().exitCode, 0);
    sim_->addRecords(20);
    // Started without waiting, so the test can kill it while blocks are still flowing.
    CliProcess run(home_, expand({"collect", "--station", "north", "--into", "{home}/arch"}));
    // Waits up to 30 s for 20 blocks to be sent before sending SIGKILL.
    ASSERT_TRUE(sim_->waitFor([&] { return sim_->transfer().blocksSent >= 20; }, 30s));
    run.signal(SIGKILL);
    ASSERT_EQ(run.finish().exitCode, -1);
    const CliResult r = collect();
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    expectEachRecordOnce(kDemoRecords + 20);
}

struct DiskCase {
    const char* name;
    // Selects the file size limit in the test below.
    bool rawFits;  // else the download itself does not fit
};

void PrintTo(const DiskCase& c, std::ostream* os) {
    *os << '"' << c.name << '"';
}

class FullArchiveDisk : public Collect, public ::testing::WithParamInterface<DiskCase> {};

// A file size limit stands in for a full disk: a write past it fails.
TEST_P(FullArchiveDisk, FailsErasesNothingAndTheNextRunRepairs) {
    startSim();
    ASSERT_EQ(collect().exitCode, 0);
    const QByteArray before = readFile(archive("records.csv"));
    const QString firstRaw = archive(lastLog()["rawFile"].toString());
    // The table must exceed the first download's raw file by more than 2000 bytes, so that a limit
    // of table size plus 200 admits the next raw file but not the grown table.
    ASSERT_LT(QFileInfo(firstRaw).size() + 2000, before.size())
        << "the limit would not fit the download";
    sim_->addRecords(20);
    // Example: with a 30000-byte table the limit is 30200, so the append fails; 4096 is too small
    // even for the download.
    const rlim_t limit = GetParam().rawFits ? rlim_t(before.size() + 200) : 4096;
    RawProcess run(home_, {.args = {"collect", "--station", "north", "--into", homeBytes("arch"),
                                    "--erase-after"},
                           .inChild = [limit] {
                               // RLIMIT_FSIZE applies only to the child, so a write past the limit
                               // fails with EFBIG, which reads as "File too large".
                               const rlimit size{limit, limit};
                               ::setrlimit(RLIMIT_FSIZE, &size);
                           }});
    const RawResult r = run.finish();
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 4) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("File too large")) << r.err.toStdString();
    EXPECT_EQ(erasesSent(), 0);
    // The table must be unchanged, byte for byte.
    EXPECT_EQ(readFile(archive("records.csv")), before);
    const CliResult next = collect();
    ASSERT_EQ(next.exitCode, 0) << next.err.toStdString();
    // The repairing run recovers the 20 records that the failed run left behind.
    expectEachRecordOnce(kDemoRecords + 20);
}

INSTANTIATE_TEST_SUITE_P(Limits, FullArchiveDisk,
                         ::testing::Values(DiskCase{"TableAppend", true},
                                           DiskCase{"Download", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ventaro::testing
