// Records through a serial device server: ser2net (Debian's) on the loopback
// in front of the simulator paced at a real line rate, ventaro-cli reaching
// it as rfc2217://, beside the same download on the local pseudo-terminal and
// beside lrzsz's rx through socat to ser2net's plain TCP port, in one run.
// Then a relay of our own between the tool and the server adds a round trip
// of 0, 20 and 100 ms: efficiency, and whether every download completed.
// The floor under the difference: a bare receiver through the same server
// (the least any program can do there), and one byte answered with one byte
// on the pseudo-terminal alone and through ser2net to a bare TCP client.
//
// Line-rate efficiency = (wire characters of the transfer x 10 bits / baud) /
// (first NAK to last ACK), from the simulator's transfer statistics.
//
//   bench_net [--records N] [BAUD]      (the large demo set at 115200 by default)
//   bench_net reads                     (only the port's counted reads, at 115200)
#include "net/network_port.h"
#include "platform/clock.h"
#include "sim/simulator.h"
#include "tests/net/ser2net_server.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using ventaro::testing::Ser2net;

// With count 0 the whole large demo set is used. Otherwise the set is cut to count records' worth
// of values, never more than it holds: with 5 fields a record, count 100 keeps the first 500
// values. totalValues is set to match.
brenvix::RecordsSet makeRecords(int count) {
    brenvix::RecordsSet set = brenvix::largeDemoRecords();
    if (count > 0) {
        const int values = std::min(count * set.fieldsPerRecord, int(set.totalValues));
        set.values.resize(size_t(values));
        set.totalValues = int16_t(values);
    }
    return set;
}

// Each character takes ten bits on the line. Example at 115200 baud: 13,300 wire characters need
// 1.155 s of line time; if first NAK to last ACK took 1.25 s, the efficiency is 92.4%. A span of
// zero or less gives 0.
double efficiency(const brenvix::TransferStats& stats, int baud) {
    const double onLine = double(stats.wireChars) * 10.0 / baud;
    const double took = std::chrono::duration<double>(stats.lastAck - stats.firstNak).count();
    return took > 0 ? 100.0 * onLine / took : 0;
}

// Runs one download with the tool, with its config and runtime directories both pointed at home,
// so no state is shared with the user's setup or with another run. Output goes to the null device.
// Returns the exit code. Returns -1 after 15 minutes, when the process is killed, or when it did
// not exit normally.
int runCli(const QString& port, int baud, const QTemporaryDir& home) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
    QProcess cli;
    cli.setProcessEnvironment(env);
    cli.setStandardOutputFile(QProcess::nullDevice());
    cli.setStandardErrorFile(QProcess::nullDevice());
    cli.start(QStringLiteral(VENTARO_CLI_EXE),
              {QStringLiteral("--quiet"), QStringLiteral("--port"), port, QStringLiteral("--baud"),
               QString::number(baud), QStringLiteral("get-records"),
               home.path() + QStringLiteral("/records.txt")});
    if (!cli.waitForFinished(15 * 60 * 1000)) {
        cli.kill();
        cli.waitForFinished();
        return -1;
    }
    return cli.exitStatus() == QProcess::NormalExit ? cli.exitCode() : -1;
}

// Reads the simulator's statistics after the run. The flush makes each line show at once when
// stdout is a pipe, since later runs can take minutes.
void report(const char* what, const brenvix::Simulator& sim, int baud, int code) {
    const brenvix::TransferStats stats = sim.transfer();
    std::printf("%-44s %4d blocks, %7llu wire chars: efficiency %6.2f%% (exit %d)\n", what,
                stats.blocksSent, static_cast<unsigned long long>(stats.wireChars),
                efficiency(stats, baud), code);
    std::fflush(stdout);
}

// The zeroed address asks for port 0, so the kernel picks a free port, and getsockname reads it
// back into *port. The backlog of 1 fits the single connection each caller accepts.
int listenOnLoopback(uint16_t* port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd, 1);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    *port = ntohs(address.sin_port);
    return fd;
}

