/*
 * Sends a live session through one BrokerClient: start() connects and says "online", received()
 * cuts bytes into lines and publishes each, finish() says "offline" and disconnects.
 */
#include "mqtt/live_broker.h"

#include "mqtt/live_messages.h"

namespace ventaro::mqtt {
namespace {

constexpr char kOnline[] = "online";
constexpr char kOffline[] = "offline";

}  // namespace

// Static so the member initializer can call it before client_ exists.
BrokerSettings LiveBroker::withWill(BrokerSettings settings, const std::string& topic) {
    settings.willTopic = topic + "status";
    settings.willPayload = kOffline;
    return settings;
}

// topic_ is declared before client_, so it is built first, from settings not yet moved, and
// withWill can read it.
LiveBroker::LiveBroker(BrokerSettings settings, const std::string& station)
    : topic_(settings.url.prefix + '/' + topicLevel(station) + '/'),
      client_(withWill(std::move(settings), topic_)) {}

bool LiveBroker::start(BrokerError* error) {
    // "online" is acknowledged on the caller's thread before runInBackground hands the connection
    // over; the first failure ends the chain.
    return client_.connect(error) && client_.publish(topic_ + "status", kOnline, 1, true, error) &&
           client_.waitForAcks(error) && client_.runInBackground(error);
}

void LiveBroker::received(std::string_view bytes) {
    splitter_.feed(bytes, [this](std::string_view text, bool overlong) {
        if (overlong) {
            ++overlong_;
            return;
        }
        line(text);
    });
}

void LiveBroker::line(std::string_view text) {
    BrokerError error;
    // The backlog is checked first, so past kMaxUnsentLines publish is not even tried.
    if (client_.unsent() >= kMaxUnsentLines ||
        !client_.publish(topic_ + "line", liveLineMessage(text), 0, false, &error)) {
        ++unsent_;
        return;
    }
    ++sent_;
    findLineNumbers(text, numbers_);
    if (!numbers_.values.empty()) {
        client_.publish(topic_ + "values", liveValuesMessage(liveUtcNow(), numbers_), 0, false,
                        &error);
    }
}

void LiveBroker::finish() {
    BrokerError error;
    if (client_.publish(topic_ + "status", kOffline, 1, true, &error)) {
        client_.waitForAcks(&error);
    }
    client_.disconnect();
}

}  // namespace ventaro::mqtt
