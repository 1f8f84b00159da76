#include "device/program_capture.h"

#include "device/commands.h"
#include "device/transfer_guard.h"
#include "platform/file_names.h"
#include "serial/comm_port.h"
#include "serial/serial_state.h"
#include "serial/terminal_view.h"

#include <cstdio>

namespace ventaro {

const CaptureRequest& GetPgmRequest() {
    static const CaptureRequest request{
        QStringLiteral("Get User Program and Save To File..."),
        QStringLiteral("You cannot Get Pgm while\r\nthe Brenvix is sending serial data."),
        CaptureKind::ProgramCapture, 0x15};
    return request;
}

const CaptureRequest& GetAsciiPgmRequest() {
    static const CaptureRequest request{
        QStringLiteral("Get ASCII User Program and Save To File..."),
        QStringLiteral("You cannot Get ASCII Pgm while\r\nthe Brenvix is sending serial data."),
        CaptureKind::AsciiCapture, 0x01};
    return request;
}

TransferOutcome RunProgramCapture(const CaptureRequest& request) {
    if (RefuseTransfer()) {
        return TransferOutcome::Busy;
    }
    TerminalView& view = *View();
    plat::FileRequest& dialog = view.SaveDialogRequest();
    dialog.title = request.title;
    auto file = plat::Ui().SaveFileName(dialog);
    if (!file) {
        return TransferOutcome::Cancelled;
    }
    RememberFolderOf(*file, dialog);
    // A file that cannot be written is found out before the instrument is
    // taken out of operate mode for nothing.
    if (QString reason; !CanWriteFile(*file, &reason)) {
        plat::Ui().MessageBox(CannotOpenText(*file, reason), false);
        return TransferOutcome::FileError;
    }
    view.MoveCaretToEnd();
    RequestStop(false);
    if (!PrepareProgramTransfer(request.refusal)) {
        return TransferOutcome::Refused;  // the chosen file has not been touched
    }
    auto out = std::make_unique<plat::OutputFile>();
    if (!out->Open(plat::PathBytes(*file).toStdString())) {
        plat::Ui().MessageBox(CannotOpenText(*file, QString::fromLocal8Bit(out->Error().c_str())),
                              false);
        return TransferOutcome::FileError;
    }
    // Set up everything the receive thread will use before it sees the mode.
    CaptureOutput = std::move(out);
    CaptureBuffer.clear();
    CaptureBuffer.reserve(kCaptureBufferSize);
    CaptureMode = request.mode;
    NotifyTransferActivity();
    Sleep(250);
    plat::Ui().SetCursor(plat::ScreenCursor::Hourglass);
    view.SetTerminalEnabled(false);
    BytesReceived = 0;
    plat::TransmitCommChar(CommHandle, request.requestByte);
    return TransferOutcome::Done;
}

}  // namespace ventaro
