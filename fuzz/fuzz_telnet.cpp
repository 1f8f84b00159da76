// Whatever a port server sends, through the telnet decoder, the option
// negotiation and the serial settings' answers. The first byte chooses where
// the input is cut into reads and, with its top bit, text mode (a server that
// refused binary); the rest is the server's bytes. A crash, a
// sanitizer report or a broken invariant (checked with a trap) is a finding.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "net/telnet.h"

namespace {

using ventaro::net::ComPortSettings;
using ventaro::net::TelnetDecoder;
using ventaro::net::TelnetEvent;
using ventaro::net::TelnetOptions;

void check(bool ok) {
    if (!ok) {
        __builtin_trap();
    }
}

struct Outcome {
    std::vector<uint8_t> data;
    std::vector<TelnetEvent> events;
    std::vector<uint8_t> replies;
};

Outcome run(std::span<const uint8_t> wire, size_t cut, bool textMode) {
    Outcome out;
    TelnetDecoder decoder;
    decoder.setTextMode(textMode);
    TelnetOptions options;
    ComPortSettings settings;
    options.start();
    settings.request({9600, 'N', 8, 1});
    while (!wire.empty()) {
        const size_t take = std::min(wire.size(), cut);
        const size_t before = out.events.size();
        decoder.feed(wire.first(take), &out.data, &out.events);
        // A read's events are bounded by its bytes: a verb takes three, the
        // end of a subnegotiation at least one.
        check(out.events.size() - before <= take);
        for (size_t i = before; i < out.events.size(); ++i) {
            check(out.events[i].payload.size() <= TelnetDecoder::kMaxSubnegotiation);
            options.receive(out.events[i], &out.replies);
            settings.receive(out.events[i]);
        }
        wire = wire.subspan(take);
    }
    // Every option is answered at most once each way, and each answer is three bytes.
    check(out.replies.size() <= 4 * 256 * 3);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (size == 0) {
        return 0;
    }
    const size_t cut = size_t((bytes[0] & 0x7f) % 17) + 1;
    const bool textMode = (bytes[0] & 0x80) != 0;
    const std::span<const uint8_t> wire(bytes + 1, size - 1);
    const Outcome whole = run(wire, wire.size() + 1, textMode);
    const Outcome pieces = run(wire, cut, textMode);
    // Cut anywhere, the same bytes decode the same.
    check(whole.data == pieces.data);
    check(whole.events == pieces.events);
    check(whole.replies == pieces.replies);
    // Data never exceeds what came.
    check(whole.data.size() <= wire.size());
    return 0;
}
