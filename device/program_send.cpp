#include "device/program_send.h"

#include "device/commands.h"
#include "device/transfer.h"
#include "platform/file_names.h"
#include "serial/codepage.h"

#include <QFileInfo>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace ventaro {
namespace {

constexpr QLatin1String kRefusal(
    "You cannot Send Pgm while\r\nthe Brenvix is sending serial data.");
constexpr QLatin1String kTooLarge(
    "The file is too large to be sent.\r\nNothing was sent to the Brenvix.");
// No user program comes near this; a file past it is most likely the wrong one.
constexpr uint64_t kLargeProgram = 1'000'000;

// The whole file and a closing zero; false (reason set) when it cannot be had.
bool readWholeFile(const QString& path, std::vector<uint8_t>& text, QString& reason) {
    if (QFileInfo(path).isDir()) {
        reason = cannotOpenText(path, QString::fromLocal8Bit(std::strerror(EISDIR)));
        return false;
    }
    std::FILE* in = std::fopen(plat::pathBytes(path).constData(), "rb");
    if (!in) {
        reason = cannotOpenText(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    std::vector<uint8_t> bytes;
    std::array<uint8_t, 65536> chunk{};
    bool ok = true;
    try {
        while (size_t got = std::fread(chunk.data(), 1, chunk.size(), in)) {
            bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + long(got));
        }
    } catch (const std::bad_alloc&) {
        reason = kTooLarge;
        ok = false;
    } catch (const std::length_error&) {
        reason = kTooLarge;
        ok = false;
    }
    if (ok && std::ferror(in)) {
        reason = cannotOpenText(path, QString::fromLocal8Bit(std::strerror(errno)));
        ok = false;
    }
    std::fclose(in);
    if (ok) {
        bytes.push_back(0);
        text.swap(bytes);
    }
    return ok;
}

// At the paced rate: every byte 10 ms, a TAB 30, a CR 120, an LF nothing.
double sendSeconds(const std::vector<uint8_t>& text) {
    uint64_t ms = 0;
    for (uint8_t byte : text) {
        const SendStep step = sendStepFor(byte);
        ms += uint64_t(step.waitBeforeMs) + step.bytes.size() * uint64_t(step.waitAfterEachMs);
    }
    return double(ms) / 1000.0;
}

QString durationText(double seconds) {
    if (seconds >= 2 * 86400) {
        return QStringLiteral("%1 days").arg(seconds / 86400, 0, 'f', 1);
    }
    if (seconds >= 2 * 3600) {
        return QStringLiteral("%1 hours").arg(seconds / 3600, 0, 'f', 1);
    }
    return QStringLiteral("%1 minutes").arg(seconds / 60, 0, 'f', 1);
}

// True when the user still wants a file no program reaches sent.
bool confirmLargeFile(plat::UiServices& ui, const std::vector<uint8_t>& text) {
    const uint64_t length = text.size() - 1;
    if (length <= kLargeProgram) {
        return true;
    }
    const QString question = QStringLiteral(
                                 "The file is %1 bytes long: sending it would take about %2.\r\n"
                                 "Send it anyway?")
                                 .arg(length)
                                 .arg(durationText(sendSeconds(text)));
    return ui.confirm(question) == plat::Answer::Yes;
}

enum class SendEnd { Sent, Stopped, WriteFailed };

// How long a queue that will not drain (a stalled line) goes between looks for a Stop.
constexpr auto kStopLookEvery = std::chrono::milliseconds(50);

struct SendProgressCount {
    SendEnd end = SendEnd::Sent;
    uint64_t sent = 0;  // bytes of the file handled
};

// Ends at the first zero byte (the file's end mark), when told to, or at the
// first write the port refuses: a vanished device is never written into.
SendProgressCount sendText(Link& link, const std::vector<uint8_t>& text, uint64_t length) {
    QueuedView& view = link.shown();
    plat::Transport& port = link.port();
    SendEcho echo;
    // A Stop ends a pause at once; the loop then sees it before the next byte.
    Pacer pacer({[&link] { return link.clock().now(); },
                 [&link](Pacer::Clock::time_point until) { link.sleepUntil(until, true); }});
    SendProgressCount count;
    for (size_t at = 0; at < text.size() && text[at] != 0; ++at) {
        if (link.shouldEndTransfer()) {
            count.end = SendEnd::Stopped;
            return count;
        }
        const uint8_t c = text[at];
        view.showText(echo.next(c), false);
        ++count.sent;
        view.setPanel(kProgressPanel,
                      QStringLiteral("Sending File... %1%").arg(sendProgress(count.sent, length)));
        // A status call that fails (the adapter unplugged) counts as an empty queue; a
        // queue that will not drain (a stalled line) still lets Stop through.
        while (!port.drainOutput(kStopLookEvery)) {
            if (link.shouldEndTransfer()) {
                count.end = SendEnd::Stopped;
                return count;
            }
        }
        bool written = true;
        paceByte(c, pacer, [&](uint8_t out, bool) { written = written && port.writeByte(out); });
        if (!written) {
            count.end = SendEnd::WriteFailed;
            return count;
        }
    }
    pacer.waitUntilDue();
    return count;
}

// Bytes after the first zero that are not zeros themselves: the part of the
// file the end mark kept from the instrument.
uint64_t unsentBytes(const std::vector<uint8_t>& text, uint64_t sent) {
    // text ends with the zero added after the file
    uint64_t unsent = 0;
    for (size_t at = size_t(sent) + 1; at + 1 < text.size(); ++at) {
        unsent += text[at] != 0 ? 1 : 0;
    }
    return unsent;
}

// How the send ended, told once it has; the worst that happened decides.
TransferOutcome tellSendEnd(QueuedView& ui, const SendProgressCount& count,
                            const std::vector<uint8_t>& text, const std::string& readyReply,
                            bool ready) {
    const uint64_t length = text.size() - 1;
    if (count.end == SendEnd::WriteFailed) {
        ui.message(QStringLiteral("The port's device went away: %1 of %2 bytes were sent.")
                       .arg(count.sent - 1)
                       .arg(length));
        return TransferOutcome::DeviceLost;
    }
    if (count.end == SendEnd::Stopped) {
        return TransferOutcome::Interrupted;
    }
    if (!ready) {
        const QString answered =
            readyReply.empty()
                ? QStringLiteral("did not answer")
                : QStringLiteral("answered \"%1\"").arg(fromWindows1252(readyReply).trimmed());
        ui.message(QStringLiteral("The Brenvix never said it was ready for the "
                                  "program: it %1.\r\nIt may not have stored it.")
                       .arg(answered));
        return TransferOutcome::NotAccepted;
    }
    if (const uint64_t unsent = unsentBytes(text, count.sent); unsent > 0) {
        ui.message(QStringLiteral("A zero byte ends the program in the file: %1 bytes "
                                  "were sent, the %2 bytes after it were not.")
                       .arg(count.sent)
                       .arg(length - count.sent - 1));
        return TransferOutcome::PartlySent;
    }
    return TransferOutcome::Done;
}

}  // namespace

SendStep sendStepFor(uint8_t byte) {
    switch (byte) {
        case 0x09:
            return {"   ", 0, 10, false};
        case 0x0A:
            return {"", 0, 0, false};
        case 0x0D:
            return {"\r", 20, 100, true};
        default:
            return {std::string(1, char(byte)), 0, 10, false};
    }
}

Pacer::Pacer(const plat::Clock& clock)
    : Pacer(Timing{[&clock] { return clock.now(); },
                   [&clock](Clock::time_point until) { clock.sleepUntil(until); }}) {}

Pacer::Pacer(Timing timing) : timing_(std::move(timing)), lastWrite_(timing_.now()) {}

void Pacer::owe(int ms) {
    owed_ += std::chrono::milliseconds(ms);
}

void Pacer::waitUntilDue() {
    const auto due = lastWrite_ + owed_;
    if (due > timing_.now()) {
        timing_.sleepUntil(due);
    }
}

void Pacer::written() {
    lastWrite_ = timing_.now();
    owed_ = std::chrono::milliseconds(0);
}

void paceByte(uint8_t byte, Pacer& pacer, const std::function<void(uint8_t, bool)>& write) {
    const SendStep step = sendStepFor(byte);
    pacer.owe(step.waitBeforeMs);
    for (char out : step.bytes) {
        pacer.waitUntilDue();
        // The byte is on its way once the call starts; how long the call
        // takes is not part of the spacing.
        pacer.written();
        write(uint8_t(out), step.transmitAhead);
        pacer.owe(step.waitAfterEachMs);
    }
}

uint32_t sendProgress(uint64_t handled, uint64_t length) {
    return length == 0 ? 0 : uint32_t(handled * 100 / length);
}

std::string SendEcho::next(uint8_t byte) {
    const bool lfAfterCr = byte == 0x0A && afterCr_;
    afterCr_ = byte == 0x0D;
    if (lfAfterCr) {
        return {};
    }
    if (byte == 0x0D || byte == 0x0A) {
        return "\r\n";
    }
    return std::string(1, char(byte));
}

std::optional<std::vector<uint8_t>> chooseProgramFile(Link& link, TransferOutcome* outcome) {
    TerminalView& view = link.view();
    plat::FileRequest& dialog = view.openDialogRequest();
    dialog.title = QStringLiteral("Open User Program File and Send...");
    auto file = link.ui().openFileName(dialog);
    if (!file) {
        *outcome = TransferOutcome::Cancelled;
        return std::nullopt;
    }
    rememberFolderOf(*file, dialog, view);
    return readProgramFile(link.ui(), *file, outcome);
}

std::optional<std::vector<uint8_t>> readProgramFile(plat::UiServices& ui, const QString& path,
                                                    TransferOutcome* outcome) {
    // The file is read before the instrument is asked for anything, so a
    // file that cannot be sent never takes it out of operate mode.
    std::vector<uint8_t> text;
    if (QString reason; !readWholeFile(path, text, reason)) {
        ui.messageBox(reason, false);
        *outcome = TransferOutcome::FileError;
        return std::nullopt;
    }
    if (!confirmLargeFile(ui, text)) {
        *outcome = TransferOutcome::Refused;
        return std::nullopt;
    }
    return text;
}

TransferOutcome sendProgram(Link& link, const std::vector<uint8_t>& text) {
    QueuedView& shown = link.shown();
    const uint64_t length = text.size() - 1;
    shown.moveCaretToEnd();
    if (!prepareProgramTransfer(link, kRefusal)) {
        return TransferOutcome::Refused;
    }
    shown.setCursor(plat::ScreenCursor::Hourglass);
    shown.setTerminalEnabled(false);
    std::string readyReply;
    const bool ready =
        queryDevice(link, kSendProgramCommand, "NOW", &readyReply) == kReplyWithMarker;
    link.sleep(500);
    const SendProgressCount count = sendText(link, text, length);
    if (count.end == SendEnd::Stopped && !link.ending()) {
        // Ends the instrument's program receive, or it would store what comes next.
        link.port().writeByte(kBreakIn);
    }
    if (count.end != SendEnd::WriteFailed) {
        link.sleep(1000);  // the instrument's last byte is still being stored
    }
    shown.setTerminalEnabled(true);
    shown.setCursor(plat::ScreenCursor::Default);
    shown.focusTerminal();
    shown.setPanel(kProgressPanel, QStringLiteral(" "));
    shown.beep();
    return tellSendEnd(shown, count, text, readyReply, ready);
}

TransferOutcome sendProgramAndWait(Link& link, const std::vector<uint8_t>& text) {
    link.requestStop(false);
    return link.runTransfer<TransferOutcome>([&link, &text] { return sendProgram(link, text); });
}

}  // namespace ventaro
