// ventaro-cli collect against the simulator: downloads whose records can not
// simply be matched to the last one (values that repeat, a full memory that
// dropped records never collected), and records the instrument stores between
// a download and the erase after it.
#include "tests/cli/cli_fixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <string>
#include <vector>

namespace ventaro::testing {
namespace {

class CollectTest : public CliTest {
  protected:
    QString archive(const QString& name = {}) const {
        return home_.path(QStringLiteral("arch/south/")) + name;
    }

    CliResult collect(QStringList extra = {}) {
        return Run(QStringList{"collect", "--station", "south", "--into", "{home}/arch"} + extra);
    }

    QJsonObject lastLog() const {
        const QList<QByteArray> lines = readFile(archive("collect.jsonl")).trimmed().split('\n');
        return QJsonDocument::fromJson(lines.last()).object();
    }

    // records.csv's rows, without the header line.
    QList<QByteArray> rows() const {
        QList<QByteArray> lines = readFile(archive("records.csv")).split('\n');
        lines.removeFirst();
        lines.removeAll(QByteArray());
        return lines;
    }

    int erasesSent() const {
        const auto all = sim_->receivedBytes();
        return int(std::count(all.begin(), all.end(), uint8_t(0x05)));
    }
};

// One field that counts the hours: its values repeat every 24 records.
brenvix::RecordsSet hourlyOnly(int records) {
    brenvix::RecordsSet set;
    set.title1 = "SITE 3";
    set.title2 = "HOURS ONLY";
    set.fieldsPerRecord = 1;
    set.widths[0] = 5;
    set.labels1[0] = " HOUR";
    set.labels2[0] = "   HH";
    set.values = brenvix::demoRecordValues(1, 0, records);
    set.totalValues = int16_t(set.values.size());
    return set;
}

// The five-field demo, whose records all differ.
brenvix::RecordsSet demo(int records) {
    brenvix::RecordsSet set = brenvix::demoRecords();
    set.values = brenvix::demoRecordValues(5, 0, records);
    set.totalValues = int16_t(set.values.size());
    return set;
}

struct Collection {
    int add;  // records the instrument stores before this collection
    int exitCode;
    int appended;
    bool ambiguous;
    bool mayBeMissing;
};

struct OverlapCase {
    const char* name;
    brenvix::RecordsSet (*records)(int);
    int initial;
    int ring;
    std::vector<Collection> runs;
    std::vector<int> fits;  // of the last run, when it is ambiguous
};

void PrintTo(const OverlapCase& c, std::ostream* os) {
    *os << c.name;
}

class CollectOverlap : public CollectTest, public ::testing::WithParamInterface<OverlapCase> {};

TEST_P(CollectOverlap, KeepsEveryRecordThatMayBeNewAndSaysWhenInDoubt) {
    const OverlapCase& c = GetParam();
    brenvix::SimConfig config;
    config.records = c.records(c.initial);
    config.ringRecords = c.ring;
    startSim(config);
    int total = 0;
    for (size_t i = 0; i < c.runs.size(); ++i) {
        const Collection& run = c.runs[i];
        sim_->addRecords(run.add);
        const CliResult r = collect();
        SCOPED_TRACE("run " + std::to_string(i + 1) + ": " + r.err.toStdString());
        EXPECT_EQ(r.exitCode, run.exitCode);
        const QJsonObject log = lastLog();
        EXPECT_EQ(log["exitCode"].toInt(), run.exitCode);
        EXPECT_EQ(log["outcome"].toString(), "collected");
        EXPECT_EQ(log["recordsAppended"].toInt(), run.appended);
        EXPECT_EQ(log["ambiguous"].toBool(), run.ambiguous);
        EXPECT_EQ(log["mayBeMissing"].toBool(), run.mayBeMissing);
        EXPECT_EQ(r.err.contains("Ambiguous"), run.ambiguous);
        EXPECT_EQ(r.err.contains("Records may be missing"), run.mayBeMissing);
        total += run.appended;
    }
    EXPECT_EQ(rows().size(), total);
    if (!c.fits.empty()) {
        QJsonArray fits;
        for (int k : c.fits) {
            fits.append(k);
        }
        EXPECT_EQ(lastLog()["overlapFits"].toArray(), fits);
        // The first row appended is the one after the shortest fit.
        const int shortest = c.fits.back();
        const QByteArray first = rows()[total - c.runs.back().appended];
        EXPECT_EQ(first.split(',')[1].toInt(), shortest + 1) << first.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Table, CollectOverlap,
                         ::testing::Values(
                             // 48, then 30 more (the whole first download begins the second: no
                             // doubt), then 60 more into a ring of 100, which drops 38: the tails
                             // of 64, 40 and 16 records all fit; 40 is the truth, 16 keeps it all.
                             OverlapCase{"RepeatingValues",
                                         hourlyOnly,
                                         48,
                                         100,
                                         {{0, 0, 48, false, false},
                                          {30, 0, 30, false, false},
                                          {60, 10, 84, true, false}},
                                         {64, 40, 16}},
                             // A full memory of 100 that stored 190 more: none of the 100 collected
                             // is left, and 90 were dropped before anyone saw them.
                             OverlapCase{"FullMemoryDroppedRecordsNeverCollected",
                                         demo,
                                         100,
                                         100,
                                         {{0, 0, 100, false, false}, {190, 11, 100, false, true}},
                                         {}},
                             // The same memory, 50 more: an overlap of 50, nothing in doubt.
                             OverlapCase{"FullMemoryWithAnOverlap",
                                         demo,
                                         100,
                                         100,
                                         {{0, 0, 100, false, false}, {50, 0, 50, false, false}},
                                         {}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CollectTest, ErasedMemoryIsNoLossToReport) {
    brenvix::SimConfig config;
    config.records = demo(100);
    startSim(config);
    ASSERT_EQ(collect().exitCode, 0);
    ASSERT_EQ(Run({"erase-records"}).exitCode, 0);
    sim_->addRecords(10);
    const CliResult r = collect();
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(lastLog()["newSegment"].toBool());
    EXPECT_FALSE(lastLog()["mayBeMissing"].toBool());
}

struct EraseCase {
    const char* name;
    int ring;  // 0: no limit
    int heldAfter;
    const char* why;  // in the log's reason for not erasing
};

void PrintTo(const EraseCase& c, std::ostream* os) {
    *os << c.name;
}

class EraseAfter : public CollectTest, public ::testing::WithParamInterface<EraseCase> {};

// 20 records come in while the download is being saved.
TEST_P(EraseAfter, LeavesRecordsStoredSinceTheDownload) {
    const EraseCase& c = GetParam();
    brenvix::SimConfig config;
    config.records = demo(300);
    config.ringRecords = c.ring;
    config.addAfterDownload = 20;
    startSim(config);
    CliResult r = collect({"--erase-after"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(erasesSent(), 0);
    EXPECT_EQ(sim_->recordsHeld(), c.heldAfter);
    QJsonObject log = lastLog();
    EXPECT_FALSE(log["erased"].toBool());
    const QString why = log["eraseSkipped"].toString();
    EXPECT_TRUE(why.contains(c.why)) << why.toStdString();
    EXPECT_TRUE(r.err.contains("Not erased")) << r.err.toStdString();

    // Nothing comes in this time: the 20 are collected, and then erased.
    r = collect({"--erase-after"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    log = lastLog();
    EXPECT_EQ(log["recordsAppended"].toInt(), 20);
    EXPECT_TRUE(log["erased"].toBool());
    EXPECT_FALSE(log.contains("eraseSkipped"));
    EXPECT_EQ(erasesSent(), 1);
    EXPECT_EQ(sim_->recordsHeld(), 0);
    EXPECT_EQ(rows().size(), 320);
}

INSTANTIATE_TEST_SUITE_P(
    Table, EraseAfter,
    ::testing::Values(EraseCase{"MoreRecords", 0, 320, "holds 320 records, not the 300"},
                      // The count stays 300: only the first records tell.
                      EraseCase{"FullMemoryDroppedItsOldest", 300, 300,
                                "first records are no longer those downloaded"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CollectTest, EraseAfterErasesNothingWhenTheInstrumentDoesNotSayWhatItHolds) {
    brenvix::SimConfig config;
    config.records = demo(100);
    config.recordsRequestsAnswered = 1;  // the download's, not the second question's
    startSim(config);
    const CliResult r = collect({"--erase-after"});
    EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
    EXPECT_EQ(erasesSent(), 0);
    EXPECT_EQ(sim_->recordsHeld(), 100);
    const QJsonObject log = lastLog();
    EXPECT_EQ(log["outcome"].toString(), "failed");
    EXPECT_FALSE(log["erased"].toBool());
    EXPECT_EQ(log["recordsAppended"].toInt(), 100);
    EXPECT_TRUE(log["error"].toString().contains("nothing was erased"))
        << log["error"].toString().toStdString();
}

}  // namespace
}  // namespace ventaro::testing
