// A live session's lines to a broker, as the instrument sends them.
//
// Each whole line goes out twice, at QoS 0 and not retained: the line on
// <prefix>/<station>/line, its numbers on <prefix>/<station>/values (only
// when it has any); see live_messages.h. QoS 0 because a reading is worth
// most when it is new: a line is never held back for one the broker has not
// acknowledged, and a line that finds the broker away is not sent later.
// The connection comes back by itself; the lines meanwhile, and those that
// would pile up past kMaxUnsentLines behind a broker that does not keep up,
// are counted as not sent, never queued without bound.
//
// <prefix>/<station>/status holds "online" (retained) while the session
// runs, and "offline" after it: sent at a clean end, and by the broker as
// the connection's last will when the session ends any other way.
#pragma once

#include "mqtt/broker_client.h"
#include "viewer/line_numbers.h"
#include "viewer/line_splitter.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace ventaro::mqtt {

inline constexpr int kMaxUnsentLines = 1000;

class LiveBroker {
  public:
    LiveBroker(BrokerSettings settings, const std::string& station);
    // Connects, says "online", then keeps the connection on its own thread.
    bool start(BrokerError* error);
    // Bytes as the line brought them; called on one thread at a time.
    void received(std::string_view bytes);
    // Says "offline" and disconnects.
    void finish();
    int64_t sentLines() const { return sent_; }
    int64_t unsentLines() const { return unsent_; }
    int64_t overlongLines() const { return overlong_; }
    std::string shown() const { return client_.shown(); }

  private:
    static BrokerSettings withWill(BrokerSettings settings, const std::string& topic);
    void line(std::string_view text);

    std::string topic_;  // <prefix>/<station>/
    BrokerClient client_;
    LineSplitter splitter_;
    LineNumbers numbers_;
    int64_t sent_ = 0;
    int64_t unsent_ = 0;
    int64_t overlong_ = 0;
};

}  // namespace ventaro::mqtt
