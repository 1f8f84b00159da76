#include "device/program_capture.h"

#include "device/commands.h"
#include "device/transfer_guard.h"
#include "platform/file_names.h"

#include <cstdio>

namespace ventaro {

CaptureRequest GetPgmRequest() {
    return {QStringLiteral("Get User Program and Save To File..."),
            QStringLiteral("You cannot Get Pgm while\r\nthe Brenvix is sending serial data."),
            CaptureKind::ProgramCapture, 0x15};
}

CaptureRequest GetAsciiPgmRequest() {
    return {QStringLiteral("Get ASCII User Program and Save To File..."),
            QStringLiteral("You cannot Get ASCII Pgm while\r\nthe Brenvix is sending serial data."),
            CaptureKind::AsciiCapture, 0x01};
}

TransferOutcome RunProgramCapture(Link& link, const CaptureRequest& request) {
    if (link.refuseTransfer()) {
        return TransferOutcome::Busy;
    }
    TerminalView& view = link.view();
    plat::UiServices& ui = link.ui();
    plat::FileRequest& dialog = view.SaveDialogRequest();
    dialog.title = request.title;
    auto file = ui.SaveFileName(dialog);
    if (!file) {
        return TransferOutcome::Cancelled;
    }
    RememberFolderOf(*file, dialog, view);
    // A file that cannot be written is found out before the instrument is
    // taken out of operate mode for nothing.
    if (QString reason; !CanWriteFile(*file, &reason)) {
        ui.MessageBox(CannotOpenText(*file, reason), false);
        return TransferOutcome::FileError;
    }
    view.MoveCaretToEnd();
    link.requestStop(false);
    if (!PrepareProgramTransfer(link, request.refusal)) {
        return TransferOutcome::Refused;  // the chosen file has not been touched
    }
    auto out = std::make_unique<plat::OutputFile>();
    if (!out->Open(plat::PathBytes(*file).toStdString())) {
        ui.MessageBox(CannotOpenText(*file, QString::fromLocal8Bit(out->Error().c_str())), false);
        return TransferOutcome::FileError;
    }
    // Set up everything the receive thread will use before it sees the kind.
    CaptureState& capture = link.capture();
    capture.output = std::move(out);
    capture.buffer.clear();
    capture.buffer.reserve(kCaptureBufferSize);
    link.setCaptureKind(request.mode);
    link.notifyActivity();
    Link::sleep(250);
    ui.SetCursor(plat::ScreenCursor::Hourglass);
    view.SetTerminalEnabled(false);
    link.resetBytesReceived();
    link.port().writeByte(request.requestByte);
    return TransferOutcome::Done;
}

}  // namespace ventaro
