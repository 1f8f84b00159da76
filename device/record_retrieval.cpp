// Get Records: probe the instrument, receive the records as 132-byte
// checksum blocks and write the records text file, all in one job on the
// link's I/O thread.
//
// The block rules and every wait live in RecordsSession and the file format
// in RecordsFile; the loop here only reads until the session's deadline,
// feeds it, writes what it says and queues what the window shows. The
// chosen file is opened only once the instrument has answered, so a busy or
// silent instrument never empties an existing file.
#include "device/record_retrieval.h"
#include "device/commands.h"
#include "device/record_protocol.h"
#include "device/records_file.h"
#include "device/transfer.h"
#include "platform/file_names.h"
#include "platform/output_file.h"

#include <QFileInfo>

#include <algorithm>
#include <array>

namespace ventaro {
namespace {

constexpr QLatin1String kBusy(
    "You cannot Get Records while\r\nthe Brenvix is sending serial data.");

DownloadResult ended(TransferOutcome outcome) {
    return {outcome, 0, 0, {}, {}, {}, false, {}, {}};
}

// Probes the instrument once the session's break-in has let the line settle: nothing when the
// download may start, else how it ended (the user told). A device found gone on the way (a
// server that answered with a line of its own and closed, say) is said as such, whatever the
// reads took before it went.
std::optional<TransferOutcome> probeInstrument(Link& link, RecordsSession& session) {
    QueuedView& shown = link.shown();
    shown.moveCaretToEnd();
    const auto heard = [&link](const RecordsEvent& event) {
        if (event.kind == RecordsEvent::Kind::Heard) {
            link.showAsReceived(
                std::span(reinterpret_cast<const uint8_t*>(event.text.data()), event.text.size()));
        }
    };
    writeStep(link, session.settle(link.clock().now()));
    shown.setCursor(plat::ScreenCursor::Hourglass);
    driveRecordsSession(link, session, heard);
    if (session.done()) {  // stopped while the line settled: nothing was asked yet
        shown.setCursor(plat::ScreenCursor::Default);
        return TransferOutcome::Interrupted;
    }
    // Every one of its reads is still made, as the instrument's answer may come late.
    const bool sending = deviceIsSending(link) || session.heard();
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

class Download {
  public:
    Download(Link& link, plat::OutputFile& file, RecordsSession& session)
        : link_(link),
          view_(link.shown()),
          file_(file),
          session_(session),
          records_([this](std::string_view bytes) { write(bytes); },
                   [this](std::string_view text) { show(text); }) {}

    RecordsLoopEnd run() {
        writeStep(link_, session_.start(link_.clock().now()));
        return driveRecordsSession(
            link_, session_, [this](const RecordsEvent& event) { carry(event); },
            [this] { return file_.failed(); });
    }

    bool gaveUp() const { return session_.end() == RecordsEnd::GaveUp; }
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

    void carry(const RecordsEvent& event) {
        switch (event.kind) {
            case RecordsEvent::Kind::Beep:
                view_.beep();
                break;
            case RecordsEvent::Kind::Show:
                show(event.text);
                break;
            case RecordsEvent::Kind::Store:
                headerSeen_ = headerSeen_ || event.ordinal == 1;
                records_.storeRecordBlock(event.ordinal, event.payload);
                payloads_.append(reinterpret_cast<const char*>(event.payload.data()),
                                 event.payload.size());
                break;
            case RecordsEvent::Kind::Status:
                view_.setPanel(kProgressPanel, QString::fromStdString(statusText(
                                                   records_.recordCount(),
                                                   records_.recordsExpected(), event.errors)));
                break;
            case RecordsEvent::Kind::Heard:
                break;  // only while settling
        }
    }

    Link& link_;
    QueuedView& view_;
    plat::OutputFile& file_;
    RecordsSession& session_;
    RecordsFile records_;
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

TransferOutcome earlyOutcome(RecordsLoopEnd end) {
    switch (end) {
        case RecordsLoopEnd::WriteFailed:
            return TransferOutcome::WriteFailed;
        case RecordsLoopEnd::DeviceLost:
            return TransferOutcome::DeviceLost;
        default:
            return TransferOutcome::Interrupted;
    }
}

// From the first NAK to the last ACK.
DownloadResult receiveRecords(Link& link, RecordsSession& session, plat::OutputFile& file,
                              const QString& path) {
    Download download(link, file, session);
    const RecordsLoopEnd end = download.run();
    if (end != RecordsLoopEnd::Finished) {
        return keepPartial(earlyOutcome(end), download, file, path);
    }
    download.finish();
    if (!download.whole()) {
        return keepPartial(
            download.gaveUp() ? TransferOutcome::GaveUp : TransferOutcome::Incomplete, download,
            file, path);
    }
    if (!file.commit()) {
        return keepPartial(TransferOutcome::WriteFailed, download, file, path);
    }
    return {TransferOutcome::Done, download.records(),  download.expected(),    path, {}, {},
            file.replacing(),      download.takeText(), download.takePayloads()};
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

void writeStep(Link& link, const RecordsStep& step) {
    plat::Transport& port = link.port();
    if (step.discardInput) {
        port.discardInput();
    }
    for (const uint8_t byte : step.write) {
        port.writeByte(byte);
    }
}

RecordsLoopEnd driveRecordsSession(Link& link, RecordsSession& session,
                                   const std::function<void(const RecordsEvent&)>& onEvent,
                                   const std::function<bool()>& failed) {
    plat::Transport& port = link.port();
    const plat::Clock& clock = link.clock();
    const auto carry = [&](const RecordsStep& step) {
        writeStep(link, step);
        for (const RecordsEvent& event : step.events) {
            onEvent(event);
        }
    };
    std::array<uint8_t, kRecordBlockSize> buffer{};
    RecordsLoopEnd end = RecordsLoopEnd::Finished;
    while (session.deadline()) {
        if (end == RecordsLoopEnd::Finished && (link.shouldEndTransfer() || (failed && failed()))) {
            end = link.shouldEndTransfer() ? RecordsLoopEnd::Interrupted
                                           : RecordsLoopEnd::WriteFailed;
            carry(session.cancel(clock.now(), link.ending()));
            continue;
        }
        if (link.ending()) {
            carry(session.cancel(clock.now(), true));  // no tail is waited for on the way out
            continue;
        }
        const plat::Clock::TimePoint now = clock.now();
        if (now >= *session.deadline()) {
            carry(session.tick(now));
            continue;
        }
        // The port's own time-out, so that a Stop is seen at the session's next deadline at most.
        port.setReadTimeout(
            std::chrono::ceil<std::chrono::milliseconds>(*session.deadline() - now));
        size_t got = 0;
        const bool ok =
            port.read(std::span(buffer).first(std::min(session.wanted(), buffer.size())), &got);
        if (got > 0) {
            carry(session.feed(std::span(buffer.data(), got), clock.now()));
        } else if (!ok) {
            end = RecordsLoopEnd::DeviceLost;  // no block will ever come: not an error of the line
            break;
        }
    }
    port.setReadTimeout(Link::kReadTimeout);  // the terminal's reads, not a block's
    return end;
}

DownloadResult downloadRecords(Link& link, const QString& path) {
    QueuedView& shown = link.shown();
    RecordsSession session;
    if (const auto refused = probeInstrument(link, session)) {
        DownloadResult result = ended(*refused);
        if (*refused == TransferOutcome::Interrupted) {  // the file was never touched
            result.path = path;
            result.replacing = QFileInfo::exists(path);
        }
        return result;
    }
    plat::OutputFile file;
    if (!file.open(plat::pathBytes(path).toStdString())) {
        link.port().writeByte(kBreakIn);  // the instrument is waiting for a NAK
        shown.setCursor(plat::ScreenCursor::Default);
        shown.message(cannotOpenText(path, QString::fromLocal8Bit(file.error().c_str())));
        return ended(TransferOutcome::FileError);
    }
    shown.setTerminalEnabled(false);
    const DownloadResult result = receiveRecords(link, session, file, path);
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
    if (result.partialPath.isEmpty()) {
        return before + QStringLiteral("nothing was received.");
    }
    // A failed write leaves only what reached the disk: the count received would overstate it.
    if (result.outcome == TransferOutcome::WriteFailed) {
        return before + QStringLiteral("what could be written is in %1.").arg(result.partialPath);
    }
    return before + QStringLiteral("the %1 records received are in %2.")
                        .arg(result.records)
                        .arg(result.partialPath);
}

}  // namespace ventaro
