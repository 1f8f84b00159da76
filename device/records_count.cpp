#include "device/records_count.h"

#include "device/commands.h"
#include "device/record_protocol.h"
#include "device/records_file.h"

#include <array>
#include <string_view>

namespace ventaro {
namespace {

constexpr int kHeaderAttempts = 3;
// Long enough for the rest of a block at 9600 baud, as when a download is abandoned.
constexpr int kBlockTailMs = 250;

std::optional<int> headerCount(std::span<const uint8_t> block) {
    if (judgeBlock(block, 0, false) != BlockVerdict::Accept) {
        return std::nullopt;
    }
    std::array<uint8_t, kRecordPayloadSize> payload{};
    std::copy_n(block.begin() + 3, kRecordPayloadSize, payload.begin());
    RecordsFile header([](std::string_view) {}, [](std::string_view) {});
    header.storeRecordBlock(1, payload);
    return header.recordsExpected();
}

std::optional<int> readHeader(Link& link) {
    Link::PortHold hold(link);
    plat::SerialPort& port = link.port();
    port.setReadTimeout(std::chrono::milliseconds(kRecordReadTimeoutMs));
    std::optional<int> count;
    for (int attempt = 0; attempt < kHeaderAttempts && !count && !link.shouldEndTransfer();
         ++attempt) {
        // The tail of the reply to the request, or of a bad block, must not
        // come before the next block's first byte.
        port.discardInput();
        if (!port.writeByte(kNak)) {
            break;
        }
        std::array<uint8_t, kRecordBlockSize> buffer{};
        size_t got = 0;
        const bool ok = port.read(buffer, &got);
        count = headerCount(std::span(buffer.data(), got));
        if (!ok && got == 0) {
            break;  // the device is gone
        }
    }
    port.writeByte(kBreakIn);
    // A whole header leaves nothing under way (the instrument waits for its
    // answer), and every moment here is one in which a record may come in.
    if (!count) {
        Link::sleep(kBlockTailMs);
    }
    port.discardInput();
    port.setReadTimeout(Link::kReadTimeout);
    return count;
}

}  // namespace

std::optional<int> recordsHeldNow(Link& link) {
    if (link.refuseTransfer()) {
        return std::nullopt;
    }
    Link::ForegroundOperation busy(link);
    if (queryDevice(link, 0x02, "NOW...") == kNoReply) {
        return std::nullopt;
    }
    return readHeader(link);
}

}  // namespace ventaro
