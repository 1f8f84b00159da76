// From the instrument to the database: records the simulated instrument
// holds are collected by the real ventaro-cli and published into SQLite and
// PostgreSQL, and what arrives is compared with what the instrument sent.
#include "tests/publish/publish_support.h"

#include "sim/simulator.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <map>

namespace ventaro::testing {
namespace {

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// A label as the instrument pads it: right-aligned in its column.
std::string padded(const std::string& label, int width) {
    return std::string(size_t(width) - std::min(label.size(), size_t(width)), ' ') + label;
}

struct Field {
    int width;
    int precision;
    std::string label1, label2;
};

brenvix::RecordsSet recordsOf(const std::vector<Field>& fields, std::vector<float> values) {
    brenvix::RecordsSet records;
    records.title1 = "SITE 12";
    records.title2 = "HOURLY MEANS";
    records.fieldsPerRecord = int16_t(fields.size());
    records.totalValues = int16_t(values.size());
    for (size_t i = 0; i < fields.size(); ++i) {
        records.widths[i] = int16_t(fields[i].width);
        records.precisions[i] = int16_t(fields[i].precision);
        records.labels1[i] = padded(fields[i].label1, fields[i].width);
        records.labels2[i] = padded(fields[i].label2, fields[i].width);
    }
    records.values = std::move(values);
    return records;
}

// field|record -> value; NaN for NaN, nothing for NULL.
using Stored = std::map<std::pair<std::string, int>, std::optional<double>>;

// The values in both engines' spellings: NaN, Inf or Infinity, numbers, "" for NULL.
std::optional<double> storedValue(const QString& cell) {
    if (cell.isEmpty()) {
        return std::nullopt;
    }
    return std::strtod(cell.toStdString().c_str(), nullptr);
}

bool sameValue(const std::optional<double>& a, const std::optional<double>& b) {
    if (!a || !b) {
        return a.has_value() == b.has_value();
    }
    return (std::isnan(*a) && std::isnan(*b)) || *a == *b;
}

// The simulated instrument on a pseudo-terminal, and a folder for the runs.
class InstrumentRun : public ::testing::Test {
  protected:
    void startInstrument(brenvix::RecordsSet records) {
        brenvix::SimConfig config;
        config.records = std::move(records);
        sim_ = std::make_unique<brenvix::Simulator>(std::move(config));
        device_ = QString::fromStdString(sim_->openPty());
        ASSERT_FALSE(device_.isEmpty());
        sim_->start();
    }

    QString archive() const { return dir_.path() + QStringLiteral("/arch"); }

    CliRun collect(const QString& station) {
        return runCli({QStringLiteral("collect"), QStringLiteral("--station"), station,
                       QStringLiteral("--into"), archive(), QStringLiteral("--port"), device_});
    }

    CliRun publishAll(const QString& url) {
        return runCli({QStringLiteral("publish"), QStringLiteral("--into"), archive(),
                       QStringLiteral("--all"), QStringLiteral("--to"), url});
    }

    // records.csv's lines, the header first, each row without its download time.
    QList<QByteArray> csvLines(const QString& station) const {
        QFile file(archive() + QLatin1Char('/') + station + QStringLiteral("/records.csv"));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        QList<QByteArray> lines = file.readAll().split('\n');
        for (qsizetype i = 0; i < lines.size(); ++i) {
            lines[i] = lines[i].trimmed();
            if (i > 0) {
                lines[i] = lines[i].mid(lines[i].indexOf(',') + 1);
            }
        }
        lines.removeAll(QByteArray());
        return lines;
    }

    QTemporaryDir dir_;
    std::unique_ptr<brenvix::Simulator> sim_;
    QString device_;
};

// The same through each engine.
class FromInstrument : public InstrumentRun, public ::testing::WithParamInterface<std::string> {
  protected:
    void SetUp() override {
        QString why;
        db_ = makeTestDatabase(GetParam(), &why);
        if (!db_) {
            GTEST_FAIL() << why.toStdString();
        }
    }

