// Opening records files in the Records window from the main window: only regular files are
// read, a large file loads behind a progress bar while the window's thread keeps running and
// can be cancelled, and what the summary and the column headers say about CSV files and files
// with a header and no records.
#include "tests/commands/commands_fixture.h"
#include "viewer/records_window.h"

#include <QLabel>
#include <QLineSeries>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ventaro::testing {
namespace {

// Opens a named pipe for writing if the test has not finished with it in time, so that a reader
// blocked in open() is let go and the test fails instead of hanging.
class PipeRescue {
  public:
    explicit PipeRescue(const QString& fifo)
        : thread_([this, path = fifo.toStdString()] {
              std::unique_lock lock(mutex_);
              if (!doneChanged_.wait_for(lock, 10s, [this] { return done_; })) {
                  const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
                  rescued_ = fd >= 0;
                  if (fd >= 0) {
                      ::close(fd);
                  }
              }
          }) {}
    ~PipeRescue() { finish(); }
    PipeRescue(const PipeRescue&) = delete;
    PipeRescue& operator=(const PipeRescue&) = delete;
    // True when the reader had to be let go.
    bool finish() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        doneChanged_.notify_all();
        if (thread_.joinable()) {
            thread_.join();
        }
        return rescued_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable doneChanged_;
    bool done_ = false;
    bool rescued_ = false;
    std::thread thread_;
};

QStringList labelTexts(QWidget* window) {
    QStringList texts;
    for (QLabel* label : window->findChildren<QLabel*>()) {
        texts << label->text();
    }
    return texts;
}

// An archive-shaped CSV of `rows` records, made here line by line.
QByteArray largeCsv(int rows) {
    QByteArray csv = "Downloaded (UTC),Record,TEMP DEG C,RH PCT\r\n";
    csv.reserve(rows * 48);
    for (int r = 1; r <= rows; ++r) {
        csv += "2026-12-12T14:15:00Z," + QByteArray::number(r) + ',' +
               QByteArray::number(r % 400 / 8.0, 'f', 2) + ',' +
               QByteArray::number(r % 97, 'f', 1) + "\r\n";
    }
    return csv;
}

class RecordsLoading : public Transfers {
  protected:
    // View > Records Viewer... on `path`.
    RecordsWindow* openViewer(const QString& path) {
        app_->ui->files = {path};
        app_->window->openRecordsViewer();
        return app_->window->lastRecordsWindow();
    }
    bool settled(QPointer<RecordsWindow> window) {
        return waitUntil([&] { return !window || window->isLoaded(); }, 120s);
    }
};

TEST_F(RecordsLoading, OnlyRegularFilesAreRead) {
    startApp();
    const QString fifo = app_->home.path("pipe.txt");
    ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    const QString folder = app_->home.path("folder.txt");
    ASSERT_TRUE(QDir().mkpath(folder));
    const struct {
        QString path;
        QString message;
    } cases[] = {
        {fifo, "pipe.txt is not a records file.\r\nIt is a named pipe, not a regular file."},
        {folder, "folder.txt is not a records file.\r\nIt is a folder, not a regular file."},
        {"/dev/zero", "zero is not a records file.\r\nIt is a device, not a regular file."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        app_->ui->messages.clear();
        PipeRescue rescue(fifo);
        QPointer<RecordsWindow> window = openViewer(c.path);
        EXPECT_FALSE(rescue.finish()) << "the window's thread waited for a writer";
        settled(window);
        EXPECT_EQ(app_->window->lastRecordsWindow(), nullptr);
        ASSERT_EQ(app_->ui->messages.size(), 1u);
        EXPECT_EQ(app_->ui->messages[0].text, c.message);
    }
}

TEST_F(RecordsLoading, ALargeFileLoadsBehindAProgressBar) {
    startApp();
    const int rows = 100000;
    const QString path = app_->home.path("archive.csv");
    writeFile(path, largeCsv(rows));
    QPointer<RecordsWindow> window = openViewer(path);
    ASSERT_NE(window, nullptr);
    // The window is there at once and the records come later.
    ASSERT_FALSE(window->isLoaded());
    ASSERT_NE(window->progressBar(), nullptr);
    QList<int> shown;
    QObject::connect(window->progressBar(), &QProgressBar::valueChanged, window,
                     [&](int value) { shown << value; });
    int ticksWhileLoading = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, &ticker,
                     [&] { ticksWhileLoading += window && !window->isLoaded() ? 1 : 0; });
    ticker.start(5);
    ASSERT_TRUE(settled(window));
    ASSERT_NE(window, nullptr) << (app_->ui->messages.empty()
                                       ? ""
                                       : app_->ui->messages[0].text.toStdString());
    EXPECT_GT(ticksWhileLoading, 0);
    EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [](int v) { return v > 0 && v < 100; }))
        << shown.size() << " steps of progress shown";
    EXPECT_EQ(window->progressBar(), nullptr);
    const RecordsModel* model = window->model();
    ASSERT_EQ(model->rowCount(), rows);
    EXPECT_EQ(model->index(rows - 1, 1).data().toString(), QString::number(rows));
    EXPECT_EQ(model->index(rows - 1, 3).data().toString(), "90.0");  // 100000 % 97
    EXPECT_EQ(model->index(0, 3).data(RecordsModel::kValueRole).toDouble(), 1.0);
    EXPECT_TRUE(labelTexts(window).contains("CSV file: 4 columns, 100000 records"));
    // The chart holds every value of the plotted column and draws a few per pixel.
    const RecordsChartView* chart = window->chart();
    ASSERT_EQ(chart->plotted(), QList<int>{1});
    EXPECT_EQ(chart->allPoints(0).size(), rows);
    const auto* series = static_cast<QLineSeries*>(chart->chart()->series().at(0));
    EXPECT_LE(series->count(), 4000);
    EXPECT_GT(series->count(), 100);
}

