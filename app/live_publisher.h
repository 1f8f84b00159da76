// The window's live lines to an MQTT broker, as `monitor --mqtt` sends them
// (mqtt/live_broker.h has the topics and payloads).
//
// Connecting and the last "offline" wait for the broker, up to its wait
// time, so both run on a thread of their own; the window hears the outcome
// from its event loop. Lines go to libmosquitto's own thread, which never
// holds up the caller.
#pragma once

#include "app/publish_options.h"
#include "mqtt/live_broker.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <thread>
#include <vector>

namespace ventaro {

class LivePublisher : public QObject {
    Q_OBJECT
  public:
    // "" once the broker took the connection, the reason otherwise.
    using Started = std::function<void(const QString& problem)>;

    explicit LivePublisher(QObject* parent = nullptr);
    ~LivePublisher() override;

    // False, with the reason, for options that name no broker or an unreadable password
    // file; else connects on another thread and tells done from the event loop.
    bool start(const PublishOptions& options, Started done, QString* problem);
    // On the thread that started it.
    void received(std::span<const uint8_t> bytes);
    // Says "offline" on another thread; the lines stop at once.
    void stop();
    bool running() const { return live_ != nullptr; }
    bool starting() const { return pending_ != nullptr; }
    // The broker as messages show it.
    QString shown() const { return shown_; }
    int64_t sentLines() const { return live_ ? live_->sentLines() : 0; }
    int64_t unsentLines() const { return live_ ? live_->unsentLines() : 0; }

  private:
    void connected(const std::shared_ptr<mqtt::LiveBroker>& broker, const QString& problem,
                   const Started& done);

    std::shared_ptr<mqtt::LiveBroker> pending_;
    std::shared_ptr<mqtt::LiveBroker> live_;
    QString shown_;
    // Joined as the publisher goes: a thread may wait for the broker up to its wait time.
    std::vector<std::thread> workers_;
};

}  // namespace ventaro
