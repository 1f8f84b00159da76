// Get Records: probe the instrument, receive the records as 132-byte
// checksum blocks and write the records text file, all in one job on the
// link's I/O thread.
//
// The block rules live in RecordReceiver and the file format in RecordsFile;
// this loop only reads, carries out the steps they return, and queues what
// the window shows. The chosen file is opened only once the instrument has
// answered, so a busy or silent instrument never empties an existing file.
#include "device/record_retrieval.h"
#include "device/commands.h"
#include "device/record_protocol.h"
#include "device/records_file.h"
#include "device/transfer.h"
#include "platform/file_names.h"
#include "platform/output_file.h"

#include <algorithm>
#include <thread>

namespace ventaro {
namespace {

constexpr QLatin1String kBusy(
    "You cannot Get Records while\r\nthe Brenvix is sending serial data.");

DownloadResult ended(TransferOutcome outcome) {
    return {outcome, 0, 0, {}, {}, {}, false, {}, {}};
}

// Probes the instrument: nothing when the download may start, else how it
// ended (the user told). A device found gone on the way (a server that
// answered with a line of its own and closed, say) is said as such, whatever
// the reads took before it went.
std::optional<TransferOutcome> probeInstrument(Link& link) {
    QueuedView& shown = link.shown();
    shown.moveCaretToEnd();
    link.port().writeByte(kBreakIn);
    shown.setCursor(plat::ScreenCursor::Hourglass);
    link.sleep(1250);
    const bool sending = deviceIsSending(link);
    if (!sending && !link.deviceWentAway() &&
        queryDevice(link, kRecordsRequest, kRecordsReplyMarker) != kNoReply) {
        return std::nullopt;
    }
    const bool gone = link.deviceWentAway();
    shown.message(gone      ? QStringLiteral("The port's device went away.")
                  : sending ? QString(kBusy)
                            : QString(kNotResponding));
    shown.setCursor(plat::ScreenCursor::Default);
    return gone ? TransferOutcome::DeviceLost : TransferOutcome::Refused;
}

enum class LoopEnd { Received, Interrupted, WriteFailed, DeviceLost };

class Download {
  public:
    Download(Link& link, plat::OutputFile& file)
        : link_(link),
          view_(link.shown()),
          file_(file),
          records_([this](std::string_view bytes) { write(bytes); },
                   [this](std::string_view text) { show(text); }) {}

    LoopEnd run() {
        std::array<uint8_t, kRecordBlockSize> buffer{};
        while (receiver_.receiving()) {
            if (link_.shouldEndTransfer()) {
                return LoopEnd::Interrupted;
            }
            size_t got = 0;
            // EOT needs no more bytes after it: don't sit out the time-out.
            const bool ok = link_.port().read(
                buffer, &got, [](std::span<const uint8_t> bytes) { return bytes[0] == kEot; });
            if (!ok && got == 0) {
                return LoopEnd::DeviceLost;  // no block will ever come: don't count it an error
            }
            // A good block is answered first: the instrument then sends the next one while
            // this one is worked through, stored and shown, in the same order as ever.
            const std::span<const uint8_t> block(buffer.data(), got);
            const bool answered = receiver_.accepts(block) && link_.port().writeByte(kAck);
            carry(receiver_.onRead(block), answered);
            if (file_.failed()) {
                return LoopEnd::WriteFailed;
            }
        }
        return LoopEnd::Received;
    }

    bool gaveUp() const { return receiver_.state() == ReceiverState::GaveUp; }
    int records() const { return records_.recordCount(); }
    int expected() const { return records_.recordsExpected(); }
    // The instrument sent EOT after every record its header announced.
    bool whole() const { return headerSeen_ && !gaveUp() && records() >= expected(); }
    std::string takeText() { return std::move(text_); }
    std::string takePayloads() { return std::move(payloads_); }

    void finish() {
        records_.closeRecordsFile();
        view_.showText(receivedText(records_.recordCount(), records_.recordsExpected()), false);
    }

  private:
    void write(std::string_view bytes) {
        file_.write(bytes);
        text_.append(bytes);
    }

    void show(std::string_view text) { view_.showText(text, true); }

