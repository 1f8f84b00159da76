/*
 * Starts a mosquitto broker in a temporary folder and watches it with a libmosquitto subscriber,
 * both for the MQTT tests. The broker constructor takes two free loopback ports and, when TLS is
 * asked for, makes certificates with openssl. It then writes a configuration and starts the
 * broker. Each step that fails leaves its reason, with the tool's own output, in problem_. The
 * subscriber's callbacks run on libmosquitto's network thread and fill state under a mutex, which
 * the test thread polls through ready, received and waitFor.
 */
#include "tests/mqtt/mqtt_support.h"

#include <QFile>

#include <mosquitto.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace ventaro::testing {
namespace {

// Bounds each openssl or mosquitto_passwd run, the broker's start, and an orderly stop.
constexpr int kBrokerToolMs = 60'000;

// A port of 127.0.0.1 that nothing listens on just now.
int freePort() {
    // Binding to port 0 lets the kernel pick the port, which getsockname then reads back. Any
    // failure leaves 0, which the broker constructor treats as no port.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    // The socket is closed before the broker binds the port, so another process could take it in
    // between.
    if (fd >= 0) {
        ::close(fd);
    }
    return port;
}

bool runTool(const QString& program, const QStringList& args, const QString& dir, QString* output) {
    QProcess process;
    // Merging the channels puts a tool's error text into the output that ends up in problem_.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setWorkingDirectory(dir);
    process.start(program, args);
    // Output is appended even when the run fails, so the reason reaches the test.
    const bool ok = process.waitForFinished(kBrokerToolMs) &&
                    process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    *output += QString::fromLocal8Bit(process.readAll());
    return ok;
}

bool writeText(const QString& path, const QByteArray& text) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(text) == text.size() && file.flush();
}

}  // namespace

