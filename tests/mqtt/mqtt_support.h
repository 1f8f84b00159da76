// What the MQTT tests share: Debian's mosquitto started by the test in a
// temporary folder, and a subscriber over libmosquitto that keeps what
// arrives.
//
// The broker listens on two ports of 127.0.0.1: the one a test publishes to
// (plain, or TLS with certificates openssl makes for the test), and a plain
// one for the subscriber, so that watching never depends on the setting
// under test. A broker that cannot start fails the test that wanted it,
// with its own words.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct mosquitto;
struct mosquitto_message;

namespace ventaro::testing {

using namespace std::chrono_literals;

struct BrokerSetup {
    // Logins: "station" with password "secret" publishes, "watcher" with
    // "watch" reads; anonymous clients are refused.
    bool passwords = false;
    // The test port speaks TLS with a certificate for localhost signed by
    // ca.pem; with requireClientCert it wants one signed by ca.pem too.
    bool tls = false;
    bool requireClientCert = false;
    // station may publish under allowed/ only.
    bool acl = false;
};

class MosquittoBroker {
  public:
    explicit MosquittoBroker(BrokerSetup setup = {});
    ~MosquittoBroker();
    MosquittoBroker(const MosquittoBroker&) = delete;
    MosquittoBroker& operator=(const MosquittoBroker&) = delete;

    // "" once running, why not otherwise.
    const QString& problem() const { return problem_; }
    // mqtt[s]://[user@]host:port/prefix of the test port.
    QString url(const QString& prefix, const QString& user = {}) const;
    int watchPort() const { return watchPort_; }
    // A file of the broker's folder: ca.pem, client.pem, client.key, other-ca.pem.
    QString path(const QString& name) const { return dir_.path() + QLatin1Char('/') + name; }
    // An orderly stop (the broker saves its queued messages), or a start on the same ports.
    bool stop();
    bool start();
    // SIGSTOP, SIGCONT: a broker that holds its connections and answers nothing.
    bool freeze();
    bool thaw();
    QString log() const;

  private:
    bool makeCertificates();
    bool writeConfig();
    bool listening(int port) const;

    BrokerSetup setup_;
    QTemporaryDir dir_;
    QProcess process_;
    int port_ = 0;
    int watchPort_ = 0;
    QString problem_;
};

struct Received {
    std::string topic;
    QByteArray payload;
    bool retained = false;
    std::chrono::steady_clock::time_point at;  // when the subscriber got it
};

// Subscribes at QoS 1 with a session the broker keeps across a restart, on
// the watch port; reconnects by itself.
class TestSubscriber {
  public:
    TestSubscriber(const MosquittoBroker& broker, const std::string& topic, bool login);
    ~TestSubscriber();
    TestSubscriber(const TestSubscriber&) = delete;
    TestSubscriber& operator=(const TestSubscriber&) = delete;

    // Connected and subscribed, within the deadline.
    bool ready(std::chrono::milliseconds limit = 30s);
    std::vector<Received> received() const;
    // Waits until the messages so far satisfy `done`.
    bool waitFor(const std::function<bool(const std::vector<Received>&)>& done,
                 std::chrono::milliseconds limit = 60s) const;

    static void onConnect(mosquitto* handle, void* self, int code);
    static void onSubscribe(mosquitto* handle, void* self, int mid, int count, const int* granted);
    static void onMessage(mosquitto* handle, void* self, const mosquitto_message* message);

  private:
    mosquitto* handle_ = nullptr;
    std::string topic_;
    mutable std::mutex mutex_;
    bool subscribed_ = false;
    std::vector<Received> received_;
};

// Waits on a condition with a deadline; true once it holds.
bool waitUntilTrue(const std::function<bool()>& condition, std::chrono::milliseconds limit);

}  // namespace ventaro::testing
