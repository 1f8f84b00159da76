#include "device/records_count.h"

#include "device/commands.h"
#include "device/record_protocol.h"
#include "device/records_file.h"

#include <array>
#include <string_view>

namespace ventaro {
namespace {

// The header, the widths, four label blocks, then the first values.
constexpr uint32_t kFirstValuesBlock = 7;
constexpr int kAttemptsPerBlock = 3;

class FirstBlocks {
  public:
    explicit FirstBlocks(Link& link)
        : link_(link),
          file_([this](std::string_view bytes) { held_.text += bytes; }, [](std::string_view) {}) {}

    // True once the first block of values, or the end of a shorter transfer, has come.
    bool read() {
        plat::Transport& port = link_.port();
        uint8_t answer = kNak;
        int failures = 0;
        while (ordinal_ <= kFirstValuesBlock && failures < kAttemptsPerBlock &&
               !link_.shouldEndTransfer()) {
            // The tail of the request's reply, or of a bad block, must not
            // come before the next block's first byte.
            port.discardInput();
            if (!port.writeByte(answer)) {
                return false;
            }
            std::array<uint8_t, kRecordBlockSize> buffer{};
            size_t got = 0;
            const bool ok = port.read(buffer, &got);
            const std::span<const uint8_t> block(buffer.data(), got);
            switch (judgeBlock(block, uint8_t(ordinal_ - 1), ordinal_ > 1)) {
                case BlockVerdict::Accept:
                    store(block);
                    answer = kAck;
                    failures = 0;
                    break;
                case BlockVerdict::Eot:
                    return ordinal_ > 1;
                case BlockVerdict::Repeat:
                    answer = kAck;  // our answer was lost
                    ++failures;
                    break;
                default:
                    if (!ok && got == 0) {
                        return false;  // the device is gone
                    }
                    answer = kNak;
                    ++failures;
                    break;
            }
        }
        return ordinal_ > kFirstValuesBlock;
    }

    RecordsHeld held() {
        held_.records = file_.recordsExpected();
        return held_;
    }

  private:
    void store(std::span<const uint8_t> block) {
        std::array<uint8_t, kRecordPayloadSize> payload{};
        std::copy_n(block.begin() + kRecordPayloadAt, kRecordPayloadSize, payload.begin());
        file_.storeRecordBlock(ordinal_++, payload);
    }

    Link& link_;
    RecordsHeld held_;
    RecordsFile file_;
    uint32_t ordinal_ = 1;
};

std::optional<RecordsHeld> readFirstBlocks(Link& link) {
    plat::Transport& port = link.port();
    port.setReadTimeout(std::chrono::milliseconds(kRecordReadTimeoutMs));
    FirstBlocks blocks(link);
    const bool whole = blocks.read();
    port.writeByte(kBreakIn);
    // After a sound block the instrument waits for its answer and sends
    // nothing, and every moment here is one in which a record may come in.
    if (!whole) {
        link.sleep(kBlockTailMs);
    }
    port.discardInput();
    port.setReadTimeout(Link::kReadTimeout);
    return whole ? std::optional(blocks.held()) : std::nullopt;
}

}  // namespace

std::optional<RecordsHeld> recordsHeldNow(Link& link) {
    if (queryDevice(link, kRecordsRequest, kRecordsReplyMarker) == kNoReply) {
        return std::nullopt;
    }
    return readFirstBlocks(link);
}

}  // namespace ventaro
