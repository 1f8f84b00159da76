/*
 * Checks run before a transfer asks the instrument for anything. canWriteFile probes the target
 * folder and name with access and pathconf without creating anything. checkWritable turns a
 * refusal into a message box, and rememberFolderOf passes the chosen folder to the view and to the
 * next dialog.
 */
#include "device/transfer.h"

#include "platform/file_names.h"

#include <QFileInfo>

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ventaro {
namespace {

constexpr int kMaxDirectoryChars = 499;

// A name the folder cannot hold, counting the ".partial" the result is
// written under first.
bool nameTooLong(const QByteArray& folder, const QString& path) {
    const long nameMax = ::pathconf(folder.constData(), _PC_NAME_MAX);
    // pathconf returns -1 when the folder sets no limit.
    if (nameMax <= 0) {
        return false;  // no limit known: the open will tell
    }
    const QByteArray name = plat::pathBytes(path).split('/').last();
    // With a limit of 255, a 250-byte name plus the 8 bytes of ".partial" makes 258, which is too
    // long.
    return name.size() + qsizetype(sizeof ".partial" - 1) > nameMax;
}

}  // namespace

bool canWriteFile(const QString& path, QString* reason) {
    const QFileInfo info(path);
    int error = 0;
    if (info.isDir()) {
        error = EISDIR;
    } else {
        // The result is written beside the chosen name first: the folder must take it.
        const QByteArray folder = plat::pathBytes(info.absolutePath());
        // Creating a file needs both write and search permission on the folder.
        if (::access(folder.constData(), W_OK | X_OK) != 0) {
            error = errno;
        } else if (nameTooLong(folder, path)) {
            error = ENAMETOOLONG;
        } else if (plat::pathExists(path) &&
                   ::access(plat::pathBytes(path).constData(), W_OK) != 0) {
            error = errno;
        }
    }
    if (error == 0) {
        return true;
    }
    *reason = QString::fromLocal8Bit(std::strerror(error));
    return false;
}

QString cannotOpenText(const QString& path, const QString& reason) {
    return QStringLiteral("Windows cannot open file.\r\n%1: %2").arg(path, reason);
}

bool checkWritable(plat::UiServices& ui, const QString& path) {
    QString reason;
    if (canWriteFile(path, &reason)) {
        return true;
    }
    ui.messageBox(cannotOpenText(path, reason), false);
    return false;
}

void rememberFolderOf(const QString& file, plat::FileRequest& dialog, TerminalView& view) {
    QString folder = QFileInfo(file).absolutePath();
    // The view gets an empty folder past 498 local 8-bit bytes, while the dialog still gets the
    // full path.
    if (folder.toLocal8Bit().size() > kMaxDirectoryChars - 1) {
        folder.clear();
    }
    view.rememberFolder(folder);
    dialog.initialDirectory = QFileInfo(file).absolutePath();
}

}  // namespace ventaro
