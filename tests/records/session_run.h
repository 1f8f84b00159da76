// A records session driven on a manual clock: the test feeds the bytes and moves the time, and
// everything the session asks for is carried out here and kept, with the time of each write.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "device/record_protocol.h"
#include "tests/records/blocks.h"

namespace records_test {

using Ms = std::chrono::milliseconds;
using ventaro::RecordsEvent;
using ventaro::RecordsSession;
using ventaro::RecordsStep;
using Stored = std::vector<std::pair<uint32_t, uint8_t>>;  // ordinal, first payload byte

class SessionRun {
  public:
    explicit SessionRun(ventaro::RecordsMode mode = ventaro::RecordsMode::Download)
        : session(mode) {}

    // The time since the run began.
    Ms elapsed() const { return std::chrono::duration_cast<Ms>(now - kStart); }

    void settle() { carry(session.settle(now)); }
    void begin() { carry(session.start(now)); }
    void feed(const Bytes& bytes) { carry(session.feed(bytes, now)); }
    void cancel(bool leaving = false) { carry(session.cancel(now, leaving)); }
    // Moves the clock on, ticking at every deadline on the way as a driver does.
    void wait(Ms span) {
        const RecordsSession::TimePoint until = now + span;
        while (session.deadline() && *session.deadline() <= until) {
            const auto due = *session.deadline();
            const RecordsSession::Phase phase = session.phase();
            now = std::max(now, due);
            carry(session.tick(now));
            if (session.phase() == phase && session.deadline() == due) {
                break;  // a tick that changes nothing: the test sees the session stuck
            }
        }
        now = until;
    }
    // Time passes until the session wants the first byte of a block, or has none to want.
    void settleDown() {
        while (session.deadline() &&
               (session.phase() != RecordsSession::Phase::Receiving || session.wanted() != 1)) {
            wait(std::chrono::duration_cast<Ms>(*session.deadline() - now));
        }
    }
    // One read as a driver with a whole-read port made it: the bytes come at once, then nothing
    // more (an empty read is a block's whole time-out in silence).
    void read(const Bytes& bytes) {
        feed(bytes);
        if (bytes.empty() && session.deadline()) {
            wait(std::chrono::duration_cast<Ms>(*session.deadline() - now));
        }
        settleDown();
    }
    void reads(const std::vector<Bytes>& all) {
        for (const Bytes& bytes : all) {
            read(bytes);
        }
    }

    RecordsSession session;
    RecordsSession::TimePoint now = kStart;
    Bytes sent;
    std::vector<Ms> sentAt;  // when each byte of `sent` went out
    std::vector<Ms> discardedAt;
    std::string shown;
    std::string heard;
    int beeps = 0;
    std::vector<uint32_t> statusErrors;  // the error count of each progress text
    Stored stored;
    std::vector<Payload> payloads;

  private:
    static constexpr RecordsSession::TimePoint kStart = RecordsSession::TimePoint{} + Ms(3'600'000);

    void carry(const RecordsStep& step) {
        if (step.discardInput) {
            discardedAt.push_back(elapsed());
        }
        for (const uint8_t byte : step.write) {
            sent.push_back(byte);
            sentAt.push_back(elapsed());
        }
        for (const RecordsEvent& event : step.events) {
            switch (event.kind) {
                case RecordsEvent::Kind::Beep:
                    ++beeps;
                    break;
                case RecordsEvent::Kind::Show:
                    shown += event.text;
                    break;
                case RecordsEvent::Kind::Store:
                    stored.emplace_back(event.ordinal, event.payload[0]);
                    payloads.push_back(event.payload);
                    break;
                case RecordsEvent::Kind::Status:
                    statusErrors.push_back(event.errors);
                    break;
                case RecordsEvent::Kind::Heard:
                    heard += event.text;
                    break;
            }
        }
    }
};

}  // namespace records_test