    void carry(const Step& step, bool answered) {
        for (const Action& action : step.actions) {
            switch (action.kind) {
                case ActionKind::Beep:
                    view_.beep();
                    break;
                case ActionKind::Show:
                    show(action.text);
                    break;
                case ActionKind::Store:
                    headerSeen_ = headerSeen_ || step.ordinal == 1;
                    records_.storeRecordBlock(step.ordinal, step.payload);
                    payloads_.append(reinterpret_cast<const char*>(step.payload.data()),
                                     step.payload.size());
                    break;
                case ActionKind::ClearErrors:
                    break;  // the tty layer keeps no error state to clear
                case ActionKind::Wait:
                    link_.sleep(action.value);
                    break;
                case ActionKind::Send:
                    if (answered && action.value == kAck) {
                        break;
                    }
                    // Whatever is left of a failed block would misalign every read
                    // after it: ask again on a clean line.
                    if (action.value == kNak) {
                        link_.port().discardInput();
                    }
                    link_.port().writeByte(uint8_t(action.value));
                    break;
                case ActionKind::Yield:
                    std::this_thread::yield();
                    break;
                case ActionKind::ShowStatus:
                    view_.setPanel(kProgressPanel,
                                   QString::fromStdString(statusText(records_.recordCount(),
                                                                     records_.recordsExpected(),
                                                                     receiver_.errorCount())));
                    break;
            }
        }
    }

