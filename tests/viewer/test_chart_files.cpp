// Save Chart... from the Records window: the format follows the selected filter when the name
// does not say it, and a write of the chart or of Export CSV... that fails says why and leaves
// nothing behind. And what the
// chart is given to draw of a long column.
#include "tests/support/app_harness.h"
#include "tests/support/small_disk.h"
#include "viewer/records_chart.h"
#include "viewer/records_window.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/mount.h>

namespace ventaro::testing {
namespace {

const QByteArray kRecords =
    "SITE 12\r\nHOURLY MEANS\r\nNUMBER OF RECORDS: 2\r\nFIELDS PER RECORD: 3\r\n\r\n"
    "    TEMP     RH   WD\r\n   DEG C    PCT  DEG\r\n\r\n"
    "   21.46   55.0  270\r\n   -3.50  100.0 ****\r\n";

const QString kPng = "PNG Image (*.png)";
const QString kSvg = "SVG Image (*.svg)";

QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool isPng(const QByteArray& bytes) {
    return bytes.startsWith("\x89PNG\r\n\x1a\n");
}

bool isSvg(const QByteArray& bytes) {
    return bytes.startsWith("<?xml") && bytes.contains("<svg");
}

QStringList entriesOf(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

class SaveChart : public ::testing::Test {
  protected:
    void SetUp() override {
        const QString path = home_.path("records.txt");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(kRecords), kRecords.size());
        file.close();
        window_ = openRecordsWindow(path, ui_, nullptr);
        ASSERT_TRUE(waitUntil([&] { return !window_ || window_->isLoaded(); }));
        ASSERT_NE(window_, nullptr);
        ASSERT_TRUE(waitUntil([&] { return window_->chart()->chart()->plotArea().width() > 100; }));
    }
    void TearDown() override { delete window_.data(); }

    void save(const QString& path, const QString& filter) {
        ui_.files = {path};
        ui_.filters = {filter};
        window_->saveChart();
    }

    TestHome home_;
    ScriptedUi ui_;
    QPointer<RecordsWindow> window_;
};

TEST_F(SaveChart, TheFilterDecidesWhenTheNameDoesNot) {
    const struct {
        QString typed;
        QString filter;
        QString written;
        bool svg;
    } cases[] = {
        {"a", kSvg, "a.svg", true},       {"b", kPng, "b.png", false},
        {"c.svg", kPng, "c.svg", true},   {"d.PNG", kSvg, "d.PNG", false},
        {"e.v2", kSvg, "e.v2.svg", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        save(home_.path(c.typed), c.filter);
        const QByteArray bytes = contents(home_.path(c.written));
        EXPECT_TRUE(c.svg ? isSvg(bytes) : isPng(bytes)) << bytes.left(16).toStdString();
        if (c.typed != c.written) {
            EXPECT_FALSE(QFile::exists(home_.path(c.typed)));
        }
    }
    EXPECT_TRUE(ui_.messages.empty());
}

TEST_F(SaveChart, AnAddedSuffixDoesNotReplaceAFileUnasked) {
    const QString existing = home_.path("chart.svg");
    QFile file(existing);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write("keep me"), 7);
    file.close();
    ui_.answers = {plat::Answer::No};
    save(home_.path("chart"), kSvg);
    ASSERT_EQ(ui_.messages.size(), 1u);
    EXPECT_TRUE(ui_.messages[0].yesNo);
    EXPECT_EQ(contents(existing), "keep me");
    ui_.answers = {plat::Answer::Yes};
    save(home_.path("chart"), kSvg);
    EXPECT_TRUE(isSvg(contents(existing)));
}

// Fills the disk, leaving `room` bytes (whole pages) free.
void fill(const SmallDisk& disk, qint64 room) {
    QFile filler(disk.path("filler"));
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    qint64 written = 0;
    while ((room == 0 || written < 8192 - room) && filler.write(QByteArray(512, 'x')) == 512) {
        written += 512;
    }
}

// A disk with no room, one with a page free (the image is larger: the first
// page of it goes out, then the write fails), and one that takes nothing.
TEST_F(SaveChart, AFailedWriteOfTheChartOrTheCsvSaysWhyAndLeavesNothing) {
    SmallDisk full;
    SmallDisk almostFull;
    SmallDisk readOnly(MS_RDONLY);
    if (!full.mounted() || !almostFull.mounted() || !readOnly.mounted()) {
        GTEST_SKIP() << "mounting a tmpfs needs root";
    }
    fill(full, 0);
    fill(almostFull, 4096);
    const QString kCsv;  // Export CSV... rather than Save Chart...
    const struct {
        QString path;
        QString filter;
        QString reason;
    } cases[] = {
        {full.path("chart.png"), kPng, "No space left on device"},
        {full.path("chart.svg"), kSvg, "No space left on device"},
        {almostFull.path("chart.png"), kPng, "No space left on device"},
        {almostFull.path("chart.svg"), kSvg, "No space left on device"},
        {readOnly.path("chart.png"), kPng, "Read-only file system"},
        {readOnly.path("chart"), kSvg, "Read-only file system"},
        {full.path("export.csv"), kCsv, "No space left on device"},
        {readOnly.path("export.csv"), kCsv, "Read-only file system"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        ui_.messages.clear();
        QString written = c.path;
        QString said = "Could not write the chart to";
        if (c.filter == kCsv) {
            ui_.files = {c.path};
            window_->exportCsv();
            said = "Could not write the CSV file";
        } else {
            save(c.path, c.filter);
            written += c.path.endsWith("chart") ? ".svg" : "";
        }
        ASSERT_EQ(ui_.messages.size(), 1u);
        EXPECT_EQ(ui_.messages[0].text.toStdString(),
                  (said + "\r\n" + written + ": " + c.reason).toStdString());
        // Only what was there before.
        QStringList left = entriesOf(QFileInfo(c.path).absolutePath());
        left.removeOne("filler");
        EXPECT_EQ(left.join(",").toStdString(), "");
    }
}

// Few points pass whole; many are cut to the lowest and highest of each run, so no peak is lost.
TEST(ThinnedPoints, KeepsWhatTheViewShowsAndEveryPeak) {
    const QList<QPointF> few = {{1, 5}, {2, 7}, {3, 6}, {4, 1}};
    EXPECT_EQ(thinnedPoints(few, 1, 4, 2), few);
    // One point beyond each edge of the range, for the line to reach the edge.
    EXPECT_EQ(thinnedPoints(few, 2.5, 2.6, 2), (QList<QPointF>{{2, 7}, {3, 6}}));
    EXPECT_EQ(thinnedPoints(few, 10, 20, 2), (QList<QPointF>{{4, 1}}));

    QList<QPointF> many;
    for (int x = 1; x <= 1000; ++x) {
        many.append({double(x), double(x % 10)});
    }
    many[500] = {501, 1000};  // a spike
    many[700] = {701, -50};   // and a dip
    const QList<QPointF> thinned = thinnedPoints(many, 1, 1000, 10);
    ASSERT_EQ(thinned.size(), 20);
    EXPECT_TRUE(thinned.contains(QPointF(501, 1000)));
    EXPECT_TRUE(thinned.contains(QPointF(701, -50)));
    for (qsizetype i = 1; i < thinned.size(); ++i) {
        EXPECT_LT(thinned[i - 1].x(), thinned[i].x());
    }
}

}  // namespace
}  // namespace ventaro::testing