int connectLoopback(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    // Returns -1 when nothing listens there; callers take that as a server that is not up.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    // TCP_NODELAY sends small writes, such as a one-byte ACK, at once instead of holding them back
    // to join later data.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Forwards one connection to `target`, each way holding every chunk half the round trip.
class DelayingRelay {
  public:
    // The round trip is split evenly, so 20 ms gives 10 ms each way. port_ is declared before
    // listenFd_, so its = 0 runs first and listenOnLoopback then stores the real port; in the
    // other order the port would be reset to 0. The thread starts in the body, after every member
    // is set.
    DelayingRelay(uint16_t target, std::chrono::milliseconds roundTrip)
        : target_(target), oneWay_(roundTrip / 2), listenFd_(listenOnLoopback(&port_)) {
        thread_ = std::thread([this] { run(); });
    }
    // stop_ ends the pump loop within its 50 ms poll cap. Shutting down the listening socket makes
    // an accept4 that is still waiting return, so the join does not hang when no client ever
    // connected.
    ~DelayingRelay() {
        stop_ = true;
        ::shutdown(listenFd_, SHUT_RDWR);
        thread_.join();
        ::close(listenFd_);
    }
    uint16_t port() const { return port_; }

  private:
    struct Chunk {
        Clock::time_point due;
        std::vector<uint8_t> bytes;
    };

    // Serves exactly one connection. The upstream connection is made only after a client arrives,
    // and both sockets are closed however the pump ends.
    void run() {
        const int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        const int server = client >= 0 ? connectLoopback(target_) : -1;
        if (client >= 0 && server >= 0) {
            const int one = 1;
            ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            pump(client, server);
        }
        for (const int fd : {client, server}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }

    // Each pass sends every chunk that has come due, then sleeps in poll until the next due time
    // or new data, then queues what arrived with a due time one way later. The delay is the same
    // for every chunk, so due times rise in order within each queue and only the front needs
    // checking. A failed send, or a socket that closes or fails, ends the loop.
    void pump(int client, int server) {
        std::deque<Chunk> toServer;
        std::deque<Chunk> toClient;
        bool open = true;
        while (open && !stop_) {
            const auto now = Clock::now();
            for (auto [queue, fd] : {std::pair{&toServer, server}, std::pair{&toClient, client}}) {
                while (!queue->empty() && queue->front().due <= now) {
                    open = open && ::send(fd, queue->front().bytes.data(),
                                          queue->front().bytes.size(), MSG_NOSIGNAL) > 0;
                    queue->pop_front();
                }
            }
            // The 50 ms cap bounds how long a stop request waits when nothing is moving.
            auto next = now + std::chrono::milliseconds(50);
            for (const auto* queue : {&toServer, &toClient}) {
                if (!queue->empty()) {
                    next = std::min(next, queue->front().due);
                }
            }
            pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            // Rounding up keeps poll from waking just before a due time and spinning; a time
            // already past becomes 0.
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now());
            ::poll(fds, 2, int(std::max<int64_t>(wait.count(), 0)));
            // fds[0] is the client, whose bytes go toward the server; fds[1] is the server, whose
            // bytes go back to the client.
            for (auto [in, queue] : {std::pair{0, &toServer}, std::pair{1, &toClient}}) {
                if (fds[in].revents & (POLLIN | POLLHUP | POLLERR)) {
                    uint8_t chunk[4096];
                    const ssize_t n = ::recv(fds[in].fd, chunk, sizeof chunk, 0);
                    if (n <= 0) {
                        open = false;
                        break;
                    }
                    queue->push_back({Clock::now() + oneWay_, {chunk, chunk + n}});
                }
            }
        }
    }

    uint16_t target_;
    std::chrono::milliseconds oneWay_;
    uint16_t port_ = 0;
    int listenFd_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct Station {
    // Members are built in declaration order, and the body runs only after all of them exist. Then
    // the simulator's pseudo-terminal is opened and started before ser2net is set up on it in the
    // temporary folder. Destruction runs the other way, so server goes first, before the folder
    // and the simulator.
    explicit Station(brenvix::SimConfig config) : sim(std::move(config)) {
        device = QString::fromStdString(sim.openPty());
        sim.start();
        server = std::make_unique<Ser2net>(folder.path(), device);
    }
    brenvix::Simulator sim;
    QString device;
    QTemporaryDir folder;
    std::unique_ptr<Ser2net> server;
};

// Paces the simulator at baud; records 0 keeps the whole demo set. plainXmodem is set only for the
// rx run and the bare-receiver run.
brenvix::SimConfig pacedAt(int baud, int records, bool plainXmodem = false) {
    brenvix::SimConfig config;
    config.records = makeRecords(records);
    config.baud = baud;
    config.plainXmodemSender = plainXmodem;
    return config;
}

// The baseline: the same download on the simulator's own pseudo-terminal, with no network in
// between.
void benchLocal(int baud, int records) {
    brenvix::Simulator sim(pacedAt(baud, records));
    const QString device = QString::fromStdString(sim.openPty());
    sim.start();
    QTemporaryDir home;
    const int code = runCli(device, baud, home);
    report("ventaro-cli, local pseudo-terminal", sim, baud, code);
}

void benchServer(int baud, int records) {
    Station station(pacedAt(baud, records));
    if (!station.server->ready()) {
        std::printf("ser2net did not start: %s\n", qPrintable(station.server->log()));
        return;
    }
    QTemporaryDir home;
    // The same download, with the tool reaching ser2net's RFC 2217 port.
    const int code = runCli(station.server->rfc2217(), baud, home);
    report("ventaro-cli, rfc2217:// through ser2net", station.sim, baud, code);
}

void benchPlainTcp(int baud, int records) {
    Station station(pacedAt(baud, records));
    // Unlike benchServer, this run skips a ser2net that did not start without printing a line.
    if (!station.server->ready()) {
        return;
    }
    QTemporaryDir home;
    const int code = runCli(station.server->tcp(), baud, home);
    report("ventaro-cli, tcp:// through ser2net", station.sim, baud, code);
}

void benchRx(int baud, int records) {
    if (::access("/usr/bin/rx", X_OK) != 0 || ::access("/usr/bin/socat", X_OK) != 0) {
        std::printf("rx through socat: lrzsz or socat not installed\n");
        return;
    }
    Station station(pacedAt(baud, records, true));
    if (!station.server->ready()) {
        return;
    }
    QProcess socat;
    // rx writes records.bin into the station's temporary folder, which is removed with the
    // station.
    socat.setWorkingDirectory(station.folder.path());
    socat.setStandardOutputFile(QProcess::nullDevice());
    socat.setStandardErrorFile(QProcess::nullDevice());
    const QString target = station.server->tcp().mid(6);  // past "tcp://"
    // socat connects to ser2net with Nagle off and runs rx with its standard input and output on
    // that connection; socat's exit code is what gets reported.
    socat.start(QStringLiteral("/usr/bin/socat"),
                {QStringLiteral("TCP:") + target + QStringLiteral(",nodelay"),
                 QStringLiteral("EXEC:rx -q records.bin")});
    const bool done = socat.waitForFinished(15 * 60 * 1000);
    report("rx through socat, ser2net's plain TCP port", station.sim, baud,
           done ? socat.exitCode() : -1);
}

// The least any receiver can do through the server: on ser2net's plain TCP port,
// each block taken whole and acknowledged at once, nothing checked or kept.
void benchBareReceiver(int baud, int records) {
    Station station(pacedAt(baud, records, true));
    // No ser2net, or no connection to it, skips the run.
    const int fd = station.server->ready() ? connectLoopback(station.server->tcpPort()) : -1;
    if (fd < 0) {
        return;
    }
    const uint8_t nak = 0x15;
    const uint8_t ack = 0x06;
    // The NAK asks the sender to begin.
    bool ok = ::send(fd, &nak, 1, MSG_NOSIGNAL) == 1;
    // Each header byte read is answered with an ACK, EOT included, and the loop ends after that
    // last ACK. A header other than SOH or EOT is acknowledged with nothing more read.
    for (uint8_t head = 0; ok && head != 0x04;) {  // until EOT
        ok = ::recv(fd, &head, 1, MSG_WAITALL) == 1;
        uint8_t rest[131];
        if (ok && head == 0x01) {  // SOH: number, its complement, 128 bytes, checksum
            // 131 bytes are the block number, its complement, 128 data bytes and a one-byte
            // checksum. MSG_WAITALL waits until all of them have arrived.
            ok = ::recv(fd, rest, sizeof rest, MSG_WAITALL) == ssize_t(sizeof rest);
        }
        ok = ok && ::send(fd, &ack, 1, MSG_NOSIGNAL) == 1;
    }
    ::close(fd);
    // Exit 0 means the exchange reached EOT without a socket failure.
    report("bare receiver, ser2net's plain TCP port", station.sim, baud, ok ? 0 : 1);
}

void benchLatency(int baud, int records, std::chrono::milliseconds roundTrip) {
    Station station(pacedAt(baud, records));
    if (!station.server->ready()) {
        return;
    }
    const uint16_t rfc2217 = station.server->rfc2217Port();
    // The relay sits between the tool and ser2net's RFC 2217 port. At 0 ms it still adds one hop
    // through this process.
    DelayingRelay relay(rfc2217, roundTrip);
    QTemporaryDir home;
    const int code = runCli(QStringLiteral("rfc2217://127.0.0.1:%1").arg(relay.port()), baud, home);
    char what[64];
    std::snprintf(what, sizeof what, "ventaro-cli, ser2net + %3d ms round trip",
                  int(roundTrip.count()));
    // eotSent shows the sender reached the end. Together with exit 0 it marks a download in which
    // every block got through.
    const brenvix::TransferStats stats = station.sim.transfer();
    report(what, station.sim, baud, code);
    std::printf("    complete: %s\n",
                code == 0 && stats.eotSent ? "yes, every block acknowledged" : "NO");
}

bool awaitByte(int fd, char* byte) {
    // Waits up to one second and restarts the poll when a signal interrupts it. Returns false on
    // timeout, on an error, or when read gets no byte, as at end of stream.
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, 1000) < 0 && errno == EINTR) {
    }
    return (p.revents & POLLIN) && ::read(fd, byte, 1) == 1;
}

