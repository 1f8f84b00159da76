// The terminal under a continuous stream of text: the window in this process (offscreen
// unless QT_QPA_PLATFORM says otherwise), the simulator as a process of its own, so the
// CPU counted is the window's alone.
//
// Prints the CPU of one core the process took, the bytes shown per second, the paints of
// the terminal, the time from posting a key press (every 100 ms) to its handling, and the
// memory before and after. With picocom installed, it runs the same stream into picocom
// inside a detached tmux, and prints its CPU and tmux's beside ours.
//
//   bench_terminal [SECONDS [BAUD]]
//       30 s at 115200 when not given; BAUD 0 is a flood, as fast as the
//       pseudo-terminal takes it.
//   bench_terminal replay [TAKES]
//       The window alone, without a line: takes shaped as at 115200 (two blocks of 575
//       bytes) go through the window's own path, each followed by its paint. Prints the
//       main thread's CPU per take, split into taking the text in and painting it; far
//       steadier than a live run for comparing two builds.
#include "app/main_window.h"
#include "app/terminal_edit.h"
#include "sim/texts.h"
#include "tests/support/app_harness.h"
#include "tests/support/scripted_ui.h"

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QProcess>
#include <QScrollBar>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
constexpr long long kStreamBytes = 200'000'000;

double cpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double threadCpuMs() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

long rssKb() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// Ticks of user and system time of a process, from /proc.
long long processTicks(qint64 pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) {
        return 0;
    }
    std::istringstream fields(text.substr(close + 2));
    std::string skip;
    for (int i = 3; i < 14; ++i) {
        fields >> skip;
    }
    long long user = 0, system = 0;
    fields >> user >> system;
    return user + system;
}

struct Watch : QObject {
    Clock::time_point posted;
    double maxMs = 0, sumMs = 0;
    int presses = 0, paints = 0, barPaints = 0;
    QObject* bar = nullptr;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress &&
            static_cast<QKeyEvent*>(event)->key() == Qt::Key_F24) {
            const double ms =
                std::chrono::duration<double, std::milli>(Clock::now() - posted).count();
            maxMs = std::max(maxMs, ms);
            sumMs += ms;
            ++presses;
            return true;
        }
        if (event->type() == QEvent::Paint) {
            ++(watched == bar ? barPaints : paints);
        }
        return QObject::eventFilter(watched, event);
    }
};

// The simulator streaming at baud onto a link in dir; the link once it is there.
bool startSimulator(QProcess& sim, const QString& link, int baud) {
    sim.setProgram(QStringLiteral(BRENVIX_SIM_EXE));
    sim.setArguments({QStringLiteral("--link"), link, QStringLiteral("--baud"),
                      QString::number(baud), QStringLiteral("--stream"),
                      QString::number(kStreamBytes)});
    sim.setStandardOutputFile(QProcess::nullDevice());
    sim.start();
    return sim.waitForStarted() && ventaro::testing::waitUntil([&] { return QFile::exists(link); },
                                                               std::chrono::seconds(5));
}

void pointAt(const ventaro::testing::TestHome& home, const QString& device) {
    QSettings settings(home.configDir() + QStringLiteral("/Ventaro/Ventaro.conf"),
                       QSettings::IniFormat);
    settings.setValue(QStringLiteral("PortDevices/COM2"), device);
    settings.setValue(QStringLiteral("Ventaro/Port"), 1);
    settings.setValue(QStringLiteral("Ventaro/Baud"), 5);
}

void runEventLoopFor(double seconds) {
    QEventLoop loop;
    QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
}

void benchWindow(const ventaro::testing::TestHome& home, const QString& link, double seconds) {
    pointAt(home, link);
    ventaro::testing::ScriptedUi ui;
    const ventaro::plat::SystemClock clock;
    ventaro::MainWindow window(ui, clock);
    window.resize(800, 600);
    window.show();
    window.start();
    std::atomic<long long> shown{0};
    std::atomic<int> takes{0};
    window.link().setReceivedTap([&](std::span<const uint8_t> bytes) {
        shown += bytes.size();
        ++takes;
    });
    Watch watch;
    window.terminal()->installEventFilter(&watch);
    window.terminal()->viewport()->installEventFilter(&watch);
    watch.bar = window.terminal()->verticalScrollBar();
    watch.bar->installEventFilter(&watch);
    runEventLoopFor(3);  // the port opened and the stream flowing

    QTimer keys;
    QObject::connect(&keys, &QTimer::timeout, [&] {
        watch.posted = Clock::now();
        QCoreApplication::postEvent(window.terminal(),
                                    new QKeyEvent(QEvent::KeyPress, Qt::Key_F24, Qt::NoModifier));
    });
    keys.start(100);
    const long rssBefore = rssKb();
    const long long shownBefore = shown;
    const int takesBefore = takes;
    const int paintsBefore = watch.paints;
    const int barPaintsBefore = watch.barPaints;
    const double cpuBefore = cpuSeconds();
    const auto began = Clock::now();
    runEventLoopFor(seconds);
    const double wall = std::chrono::duration<double>(Clock::now() - began).count();
    const double cpu = cpuSeconds() - cpuBefore;
    keys.stop();
    const double bytesPerSecond = double(shown - shownBefore) / wall;
    std::printf(
        "ventaro      CPU %.2f%% of one core; shown %.1f kB/s; %.1f paints/s of the text, "
        "%.1f of its scroll bar\n",
        100 * cpu / wall, bytesPerSecond / 1000, (watch.paints - paintsBefore) / wall,
        (watch.barPaints - barPaintsBefore) / wall);
    std::printf("             %.1f takes/s of received text\n", (takes - takesBefore) / wall);
    std::printf("             key latency max %.1f ms, mean %.2f ms over %d presses\n", watch.maxMs,
                watch.presses ? watch.sumMs / watch.presses : 0.0, watch.presses);
    std::printf("             RSS %ld -> %ld kB\n", rssBefore, rssKb());
    window.shutDown();
}

