#include "device/commands.h"

#include <algorithm>
#include <array>

namespace ventaro {
namespace {

// A reply's read, whatever time-out a job before left on the port.
constexpr auto kReplyReadTimeout = Link::kReadTimeout;

// One read into a 200-byte buffer, never more than 190 bytes. What it took
// from the line is the terminal's too: the user sees it as if the receive
// thread had read it. A read that fails on an open port has lost the device
// (a server that closed the connection, an adapter pulled): that is not an
// instrument that stays silent. No port at all is still a silent instrument.
size_t readReply(Link& link, std::array<uint8_t, kReplyBufferSize>& buffer) {
    size_t got = 0;
    const bool open = link.port().isOpen();
    if (!link.port().readWithin(std::span(buffer).first(kReplyReadSize), &got, kReplyReadTimeout) &&
        open) {
        link.noteDeviceLost();
    }
    got = std::min(got, kReplyReadSize);
    buffer[got] = 0;
    link.showAsReceived(std::span(buffer.data(), got));
    return got;
}

constexpr QLatin1String kNotRespondingCorrectly(
    "The Brenvix is not responding correctly.\r\nCheck Comm Properties.");
constexpr QLatin1String kOperateQuestion(
    "The Brenvix is in OPERATE MODE.\r\nDo you want to EXIT OPERATE MODE\r\nand get the user "
    "program?");

}  // namespace

int judgeReply(std::span<const uint8_t> reply, std::string_view marker) {
    if (reply.empty()) {
        return kNoReply;
    }
    auto end = std::find(reply.begin(), reply.end(), uint8_t(0));
    std::string_view text(reinterpret_cast<const char*>(reply.data()), size_t(end - reply.begin()));
    return text.find(marker) != std::string_view::npos ? kReplyWithMarker : kReplyWithoutMarker;
}

int queryDevice(Link& link, uint8_t command, std::string_view marker, std::string* replyText) {
    link.sleep(200);
    link.port().writeByte(command);
    link.sleep(250);
    std::array<uint8_t, kReplyBufferSize> reply{};
    size_t got = readReply(link, reply);
    int result = judgeReply(std::span(reply.data(), got), marker);
    if (replyText) {
        replyText->assign(reinterpret_cast<const char*>(reply.data()), got);
    }
    return result;
}

bool deviceIsSending(Link& link) {
    bool sending = false;
    for (int i = 0; i < 4; ++i) {
        link.sleep(250);
        std::array<uint8_t, kReplyBufferSize> probe{};
        if (readReply(link, probe) > 0) {
            sending = true;  // every read is still made
        }
    }
    return sending;
}

bool prepareProgramTransfer(Link& link, const QString& refusal) {
    QueuedView& shown = link.shown();
    if (deviceIsSending(link)) {
        shown.message(refusal);
        shown.setCursor(plat::ScreenCursor::Default);
        return false;
    }
    const int r1 = queryDevice(link, kChecksumCommand, "EXIT");
    if (r1 == kNoReply) {
        shown.message(kNotResponding);
        return false;
    }
    if (r1 == kReplyWithoutMarker) {
        // A second query with no reply at all lets the transfer go on.
        if (queryDevice(link, kChecksumCommand, "CHECKSUM:") == kReplyWithoutMarker) {
            shown.message(kNotRespondingCorrectly);
            return false;
        }
        return true;
    }
    // Unanswered, the instrument takes the next byte it sees as the answer.
    const auto ending = [&link] { return link.shouldEndTransfer(); };
    if (shown.ask(kOperateQuestion, ending, link.clock()) == plat::Answer::Yes) {
        queryDevice(link, kExitProgramCommand, "(Y/N) ?");
        queryDevice(link, 'Y', "EXITED.");
        return true;
    }
    link.port().writeByte('N');
    return false;
}

}  // namespace ventaro