bool waitUntilTrue(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is checked before the deadline, so it is always tried at least once, even with
    // a zero limit; later checks come every 10 ms.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

MosquittoBroker::MosquittoBroker(BrokerSetup setup) : setup_(setup) {
    port_ = freePort();
    watchPort_ = freePort();
    // Two separate freePort calls can return the same port, because the first socket is already
    // closed, so equal ports count as a failure.
    if (!dir_.isValid() || port_ == 0 || watchPort_ == 0 || port_ == watchPort_) {
        problem_ = QStringLiteral("no temporary folder or free port for the broker");
        return;
    }
    // makeCertificates and writeConfig set problem_ themselves; only a failed start adds the
    // broker's log here.
    if ((setup_.tls && !makeCertificates()) || !writeConfig()) {
        return;
    }
    if (!start()) {
        problem_ = QStringLiteral("mosquitto did not start: ") + log();
    }
}

MosquittoBroker::~MosquittoBroker() {
    // A SIGSTOPped broker would not act on terminate until it was continued, so stop would wait
    // out its limit and then kill it.
    thaw();
    stop();
}

bool MosquittoBroker::makeCertificates() {
    QString output;
    const QString ec = QStringLiteral("ec");
    const QStringList curve = {QStringLiteral("-pkeyopt"),
                               QStringLiteral("ec_paramgen_curve:prime256v1")};
    // Each CA is a self-signed P-256 certificate with an unencrypted key, so the broker and the
    // tests can load it without a passphrase.
    const auto ca = [&](const QString& name) {
        return runTool(QStringLiteral("openssl"),
                       QStringList{"req", "-x509", "-newkey", ec} + curve +
                           QStringList{"-nodes", "-keyout", name + ".key", "-out", name + ".pem",
                                       "-days", "3", "-subj", "/CN=Test " + name},
                       dir_.path(), &output);
    };
    // Writes the extension file first, then makes a key and signing request, then has ca.pem sign
    // it. The chain stops at the first step that fails.
    const auto signedBy = [&](const QString& name, const QString& subject, const QString& ext) {
        return writeText(path(name + ".ext"), ext.toUtf8()) &&
               runTool(QStringLiteral("openssl"),
                       QStringList{"req", "-newkey", ec} + curve +
                           QStringList{"-nodes", "-keyout", name + ".key", "-out", name + ".csr",
                                       "-subj", subject},
                       dir_.path(), &output) &&
               runTool(QStringLiteral("openssl"),
                       {"x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                        "-CAcreateserial", "-out", name + ".pem", "-days", "3", "-extfile",
                        name + ".ext"},
                       dir_.path(), &output);
    };
    // The server certificate names localhost, the host url uses under TLS. other-ca is never used
    // to sign anything here.
    const bool made = ca(QStringLiteral("ca")) && ca(QStringLiteral("other-ca")) &&
                      signedBy(QStringLiteral("server"), QStringLiteral("/CN=localhost"),
                               QStringLiteral("subjectAltName=DNS:localhost\n")) &&
                      signedBy(QStringLiteral("client"), QStringLiteral("/CN=station"),
                               QStringLiteral("extendedKeyUsage=clientAuth\n"));
    if (!made) {
        problem_ = QStringLiteral("openssl could not make the certificates: ") + output;
    }
    return made;
}

bool MosquittoBroker::writeConfig() {
    // Persistence in the folder lets a stop and start keep the subscriber's session. With 0,
    // mosquitto sets no limit on the messages it queues for that session.
    QString config = QStringLiteral(
                         "user root\npersistence true\npersistence_location %1/\n"
                         "max_queued_messages 0\nlog_dest stderr\nlog_type all\n"
                         "listener %2 127.0.0.1\n")
                         .arg(dir_.path())
                         .arg(port_);
    if (setup_.tls) {
        // These options follow the first listener, so they apply to the test port only.
        config += QStringLiteral("cafile %1\ncertfile %2\nkeyfile %3\nrequire_certificate %4\n")
                      .arg(path("ca.pem"), path("server.pem"), path("server.key"),
                           setup_.requireClientCert ? "true" : "false");
    }
    // The watch listener comes after the TLS options, so it stays plain.
    config += QStringLiteral("listener %1 127.0.0.1\n").arg(watchPort_);
    QString output;
    if (setup_.passwords || setup_.acl) {
        config +=
            QStringLiteral("allow_anonymous false\npassword_file %1\n").arg(path("passwords"));
        // The first call creates the file with -c; the second adds to it without -c, so the first
        // login is kept.
        if (!runTool(QStringLiteral("mosquitto_passwd"),
                     {"-b", "-c", path("passwords"), "station", "secret"}, dir_.path(), &output) ||
            !runTool(QStringLiteral("mosquitto_passwd"),
                     {"-b", path("passwords"), "watcher", "watch"}, dir_.path(), &output)) {
            problem_ = QStringLiteral("mosquitto_passwd failed: ") + output;
            return false;
        }
    } else {
        // Without logins, the broker accepts any client on both ports.
        config += QStringLiteral("allow_anonymous true\n");
    }
    if (setup_.acl) {
        // The ACL names logins, so it is only of use together with the password file written
        // above.
        config += QStringLiteral("acl_file %1\n").arg(path("acl"));
        writeText(path("acl"),
                  "user station\ntopic write allowed/#\n\nuser watcher\ntopic read #\n");
    }
    if (!writeText(path("mosquitto.conf"), config.toUtf8())) {
        problem_ = QStringLiteral("cannot write the broker's configuration");
        return false;
    }
    return true;
}

QString MosquittoBroker::url(const QString& prefix, const QString& user) const {
    return QStringLiteral("%1://%2%3:%4/%5")
        .arg(setup_.tls ? "mqtts" : "mqtt", user.isEmpty() ? QString() : user + '@',
             setup_.tls ? "localhost" : "127.0.0.1")
        .arg(port_)
        .arg(prefix);
}

bool MosquittoBroker::listening(int port) const {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(uint16_t(port));
    // A connect that succeeds means something accepts on the port; the socket is closed at once.
    const bool connected =
        fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0) {
        ::close(fd);
    }
    return connected;
}

bool MosquittoBroker::start() {
    process_.setProcessChannelMode(QProcess::MergedChannels);
    // Appending keeps the log of an earlier run after a restart. The broker logs to stderr, which
    // the merged channels send into the file.
    process_.setStandardOutputFile(path("broker.log"), QIODevice::Append);
    process_.start(QStringLiteral("mosquitto"), {"-c", path("mosquitto.conf")});
    if (!process_.waitForStarted(kBrokerToolMs)) {
        return false;
    }
    // A launched process may not be accepting connections yet, so both ports are polled until they
    // accept.
    return waitUntilTrue(
        [this] {
            return process_.state() == QProcess::Running && listening(port_) &&
                   listening(watchPort_);
        },
        60s);
}

bool MosquittoBroker::stop() {
    if (process_.state() == QProcess::NotRunning) {
        return true;
    }
    // terminate asks for an orderly exit, in which the broker saves its persistent state. A broker
    // that does not exit in time is killed, and stop reports false.
    process_.terminate();
    if (!process_.waitForFinished(kBrokerToolMs)) {
        process_.kill();
        process_.waitForFinished();
        return false;
    }
    return true;
}