TEST_F(RecordsLoading, CancelClosesTheWindowWithoutAWord) {
    startApp();
    const QString path = app_->home.path("archive.csv");
    const int rows = 100000;
    writeFile(path, largeCsv(rows));
    QPointer<RecordsWindow> window = openViewer(path);
    ASSERT_NE(window, nullptr);
    ASSERT_NE(window->cancelButton(), nullptr);
    QTest::mouseClick(window->cancelButton(), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return window.isNull(); }));
    EXPECT_TRUE(app_->ui->messages.empty());
    // The main window goes on as before: the next file opens.
    QPointer<RecordsWindow> next = openViewer(path);
    ASSERT_TRUE(settled(next));
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->model()->rowCount(), rows);
}

// A CSV has its column names in its first row and no titles or counts: it is not a download
// without a header.
TEST_F(RecordsLoading, ACsvIsSummedUpAsOne) {
    startApp();
    const QString path = app_->home.path("export.csv");
    writeFile(path,
              "HOUR HH,TEMP1 DEG C,RH PCT,WIND M/S,DIR DEG,TEMP2 DEG C,PRESS HPA,RAIN MM\r\n"
              "0,12.50,55.0,3.20,270,11.00,1013.2,0.00\r\n"
              "1,12.25,56.0,3.10,265,10.75,1013.0,0.20\r\n");
    QPointer<RecordsWindow> window = openViewer(path);
    ASSERT_TRUE(settled(window));
    ASSERT_NE(window, nullptr);
    const QStringList labels = labelTexts(window);
    EXPECT_TRUE(labels.contains("CSV file: 8 columns, 2 records"))
        << labels.join('|').toStdString();
    for (const QString& text : labels) {
        EXPECT_FALSE(text.contains("No header")) << text.toStdString();
    }
    EXPECT_EQ(window->model()->headerData(1, Qt::Horizontal).toString(), "TEMP1 DEG C\n");
}

// A download that wrote its header and labels but no records: the columns are where the label
// rows put them.
TEST_F(RecordsLoading, LabelsWithoutRecordsKeepTheirColumns) {
    startApp();
    const struct {
        QByteArray file;
        QStringList headers;
    } cases[] = {
        {"BRENVIX SITE 40\r\nLONG TERM LOG\r\nNUMBER OF RECORDS: 0\r\nFIELDS PER RECORD: 8\r\n\r\n"
         "  HOUR    TEMP1      RH    WIND   DIR    TEMP2   PRESS    RAIN\r\n"
         "    HH    DEG C     PCT     M/S   DEG    DEG C     HPA      MM\r\n"
         "\r\n",
         {"HOUR\nHH", "TEMP1\nDEG C", "RH\nPCT", "WIND\nM/S", "DIR\nDEG", "TEMP2\nDEG C",
          "PRESS\nHPA", "RAIN\nMM"}},
        // A space inside a label, and a field of width 0 between two others.
        {"T\r\nU\r\nNUMBER OF RECORDS: 0\r\nFIELDS PER RECORD: 3\r\n\r\n"
         "    TEMP1    GUST\r\n"
         "    DEG C    KM/H\r\n"
         "\r\n",
         {"TEMP1\nDEG C", "Field 2", "GUST\nKM/H"}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(n);
        const QString path = app_->home.path(QStringLiteral("empty%1.txt").arg(n++));
        writeFile(path, c.file);
        QPointer<RecordsWindow> window = openViewer(path);
        ASSERT_TRUE(settled(window));
        ASSERT_NE(window, nullptr)
            << (app_->ui->messages.empty() ? "" : app_->ui->messages[0].text.toStdString());
        EXPECT_EQ(window->model()->rowCount(), 0);
        QStringList headers;
        for (int col = 0; col < window->model()->columnCount(); ++col) {
            headers << window->model()->headerData(col, Qt::Horizontal).toString();
        }
        EXPECT_EQ(headers, c.headers);
        window->close();
    }
}

}  // namespace
}  // namespace ventaro::testing