    CliRun publishAll() { return InstrumentRun::publishAll(db_->url()); }

    Stored stored(const QString& station) const {
        QString error;
        const std::optional<QStringList> rows = db_->query(
            QStringLiteral("SELECT field, record, value FROM record_values WHERE station = '%1'")
                .arg(station),
            &error);
        EXPECT_TRUE(rows) << error.toStdString();
        Stored values;
        for (const QString& row : rows.value_or(QStringList())) {
            const QStringList cells = row.split(QLatin1Char('|'));
            EXPECT_EQ(cells.size(), 3) << row.toStdString();
            if (cells.size() == 3) {
                values[{cells[0].toStdString(), cells[1].toInt()}] = storedValue(cells[2]);
            }
        }
        return values;
    }

    std::unique_ptr<TestDatabase> db_;
};

// A value too wide for its column is asterisks in the text file, and the
// number the instrument sent everywhere else; NaN and the infinities are
// values, not missing ones.
TEST_P(FromInstrument, ValuesTooWideForTheirColumnArriveWhole) {
    startInstrument(recordsOf(
        {{7, 2, "TEMP", "DEG C"}, {4, 0, "WD", "DEG"}},
        {21.456F, 270, 12345.6F, 99999, 123456, 12345, -100000, 1e9F, kNan, kInf, -kInf, 5}));
    const CliRun collected = collect(QStringLiteral("north"));
    ASSERT_EQ(collected.exitCode, 0) << collected.err.toStdString();
    const CliRun published = publishAll();
    ASSERT_EQ(published.exitCode, 0) << published.err.toStdString();

    const QStringList raw = QDir(archive() + QStringLiteral("/north/raw"))
                                .entryList({QStringLiteral("*.txt")}, QDir::Files);
    ASSERT_EQ(raw.size(), 1);
    QFile text(archive() + QStringLiteral("/north/raw/") + raw[0]);
    ASSERT_TRUE(text.open(QIODevice::ReadOnly));
    EXPECT_TRUE(text.readAll().contains("\r\n ******* ****\r\n ******* ****\r\n ******* ****\r\n"));

    EXPECT_EQ(csvLines(QStringLiteral("north")).mid(1),
              QList<QByteArray>({"1,21.46,270", "2,12345.6,99999", "3,123456,12345",
                                 "4,-100000,1000000000", "5,NAN,INF", "6,-INF,5"}));

    const Stored values = stored(QStringLiteral("north"));
    const std::vector<std::tuple<int, double, double>> expected = {
        {1, 21.46, 270},   {2, 12345.6, 99999}, {3, 123456, 12345},
        {4, -100000, 1e9}, {5, NAN, INFINITY},  {6, -INFINITY, 5},
    };
    ASSERT_EQ(values.size(), expected.size() * 2);
    for (const auto& [record, temp, wind] : expected) {
        EXPECT_TRUE(sameValue(values.at({"TEMP DEG C", record}), temp)) << record;
        EXPECT_TRUE(sameValue(values.at({"WD DEG", record}), wind)) << record;
    }
}

// Fields labelled alike are told apart by a number, in records.csv's header
// and the database alike, so that every one of their values is published.
TEST_P(FromInstrument, FieldsWithTheSameLabelsArePublishedUnderNamesOfTheirOwn) {
    startInstrument(recordsOf({{6, 1, "TEMP", "DEG C"}, {6, 1, "TEMP", "DEG C"}, {4, 0, "", ""}},
                              {1.5F, 2.5F, 1, 3.5F, 4.5F, 2}));
    const CliRun collected = collect(QStringLiteral("north"));
    ASSERT_EQ(collected.exitCode, 0) << collected.err.toStdString();
    const CliRun published = publishAll();
    ASSERT_EQ(published.exitCode, 0) << published.err.toStdString();
    EXPECT_EQ(csvLines(QStringLiteral("north")).value(0),
              "Downloaded (UTC),Record,TEMP DEG C,TEMP DEG C 2,Field 3");
    const Stored values = stored(QStringLiteral("north"));
    const Stored expected = {{{"TEMP DEG C", 1}, 1.5},   {{"TEMP DEG C 2", 1}, 2.5},
                             {{"Field 3", 1}, 1},        {{"TEMP DEG C", 2}, 3.5},
                             {{"TEMP DEG C 2", 2}, 4.5}, {{"Field 3", 2}, 2}};
    EXPECT_EQ(values, expected);
}

// The instrument's labels are Windows-1252 (0xDF is its degree sign), and a
// station folder's name may be too: both arrive as UTF-8, and the metrics
// file stays valid for its collector.
TEST_P(FromInstrument, LabelsAndStationNamesInTheInstrumentsCodePageArriveAsUtf8) {
    startInstrument(recordsOf({{6, 1, "TEMP",
                                "\xDF"
                                "C"}},
                              {1.5F, 2.5F}));
    const CliRun collected = collect(QStringLiteral("north"));
    ASSERT_EQ(collected.exitCode, 0) << collected.err.toStdString();
    // Renamed back at the end: QTemporaryDir cannot remove a name that is not UTF-8.
    struct Renamed {
        QByteArray from, to;
        Renamed(QByteArray a, QByteArray b) : from(std::move(a)), to(std::move(b)) {
            EXPECT_EQ(std::rename(from.constData(), to.constData()), 0);
        }
        ~Renamed() { std::rename(to.constData(), from.constData()); }
    };
    const QByteArray folder = QFile::encodeName(archive());
    const Renamed renamed(folder + "/north", folder + "/nord\xDF");

    const CliRun published = publishAll();
    ASSERT_EQ(published.exitCode, 0) << published.err.toStdString();
    const QString station = QStringLiteral("nord\u00DF");
    EXPECT_EQ(stored(station), Stored({{{"TEMP \xC3\x9F"
                                         "C",
                                         1},
                                        1.5},
                                       {{"TEMP \xC3\x9F"
                                         "C",
                                         2},
                                        2.5}}));

    const QString metrics = dir_.path() + QStringLiteral("/stations.prom");
    const CliRun look = runCli({QStringLiteral("stations"), QStringLiteral("--into"), archive(),
                                QStringLiteral("--metrics"), metrics});
    EXPECT_EQ(look.exitCode, 0) << look.err.toStdString();
    QFile file(metrics);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_EQ(QString::fromUtf8(text).toUtf8(), text) << "not UTF-8";
    EXPECT_TRUE(text.contains("ventaro_station_records_collected{station=\"nord\xC3\x9F\"} 2"))
        << text.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Engines, FromInstrument, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace ventaro::testing

namespace ventaro::testing {
namespace {

// get-records --csv makes its CSV as the archive does.
TEST_F(InstrumentRun, GetRecordsWritesTheNumbersBehindTheAsterisksToItsCsv) {
    startInstrument(recordsOf({{5, 1, "TEMP",
                                "\xDF"
                                "C"},
                               {5, 1, "TEMP",
                                "\xDF"
                                "C"}},
                              {21.44F, 123456.7F, kNan, 0.3F}));
    const QString text = dir_.path() + QStringLiteral("/records.txt");
    const QString csv = dir_.path() + QStringLiteral("/records.csv");
    const CliRun got = runCli({QStringLiteral("--port"), device_, QStringLiteral("get-records"),
                               text, QStringLiteral("--csv"), csv});
    ASSERT_EQ(got.exitCode, 0) << got.err.toStdString();
    QFile file(csv);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(),
              "TEMP \xC3\x9F"
              "C,TEMP \xC3\x9F"
              "C 2\r\n"
              "21.4,123456.7\r\n"
              "NAN,0.3\r\n");
}

}  // namespace
}  // namespace ventaro::testing