// Answers every byte on fd with one byte until the peer goes.
std::thread answering(int fd) {
    // The thread does not own fd. The caller closes it after the join.
    return std::thread([fd] {
        char byte = 0;
        // 0x06 goes back for each byte; a second with no byte, or a failed write, ends the thread.
        while (awaitByte(fd, &byte) && ::write(fd, "\x06", 1) == 1) {
        }
    });
}

// Median round trip in microseconds from the pseudo-terminal's master, rounds a block's
// line time apart so that every side goes to sleep between them as in a transfer.
double medianRoundTrip(int master, int rounds, std::chrono::microseconds gap) {
    std::vector<double> trips;
    // Each round sends one byte from the master and waits for the one-byte reply. A lost reply
    // fails the whole measure with -1.
    for (int i = 0; i < rounds; ++i) {
        std::this_thread::sleep_for(gap);
        char reply = 0;
        const Clock::time_point sent = Clock::now();
        if (::write(master, "x", 1) != 1 || !awaitByte(master, &reply)) {
            return -1;
        }
        trips.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
    }
    // nth_element puts the median at index rounds / 2 without a full sort. With 400 rounds that is
    // element 200, the upper of the two middle values.
    std::nth_element(trips.begin(), trips.begin() + rounds / 2, trips.end());
    return trips[size_t(rounds / 2)];
}

