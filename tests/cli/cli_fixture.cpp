/*
 * Runs the ventaro-cli executable as a child process for tests, in two ways: through QProcess
 * (CliProcess, runCli) and through raw fork and execve (RawProcess). Both build the child's
 * environment with cliEnvironment from a CliHome's temporary folders. CliProcess adds standard
 * output and error to out_ and err_ on each call, so finish returns everything seen so far plus
 * what remains. RawProcess drains non-blocking descriptors with poll until the child is reaped and
 * both descriptors are closed. CliTest ties these to a simulator: startSim opens a pseudo-terminal
 * and stores it as COM2, expand puts it and the home path into arguments, and sentBytes and sentIs
 * check what the simulator received.
 */
#include "tests/cli/cli_fixture.h"

#include "serial/link.h"
#include "tests/support/app_harness.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QSettings>

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <fstream>
#include <string>

namespace ventaro::testing {

// Gives "<missing>" rather than an empty array when the file cannot be opened, so a comparison of
// contents tells an absent file from an empty one.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    // ASSERT_TRUE returns only from this helper, so a calling test goes on after a failed open
    // unless it checks for a fatal failure.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

CliHome::CliHome() {
    // settingsFile() points into config/Ventaro, so the folder must exist before set() writes
    // Ventaro.conf there.
    QDir().mkpath(path(QStringLiteral("config/Ventaro")));
    QDir().mkpath(path(QStringLiteral("runtime")));
    // Owner-only 0700 is the mode the XDG base directory spec requires of XDG_RUNTIME_DIR.
    QFile::setPermissions(path(QStringLiteral("runtime")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void CliHome::set(const QString& key, const QString& value) {
    // QSettings writes the value no later than its destruction at the end of this call, so a tool
    // started afterwards reads it.
    QSettings settings(settingsFile(), QSettings::IniFormat);
    settings.setValue(key, value);
}

namespace {

QProcessEnvironment cliEnvironment(const CliHome& home) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // As from cron: no display, no platform plugin asked for.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        env.remove(QLatin1String(name));
    }
    // With XDG_CONFIG_HOME at home/config, the tool's settings land in the same file that
    // settingsFile() names and set() writes.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path(QStringLiteral("runtime")));
    // Passes the same speed that makeTestClock gets in startSim, so the tool's clock and the
    // simulator's run at one rate.
    env.insert(QStringLiteral("VENTARO_CLOCK_SPEED"), QString::number(home.clockSpeed));
    return env;
}

// A negative descriptor means "none", so callers can pass unset RawRun fields and closed slots
// without checking.
void closeIfOpen(int fd) {
    if (fd >= 0) {
        ::close(fd);
    }
}

}  // namespace

CliProcess::CliProcess(const CliHome& home, const QStringList& args) {
    process_.setProcessEnvironment(cliEnvironment(home));
    process_.start(QStringLiteral(VENTARO_CLI_EXE), args);
    // Waits up to 10 s so that processId() is set before signal() or sleeping() use it.
    process_.waitForStarted(10000);
}

CliProcess::~CliProcess() {
    // A run still going at destruction is killed and waited for, so no child outlives the test.
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

QByteArray CliProcess::errSoFar() {
    // Running the event loop lets QProcess move pending standard error into its buffer without
    // blocking.
    QCoreApplication::processEvents();
    err_ += process_.readAllStandardError();
    return err_;
}

bool CliProcess::waitForOutput(qsizetype count, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    out_ += process_.readAllStandardOutput();
    // Waits in 100 ms slices. For example, with count 10 and 4 bytes already held, it loops until
    // 10 bytes arrive or the deadline passes.
    while (out_.size() < count && std::chrono::steady_clock::now() < deadline) {
        const bool more = process_.waitForReadyRead(100);
        out_ += process_.readAllStandardOutput();
        // Stops early once a slice brought nothing and the process has ended, since no more output
        // can come.
        if (!more && process_.state() == QProcess::NotRunning) {
            break;
        }
    }
    return out_.size() >= count;
}

void CliProcess::signal(int signal) {
    ::kill(pid_t(process_.processId()), signal);
}

bool CliProcess::sleeping() const {
    // The first field of /proc/PID/syscall is the number of the call the main thread is blocked
    // in. Otherwise the field is text such as "running", and reading a long fails, giving false.
    std::ifstream file("/proc/" + std::to_string(process_.processId()) + "/syscall");
    long number = -1;
    return bool(file >> number) && (number == SYS_nanosleep || number == SYS_clock_nanosleep);
}

CliResult CliProcess::finish(std::chrono::milliseconds limit) {
    CliResult result;
    result.finished = process_.waitForFinished(int(limit.count()));
    result.exitCode = process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    // Output consumed earlier by waitForOutput or errSoFar is kept in out_ and err_, so the result
    // holds the whole stream.
    result.out = out_ + process_.readAllStandardOutput();
    result.err = err_ + process_.readAllStandardError();
    return result;
}

CliResult runCli(const CliHome& home, const QStringList& args) {
    // The temporary is destroyed after finish, which kills the tool if it has not ended within
    // finish's limit.
    return CliProcess(home, args).finish();
}

RawProcess::RawProcess(const CliHome& home, RawRun run) {
    // Everything the child needs is made before the fork: after it, only
    // system calls are safe in a process with threads.
    std::vector<QByteArray> argStore{QByteArray(VENTARO_CLI_EXE)};
    // argv[0] is the executable path, which execve also gets as its path.
    argStore.insert(argStore.end(), run.args.begin(), run.args.end());
    std::vector<char*> argv;
    for (QByteArray& arg : argStore) {
        // These pointers stay valid in the child because argStore is not changed after this loop.
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    std::vector<QByteArray> envStore;
    for (const QString& entry : cliEnvironment(home).toStringList()) {
        envStore.push_back(entry.toLocal8Bit());
    }
    std::vector<char*> envp;
    for (QByteArray& entry : envStore) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    int outPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    // A pipe is made only when the caller gave no descriptor. O_CLOEXEC keeps both ends out of the
    // exec'd tool, and dup2 onto 1 and 2 makes copies without that flag.
    if (run.out < 0 && ::pipe2(outPipe, O_CLOEXEC) == 0) {
        run.out = outPipe[1];
        run.outRead = outPipe[0];
    }
    if (run.err < 0 && ::pipe2(errPipe, O_CLOEXEC) == 0) {
        run.err = errPipe[1];
        run.errRead = errPipe[0];
    }
    pid_ = ::fork();
    if (pid_ == 0) {
        // Standard input comes from /dev/null, so the tool never waits on the test's terminal.
        const int devNull = ::open("/dev/null", O_RDONLY);
        ::dup2(devNull, 0);
        ::dup2(run.out, 1);
        ::dup2(run.err, 2);
        // Runs after the redirections and just before exec, so limits or settings it applies carry
        // into the tool.
        if (run.inChild) {
            run.inChild();
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    EXPECT_GT(pid_, 0) << "fork failed";
    // The parent closes its copies of the write ends, caller-given ones included, so reading sees
    // EOF once the child closes them.
    closeIfOpen(run.out);
    closeIfOpen(run.err);
    outFd_ = run.outRead;
    errFd_ = run.errRead;
    // Non-blocking reads let readSome try both streams after one poll without stalling on the one
    // that has no data.
    for (int fd : {outFd_, errFd_}) {
        if (fd >= 0) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        }
    }
}

RawProcess::~RawProcess() {
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        // A blocking wait after SIGKILL collects the child, so no zombie remains.
        reap(true);
    }
    closeIfOpen(outFd_);
    closeIfOpen(errFd_);
}

void RawProcess::signal(int signal) const {
    ::kill(pid_, signal);
}

bool RawProcess::inSystemCall(long number, long firstArgument) const {
    // The second field is the first argument in hex with a 0x prefix, which std::stol with base 16
    // accepts. A running thread shows text there instead, and parsing fails.
    std::ifstream file("/proc/" + std::to_string(pid_) + "/syscall");
    long got = -1;
    std::string argument;
    return bool(file >> got >> argument) && got == number &&
           std::stol(argument, nullptr, 16) == firstArgument;
}

bool RawProcess::noSignalPending() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    bool seen = false;
    while (std::getline(status, line)) {
        // ShdPnd is the process-wide pending mask and SigPnd the thread's. Both prefixes are 7
        // characters, so substr(7) is the hex mask.
        if (line.rfind("ShdPnd:", 0) == 0 || line.rfind("SigPnd:", 0) == 0) {
            seen = true;
            if (std::stoull(line.substr(7), nullptr, 16) != 0) {
                return false;
            }
        }
    }
    // False when neither line was read, for example once the /proc entry is gone.
    return seen;
}

bool RawProcess::reap(bool wait) {
    // WNOHANG returns 0 while the child runs. Once reaped_ is set, waitpid is not called again,
    // because the pid is no longer this process's child.
    if (!reaped_ && ::waitpid(pid_, &status_, wait ? 0 : WNOHANG) == pid_) {
        reaped_ = true;
    }
    return reaped_;
}

// A pseudo-terminal's master reports EIO once the child has closed its side:
// that, like EOF, ends its reading.
void RawProcess::readSome(int timeoutMs) {
    pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
    // Poll skips descriptors set to -1. A timeout or an error returns with nothing read.
    if (::poll(fds, 2, timeoutMs) <= 0) {
        return;
    }
    for (auto [fd, into] : {std::pair{&outFd_, &out_}, std::pair{&errFd_, &err_}}) {
        if (*fd < 0) {
            continue;
        }
        char chunk[4096];
        // Both open streams are read without checking revents. The one with no data gives EAGAIN
        // and stays open.
        const ssize_t n = ::read(*fd, chunk, sizeof chunk);
        if (n > 0) {
            into->append(chunk, n);
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            ::close(*fd);
            *fd = -1;
        }
    }
}

RawResult RawProcess::finish(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    // Keeps reading in 20 ms slices after the child is reaped, until both streams close, so output
    // still in the pipes is not lost.
    while (std::chrono::steady_clock::now() < end && (!reap(false) || outFd_ >= 0 || errFd_ >= 0)) {
        readSome(20);
    }
    RawResult result;
    result.finished = reaped_;
    // exitCode stays -1 and signal is set when a signal ended the child.
    if (reaped_ && WIFEXITED(status_)) {
        result.exitCode = WEXITSTATUS(status_);
    }
    if (reaped_ && WIFSIGNALED(status_)) {
        result.signal = WTERMSIG(status_);
    }
    result.out = out_;
    result.err = err_;
    return result;
}

void CliTest::startSim(brenvix::SimConfig config) {
    // The new one's pseudo-terminal is opened while the old one still holds its name, so the
    // two never share one.
    auto clock = makeTestClock(home_.clockSpeed);
    // The simulator holds *clock by reference, so clock_ must outlive sim_.
    auto sim = std::make_unique<brenvix::Simulator>(std::move(config), *clock);
    const QString device = QString::fromStdString(sim->openPty());
    sim_ = std::move(sim);  // the old one ends before the clock it ran on
    clock_ = std::move(clock);
    device_ = device;
    // ASSERT_FALSE returns from startSim, leaving the simulator unstarted and COM2 unmapped.
    ASSERT_FALSE(device_.isEmpty());
    sim_->start();
    home_.set(QStringLiteral("PortDevices/COM2"), device_);
}

QStringList CliTest::expand(const QStringList& args) const {
    QStringList expanded;
    for (QString arg : args) {
        arg.replace(QStringLiteral("{dev}"), device_);
        // path(QString()) ends in "/", and chopped(1) drops it, so "{home}/x" becomes "<dir>/x"
        // with no double slash.
        arg.replace(QStringLiteral("{home}"), home_.path(QString()).chopped(1));
        expanded << arg;
    }
    return expanded;
}

QByteArray CliTest::homeBytes(const QByteArray& name) const {
    // The trailing "/" is kept, so homeBytes("a") gives "<dir>/a" in local 8-bit bytes, ready for
    // RawRun arguments.
    return home_.path(QString()).toLocal8Bit() + name;
}

CliResult CliTest::Run(const QStringList& args) {
    return runCli(home_, expand(args));
}

std::vector<uint8_t> CliTest::sentBytes() const {
    auto all = sim_->receivedBytes();
    // On a wrong first byte it reports the failure and returns the whole sequence, so the caller's
    // comparison shows what did arrive.
    if (all.empty() || all.front() != 0x03) {
        ADD_FAILURE() << "the run did not begin with the break-in byte";
        return all;
    }
    return {all.begin() + 1, all.end()};
}

bool CliTest::sentIs(const std::vector<uint8_t>& bytes) const {
    // Waits for one byte more than expected (the break-in byte), up to 5 s. The wait's result is
    // ignored, and any extra bytes make the comparison fail.
    sim_->waitFor([&] { return sim_->receivedBytes().size() >= bytes.size() + 1; }, 5s);
    return sentBytes() == bytes;
}

}  // namespace ventaro::testing
