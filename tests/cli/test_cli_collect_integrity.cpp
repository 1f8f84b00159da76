// ventaro-cli collect against an archive that someone else has touched: a
// table edited or re-saved, links planted in the station's folder, a state
// file with values this program never writes. Nothing may be cut, glued,
// overwritten or erased, and the message must say which file and what to do.
#include "tests/cli/cli_fixture.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>

namespace ventaro::testing {
namespace {

constexpr char kHeader[] = "Downloaded (UTC),Record,HOUR HH,TEMP DEG C,RH PCT,WIND M/S,DIR DEG\r\n";

class CollectIntegrity : public CliTest {
  public:
    QString archive(const QString& name = {}) const {
        return home_.path(QStringLiteral("arch/north/")) + name;
    }

    CliResult collect(QStringList extra = {}) {
        const QStringList args{"collect", "--station", "north", "--into", "{home}/arch"};
        return Run(args + extra);
    }

    QJsonObject lastLog() const {
        const QList<QByteArray> lines = readFile(archive("collect.jsonl")).trimmed().split('\n');
        return QJsonDocument::fromJson(lines.last()).object();
    }

    QJsonObject state() const {
        return QJsonDocument::fromJson(readFile(archive("state.json"))).object();
    }

    void writeState(const QJsonObject& json) const {
        writeFile(archive("state.json"), QJsonDocument(json).toJson());
    }

    int erasesSent() const {
        const auto all = sim_->receivedBytes();
        return int(std::count(all.begin(), all.end(), uint8_t(0x05)));
    }

    // A file no run of ours may write, outside the archive.
    QString victim() const { return home_.path(QStringLiteral("victim")); }
    static QByteArray victimBytes() { return "not the archive's\n"; }

