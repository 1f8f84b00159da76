// The instrument's command bytes, its query primitives and the handshake
// before a program transfer.
//
// The queries run in a job on the link's I/O thread, which owns the port.
// queryDevice() waits 200 ms, sends one byte, waits a fixed 250 ms and makes
// one read: whatever came in since the job began counts as the reply.
// deviceIsSending() makes four such reads. What they read is terminal text
// too. The judgement of a reply is a plain function over bytes.
#pragma once

#include "device/record_protocol.h"
#include "serial/link.h"

#include <QString>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace ventaro {

// The one-key commands, and the bytes the handshakes send (the break-in is
// the records protocol's).
inline constexpr uint8_t kOperateCommand = 0x0F;
inline constexpr uint8_t kExitProgramCommand = 0x18;
inline constexpr uint8_t kSetTimeCommand = 0x14;
inline constexpr uint8_t kChecksumCommand = 0x10;
inline constexpr uint8_t kFirmwareCommand = 0x16;
inline constexpr uint8_t kEraseRecordsCommand = 0x05;
inline constexpr uint8_t kSendProgramCommand = 0x04;

enum QueryResult : int { kNoReply = 0, kReplyWithoutMarker = 1, kReplyWithMarker = 2 };

// The reply up to its first zero byte is searched for the marker, case-sensitively.
int judgeReply(std::span<const uint8_t> reply, std::string_view marker);

// On the I/O thread. reply, when given, receives what the instrument answered.
int queryDevice(Link& link, uint8_t command, std::string_view marker, std::string* reply = nullptr);
bool deviceIsSending(Link& link);
// True: go on with the transfer. False: the user has been told, or declined
// (asked through the link's queued view, which the job waits on).
bool prepareProgramTransfer(Link& link, const QString& refusal);

// What the user is told when a probe of the line gets no answer.
inline constexpr QLatin1String kNotResponding("The Brenvix is not responding");

inline constexpr size_t kReplyBufferSize = 200;
inline constexpr size_t kReplyReadSize = 190;

}  // namespace ventaro
