// ventaro-cli run as a process against the simulator in this process.
//
// Each test gets its own settings and runtime folders for the tool
// (XDG_CONFIG_HOME, XDG_RUNTIME_DIR), with COM2 pointed at the simulator's
// pseudo-terminal. The tool runs with no DISPLAY and no QT_QPA_PLATFORM, as
// it would from cron. The tool runs on a clock of the home's speed
// (VENTARO_CLOCK_SPEED), and so does the simulator here.
//
// RawProcess runs the tool with fork and exec instead, for what QProcess
// cannot give: argument bytes that are not UTF-8, a terminal or /dev/full as
// standard output, a pipe no one reads, a file size limit.
#pragma once

#include "sim/simulator.h"
#include "tests/support/test_clock.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/types.h>
#include <chrono>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace ventaro::testing {

using namespace std::chrono_literals;

// What the simulator holds unless a test sets it up otherwise.
inline constexpr int kDemoRecords = 300;
inline constexpr int kDemoFields = 5;

inline std::vector<uint8_t> bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

QByteArray readFile(const QString& path);
void writeFile(const QString& path, const QByteArray& bytes);

// The tool's own settings and runtime folders.
class CliHome {
  public:
    CliHome();
    QString path(const QString& name) const { return dir_.path() + QLatin1Char('/') + name; }
    QString settingsFile() const { return path(QStringLiteral("config/Ventaro/Ventaro.conf")); }
    void set(const QString& key, const QString& value);  // "PortDevices/COM2", "Ventaro/Baud"
    // The speed of the tool's clock; kRealTime for a run on the system clock.
    double clockSpeed = testClockSpeed();

  private:
    QTemporaryDir dir_;
    friend class CliProcess;
};

struct CliResult {
    bool finished = false;
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// One run of the tool; reads its output as it comes.
class CliProcess {
  public:
    CliProcess(const CliHome& home, const QStringList& args);
    ~CliProcess();
    // What standard error has shown so far (runs the event loop).
    QByteArray errSoFar();
    // Waits until standard output has shown at least count bytes; false at the deadline.
    bool waitForOutput(qsizetype count, std::chrono::milliseconds limit = 20s);
    void signal(int signal);
    bool running() {
        return !process_.waitForFinished(0) && process_.state() != QProcess::NotRunning;
    }
    // Whether the tool's main thread sleeps just now (in nanosleep or clock_nanosleep).
    bool sleeping() const;
    CliResult finish(std::chrono::milliseconds limit = 60s);

  private:
    QProcess process_;
    QByteArray out_;
    QByteArray err_;
};

CliResult runCli(const CliHome& home, const QStringList& args);

struct RawRun {
    std::vector<QByteArray> args;
    // The child's standard output and error; -1: a pipe, read into the result.
    int out = -1;
    int err = -1;
    // Read into the result as well when the child's end is given (a
    // pseudo-terminal's master); -1: nothing to read.
    int outRead = -1;
    int errRead = -1;
    // Runs in the child before exec: system calls only, no allocation.
    std::function<void()> inChild;
};

struct RawResult {
    bool finished = false;
    int exitCode = -1;  // -1 when a signal ended it
    int signal = 0;     // the signal that ended it, 0 if none did
    QByteArray out;
    QByteArray err;
};

// Every descriptor in the RawRun is the process object's from then on.
class RawProcess {
  public:
    RawProcess(const CliHome& home, RawRun run);
    ~RawProcess();  // kills and reaps a child still running
    RawProcess(const RawProcess&) = delete;
    RawProcess& operator=(const RawProcess&) = delete;

    void signal(int signal) const;
    // Whether the child's main thread is waiting in this system call with
    // this first argument (a descriptor, say).
    bool inSystemCall(long number, long firstArgument) const;
    // True once no signal sent to the child waits to be taken in.
    bool noSignalPending() const;
    RawResult finish(std::chrono::milliseconds limit = 60s);

  private:
    bool reap(bool wait);
    void readSome(int timeoutMs);

    pid_t pid_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    bool reaped_ = false;
    int status_ = 0;
    QByteArray out_;
    QByteArray err_;
};

class CliTest : public ::testing::Test {
  public:
    void startSim(brenvix::SimConfig config = {});
    // "{dev}" becomes the simulator's device, "{home}/x" a path in the home.
    CliResult Run(const QStringList& args);
    QStringList expand(const QStringList& args) const;
    // A byte-exact path in the home.
    QByteArray homeBytes(const QByteArray& name) const;
    // Everything the instrument received after the start-up break-in.
    std::vector<uint8_t> sentBytes() const;
    // Waits until the instrument has received exactly these bytes after the break-in.
    bool sentIs(const std::vector<uint8_t>& bytes) const;

    CliHome home_;
    std::unique_ptr<plat::Clock> clock_;  // the simulator's, at the home's speed
    std::unique_ptr<brenvix::Simulator> sim_;
    QString device_;
};

}  // namespace ventaro::testing
