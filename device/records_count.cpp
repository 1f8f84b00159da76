#include "device/records_count.h"

#include "device/commands.h"
#include "device/record_protocol.h"
#include "device/record_retrieval.h"
#include "device/records_file.h"

#include <string_view>

namespace ventaro {

std::optional<RecordsHeld> recordsHeldNow(Link& link) {
    if (queryDevice(link, kRecordsRequest, kRecordsReplyMarker) == kNoReply) {
        return std::nullopt;
    }
    RecordsHeld held;
    RecordsFile file([&held](std::string_view bytes) { held.text += bytes; },
                     [](std::string_view) {});
    RecordsSession session(RecordsMode::Count);
    writeStep(link, session.start(link.clock().now()));
    // Only the blocks matter here: the download's lines and beeps are not this command's.
    const RecordsLoopEnd end = driveRecordsSession(link, session, [&file](const RecordsEvent& e) {
        if (e.kind == RecordsEvent::Kind::Store) {
            file.storeRecordBlock(e.ordinal, e.payload);
        }
    });
    // A transfer shorter than the blocks asked for still had its header.
    const bool answered = session.end() == RecordsEnd::Enough ||
                          (session.end() == RecordsEnd::Received && session.blockCount() > 0);
    if (end != RecordsLoopEnd::Finished || !answered) {
        return std::nullopt;
    }
    held.records = file.recordsExpected();
    return held;
}

}  // namespace ventaro