bool MosquittoBroker::freeze() {
    // Only a running process is signalled, so freeze and thaw report false when the broker is
    // down.
    return process_.state() == QProcess::Running &&
           ::kill(pid_t(process_.processId()), SIGSTOP) == 0;
}

bool MosquittoBroker::thaw() {
    return process_.state() == QProcess::Running &&
           ::kill(pid_t(process_.processId()), SIGCONT) == 0;
}

QString MosquittoBroker::log() const {
    QFile file(path("broker.log"));
    return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
}

TestSubscriber::TestSubscriber(const MosquittoBroker& broker, const std::string& topic, bool login)
    : topic_(topic) {
    // The counter gives each subscriber in this process its own client id, and the pid keeps ids
    // apart across processes.
    static std::atomic<int> subscribers{0};
    mosquitto_lib_init();
    const std::string id =
        "watcher-" + std::to_string(::getpid()) + '-' + std::to_string(subscribers.fetch_add(1));
    // A false clean-session flag makes the broker keep the subscription and queued QoS 1 messages
    // across reconnects. Passing this makes it the self of every callback.
    handle_ = mosquitto_new(id.c_str(), false, this);
    if (handle_ == nullptr) {
        return;
    }
    if (login) {
        mosquitto_username_pw_set(handle_, "watcher", "watch");
    }
    mosquitto_connect_callback_set(handle_, &TestSubscriber::onConnect);
    mosquitto_subscribe_callback_set(handle_, &TestSubscriber::onSubscribe);
    mosquitto_message_callback_set(handle_, &TestSubscriber::onMessage);
    // Retries come at a fixed one-second delay, without growing.
    mosquitto_reconnect_delay_set(handle_, 1, 1, false);
    // Connects with a 10-second keepalive; the loop thread started next does the connecting and
    // any reconnecting.
    mosquitto_connect_async(handle_, "127.0.0.1", broker.watchPort(), 10);
    mosquitto_loop_start(handle_);
}

TestSubscriber::~TestSubscriber() {
    if (handle_ != nullptr) {
        mosquitto_disconnect(handle_);
        // Forcing the stop joins the network thread before destroy, so no callback runs on a freed
        // subscriber.
        mosquitto_loop_stop(handle_, true);
        mosquitto_destroy(handle_);
    }
}

void TestSubscriber::onConnect(mosquitto* handle, void* self, int code) {
    // Subscribing on each successful connect also covers reconnects; a failed connect is left to
    // the library's retry.
    if (code == 0) {
        mosquitto_subscribe(handle, nullptr, static_cast<TestSubscriber*>(self)->topic_.c_str(), 1);
    }
}

void TestSubscriber::onSubscribe(mosquitto* /*handle*/, void* self, int /*mid*/, int count,
                                 const int* granted) {
    auto* subscriber = static_cast<TestSubscriber*>(self);
    const std::lock_guard lock(subscriber->mutex_);
    // A granted QoS above 2 marks a refused subscription.
    subscriber->subscribed_ = count == 1 && granted[0] <= 2;
}

void TestSubscriber::onMessage(mosquitto* /*handle*/, void* self,
                               const mosquitto_message* message) {
    auto* subscriber = static_cast<TestSubscriber*>(self);
    const std::lock_guard lock(subscriber->mutex_);
    // The payload is copied, because the library owns the message only for the callback.
    subscriber->received_.push_back(
        {message->topic,
         QByteArray(static_cast<const char*>(message->payload), message->payloadlen),
         message->retain, std::chrono::steady_clock::now()});
}

bool TestSubscriber::ready(std::chrono::milliseconds limit) {
    return waitUntilTrue(
        [this] {
            const std::lock_guard lock(mutex_);
            return subscribed_;
        },
        limit);
}

std::vector<Received> TestSubscriber::received() const {
    // Returns a copy made under the lock, so the caller never reads the vector while the network
    // thread appends.
    const std::lock_guard lock(mutex_);
    return received_;
}

bool TestSubscriber::waitFor(const std::function<bool(const std::vector<Received>&)>& done,
                             std::chrono::milliseconds limit) const {
    // Each poll copies all messages so far and hands them to done.
    return waitUntilTrue([&] { return done(received()); }, limit);
}

}  // namespace ventaro::testing
