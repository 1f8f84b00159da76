// ser2net from Debian, run by a test in its own folder in front of a device:
// an RFC 2217 accepter and a plain TCP one on free loopback ports, both with
// the options that keep a download from waiting on the server's timers.
#pragma once

#include <QProcess>
#include <QString>

#include <cstdint>

namespace ventaro::testing {

// A loopback port that nothing listens on just now.
uint16_t freeLoopbackPort();
// Whether something listens on `port` now.
bool loopbackListens(uint16_t port);

class Ser2net {
  public:
    // Starts it (the ports are chosen here unless given) and waits until both
    // accepters take connections; ready() says whether they came up.
    Ser2net(const QString& folder, const QString& device, uint16_t rfc2217Port = 0,
            uint16_t tcpPort = 0);
    ~Ser2net();
    Ser2net(const Ser2net&) = delete;
    Ser2net& operator=(const Ser2net&) = delete;

    bool ready() const { return ready_; }
    QString rfc2217() const { return QStringLiteral("rfc2217://127.0.0.1:%1").arg(rfc2217Port_); }
    QString tcp() const { return QStringLiteral("tcp://127.0.0.1:%1").arg(tcpPort_); }
    uint16_t rfc2217Port() const { return rfc2217Port_; }
    uint16_t tcpPort() const { return tcpPort_; }
    // What it wrote, for a failure's message.
    QString log() const;
    // Ends it at once, as a server that loses power would.
    void kill();

  private:
    QString folder_;
    uint16_t rfc2217Port_;
    uint16_t tcpPort_;
    QProcess process_;
    bool ready_ = false;
};

}  // namespace ventaro::testing
