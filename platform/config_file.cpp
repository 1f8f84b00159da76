/*
 * Locates the program's INI settings file under the user's configuration folder and reads and
 * writes the device path mapped to each port name in the PortDevices group. Each read and write
 * first checks that the path is not something other than a regular file. If it is, reads fall back
 * to a default device and writes report failure.
 */
#include "platform/config_file.h"

#include <QDir>
#include <QFile>
#include <QSettings>

#include <sys/stat.h>

namespace ventaro::plat {
namespace {
constexpr QLatin1String kDevicesGroup("PortDevices");

}  // namespace

QString settingsFilePath() {
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty()) {
        // An unset or empty XDG_CONFIG_HOME falls back to ~/.config under the home folder.
        base = QDir::homePath() + QStringLiteral("/.config");
    }
    return base + QStringLiteral("/Ventaro/Ventaro.conf");
}

QString settingsFileProblem() {
    const QString path = settingsFilePath();
    struct stat info {};
    // A path that cannot be looked at cannot be opened either: nothing blocks.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || S_ISREG(info.st_mode)) {
        return {};
    }
    const char* kind = S_ISDIR(info.st_mode)    ? "a folder"
                       : S_ISFIFO(info.st_mode) ? "a FIFO"
                       : S_ISCHR(info.st_mode)  ? "a character device"
                       : S_ISBLK(info.st_mode)  ? "a block device"
                       : S_ISSOCK(info.st_mode) ? "a socket"
                                                : "of another kind";
    return QStringLiteral("The settings file %1 is %2, not a regular file; it is left alone.")
        .arg(path, QLatin1String(kind));
}

QString defaultPortDevice(const QString& portName) {
    if (portName.startsWith(QStringLiteral("COM"))) {
        bool ok = false;
        // COM3 maps to /dev/ttyS2; COM0, a name like COMX, and names without the prefix come back
        // unchanged.
        int n = portName.mid(3).toInt(&ok);
        if (ok && n >= 1) {
            return QStringLiteral("/dev/ttyS%1").arg(n - 1);
        }
    }
    return portName;
}

QString portDevice(const QString& portName) {
    if (!settingsFileProblem().isEmpty()) {
        return defaultPortDevice(portName);
    }
    QSettings settings(settingsFilePath(), QSettings::IniFormat);
    // Keys are read as PortDevices/<port name>; an empty or missing value takes the default
    // device.
    QString device = settings.value(kDevicesGroup + QLatin1Char('/') + portName).toString();
    return device.isEmpty() ? defaultPortDevice(portName) : device;
}

bool setPortDevice(const QString& portName, const QString& device) {
    if (!settingsFileProblem().isEmpty()) {
        return false;
    }
    QSettings settings(settingsFilePath(), QSettings::IniFormat);
    settings.setValue(kDevicesGroup + QLatin1Char('/') + portName, device);
    // sync() writes at once, so status() can report a failed write back to the caller.
    settings.sync();
    return settings.status() == QSettings::NoError;
}

}  // namespace ventaro::plat
