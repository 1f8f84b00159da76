// ventaro-cli's records download against the simulator paced at a real line
// rate, the tool run as a process as a timer would run it.
//
// Line-rate efficiency = (wire characters of the transfer x 10 bits / baud) /
// (time from the first NAK to the last ACK), both taken from the simulator's
// transfer statistics: 100% would be a line never idle.
//
// When lrzsz's rx is installed, it receives the same blocks from the same
// paced simulator (sending plain XMODEM: blocks start on the first NAK) with
// the pseudo-terminal as its standard input and output, as a user would run
// it, and its figure is printed beside ours.
//
//   bench_cli [--records N] [--rx-first] [BAUD...]
//   The large demo set (1200 records, 306 blocks) at 115200 and 9600 baud by
//   default; --records N keeps only the first N records (9600 baud for the
//   whole set takes about 45 s). --rx-first runs rx before ventaro-cli, so a
//   series can alternate which of the two meets the machine first.
#include "bench/transfer_timing.h"
#include "sim/simulator.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

brenvix::RecordsSet makeRecords(int count) {
    brenvix::RecordsSet set = brenvix::largeDemoRecords();
    if (count > 0) {
        const int values = std::min(count * set.fieldsPerRecord, int(set.totalValues));
        set.values.resize(size_t(values));
        set.totalValues = int16_t(values);
    }
    return set;
}

int runCli(const QString& device, int baud, const QTemporaryDir& home) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
    QProcess cli;
    cli.setProcessEnvironment(env);
    cli.setStandardOutputFile(QProcess::nullDevice());
    cli.setStandardErrorFile(QProcess::nullDevice());
    cli.start(QStringLiteral(VENTARO_CLI_EXE),
              {QStringLiteral("--port"), device, QStringLiteral("--baud"), QString::number(baud),
               QStringLiteral("get-records"), home.path() + QStringLiteral("/records.txt")});
    if (!cli.waitForFinished(15 * 60 * 1000)) {
        cli.kill();
        cli.waitForFinished();
        return -1;
    }
    return cli.exitStatus() == QProcess::NormalExit ? cli.exitCode() : -1;
}

// When the instrument received the acknowledgement of its last block, i.e.
// just before it sent EOT: the ACK before the final one.
Clock::time_point lastBlockAck(const brenvix::Simulator& sim) {
    std::vector<Clock::time_point> acks;
    for (const brenvix::RxByte& rx : sim.received()) {
        if (rx.byte == 0x06) {
            acks.push_back(rx.at);
        }
    }
    return acks.size() >= 2 ? acks[acks.size() - 2] : Clock::time_point{};
}

double efficiency(const brenvix::TransferStats& stats, int baud) {
    const double onLine = double(stats.wireChars) * 10.0 / baud;
    const double took = std::chrono::duration<double>(stats.lastAck - stats.firstNak).count();
    return took > 0 ? onLine / took : 0;
}

// The same without the ending (EOT and the final ACK), to tell the per-block
// turnaround from the wait that reading the lone EOT costs. A receiver that never
// answered the EOT has its last block's ACK taken for the final one, so the figure
// then leaves out a block: check the wire chars (one fewer) before trusting it.
void printBlocksOnly(const brenvix::Simulator& sim, const brenvix::TransferStats& stats, int baud) {
    const double blocksLine = double(stats.wireChars - 2) * 10.0 / baud;
    const double blocksTook =
        std::chrono::duration<double>(lastBlockAck(sim) - stats.firstNak).count();
    const double measured = std::chrono::duration<double>(stats.lastAck - stats.firstNak).count();
    std::printf("  blocks only: %.3f s of line time in %.3f s: %.2f%%; the ending took %.3f s\n",
                blocksLine, blocksTook, blocksTook > 0 ? 100.0 * blocksLine / blocksTook : 0.0,
                measured - blocksTook);
}

// rx with the pseudo-terminal as stdin and stdout, run in the folder it writes to.
void benchRx(int baud, int records) {
    if (::access("/usr/bin/rx", X_OK) != 0) {
        std::printf("  rx: not installed\n");
        return;
    }
    brenvix::SimConfig config;
    config.records = makeRecords(records);
    config.baud = baud;
    config.plainXmodemSender = true;
    brenvix::Simulator sim(config);
    const std::string device = sim.openPty();
    sim.start();
    QTemporaryDir dir;
    const QByteArray folder = dir.path().toLocal8Bit();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int line = ::open(device.c_str(), O_RDWR | O_NOCTTY);
        termios tio{};
        ::tcgetattr(line, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(line, TCSANOW, &tio);
        ::dup2(line, 0);
        ::dup2(line, 1);
        if (line < 0 || ::chdir(folder.constData()) != 0) {
            ::_exit(127);
        }
        ::execl("/usr/bin/rx", "rx", "-q", "records.bin", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    const brenvix::TransferStats stats = sim.transfer();
    std::printf(
        "  rx on the same pseudo-terminal: %d blocks, %llu wire chars, efficiency %.2f%% (exit "
        "%d)\n",
        stats.blocksSent, static_cast<unsigned long long>(stats.wireChars),
        100.0 * efficiency(stats, baud), WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    printBlocksOnly(sim, stats, baud);
    printTransferTiming(sim);
    std::fflush(stdout);
}

void bench(int baud, int records) {
    brenvix::SimConfig config;
    config.records = makeRecords(records);
    config.baud = baud;
    brenvix::Simulator sim(config);
    const QString device = QString::fromStdString(sim.openPty());
    sim.start();
    QTemporaryDir home;
    const int code = runCli(device, baud, home);
    const brenvix::TransferStats stats = sim.transfer();
    const double onLine = double(stats.wireChars) * 10.0 / baud;
    const double measured = std::chrono::duration<double>(stats.lastAck - stats.firstNak).count();
    std::printf(
        "get-records %6d baud: %d blocks sent, %llu wire chars, %.3f s of line time in "
        "%.3f s: efficiency %.2f%% (exit %d)\n",
        baud, stats.blocksSent, static_cast<unsigned long long>(stats.wireChars), onLine, measured,
        100.0 * efficiency(stats, baud), code);
    printBlocksOnly(sim, stats, baud);
    printTransferTiming(sim);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int records = 0;
    bool rxFirst = false;
    std::vector<int> bauds;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--records") == 0 && i + 1 < argc) {
            records = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--rx-first") == 0) {
            rxFirst = true;
        } else {
            bauds.push_back(std::atoi(argv[i]));
        }
    }
    if (bauds.empty()) {
        bauds = {115200, 9600};
    }
    for (int baud : bauds) {
        if (baud <= 0) {
            continue;
        }
        if (rxFirst) {
            benchRx(baud, records);
        }
        bench(baud, records);
        if (!rxFirst) {
            benchRx(baud, records);
        }
    }
    return 0;
}
