/*
 * Builds the user's list of this machine's serial ports from Qt's port enumeration.
 * describeSerialPort merges description and manufacturer, and stableNames maps each device's
 * canonical path to a link in a folder that reaches it. machinePorts combines both: a port with a
 * stable link is listed twice, the link first, both entries with the same description.
 */
#include "platform/port_description.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace ventaro::plat {

QString describeSerialPort(const QSerialPortInfo& port) {
    const QString description = port.description();
    const QString maker = port.manufacturer();
    // Example: "USB Serial" by "Acme" gives "USB Serial, Acme"; "Acme USB Serial" already names it
    // and stays as it is; an empty description gives the maker alone.
    if (maker.isEmpty() || description.contains(maker)) {
        return description;
    }
    return description.isEmpty() ? maker : description + QStringLiteral(", ") + maker;
}

QMap<QString, QString> stableNames(const QString& folder) {
    QMap<QString, QString> names;
    // Entries come in name order, so when two links reach one device the first by name wins.
    const QFileInfoList links =
        QDir(folder).entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& link : links) {
        // canonicalFilePath() is empty for a link whose target is missing, which is how dangling
        // links are dropped.
        const QString target = link.canonicalFilePath();
        if (link.isSymLink() && !target.isEmpty() && !names.contains(target)) {
            names.insert(target, link.absoluteFilePath());
        }
    }
    return names;
}

QString MachinePort::text() const {
    return description.isEmpty() ? path : path + QStringLiteral("  (") + description + u')';
}

QList<MachinePort> machinePorts() {
    QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
    std::sort(ports.begin(), ports.end(),
              [](const auto& a, const auto& b) { return a.systemLocation() < b.systemLocation(); });
    const QMap<QString, QString> stable = stableNames();
    QList<MachinePort> found;
    for (const QSerialPortInfo& port : ports) {
        const QString description = describeSerialPort(port);
        // The device path is made canonical too, so it matches the map's keys even when it is
        // itself a link.
        const QString name = stable.value(QFileInfo(port.systemLocation()).canonicalFilePath());
        if (!name.isEmpty()) {
            found.push_back({name, description});
        }
        found.push_back({port.systemLocation(), description});
    }
    return found;
}

}  // namespace ventaro::plat
