/*
 * A process-wide depth counter marks foreground operations. ForegroundOperation objects nest, and
 * only the first construction and the last destruction call NotifyTransferActivity.
 * TransferRunning also counts a capture, read from CaptureMode. RefuseTransfer and RefuseCommand
 * show the busy message and return true when their action must wait. The file checks count
 * ".partial" only for an existing file, and RememberFolderOf stores the folder in LastDirectory.
 */
#include "device/transfer_guard.h"

#include "app/settings.h"
#include "platform/file_names.h"
#include "serial/serial_state.h"
#include "serial/terminal_view.h"

#include <QFileInfo>

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ventaro {
namespace {

// Counts the ForegroundOperation objects alive now.
int foregroundDepth = 0;
constexpr int kMaxDirectoryChars = 499;

const QString kBusyText =
    QStringLiteral("Another transfer is running.\r\nWait until it has finished.");

}  // namespace

ForegroundOperation::ForegroundOperation() {
    // Only the change from 0 to 1, and back at the destructor, is announced, so nested operations
    // notify once.
    if (++foregroundDepth == 1) {
        NotifyTransferActivity();
    }
}
ForegroundOperation::~ForegroundOperation() {
    if (--foregroundDepth == 0) {
        NotifyTransferActivity();
    }
}

bool TransferRunning() {
    return foregroundDepth > 0 || CaptureMode.load() != CaptureKind::Terminal;
}

bool ForegroundBusy() {
    return foregroundDepth > 0;
}

bool RefuseTransfer() {
    if (!ForegroundBusy() && CaptureMode.load() == CaptureKind::Terminal) {
        return false;
    }
    plat::Ui().MessageBox(kBusyText, false);
    return true;
}

bool RefuseCommand() {
    // Unlike RefuseTransfer, this lets a command through while a capture runs, as long as no
    // foreground operation is held.
    if (!ForegroundBusy()) {
        return false;
    }
    plat::Ui().MessageBox(kBusyText, false);
    return true;
}

namespace {

// A name the folder cannot hold, counting the ".partial" an existing file's
// replacement is written under first.
bool NameTooLong(const QByteArray& folder, const QString& path) {
    const long nameMax = ::pathconf(folder.constData(), _PC_NAME_MAX);
    if (nameMax <= 0) {
        return false;  // no limit known: the open will tell
    }
    const QByteArray name = plat::PathBytes(path).split('/').last();
    // For a new file the name alone is checked; with a limit of 255, a 250-byte name passes if the
    // file is new and fails at 258 if it exists.
    const qsizetype partial = plat::PathExists(path) ? qsizetype(sizeof ".partial" - 1) : 0;
    return name.size() + partial > nameMax;
}

}  // namespace

bool CanWriteFile(const QString& path, QString* reason) {
    const QFileInfo info(path);
    int error = 0;
    if (info.isDir()) {
        error = EISDIR;
    } else {
        // An existing file is replaced by a new one beside it: the folder must take it.
        const QByteArray folder = plat::PathBytes(info.absolutePath());
        // Creating the replacement needs both write and search permission on the folder.
        if (::access(folder.constData(), W_OK | X_OK) != 0) {
            error = errno;
        } else if (NameTooLong(folder, path)) {
            error = ENAMETOOLONG;
        } else if (plat::PathExists(path) &&
                   ::access(plat::PathBytes(path).constData(), W_OK) != 0) {
            error = errno;
        }
    }
    if (error == 0) {
        return true;
    }
    *reason = QString::fromLocal8Bit(std::strerror(error));
    return false;
}

QString CannotOpenText(const QString& path, const QString& reason) {
    return QStringLiteral("Windows cannot open file.\r\n%1: %2").arg(path, reason);
}

void RememberFolderOf(const QString& file, plat::FileRequest& dialog) {
    QString folder = QFileInfo(file).absolutePath();
    // Past 498 local 8-bit bytes LastDirectory becomes empty, while the dialog keeps the full
    // folder.
    if (folder.toLocal8Bit().size() > kMaxDirectoryChars - 1) {
        folder.clear();
    }
    LastDirectory = folder;
    dialog.initialDirectory = QFileInfo(file).absolutePath();
}

}  // namespace ventaro
