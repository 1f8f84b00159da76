// One connection to an MQTT broker, over libmosquitto, speaking MQTT 5.
//
// Version 5 because it is the one in which a broker can say no to a message:
// a broker refusing a QoS 1 message (an ACL that does not allow the topic)
// answers its PUBACK with a reason code, which this client reports. Under
// 3.1.1 a broker acknowledges a refused message like any other and drops it,
// so no client can tell; a publisher that relied on it would mark lost
// records delivered.
//
// Two ways to run it. Records: connect(), publish() a window of QoS 1
// messages, waitForAcks(), and so on, all on the caller's thread; nothing
// reconnects, a lost connection is an error the caller reports, and what
// was not acknowledged is sent again by the next run. Live lines:
// runInBackground() after connect() hands the connection to libmosquitto's
// own thread, which reconnects whenever the broker comes back; publish() may
// then be called from any thread.
//
// Every wait (the broker's CONNACK, an acknowledgement) lasts at most
// waitSeconds without progress. The TCP connect itself is the system's.
#pragma once

#include "mqtt/broker_url.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

struct mosquitto;
struct mqtt5__property;

namespace ventaro::mqtt {

struct BrokerSettings {
    BrokerUrl url;
    std::optional<std::string> password;
    // mqtts: the CA that signs the broker's certificate ("": the system's),
    // and this client's certificate and key ("" for none).
    std::string caFile;
    std::string certFile;
    std::string keyFile;
    double waitSeconds = 60;
    // Sent by the broker, retained at QoS 1, when the connection ends
    // without a DISCONNECT; none when the topic is "".
    std::string willTopic;
    std::string willPayload;
};

struct BrokerError {
    enum class Kind {
        Connect,  // unreachable, silent, refused the login, or TLS failed
        Refused,  // the broker refused a message
        Lost,     // the connection went, or an acknowledgement did not come in time
    } kind = Kind::Connect;
    std::string message;
};

class BrokerClient {
  public:
    explicit BrokerClient(BrokerSettings settings);
    ~BrokerClient();
    BrokerClient(const BrokerClient&) = delete;
    BrokerClient& operator=(const BrokerClient&) = delete;

    // Waits for the broker's CONNACK.
    bool connect(BrokerError* error);
    bool publish(const std::string& topic, std::string_view payload, int qos, bool retain,
                 BrokerError* error);
    // Until every QoS 1 message published so far is acknowledged.
    bool waitForAcks(BrokerError* error);
    bool runInBackground(BrokerError* error);
    // Messages handed over and not written to the connection yet.
    int unsent() const;
    // A clean end: the broker discards the will.
    void disconnect();
    std::string shown() const { return shownBrokerUrl(settings_.url); }

    static void onConnect(mosquitto* handle, void* self, int code, int flags,
                          const mqtt5__property* properties);
    static void onPublish(mosquitto* handle, void* self, int mid, int reason,
                          const mqtt5__property* properties);
    static void onDisconnect(mosquitto* handle, void* self, int code,
                             const mqtt5__property* properties);

  private:
    bool configure(BrokerError* error);
    bool configureTls(BrokerError* error);
    bool waitForConnack(BrokerError* error);
    bool failed(BrokerError::Kind kind, const std::string& why, BrokerError* error) const;
    bool connectFailed(int code, BrokerError* error) const;
    // One turn of the network on the caller's thread; false once the connection is gone.
    bool turn(BrokerError* error);
    bool ackProblem(BrokerError* error);

    BrokerSettings settings_;
    mosquitto* handle_ = nullptr;
    bool background_ = false;
    // Recursive: libmosquitto calls back from inside publish() on the caller's thread.
    mutable std::recursive_mutex mutex_;
    std::condition_variable_any changed_;
    std::optional<int> connack_;
    bool connected_ = false;
    bool lost_ = false;
    std::map<int, std::string> awaited_;  // QoS 1 message id -> topic
    std::optional<std::pair<std::string, int>> refused_;
    int unsent_ = 0;
    long acks_ = 0;  // acknowledgements so far: progress for the waits
};

}  // namespace ventaro::mqtt
