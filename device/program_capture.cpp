/*
 * Runs a program capture in two halves. chooseCaptureFile, on the window's thread, picks the file
 * and checks that it can be written. startCaptureAndWait then runs startCapture as a link transfer
 * on the I/O thread: the handshake, opening the file, handing it to the link's capture state and
 * sending the request byte. Once startCapture returns Done the capture is under way, and later
 * reads on the I/O thread fill it. The two request builders differ in title, refusal text, the
 * capture kind the reads are told, and the byte that asks for the program.
 */
#include "device/program_capture.h"

#include "device/commands.h"
#include "device/transfer.h"
#include "platform/file_names.h"

namespace ventaro {

CaptureRequest getPgmRequest() {
    return {QStringLiteral("Get User Program and Save To File..."),
            QStringLiteral("You cannot Get Pgm while\r\nthe Brenvix is sending serial data."),
            CaptureKind::ProgramCapture, 0x15};
}

CaptureRequest getAsciiPgmRequest() {
    return {QStringLiteral("Get ASCII User Program and Save To File..."),
            QStringLiteral("You cannot Get ASCII Pgm while\r\nthe Brenvix is sending serial data."),
            CaptureKind::AsciiCapture, 0x01};
}

std::optional<QString> chooseCaptureFile(Link& link, const CaptureRequest& request,
                                         TransferOutcome* outcome) {
    TerminalView& view = link.view();
    plat::FileRequest& dialog = view.saveDialogRequest();
    dialog.title = request.title;
    // An empty result means the dialog was cancelled, and nothing else has happened yet.
    auto file = link.ui().saveFileName(dialog);
    if (!file) {
        *outcome = TransferOutcome::Cancelled;
        return std::nullopt;
    }
    // The folder is remembered even when the file then fails the writability check below.
    rememberFolderOf(*file, dialog, view);
    // A file that cannot be written is found out before the instrument is
    // taken out of operate mode for nothing.
    if (!checkWritable(link.ui(), *file)) {
        *outcome = TransferOutcome::FileError;
        return std::nullopt;
    }
    return file;
}

TransferOutcome startCapture(Link& link, const CaptureRequest& request, const QString& path) {
    QueuedView& shown = link.shown();
    shown.moveCaretToEnd();
    if (!prepareProgramTransfer(link, request.refusal)) {
        return TransferOutcome::Refused;  // the chosen file has not been touched
    }
    auto out = std::make_unique<plat::OutputFile>();
    // Opening happens only after the handshake succeeded, so a refused handshake leaves the chosen
    // file untouched.
    if (!out->open(plat::pathBytes(path).toStdString())) {
        shown.message(cannotOpenText(path, QString::fromLocal8Bit(out->error().c_str())));
        return TransferOutcome::FileError;
    }
    // Set up everything the reads will use before they see the kind.
    CaptureState& capture = link.capture();
    capture.output = std::move(out);
    capture.buffer.clear();
    capture.buffer.reserve(kCaptureBufferSize);
    link.setCaptureKind(request.mode);
    link.notifyActivity();
    link.sleep(250);
    shown.setCursor(plat::ScreenCursor::Hourglass);
    shown.setTerminalEnabled(false);
    // The count is reset just before the request byte, so it covers only what arrives in answer.
    link.resetBytesReceived();
    link.port().writeByte(request.requestByte);
    return TransferOutcome::Done;
}

TransferOutcome startCaptureAndWait(Link& link, const CaptureRequest& request,
                                    const QString& path) {
    // Clears any earlier stop request, so the new transfer is not ended as soon as it starts.
    link.requestStop(false);
    // runTransfer waits for the job, so the references captured here outlive it.
    return link.runTransfer<TransferOutcome>(
        [&link, &request, &path] { return startCapture(link, request, path); });
}

}  // namespace ventaro