void benchFloor(int baud) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        return;
    }
    const QString slave = QString::fromLocal8Bit(::ptsname(master));
    // One 133-character block at 10 bits a character. At 115200 baud that is 1,330,000,000 /
    // 115,200 = 11,545 us between rounds.
    const auto blockLine = std::chrono::microseconds(133LL * 10 * 1'000'000 / baud);
    const int rounds = 400;

    // Raw mode on the slave stops the line discipline from echoing or translating bytes, so each
    // byte written on the master reaches the answerer unchanged.
    const int direct = ::open(qPrintable(slave), O_RDWR | O_NOCTTY);
    termios tio{};
    ::tcgetattr(direct, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(direct, TCSANOW, &tio);
    // Here the answerer sits on the slave itself, which gives the pseudo-terminal's own round
    // trip.
    std::thread answerer = answering(direct);
    const double local = medianRoundTrip(master, rounds, blockLine);
    // The answerer gives up after a second without a byte.
    answerer.join();
    ::close(direct);

    QTemporaryDir folder;
    // Now ser2net holds the slave and forwards it to a TCP client that answers. Each byte goes
    // master, slave, ser2net, client, and back the same way.
    Ser2net server(folder.path(), slave);
    const int client = server.ready() ? connectLoopback(server.tcpPort()) : -1;
    if (client < 0) {
        std::printf("floor: ser2net did not take the pseudo-terminal\n");
        ::close(master);
        return;
    }
    answerer = answering(client);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // ser2net opens the device
    const double relayed = medianRoundTrip(master, rounds, blockLine);
    ::shutdown(client, SHUT_RDWR);
    answerer.join();
    ::close(client);
    ::close(master);
    // The difference is what ser2net adds to each exchange. Example: 30 us local and 130 us
    // relayed make 100 us, which against an 11,545 us block at 115200 baud is 0.87 points of
    // efficiency.
    const double cost = relayed - local;
    std::printf(
        "one byte there and back, median of %d: pseudo-terminal %.1f us, through "
        "ser2net %.1f us;\n    the relay's own cost %.1f us a block = %.2f points at "
        "%d baud (133-character blocks)\n",
        rounds, local, relayed, cost, 100.0 * cost / double(blockLine.count()), baud);
}

