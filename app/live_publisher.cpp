/*
 * Publishes the window's received bytes to an MQTT broker through a shared LiveBroker that moves
 * from pending_ to live_. start checks the options on the caller's thread, then connects on a
 * worker thread and posts the outcome to the publisher's event loop. There, connected promotes the
 * broker only if it is still the pending one. stop drops both and hands the live broker's finish
 * to another worker, and the destructor joins every worker, so it may wait for the broker.
 */
#include "app/live_publisher.h"

#include "platform/file_names.h"

namespace ventaro {
namespace {

// The window's waits for the broker, shorter than the command line's: a
// closing window waits for the last "offline" at most this long.
constexpr double kWindowBrokerWaitSeconds = 10;

// Paths go to the broker layer as the platform's file-name bytes rather than as UTF-8.
std::string publishPathBytes(const QString& path) {
    return plat::pathBytes(path).toStdString();
}

bool publishSettings(const PublishOptions& options, mqtt::BrokerSettings* settings,
                     QString* problem) {
    std::string error;
    const std::optional<mqtt::BrokerUrl> url =
        mqtt::parseBrokerUrl(options.url.trimmed().toStdString(), &error);
    if (!url) {
        *problem = QString::fromStdString(error);
        return false;
    }
    settings->url = *url;
    if (!mqtt::brokerPassword(publishPathBytes(options.passwordFile), &settings->password,
                              &error)) {
        *problem = plat::pathFromBytes(QByteArray::fromStdString(error));
        return false;
    }
    settings->caFile = publishPathBytes(options.caFile);
    settings->waitSeconds = kWindowBrokerWaitSeconds;
    return true;
}

}  // namespace

LivePublisher::LivePublisher(QObject* parent) : QObject(parent) {}

LivePublisher::~LivePublisher() {
    stop();
    // Joins the connect and finish threads; a connect outcome still queued for this object is then
    // dropped with it.
    for (std::thread& worker : workers_) {
        worker.join();
    }
}

bool LivePublisher::start(const PublishOptions& options, Started done, QString* problem) {
    mqtt::BrokerSettings settings;
    if (running() || starting()) {
        *problem = QStringLiteral("the session is published to %1 already").arg(shown_);
        return false;
    }
    if (!publishSettings(options, &settings, problem)) {
        return false;
    }
    auto broker = std::make_shared<mqtt::LiveBroker>(
        std::move(settings), plat::pathBytes(options.station.trimmed()).toStdString());
    // Marks this broker as the one whose outcome is awaited; a stop in between clears the mark,
    // and connected then ignores the late outcome.
    pending_ = broker;
    shown_ = QString::fromStdString(broker->shown());
    // The worker holds its own reference, so the broker outlives a stop made during the connect.
    workers_.emplace_back([this, broker, done = std::move(done)] {
        mqtt::BrokerError error;
        const QString problem =
            broker->start(&error) ? QString() : QString::fromStdString(error.message);
        // Dropped with the publisher when it is gone by then.
        QMetaObject::invokeMethod(
            this, [this, broker, problem, done] { connected(broker, problem, done); },
            Qt::QueuedConnection);
    });
    return true;
}

void LivePublisher::connected(const std::shared_ptr<mqtt::LiveBroker>& broker,
                              const QString& problem, const Started& done) {
    // An outcome for a broker that is no longer pending, e.g. after stop, is dropped without
    // calling done.
    if (pending_ != broker) {
        return;
    }
    pending_.reset();
    if (problem.isEmpty()) {
        live_ = broker;
    }
    // done hears the outcome of the current attempt, an empty text on success.
    done(problem);
}

void LivePublisher::received(std::span<const uint8_t> bytes) {
    // Bytes that come before the connection is up, or after stop, are dropped.
    if (live_) {
        live_->received(
            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
}

void LivePublisher::stop() {
    pending_.reset();
    // Moving live_ out clears it at once, so received stops forwarding before the offline is sent.
    if (std::shared_ptr<mqtt::LiveBroker> live = std::move(live_)) {
        // finish may wait for the broker, so it runs on a worker that the destructor joins.
        workers_.emplace_back([live] { live->finish(); });
    }
}

}  // namespace ventaro
