#include "device/program_capture.h"

#include "device/commands.h"
#include "device/transfer_guard.h"
#include "platform/file_names.h"

#include <cstdio>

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

TransferOutcome runProgramCapture(Link& link, const CaptureRequest& request) {
    if (link.refuseTransfer()) {
        return TransferOutcome::Busy;
    }
    TerminalView& view = link.view();
    plat::UiServices& ui = link.ui();
    plat::FileRequest& dialog = view.saveDialogRequest();
    dialog.title = request.title;
    auto file = ui.saveFileName(dialog);
    if (!file) {
        return TransferOutcome::Cancelled;
    }
    rememberFolderOf(*file, dialog, view);
    // A file that cannot be written is found out before the instrument is
    // taken out of operate mode for nothing.
    if (QString reason; !canWriteFile(*file, &reason)) {
        ui.messageBox(cannotOpenText(*file, reason), false);
        return TransferOutcome::FileError;
    }
    view.moveCaretToEnd();
    link.requestStop(false);
    if (!prepareProgramTransfer(link, request.refusal)) {
        return TransferOutcome::Refused;  // the chosen file has not been touched
    }
    auto out = std::make_unique<plat::OutputFile>();
    if (!out->open(plat::pathBytes(*file).toStdString())) {
        ui.messageBox(cannotOpenText(*file, QString::fromLocal8Bit(out->error().c_str())), false);
        return TransferOutcome::FileError;
    }
    // Set up everything the receive thread will use before it sees the kind.
    CaptureState& capture = link.capture();
    capture.output = std::move(out);
    capture.buffer.clear();
    capture.buffer.reserve(kCaptureBufferSize);
    link.setCaptureKind(request.mode);
    link.notifyActivity();
    link.sleep(250);
    ui.setCursor(plat::ScreenCursor::Hourglass);
    view.setTerminalEnabled(false);
    link.resetBytesReceived();
    link.writeByte(request.requestByte);
    return TransferOutcome::Done;
}

}  // namespace ventaro