// picocom in a detached tmux on the same stream: its CPU and tmux's over the same time.
void benchPicocom(const QString& link, int baud, double seconds) {
    const QString picocom = QStandardPaths::findExecutable(QStringLiteral("picocom"));
    const QString tmux = QStandardPaths::findExecutable(QStringLiteral("tmux"));
    if (picocom.isEmpty() || tmux.isEmpty()) {
        std::printf("picocom      not installed: no peer figure\n");
        return;
    }
    const QString socket =
        QDir::temp().filePath(QStringLiteral("bench-terminal-%1").arg(::getpid()));
    const QString command =
        QStringLiteral("exec %1 -q -b %2 %3").arg(picocom).arg(baud ? baud : 115200).arg(link);
    QProcess::execute(tmux, {QStringLiteral("-S"), socket, QStringLiteral("new-session"),
                             QStringLiteral("-d"), QStringLiteral("-x"), QStringLiteral("100"),
                             QStringLiteral("-y"), QStringLiteral("40"), command});
    QProcess list;
    list.start(tmux, {QStringLiteral("-S"), socket, QStringLiteral("list-panes"),
                      QStringLiteral("-F"), QStringLiteral("#{pane_pid} #{pid}")});
    list.waitForFinished();
    const QStringList pids =
        QString::fromLatin1(list.readAllStandardOutput()).split(QLatin1Char(' '));
    if (pids.size() < 2) {
        std::printf("picocom      could not be started in tmux\n");
        return;
    }
    const qint64 peer = pids[0].trimmed().toLongLong();
    const qint64 server = pids[1].trimmed().toLongLong();
    QThread::sleep(3);
    const long long peerBefore = processTicks(peer), serverBefore = processTicks(server);
    const auto began = Clock::now();
    QThread::msleep(static_cast<unsigned long>(seconds * 1000));
    const double wall = std::chrono::duration<double>(Clock::now() - began).count();
    const double hz = double(::sysconf(_SC_CLK_TCK));
    std::printf("picocom      CPU %.2f%% of one core (+ tmux %.2f%%)\n",
                100 * double(processTicks(peer) - peerBefore) / hz / wall,
                100 * double(processTicks(server) - serverBefore) / hz / wall);
    QProcess::execute(tmux, {QStringLiteral("-S"), socket, QStringLiteral("kill-server")});
}

void benchReplay(int takes) {
    ventaro::testing::ScriptedUi ui;
    const ventaro::plat::SystemClock clock;
    ventaro::MainWindow window(ui, clock);
    window.resize(800, 600);
    window.show();
    constexpr size_t kBlock = 575;
    const std::vector<uint8_t> stream = brenvix::streamText(size_t(takes + 100) * 2 * kBlock, 7);
    const std::string text(stream.begin(), stream.end());
    const std::array<size_t, 2> blocks{kBlock, kBlock};
    double inMs = 0, paintMs = 0;
    for (int i = 0; i < takes + 100; ++i) {
        const double began = threadCpuMs();
        window.showReceivedBlocks(std::string_view(text).substr(size_t(i) * 2 * kBlock, 2 * kBlock),
                                  blocks);
        const double shown = threadCpuMs();
        QCoreApplication::processEvents();
        if (i >= 100) {  // the first hundred fill the terminal to its trim
            inMs += shown - began;
            paintMs += threadCpuMs() - shown;
        }
    }
    std::printf(
        "replay       %d takes: %.3f ms a take in (text and trim), %.3f ms painting; "
        "%d lines kept\n",
        takes, inMs / takes, paintMs / takes, window.terminal()->lineCount());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string_view(argv[1]) == "replay") {
        ventaro::testing::TestHome home;
        QApplication app(argc, argv);
        benchReplay(argc > 2 ? std::max(1, std::atoi(argv[2])) : 2000);
        return 0;
    }
    const double seconds = argc > 1 ? std::atof(argv[1]) : 30;
    const int baud = argc > 2 ? std::atoi(argv[2]) : 115200;
    ventaro::testing::TestHome home;
    QApplication app(argc, argv);
    QTemporaryDir dir;
    std::printf("terminal at %s for %.0f s\n", baud ? std::to_string(baud).c_str() : "flood",
                seconds);
    for (const bool ours : {true, false}) {
        QProcess sim;
        const QString link = dir.filePath(ours ? QStringLiteral("ours") : QStringLiteral("peer"));
        if (!startSimulator(sim, link, baud)) {
            std::fprintf(stderr, "bench_terminal: the simulator did not start\n");
            return 1;
        }
        if (ours) {
            benchWindow(home, link, seconds);
        } else {
            benchPicocom(link, baud, seconds);
        }
        sim.terminate();
        sim.waitForFinished();
    }
    return 0;
}
