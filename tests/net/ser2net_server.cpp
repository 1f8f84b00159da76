#include "tests/net/ser2net_server.h"

#include <QFile>
#include <QStandardPaths>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace ventaro::testing {

// The socket is closed before returning, so the port is free only at that moment; nothing stops
// another program from taking it before ser2net binds it.
uint16_t freeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// A connection would make ser2net open the device, and one to the other
// accepter right after finds it still in use: the kernel's socket table says
// who listens without that.
bool loopbackListens(uint16_t port) {
    // The tables print the local address as hex IP:PORT, so the port is formatted as four
    // upper-case hex digits; e.g. port 2001 becomes ":07D1 ", and it is matched after trimming the
    // space.
    const QString local = QStringLiteral(":%1 ").arg(port, 4, 16, QLatin1Char('0')).toUpper();
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file{QString::fromLatin1(table)};
        if (!file.open(QIODevice::ReadOnly)) {
            continue;
        }
        for (const QByteArray& line : file.readAll().split('\n')) {
            // simplified() collapses runs of spaces, so after the split fields[1] is the local
            // address and fields[3] the state. The header line fails the state comparison.
            const QList<QByteArray> fields = line.simplified().split(' ');
            // sl local_address rem_address st ...; 0A is LISTEN.
            if (fields.size() > 3 && fields[1].endsWith(local.trimmed().toLatin1()) &&
                fields[3] == "0A") {
                return true;
            }
        }
    }
    return false;
}

// Both ports are settled in the initializer list, so rfc2217(), tcp() and the port accessors give
// the right names even if the process never starts.
Ser2net::Ser2net(const QString& folder, const QString& device, uint16_t rfc2217Port,
                 uint16_t tcpPort)
    : folder_(folder),
      rfc2217Port_(rfc2217Port ? rfc2217Port : freeLoopbackPort()),
      tcpPort_(tcpPort ? tcpPort : freeLoopbackPort()) {
    // "local": the device has no modem lines to watch.
    const QString connector = QStringLiteral("serialdev,%1,9600n81,local").arg(device);
    // Each arg fills the lowest remaining placeholder, so %1 is the RFC 2217 port, %2 the TCP
    // port, and %3 the one connector both connections share.
    const QString config = QStringLiteral(
                               "connection: &rfc2217\n"
                               "  accepter: telnet(rfc2217),tcp(nodelay),127.0.0.1,%1\n"
                               "  connector: %3\n"
                               "  options:\n"
                               "    chardelay: false\n"
                               "connection: &plain\n"
                               "  accepter: tcp(nodelay),127.0.0.1,%2\n"
                               "  connector: %3\n"
                               "  options:\n"
                               "    chardelay: false\n")
                               .arg(rfc2217Port_)
                               .arg(tcpPort_)
                               .arg(connector);
    QFile file(folder_ + QStringLiteral("/ser2net.yaml"));
    // Any failure to write the whole config returns with ready_ false, and the test's assertion
    // then shows the log.
    if (!file.open(QIODevice::WriteOnly) || file.write(config.toUtf8()) != config.size() ||
        !file.flush()) {
        return;
    }
    file.close();
    const QString program = QStandardPaths::findExecutable(
        QStringLiteral("ser2net"), {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")});
    if (program.isEmpty()) {
        return;
    }
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.setStandardOutputFile(folder_ + QStringLiteral("/ser2net.log"));
    // Not detached, no UUCP lock files, its pid file here rather than in /run.
    process_.start(
        program, {QStringLiteral("-n"), QStringLiteral("-u"), QStringLiteral("-P"),
                  folder_ + QStringLiteral("/ser2net.pid"), QStringLiteral("-c"), file.fileName()});
    // A program that does not start within 10 seconds leaves ready_ false.
    if (!process_.waitForStarted(10000)) {
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // ready_ is assigned inside the condition, so it keeps the result of the last look whether the
    // loop ends on success, on the process exiting, or at the 20-second deadline.
    while (!(ready_ = loopbackListens(rfc2217Port_) && loopbackListens(tcpPort_)) &&
           process_.state() == QProcess::Running && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(
            std::chrono::milliseconds(20));  // a look, not a wait for an outcome
    }
}

Ser2net::~Ser2net() {
    // terminate is tried first, and only a process still running after 5 seconds is killed.
    if (process_.state() != QProcess::NotRunning) {
        process_.terminate();
        if (!process_.waitForFinished(5000)) {
            kill();
        }
    }
}

void Ser2net::kill() {
    process_.kill();
    process_.waitForFinished(5000);
}

QString Ser2net::log() const {
    QFile file(folder_ + QStringLiteral("/ser2net.log"));
    // Gives an empty string when no log exists, e.g. when the program was never found.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

}  // namespace ventaro::testing
