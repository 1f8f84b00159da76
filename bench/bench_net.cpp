// Records through a serial device server: ser2net (Debian's) on the loopback
// in front of the simulator paced at a real line rate, ventaro-cli reaching
// it as rfc2217://, beside the same download on the local pseudo-terminal and
// beside lrzsz's rx through socat to ser2net's plain TCP port, in one run.
// Then a relay of our own between the tool and the server adds a round trip
// of 0, 20 and 100 ms: efficiency, and whether every download completed.
//
// Line-rate efficiency = (wire characters of the transfer x 10 bits / baud) /
// (first NAK to last ACK), from the simulator's transfer statistics.
//
//   bench_net [--records N] [BAUD]      (the large demo set at 115200 by default)
#include "sim/simulator.h"
#include "tests/net/ser2net_server.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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

brenvix::RecordsSet makeRecords(int count) {
    brenvix::RecordsSet set = brenvix::largeDemoRecords();
    if (count > 0) {
        const int values = std::min(count * set.fieldsPerRecord, int(set.totalValues));
        set.values.resize(size_t(values));
        set.totalValues = int16_t(values);
    }
    return set;
}

double efficiency(const brenvix::TransferStats& stats, int baud) {
    const double onLine = double(stats.wireChars) * 10.0 / baud;
    const double took = std::chrono::duration<double>(stats.lastAck - stats.firstNak).count();
    return took > 0 ? 100.0 * onLine / took : 0;
}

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

void report(const char* what, const brenvix::Simulator& sim, int baud, int code) {
    const brenvix::TransferStats stats = sim.transfer();
    std::printf("%-44s %4d blocks, %7llu wire chars: efficiency %6.2f%% (exit %d)\n", what,
                stats.blocksSent, static_cast<unsigned long long>(stats.wireChars),
                efficiency(stats, baud), code);
    std::fflush(stdout);
}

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
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Forwards one connection to `target`, each way holding every chunk half the round trip.
class DelayingRelay {
  public:
    DelayingRelay(uint16_t target, std::chrono::milliseconds roundTrip)
        : target_(target), oneWay_(roundTrip / 2), listenFd_(listenOnLoopback(&port_)) {
        thread_ = std::thread([this] { run(); });
    }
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
            auto next = now + std::chrono::milliseconds(50);
            for (const auto* queue : {&toServer, &toClient}) {
                if (!queue->empty()) {
                    next = std::min(next, queue->front().due);
                }
            }
            pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now());
            ::poll(fds, 2, int(std::max<int64_t>(wait.count(), 0)));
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

brenvix::SimConfig pacedAt(int baud, int records, bool plainXmodem = false) {
    brenvix::SimConfig config;
    config.records = makeRecords(records);
    config.baud = baud;
    config.plainXmodemSender = plainXmodem;
    return config;
}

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
    const int code = runCli(station.server->rfc2217(), baud, home);
    report("ventaro-cli, rfc2217:// through ser2net", station.sim, baud, code);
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
    socat.setWorkingDirectory(station.folder.path());
    socat.setStandardOutputFile(QProcess::nullDevice());
    socat.setStandardErrorFile(QProcess::nullDevice());
    const QString target = station.server->tcp().mid(6);  // past "tcp://"
    socat.start(QStringLiteral("/usr/bin/socat"),
                {QStringLiteral("TCP:") + target + QStringLiteral(",nodelay"),
                 QStringLiteral("EXEC:rx -q records.bin")});
    const bool done = socat.waitForFinished(15 * 60 * 1000);
    report("rx through socat, ser2net's plain TCP port", station.sim, baud,
           done ? socat.exitCode() : -1);
}

void benchLatency(int baud, int records, std::chrono::milliseconds roundTrip) {
    Station station(pacedAt(baud, records));
    if (!station.server->ready()) {
        return;
    }
    const uint16_t rfc2217 =
        uint16_t(station.server->rfc2217().section(QLatin1Char(':'), -1).toUInt());
    DelayingRelay relay(rfc2217, roundTrip);
    QTemporaryDir home;
    const int code = runCli(QStringLiteral("rfc2217://127.0.0.1:%1").arg(relay.port()), baud, home);
    char what[64];
    std::snprintf(what, sizeof what, "ventaro-cli, ser2net + %3d ms round trip",
                  int(roundTrip.count()));
    const brenvix::TransferStats stats = station.sim.transfer();
    report(what, station.sim, baud, code);
    std::printf("    complete: %s\n",
                code == 0 && stats.eotSent ? "yes, every block acknowledged" : "NO");
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int records = 0;
    int baud = 115200;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--records") == 0 && i + 1 < argc) {
            records = std::atoi(argv[++i]);
        } else {
            baud = std::atoi(argv[i]);
        }
    }
    benchLocal(baud, records);
    benchServer(baud, records);
    benchRx(baud, records);
    for (const int ms : {0, 20, 100}) {
        benchLatency(baud, records, std::chrono::milliseconds(ms));
    }
    return 0;
}
