// What every transfer shares: how it ended, and the checks on its file made
// before the instrument is asked for anything.
//
// The window stays live while a transfer runs, so every command that uses
// the port first asks its link (Link::refuseTransfer), and is refused with a
// message while another transfer or a capture is running.
#pragma once

#include "platform/ui_services.h"
#include "serial/terminal_view.h"

#include <QString>

namespace ventaro {

// How a transfer command ended, for callers that report it (the command-line tool).
enum class TransferOutcome {
    Done,         // finished (a capture: started, and ended by the I/O thread)
    Cancelled,    // the file dialog was cancelled
    Busy,         // another transfer owns the port
    Refused,      // the instrument is busy or silent, or the user declined
    FileError,    // the file could not be opened
    GaveUp,       // a records download that failed too often in a row
    Interrupted,  // the program is ending, or the user stopped the transfer
    Incomplete,   // the instrument ended a records download before its last record
    WriteFailed,  // the file could not be written to the end
    DeviceLost,   // the port's device went away
    NotAccepted,  // a send went out, but the instrument never said it was ready for it
    PartlySent,   // a zero byte ended the send before the rest of the file
};

// Whether a transfer could write its result to path, found without creating
// or emptying anything; when not, *reason says why, as the system puts it.
bool canWriteFile(const QString& path, QString* reason);

// The message for a file that cannot be opened, with the system's reason.
QString cannotOpenText(const QString& path, const QString& reason);
// canWriteFile(), telling the user why not.
bool checkWritable(plat::UiServices& ui, const QString& path);

// The folder of a chosen file is remembered by the view and becomes the
// dialog's next starting folder. A path too long for the old 500-byte buffer
// is remembered as an empty folder, as it always has been.
void rememberFolderOf(const QString& file, plat::FileRequest& dialog, TerminalView& view);

}  // namespace ventaro