    void link(const QString& target, const QString& name) const {
        ASSERT_EQ(
            ::symlink(target.toLocal8Bit().constData(), archive(name).toLocal8Bit().constData()), 0)
            << name.toStdString();
    }
};

// The value columns of each row of a table, record number first.
QList<QByteArray> recordNumbers(const QByteArray& table) {
    QList<QByteArray> numbers;
    for (const QByteArray& line : table.split('\n').mid(1)) {
        if (!line.isEmpty()) {
            numbers << line.split(',').value(1);
        }
    }
    return numbers;
}

// --- A table edited after its last collection --------------------------------

QByteArray requoted(QByteArray table) {
    // What a spreadsheet does on saving: the first column in quotes.
    QList<QByteArray> lines = table.split('\n');
    for (QByteArray& line : lines) {
        const qsizetype comma = line.indexOf(',');
        if (comma > 0) {
            line = '"' + line.left(comma) + '"' + line.mid(comma);
        }
    }
    return lines.join('\n');
}

QByteArray doubledCarriageReturns(QByteArray table) {
    return table.replace("\r\n", "\r\r\n");
}

QByteArray rowsSwappedForAComment(QByteArray table) {
    QList<QByteArray> lines = table.split('\n');
    lines.remove(5, 3);
    lines.insert(1,
                 "# sensor cleaned on the 12th, readings before that are suspect; see the "
                 "station book for the details of what was done and by whom\r");
    return lines.join('\n');
}

QByteArray noteAtTheEnd(QByteArray table) {
    return table + "# battery changed\r\n";
}

QByteArray lastValueChanged(QByteArray table) {
    const qsizetype digit = table.size() - 3;  // the last field's last digit, before CR LF
    table[digit] = table[digit] == '9' ? '8' : '9';
    return table;
}

QByteArray lastRowRemoved(QByteArray table) {
    table.chop(1);
    return table.left(table.lastIndexOf('\n') + 1);
}

struct EditCase {
    const char* name;
    QByteArray (*edit)(QByteArray);
};

void PrintTo(const EditCase& c, std::ostream* os) {
    *os << c.name;
}

class EditedTable : public CollectIntegrity, public ::testing::WithParamInterface<EditCase> {};

// Refused as it is, with the way out named; taking that way loses nothing.
TEST_P(EditedTable, IsRefusedUntouchedAndMovingItAsideStartsANewTable) {
    startSim();
    ASSERT_EQ(collect().exitCode, 0);
    const QByteArray edited = GetParam().edit(readFile(archive("records.csv")));
    writeFile(archive("records.csv"), edited);
    sim_->addRecords(20);

    const CliResult refused = collect({"--erase-after"});
    EXPECT_EQ(refused.exitCode, 4) << refused.err.toStdString();
    EXPECT_TRUE(refused.err.contains(archive("records.csv").toUtf8())) << refused.err.toStdString();
    EXPECT_TRUE(refused.err.contains("move it aside")) << refused.err.toStdString();
    EXPECT_EQ(readFile(archive("records.csv")), edited);
    EXPECT_EQ(erasesSent(), 0);
    EXPECT_EQ(sim_->recordsHeld(), kDemoRecords + 20);
    EXPECT_EQ(lastLog()["exitCode"].toInt(), 4);

    ASSERT_TRUE(QFile::rename(archive("records.csv"), archive("records-edited.csv")));
    const CliResult next = collect();
    ASSERT_EQ(next.exitCode, 0) << next.err.toStdString();
    EXPECT_TRUE(next.err.contains("records.csv was missing")) << next.err.toStdString();
    const QByteArray table = readFile(archive("records.csv"));
    EXPECT_TRUE(table.startsWith(kHeader)) << table.left(100).toStdString();
    QList<QByteArray> expected;
    for (int number = kDemoRecords + 1; number <= kDemoRecords + 20; ++number) {
        expected << QByteArray::number(number);
    }
    EXPECT_EQ(recordNumbers(table), expected);
    EXPECT_EQ(readFile(archive("records-edited.csv")), edited);
}

INSTANTIATE_TEST_SUITE_P(
    Edits, EditedTable,
    ::testing::Values(EditCase{"Requoted", requoted},
                      EditCase{"DoubledCarriageReturns", doubledCarriageReturns},
                      EditCase{"RowsSwappedForAComment", rowsSwappedForAComment},
                      EditCase{"NoteAtTheEnd", noteAtTheEnd},
                      EditCase{"LastValueChanged", lastValueChanged},
                      EditCase{"LastRowRemoved", lastRowRemoved}),
    [](const auto& info) { return std::string(info.param.name); });

// A table short enough for its check to cover all of it: one changed digit
// in the middle of it, the length unchanged, is still seen.
TEST_F(CollectIntegrity, SmallTableWithOneDigitChangedIsRefused) {
    brenvix::SimConfig config;
    config.records.values = brenvix::demoRecordValues(5, 0, 40);
    config.records.totalValues = 40 * 5;
    startSim(config);
    ASSERT_EQ(collect().exitCode, 0);
    QByteArray table = readFile(archive("records.csv"));
    ASSERT_LT(table.size(), 8192) << "the table no longer fits one check";
    const qsizetype digit = table.indexOf("\r\n", table.size() / 2) - 1;
    table[digit] = table[digit] == '9' ? '8' : '9';
    writeFile(archive("records.csv"), table);
    sim_->addRecords(5);
    const CliResult r = collect();
    EXPECT_EQ(r.exitCode, 4) << r.err.toStdString();
    EXPECT_EQ(readFile(archive("records.csv")), table);
}

// A state written before the table had a check: taken as it is, then kept.
TEST_F(CollectIntegrity, StateWithoutACheckIsTrustedOnceThenGuards) {
    startSim();
    ASSERT_EQ(collect().exitCode, 0);
    QJsonObject old = state();
    ASSERT_TRUE(old.contains("csvCheck"));
    old.remove("csvCheck");
    writeState(old);
    sim_->addRecords(20);
    const CliResult r = collect();
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    QList<QByteArray> expected;
    for (int number = 1; number <= kDemoRecords + 20; ++number) {
        expected << QByteArray::number(number);
    }
    EXPECT_EQ(recordNumbers(readFile(archive("records.csv"))), expected);
    EXPECT_TRUE(state().contains("csvCheck"));

    writeFile(archive("records.csv"), requoted(readFile(archive("records.csv"))));
    EXPECT_EQ(collect().exitCode, 4);
}

// --- Links and other things in the place of the archive's own files ----------

using Plant = void (*)(CollectIntegrity&);

struct PlantCase {
    const char* name;
    int exitCode;
    Plant plant;  // puts the thing in place; the victim is there before
};

void PrintTo(const PlantCase& c, std::ostream* os) {
    *os << c.name;
}

class Planted : public CollectIntegrity, public ::testing::WithParamInterface<PlantCase> {};

// The victim keeps its bytes, and a refused run erases nothing.
TEST_P(Planted, NothingOutsideTheArchiveIsWritten) {
    startSim();
    ASSERT_EQ(collect().exitCode, 0);
    writeFile(victim(), victimBytes());
    GetParam().plant(*this);
    const QByteArray victimHeld = readFile(victim());
    sim_->addRecords(20);
    const CliResult r = collect({"--erase-after"});
    EXPECT_EQ(r.exitCode, GetParam().exitCode) << r.err.toStdString();
    EXPECT_EQ(readFile(victim()), victimHeld);
    EXPECT_FALSE(QFile::exists(victim() + "-made"));
    if (GetParam().exitCode != 0) {
        EXPECT_TRUE(r.err.contains("symbolic link") || r.err.contains("pipe"))
            << r.err.toStdString();
        EXPECT_EQ(erasesSent(), 0);
    }
}

void stateTemporaryLinked(CollectIntegrity& t) {
    t.link(t.victim(), "state.json.tmp");
}

// A link where records.csv was, to a copy with a line of its own after it.
void tableLinked(CollectIntegrity& t) {
    writeFile(t.victim(), readFile(t.archive("records.csv")) + "# theirs\n");
    ASSERT_TRUE(QFile::remove(t.archive("records.csv")));
    t.link(t.victim(), "records.csv");
}

void logLinked(CollectIntegrity& t) {
    ASSERT_TRUE(QFile::remove(t.archive("collect.jsonl")));
    t.link(t.victim(), "collect.jsonl");
}

void lockLinkedToAFileNotThereYet(CollectIntegrity& t) {
    ASSERT_TRUE(QFile::remove(t.archive("collect.lock")));
    t.link(t.victim() + "-made", "collect.lock");
}

void logIsAPipe(CollectIntegrity& t) {
    ASSERT_TRUE(QFile::remove(t.archive("collect.jsonl")));
    ASSERT_EQ(::mkfifo(t.archive("collect.jsonl").toLocal8Bit().constData(), 0644), 0);
}

// A folder swapped for a link to where it went.
void folderLinked(const QString& path, const QString& moved) {
    ASSERT_TRUE(QDir().rename(path, moved));
    ASSERT_EQ(::symlink(moved.toLocal8Bit().constData(), path.toLocal8Bit().constData()), 0);
}

void rawLinked(CollectIntegrity& t) {
    folderLinked(t.archive("raw"), t.victim() + "-raw");
}

void stationLinked(CollectIntegrity& t) {
    folderLinked(t.archive().chopped(1), t.victim() + "-station");
}

INSTANTIATE_TEST_SUITE_P(Entries, Planted,
                         ::testing::Values(PlantCase{"StateTemporary", 0, stateTemporaryLinked},
                                           PlantCase{"Table", 4, tableLinked},
                                           PlantCase{"Log", 4, logLinked},
                                           PlantCase{"Lock", 4, lockLinkedToAFileNotThereYet},
                                           PlantCase{"LogIsAPipe", 4, logIsAPipe},
                                           PlantCase{"RawFolder", 4, rawLinked},
                                           PlantCase{"StationFolder", 4, stationLinked}),
                         [](const auto& info) { return std::string(info.param.name); });

// The folder of all the stations is the administrator's to place: a link is fine.
TEST_F(CollectIntegrity, StationsFolderMayBeALink) {
    startSim();
    ASSERT_TRUE(QDir().mkpath(home_.path(QStringLiteral("real"))));
    ASSERT_EQ(::symlink(home_.path(QStringLiteral("real")).toLocal8Bit().constData(),
                        home_.path(QStringLiteral("arch")).toLocal8Bit().constData()),
              0);
    const CliResult r = collect();
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(recordNumbers(readFile(home_.path(QStringLiteral("real/north/records.csv")))).size(),
              kDemoRecords);
}

// --- A state file with values this program never writes -----------------------

struct StateCase {
    const char* name;
    const char* field;
    QJsonValue value;
};

void PrintTo(const StateCase& c, std::ostream* os) {
    *os << c.name;
}

class BadState : public CollectIntegrity, public ::testing::WithParamInterface<StateCase> {};

TEST_P(BadState, IsRefusedNamingTheFileAndTheField) {
    startSim();
    ASSERT_EQ(collect().exitCode, 0);
    const QByteArray table = readFile(archive("records.csv"));
    QJsonObject json = state();
    json.insert(QString::fromLatin1(GetParam().field), GetParam().value);
    writeState(json);
    sim_->addRecords(20);
    const CliResult r = collect({"--erase-after"});
    EXPECT_EQ(r.exitCode, 4) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(archive("state.json").toUtf8())) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(GetParam().field)) << r.err.toStdString();
    EXPECT_EQ(readFile(archive("records.csv")), table);
    EXPECT_EQ(erasesSent(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Values, BadState,
    ::testing::Values(StateCase{"HugeLength", "csvBytes", QJsonValue(1e300)},
                      StateCase{"NegativeLength", "csvBytes", QJsonValue(-5)},
                      StateCase{"FractionalLength", "csvBytes", QJsonValue(12.5)},
                      StateCase{"LengthAsText", "csvBytes", QJsonValue("12")},
                      StateCase{"PendingOutsideRaw", "pending", QJsonValue("../../victim.txt")},
                      StateCase{"LastRawInAFolder", "lastRaw",
                                QJsonValue("a/20261212T141500Z.txt")},
                      StateCase{"LastTimeWithASlash", "lastTime", QJsonValue("../../x")},
                      StateCase{"CheckNotHex", "csvCheck", QJsonValue("yes")}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ventaro::testing
