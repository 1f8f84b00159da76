/*
 * Publishes MQTT v5 messages through one libmosquitto handle and turns its results into
 * BrokerError values. connect() configures the handle (login, last will, TLS), connects, and turns
 * the network loop on the calling thread until a CONNACK arrives or the wait runs out. publish()
 * hands a message to the library and records each QoS 1 or 2 message id with its topic in
 * awaited_, and waitForAcks() waits until that map empties. The three static callbacks receive
 * this object as userdata and update the shared state under mutex_, waking changed_. Without
 * runInBackground() every callback runs inside this class's own loop calls; after it, they run on
 * the library's thread, and waitForAcks() only waits on changed_.
 */
#include "mqtt/broker_client.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>

namespace ventaro::mqtt {
namespace {

using BrokerClock = std::chrono::steady_clock;

constexpr int kKeepAliveSeconds = 30;
// Bounds each loop turn and each wait on changed_, so a deadline is noticed at most about this
// long after it passes.
constexpr int kTurnMs = 100;
// Debian's own store, for a client certificate when no CA file is given.
constexpr char kSystemCaFolder[] = "/etc/ssl/certs";

// Clamps the wait to between 1 ms and INT_MAX seconds before converting, so 0 or -5 gives 1 ms and
// a huge setting cannot overflow the clock's duration.
BrokerClock::duration waitOf(double seconds) {
    const double bounded = std::min(std::max(seconds, 0.001), double(INT_MAX));
    return std::chrono::duration_cast<BrokerClock::duration>(
        std::chrono::duration<double>(bounded));
}

// The library's text for an MQTT v5 reason code followed by its number.
std::string reasonText(int reason) {
    return std::string(mosquitto_reason_string(reason)) + " (reason " + std::to_string(reason) +
           ")";
}

// An empty path means the setting is unused and counts as readable; otherwise errno from access()
// goes into the message.
bool readable(const std::string& path, const char* what, std::string* why) {
    if (path.empty() || ::access(path.c_str(), R_OK) == 0) {
        return true;
    }
    *why = std::string("Cannot read the ") + what + " " + path + ": " + std::strerror(errno);
    return false;
}

}  // namespace

BrokerClient::BrokerClient(BrokerSettings settings) : settings_(std::move(settings)) {
    // Safe to repeat; it keeps no count to undo, so it is never cleaned up.
    mosquitto_lib_init();
}

// With the thread running, the DISCONNECT is sent first so that the unforced loop_stop finds the
// loop ending instead of waiting for it.
BrokerClient::~BrokerClient() {
    if (handle_ != nullptr) {
        if (background_) {
            mosquitto_disconnect(handle_);
            mosquitto_loop_stop(handle_, false);
        }
        mosquitto_destroy(handle_);
    }
}

// Always returns false, so callers can end with return failed(...); the message is prefixed with
// shown().
bool BrokerClient::failed(BrokerError::Kind kind, const std::string& why,
                          BrokerError* error) const {
    *error = {kind, shown() + ": " + why};
    return false;
}

void BrokerClient::onConnect(mosquitto* /*handle*/, void* self, int code, int /*flags*/,
                             const mqtt5__property* /*properties*/) {
    auto* client = static_cast<BrokerClient*>(self);
    const std::lock_guard lock(client->mutex_);
    // Setting connack_ is what ends the wait in waitForConnack(); a nonzero code is the broker's
    // refusal reason.
    client->connack_ = code;
    client->connected_ = code == 0;
    client->lost_ = false;
    // A reconnect drops what the old connection had queued unsent.
    client->unsent_ = 0;
    client->changed_.notify_all();
}

void BrokerClient::onPublish(mosquitto* /*handle*/, void* self, int mid, int reason,
                             const mqtt5__property* /*properties*/) {
    auto* client = static_cast<BrokerClient*>(self);
    const std::lock_guard lock(client->mutex_);
    // Floored at 0 because a reconnect may already have zeroed the count before the old messages
    // report back.
    client->unsent_ = std::max(0, client->unsent_ - 1);
    const auto awaited = client->awaited_.find(mid);
    // Only QoS 1 and 2 ids are in awaited_, so QoS 0 sends never count as acknowledgements; a
    // reason of 0x80 or more is an MQTT v5 failure, and only the first is kept.
    if (awaited != client->awaited_.end()) {
        if (reason >= 0x80 && !client->refused_) {
            client->refused_ = {awaited->second, reason};
        }
        client->awaited_.erase(awaited);
        ++client->acks_;
    }
    client->changed_.notify_all();
}

void BrokerClient::onDisconnect(mosquitto* /*handle*/, void* self, int /*code*/,
                                const mqtt5__property* /*properties*/) {
    auto* client = static_cast<BrokerClient*>(self);
    const std::lock_guard lock(client->mutex_);
    client->connected_ = false;
    // lost_ lets waitForAcks() report unacknowledged messages at once instead of waiting out its
    // deadline.
    client->lost_ = true;
    client->changed_.notify_all();
}

bool BrokerClient::configure(BrokerError* error) {
    std::string why;
    // Checking the files before making the handle lets the error name the exact file and the
    // errno.
    if (!readable(settings_.caFile, "CA file", &why) ||
        !readable(settings_.certFile, "client certificate", &why) ||
        !readable(settings_.keyFile, "client key", &why)) {
        return failed(BrokerError::Kind::Connect, why, error);
    }
    // Passing this as userdata is what lets the static callbacks cast back to the client.
    handle_ = mosquitto_new(nullptr, true, this);
    if (handle_ == nullptr) {
        return failed(BrokerError::Kind::Connect, "cannot make a client: out of memory", error);
    }
    mosquitto_int_option(handle_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    mosquitto_connect_v5_callback_set(handle_, &BrokerClient::onConnect);
    mosquitto_publish_v5_callback_set(handle_, &BrokerClient::onPublish);
    mosquitto_disconnect_v5_callback_set(handle_, &BrokerClient::onDisconnect);
    const BrokerUrl& url = settings_.url;
    if (!url.user.empty() &&
        mosquitto_username_pw_set(handle_, url.user.c_str(),
                                  settings_.password ? settings_.password->c_str() : nullptr) !=
            MOSQ_ERR_SUCCESS) {
        return failed(BrokerError::Kind::Connect, "the user name is not UTF-8", error);
    }
    // The will is published at QoS 1 and retained.
    if (!settings_.willTopic.empty() &&
        mosquitto_will_set_v5(handle_, settings_.willTopic.c_str(),
                              int(settings_.willPayload.size()), settings_.willPayload.data(), 1,
                              true, nullptr) != MOSQ_ERR_SUCCESS) {
        return failed(BrokerError::Kind::Connect, "the last will cannot be set", error);
    }
    return !url.tls || configureTls(error);
}

bool BrokerClient::configureTls(BrokerError* error) {
    const bool systemCa = settings_.caFile.empty();
    if (systemCa) {
        // With no CA file the system's certificates are used, both through the library option and
        // as the CA folder.
        mosquitto_int_option(handle_, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
    }
    const auto orNull = [](const std::string& text) {
        return text.empty() ? nullptr : text.c_str();
    };
    const int code =
        mosquitto_tls_set(handle_, orNull(settings_.caFile), systemCa ? kSystemCaFolder : nullptr,
                          orNull(settings_.certFile), orNull(settings_.keyFile), nullptr);
    if (code != MOSQ_ERR_SUCCESS) {
        return failed(BrokerError::Kind::Connect,
                      std::string("the TLS files are not usable (a client certificate needs "
                                  "its key, and the key its certificate): ") +
                          mosquitto_strerror(code),
                      error);
    }
    return true;
}

bool BrokerClient::connectFailed(int code, BrokerError* error) const {
    std::string why;
    // errno is read here, so nothing that may change it can run between the failed call and this.
    if (code == MOSQ_ERR_ERRNO) {
        why = std::string("cannot connect: ") + std::strerror(errno);
    } else if (code == MOSQ_ERR_EAI || code == MOSQ_ERR_LOOKUP) {
        why = "cannot find the host " + settings_.url.host;
    } else if (settings_.url.tls && (code == MOSQ_ERR_TLS || code == MOSQ_ERR_TLS_HANDSHAKE ||
                                     code == MOSQ_ERR_CONN_LOST || code == MOSQ_ERR_PROTOCOL)) {
        why = "the TLS handshake failed: the broker's certificate is not signed by " +
              (settings_.caFile.empty() ? std::string("a CA the system trusts")
                                        : "the CA in " + settings_.caFile) +
              " or does not name " + settings_.url.host +
              ", or the broker did not accept this client's certificate, or the port does not "
              "speak TLS";
    } else {
        why = std::string("cannot connect: ") + mosquitto_strerror(code);
    }
    return failed(BrokerError::Kind::Connect, why, error);
}

bool BrokerClient::connect(BrokerError* error) {
    if (!configure(error)) {
        return false;
    }
    // Keep-alive of 30 s; the CONNACK is then read by waitForConnack().
    const int code = mosquitto_connect(handle_, settings_.url.host.c_str(), settings_.url.port,
                                       kKeepAliveSeconds);
    return code == MOSQ_ERR_SUCCESS ? waitForConnack(error) : connectFailed(code, error);
}

bool BrokerClient::waitForConnack(BrokerError* error) {
    const auto deadline = BrokerClock::now() + waitOf(settings_.waitSeconds);
    for (;;) {
        {
            const std::lock_guard lock(mutex_);
            if (connack_) {
                break;
            }
        }
        // Each turn blocks at most kTurnMs, so with waitSeconds 5 the loop gives up after at least
        // about 50 idle turns.
        const int code = mosquitto_loop(handle_, kTurnMs, 1);
        // A refusing CONNACK ends the connection too, after its callback.
        if (code != MOSQ_ERR_SUCCESS && !connack_) {
            return connectFailed(code, error);
        }
        if (!connack_ && BrokerClock::now() >= deadline) {
            return failed(BrokerError::Kind::Connect, "no answer to the connect", error);
        }
    }
    const int code = *connack_;
    // Login refusals get their own message naming the user, or saying there was none.
    if (code == MQTT_RC_BAD_USERNAME_OR_PASSWORD || code == MQTT_RC_NOT_AUTHORIZED) {
        return failed(BrokerError::Kind::Connect,
                      "the broker refused the login of " +
                          (settings_.url.user.empty() ? std::string("a client without a user name")
                                                      : "user " + settings_.url.user) +
                          ": " + reasonText(code),
                      error);
    }
    return code == 0 || failed(BrokerError::Kind::Connect,
                               "the broker refused the connection: " + reasonText(code), error);
}

bool BrokerClient::publish(const std::string& topic, std::string_view payload, int qos, bool retain,
                           BrokerError* error) {
    std::unique_lock lock(mutex_);
    int mid = 0;
    // Counted before the call because on the background thread onPublish may run before
    // mosquitto_publish_v5 returns.
    ++unsent_;
    // Under the lock: an acknowledgement on the background thread must find the id awaited.
    const int code = mosquitto_publish_v5(handle_, &mid, topic.c_str(), int(payload.size()),
                                          payload.data(), qos, retain, nullptr);
    if (code != MOSQ_ERR_SUCCESS) {
        --unsent_;
        // Saved now because the reads below may overwrite errno.
        const int lostErrno = errno;
        // The broker may have closed the connection after refusing earlier
        // messages: its answers may still wait to be read, and say why.
        for (size_t i = 0; !background_ && !refused_ && i <= awaited_.size(); ++i) {
            if (mosquitto_loop_read(handle_, 1) != MOSQ_ERR_SUCCESS) {
                lost_ = true;
                break;
            }
        }
        if (refused_) {
            return ackProblem(error);
        }
        lock.unlock();
        const bool gone =
            code == MOSQ_ERR_NO_CONN || code == MOSQ_ERR_CONN_LOST || code == MOSQ_ERR_ERRNO;
        if (code == MOSQ_ERR_ERRNO) {
            return failed(BrokerError::Kind::Lost,
                          "cannot send a message on " + topic + ": " + std::strerror(lostErrno),
                          error);
        }
        return failed(gone ? BrokerError::Kind::Lost : BrokerError::Kind::Refused,
                      "cannot send a message on " + topic + ": " + mosquitto_strerror(code), error);
    }
    // QoS 0 messages get no acknowledgement, so only higher levels are awaited.
    if (qos > 0) {
        awaited_.emplace(mid, topic);
    }
    return true;
}

// A refusal takes precedence over a lost connection; otherwise the message counts what was still
// unacknowledged.
bool BrokerClient::ackProblem(BrokerError* error) {
    if (refused_) {
        return failed(BrokerError::Kind::Refused,
                      "the broker refused a message on " + refused_->first + ": " +
                          reasonText(refused_->second) +
                          "; an ACL that does not let this user publish there refuses so",
                      error);
    }
    return failed(BrokerError::Kind::Lost,
                  "the connection ended before the broker acknowledged " +
                      std::to_string(awaited_.size()) + " messages",
                  error);
}

bool BrokerClient::turn(BrokerError* error) {
    const int code = mosquitto_loop(handle_, kTurnMs, 1);
    if (code == MOSQ_ERR_SUCCESS) {
        return true;
    }
    // The acknowledgements read before the end still count.
    const std::lock_guard lock(mutex_);
    lost_ = true;
    // A dropped connection is no error when nothing is awaited any more.
    return awaited_.empty() || ackProblem(error);
}

bool BrokerClient::waitForAcks(BrokerError* error) {
    const auto wait = waitOf(settings_.waitSeconds);
    // -1 never equals acks_, so the first pass always sets a fresh deadline.
    long seen = -1;
    auto deadline = BrokerClock::now() + wait;
    for (;;) {
        std::unique_lock lock(mutex_);
        if (refused_ || (lost_ && !awaited_.empty())) {
            return ackProblem(error);
        }
        if (awaited_.empty()) {
            return true;
        }
        // The deadline restarts whenever an acknowledgement arrives, so it limits silence, not the
        // whole wait: with 10 s and one acknowledgement every 5 s it never runs out.
        if (acks_ != seen) {
            seen = acks_;
            deadline = BrokerClock::now() + wait;
        } else if (BrokerClock::now() >= deadline) {
            return failed(BrokerError::Kind::Lost,
                          "no acknowledgement of " + std::to_string(awaited_.size()) +
                              " messages within " +
                              std::to_string(int(std::ceil(settings_.waitSeconds))) + " s",
                          error);
        }
        if (background_) {
            changed_.wait_for(lock, std::chrono::milliseconds(kTurnMs));
            continue;
        }
        lock.unlock();
        if (!turn(error)) {
            return false;
        }
    }
}

bool BrokerClient::runInBackground(BrokerError* error) {
    // Reconnects after 1 s, backing off exponentially to at most 30 s between attempts.
    mosquitto_reconnect_delay_set(handle_, 1, 30, true);
    const int code = mosquitto_loop_start(handle_);
    if (code != MOSQ_ERR_SUCCESS) {
        return failed(
            BrokerError::Kind::Connect,
            std::string("cannot start the connection's thread: ") + mosquitto_strerror(code),
            error);
    }
    // From here on publish() no longer reads the socket and waitForAcks() only waits on changed_.
    background_ = true;
    return true;
}

int BrokerClient::unsent() const {
    const std::lock_guard lock(mutex_);
    return unsent_;
}

void BrokerClient::disconnect() {
    if (handle_ == nullptr) {
        return;
    }
    mosquitto_disconnect(handle_);
    if (background_) {
        mosquitto_loop_stop(handle_, false);
        // Cleared so that the destructor does not stop the thread a second time.
        background_ = false;
    } else {
        // Writes the DISCONNECT out.
        mosquitto_loop(handle_, kTurnMs, 1);
    }
}

}  // namespace ventaro::mqtt