    Link& link_;
    QueuedView& view_;
    plat::OutputFile& file_;
    RecordsFile records_;
    RecordReceiver receiver_;
    bool headerSeen_ = false;
    std::string text_;
    std::string payloads_;
};

QString pathText(const std::string& path) {
    return plat::pathFromBytes(QByteArray::fromStdString(path));
}

// The window goes back to the user.
void endDownload(Link& link) {
    QueuedView& shown = link.shown();
    shown.setPanel(kProgressPanel, QStringLiteral(" "));
    shown.setTerminalEnabled(true);
    shown.setCursor(plat::ScreenCursor::Default);
    shown.focusTerminal();
}

// A download that ended early: an old file stays, what came is kept beside it.
DownloadResult keepPartial(TransferOutcome outcome, Download& download, plat::OutputFile& file,
                           const QString& path) {
    DownloadResult result{
        outcome,          download.records(),  download.expected(),    path, {}, {},
        file.replacing(), download.takeText(), download.takePayloads()};
    result.partialPath = pathText(file.abandon());
    result.error = QString::fromLocal8Bit(file.error().c_str());
    return result;
}

// The instrument ends its transfer; the rest of a block under way (answered
// before the end was known) is not terminal text, nor the next command's reply.
void breakOff(Link& link) {
    link.port().writeByte(kBreakIn);
    link.sleep(kBlockTailMs);
    link.port().discardInput();
}

DownloadResult endedEarly(Link& link, LoopEnd end, Download& download, plat::OutputFile& file,
                          const QString& path) {
    if (end == LoopEnd::Interrupted) {
        // The window goes on after a Stop; a program that is ending leaves at once.
        if (!link.ending()) {
            breakOff(link);
        }
        return keepPartial(TransferOutcome::Interrupted, download, file, path);
    }
    if (end == LoopEnd::WriteFailed) {
        breakOff(link);
    }
    return keepPartial(
        end == LoopEnd::WriteFailed ? TransferOutcome::WriteFailed : TransferOutcome::DeviceLost,
        download, file, path);
}

// From the first NAK to the last ACK.
DownloadResult receiveRecords(Link& link, plat::OutputFile& file, const QString& path) {
    plat::Transport& port = link.port();
    port.setReadTimeout(std::chrono::milliseconds(kRecordReadTimeoutMs));
    port.writeByte(kNak);
    Download download(link, file);
    const LoopEnd end = download.run();
    DownloadResult result;
    if (end != LoopEnd::Received) {
        result = endedEarly(link, end, download, file, path);
    } else {
        link.shown().beep();
        port.writeByte(kAck);
        download.finish();
        result = {TransferOutcome::Done,
                  download.records(),
                  download.expected(),
                  path,
                  {},
                  {},
                  file.replacing(),
                  {},
                  {}};
        if (!download.whole()) {
            result = keepPartial(
                download.gaveUp() ? TransferOutcome::GaveUp : TransferOutcome::Incomplete, download,
                file, path);
        } else if (!file.commit()) {
            result = keepPartial(TransferOutcome::WriteFailed, download, file, path);
        } else {
            result.text = download.takeText();
            result.payloads = download.takePayloads();
        }
    }
    port.setReadTimeout(Link::kReadTimeout);  // the terminal's reads, not a block's
    return result;
}

}  // namespace

std::optional<QString> chooseRecordsFile(Link& link, TransferOutcome* outcome) {
    TerminalView& view = link.view();
    plat::FileRequest& dialog = view.saveDialogRequest();
    dialog.title = QStringLiteral("Get Records and Save To File...");
    auto path = link.ui().saveFileName(dialog);
    if (!path) {
        *outcome = TransferOutcome::Cancelled;
        return std::nullopt;
    }
    rememberFolderOf(*path, dialog, view);
    if (!checkWritable(link.ui(), *path)) {
        *outcome = TransferOutcome::FileError;
        return std::nullopt;
    }
    return path;
}

DownloadResult downloadRecords(Link& link, const QString& path) {
    QueuedView& shown = link.shown();
    if (const auto refused = probeInstrument(link)) {
        return ended(*refused);
    }
    plat::OutputFile file;
    if (!file.open(plat::pathBytes(path).toStdString())) {
        link.port().writeByte(kBreakIn);  // the instrument is waiting for a NAK
        shown.setCursor(plat::ScreenCursor::Default);
        shown.message(cannotOpenText(path, QString::fromLocal8Bit(file.error().c_str())));
        return ended(TransferOutcome::FileError);
    }
    shown.setTerminalEnabled(false);
    const DownloadResult result = receiveRecords(link, file, path);
    // A program that is ending keeps its window as it is.
    if (result.outcome != TransferOutcome::Interrupted || !link.ending()) {
        endDownload(link);
    }
    return result;
}

DownloadResult downloadRecordsAndWait(Link& link, const QString& path) {
    link.requestStop(false);
    return link.runTransfer<DownloadResult>([&link, &path] { return downloadRecords(link, path); });
}

void tellDownloadEnd(Link& link, const DownloadResult& result) {
    // A program that is quitting has nobody left to tell: the user chose to stop the transfer.
    if (link.ending()) {
        return;
    }
    if (result.outcome == TransferOutcome::Interrupted && !result.partialPath.isEmpty()) {
        link.view().showText(QStringLiteral("DOWNLOAD STOPPED. RECORDS RECEIVED: %1 of %2\r\n")
                                 .arg(result.records)
                                 .arg(result.expected)
                                 .toStdString(),
                             true);
    }
    if (const QString text = downloadEndText(result); !text.isEmpty()) {
        link.ui().messageBox(text, false);
    }
}

QString downloadEndText(const DownloadResult& result) {
    if (result.outcome == TransferOutcome::Done || result.partialPath.isEmpty()) {
        return {};
    }
    QString text;
    if (result.outcome == TransferOutcome::WriteFailed) {
        text = QStringLiteral("The records could not be written to %1: %2.\r\n")
                   .arg(result.path, result.error);
    } else if (result.outcome == TransferOutcome::DeviceLost) {
        text = QStringLiteral("The port's device went away during the download.\r\n");
    } else if (result.outcome == TransferOutcome::Interrupted) {
        text = QStringLiteral("Download stopped. ");
    }
    return text + keptRecordsText(result);
}

QString keptRecordsText(const DownloadResult& result) {
    const QString before = result.replacing
                               ? QStringLiteral("%1 is unchanged; ").arg(result.path)
                               : QStringLiteral("%1 was not created; ").arg(result.path);
    // A failed write leaves only what reached the disk: the count received would overstate it.
    if (result.outcome == TransferOutcome::WriteFailed) {
        return before + QStringLiteral("what could be written is in %1.").arg(result.partialPath);
    }
    return before + QStringLiteral("the %1 records received are in %2.")
                        .arg(result.records)
                        .arg(result.partialPath);
}

}  // namespace ventaro
