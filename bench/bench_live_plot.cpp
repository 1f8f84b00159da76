// The live plot at 2,000 lines a second of 4 readings.
//
// First the store alone, with arrival times made up: the cost of a line, and the memory for a
// minute and for an hour of lines (the hour meets the store's byte budget). Then the real
// window (offscreen unless QT_QPA_PLATFORM says otherwise), fed in real time by a timer, with a
// key press posted every 100 ms: the time from posting to handling, the CPU taken, and the
// memory before and after.
//
//   bench_live_plot [SECONDS [SPAN [HISTORY]]]
//       60 s and the last minute (SPAN 0) when not given; SPAN 1, 2, 3: last 10 minutes, last
//       hour, all. HISTORY minutes of lines that arrived before the run are fed in first, so a
//       long span starts out full (10 minutes at 2,000 lines/s meet the store's budget).
#include "tests/support/scripted_ui.h"
#include "viewer/live_plot_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEventLoop>
#include <QKeyEvent>
#include <QTimer>

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kLinesPerSecond = 2000;

double cpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double threadCpuSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

long rssKb() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Line n of a made-up instrument: four readings that wander.
std::string line(int64_t n) {
    char text[96];
    const double t = double(n) / kLinesPerSecond;
    const int size = std::snprintf(text, sizeof text, "DATA %+.2f %.1f %.3f %lld\r\n",
                                   21 + 2 * std::sin(t / 7), 55 + 5 * std::cos(t / 3),
                                   1013 + std::sin(t) / 10, static_cast<long long>(n % 1000));
    return std::string(text, size_t(size));
}

void benchStore(int64_t lines, const char* label) {
    const long rssBefore = rssKb();
    ventaro::LivePlotStore store;
    const int64_t start = 1'781'438'400'000;
    const auto began = Clock::now();
    for (int64_t n = 0; n < lines; ++n) {
        store.addBytes(line(n), {start + n * 1000 / kLinesPerSecond, 3600});
    }
    const double wall = seconds(Clock::now() - began);
    std::printf(
        "store, %s: %lld lines, %.2f us a line (with making the line), %zu rows held of "
        "at most %zu, RSS %ld -> %ld kB\n",
        label, static_cast<long long>(lines), wall * 1e6 / double(lines), store.rows(),
        store.maxRows(), rssBefore, rssKb());
}

struct Latency {
    Clock::time_point posted;
    double max = 0;
    double sum = 0;
    int count = 0;
    int paints = 0;  // of the chart, to see that it is drawn at all
    Clock::time_point began = Clock::now();
    double postedCpu = 0;
    // When (s), how long (ms), and how much of it this thread was running (ms): the rest it
    // waited for a core.
    std::vector<std::tuple<double, double, double>> slow;
};

// Times key presses from posting to delivery to the window.
class KeyTimer : public QObject {
  public:
    explicit KeyTimer(Latency& latency) : latency_(latency) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            const double ms = seconds(Clock::now() - latency_.posted) * 1e3;
            latency_.max = std::max(latency_.max, ms);
            latency_.sum += ms;
            ++latency_.count;
            if (ms > 20) {
                latency_.slow.emplace_back(seconds(latency_.posted - latency_.began), ms,
                                           (threadCpuSeconds() - latency_.postedCpu) * 1e3);
            }
            return true;
        }
        if (event->type() == QEvent::Paint) {
            ++latency_.paints;
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    Latency& latency_;
};

// Lines 0 .. count-1, as if they had arrived at 2,000 a second until now.
void feedHistory(ventaro::LivePlotWindow& window, int64_t count) {
    const QDateTime now = QDateTime::currentDateTime();
    constexpr int64_t kChunk = 20;
    for (int64_t first = 0; first < count; first += kChunk) {
        std::string bytes;
        for (int64_t n = first; n < std::min(count, first + kChunk); ++n) {
            bytes += line(n);
        }
        window.takeBytes(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
                         now.addMSecs((first - count) * 1000 / kLinesPerSecond));
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int runSeconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    const int span = argc > 2 ? std::clamp(std::atoi(argv[2]), 0, 3) : 0;
    const int historyMinutes = argc > 3 ? std::clamp(std::atoi(argv[3]), 0, 600) : 0;
    benchStore(int64_t(kLinesPerSecond) * 60, "one minute");
    benchStore(int64_t(kLinesPerSecond) * 3600, "one hour");

    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    ventaro::testing::ScriptedUi ui;
    auto* window = new ventaro::LivePlotWindow(ui, nullptr);
    window->spanBox()->setCurrentIndex(span);
    window->show();
    const int64_t history = int64_t(historyMinutes) * 60 * kLinesPerSecond;
    feedHistory(*window, history);
    Latency latency;
    KeyTimer keys(latency);
    window->installEventFilter(&keys);
    window->chart()->viewport()->installEventFilter(&keys);

    const long rssBefore = rssKb();
    const double cpuBefore = cpuSeconds();
    const auto began = Clock::now();
    latency.began = began;
    int64_t sent = history;
    QTimer feed;
    QObject::connect(&feed, &QTimer::timeout, window, [&] {
        const auto due = history + int64_t(seconds(Clock::now() - began) * kLinesPerSecond);
        std::string bytes;
        for (; sent < due; ++sent) {
            bytes += line(sent);
        }
        window->takeBytes(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
                          QDateTime::currentDateTime());
        // All four plotted, once the first line has set the columns.
        if (window->columnBoxes().size() == 4 && !window->columnBoxes()[3]->isChecked()) {
            for (QCheckBox* box : window->columnBoxes()) {
                box->setChecked(true);
            }
        }
    });
    feed.start(10);
    QTimer press;
    QObject::connect(&press, &QTimer::timeout, window, [&] {
        latency.posted = Clock::now();
        latency.postedCpu = threadCpuSeconds();
        QCoreApplication::postEvent(window,
                                    new QKeyEvent(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier));
    });
    press.start(100);
    // Not QApplication::quit(): it would close the window, which deletes itself.
    QEventLoop loop;
    QTimer::singleShot(std::chrono::seconds(runSeconds), &loop, &QEventLoop::quit);
    loop.exec();

    const double wall = seconds(Clock::now() - began);
    const double cpu = cpuSeconds() - cpuBefore;
    const auto series = window->chart()->lineSeries();
    std::printf(
        "window, %d s at %d lines/s after %d minutes of history, 4 columns plotted, showing %s: "
        "%lld lines sent, "
        "%llu plotted, %zu rows held, %lld points drawn per series\n",
        runSeconds, kLinesPerSecond, historyMinutes, qPrintable(window->spanBox()->currentText()),
        static_cast<long long>(sent),
        static_cast<unsigned long long>(window->store().plottedLines()), window->store().rows(),
        static_cast<long long>(series.isEmpty() ? 0 : series[0]->count()));
    std::printf("CPU             %.1f%% of one core, chart painted %d times\n", 100 * cpu / wall,
                latency.paints);
    std::printf("key latency     max %.1f ms, mean %.2f ms over %d presses; over 20 ms:",
                latency.max, latency.count ? latency.sum / latency.count : 0.0, latency.count);
    for (const auto& [at, ms, running] : latency.slow) {
        std::printf(" %.1f ms (%.1f ms running) at %.1f s,", ms, running, at);
    }
    std::printf("\nRSS             %ld kB before, %ld kB after (growth %ld kB)\n", rssBefore,
                rssKb(), rssKb() - rssBefore);
    delete window;
    return 0;
}