// Counted reads of the port itself against a server that relays a line a
// character a segment at the line's pace, as ser2net does in front of a slow
// line: from the block's last character sent to its answer's arrival.
void benchCountedReads(int baud) {
    uint16_t port = 0;
    const int listener = listenOnLoopback(&port);
    // One character's time at 10 bits: 10,000,000,000 ns / 115200 = 86,805 ns.
    const auto charTime = std::chrono::nanoseconds(10'000'000'000LL / baud);
    constexpr int kBlocks = 200;
    std::vector<double> answers;
    // The server sends each of a block's 133 bytes in its own send, spinning until that
    // character's due time so the bytes leave at line pace. It then times the wait for the
    // one-byte answer. answers is filled only in this thread and read after the join.
    std::thread server([&] {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        // With Nagle off, each one-byte send goes out as its own segment.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        for (int block = 0; block < kBlocks; ++block) {
            auto due = Clock::now();
            for (int i = 0; i < 133; ++i) {
                while (Clock::now() < due) {
                }
                // Due times step on from the block's start, so one late send does not push back
                // the ones after it.
                due += charTime;
                const uint8_t byte = uint8_t(i);
                ::send(fd, &byte, 1, MSG_NOSIGNAL);
            }
            const auto last = Clock::now();
            uint8_t ack = 0;
            if (::recv(fd, &ack, 1, MSG_WAITALL) != 1) {
                break;
            }
            answers.push_back(
                std::chrono::duration<double, std::micro>(Clock::now() - last).count());
        }
        ::close(fd);
    });
    ventaro::plat::SystemClock clock;
    ventaro::net::NetworkPort client(clock);
    if (client.open("tcp://127.0.0.1:" + std::to_string(port))) {
        // Each counted read of a whole block may wait up to a second.
        client.setReadTimeout(std::chrono::milliseconds(1000));
        for (int block = 0; block < kBlocks; ++block) {
            std::array<uint8_t, 133> buffer{};
            size_t got = 0;
            // A block counts only when the read returns exactly 133 bytes. The ACK is then written
            // back at once, and the server times it.
            if (!client.read(buffer, &got) || got != buffer.size() || !client.writeByte(0x06)) {
                break;
            }
        }
    }
    server.join();
    client.close();
    ::close(listener);
    // No answers means the connection or the first block failed.
    if (answers.empty()) {
        std::printf("counted reads: no block answered\n");
        return;
    }
    // Sorting lets the median and the 90th percentile be read by index: with 200 blocks they are
    // answers[100] and answers[180].
    std::sort(answers.begin(), answers.end());
    std::printf(
        "counted reads of 133-character blocks, a character a segment: answer after "
        "the last one median %.0f us, p90 %.0f us, max %.0f us (%zu blocks)\n",
        answers[answers.size() / 2], answers[answers.size() * 9 / 10], answers.back(),
        answers.size());
}

}  // namespace

int main(int argc, char** argv) {
    // The QCoreApplication is there for the QProcess runs.
    QCoreApplication app(argc, argv);
    int records = 0;
    int baud = 115200;
    // Arguments are read in order. --records takes the next one. reads runs only the counted
    // reads, at the baud read so far. Anything else is taken as the baud. So 9600 reads measures
    // at 9600, while reads 9600 measures at 115200.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--records") == 0 && i + 1 < argc) {
            records = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "reads") == 0) {
            benchCountedReads(baud);
            return 0;
        } else {
            baud = std::atoi(argv[i]);
        }
    }
    benchLocal(baud, records);
    benchServer(baud, records);
    benchPlainTcp(baud, records);
    benchRx(baud, records);
    benchBareReceiver(baud, records);
    // Round trips of 0, 20 and 100 ms, each with a fresh station and relay.
    for (const int ms : {0, 20, 100}) {
        benchLatency(baud, records, std::chrono::milliseconds(ms));
    }
    benchFloor(baud);
    benchCountedReads(baud);
    return 0;
}
