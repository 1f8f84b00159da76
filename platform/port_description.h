// How a serial port of this machine is described to the user: the adapter's
// description, and its maker when the description does not already say it;
// and the stable name udev gives a USB adapter, which survives the
// renumbering of /dev/ttyUSBn when the adapter is plugged in again.
#pragma once

#include <QMap>
#include <QSerialPortInfo>
#include <QString>

namespace ventaro::plat {

QString describeSerialPort(const QSerialPortInfo& port);

// The stable names in folder (links such as /dev/serial/by-id/usb-...), by
// the canonical path of the device each leads to. Links that lead nowhere
// are left out.
QMap<QString, QString> stableNames(const QString& folder = QStringLiteral("/dev/serial/by-id"));

struct MachinePort {
    QString path;
    QString description;
    QString text() const;  // "path  (description)", or the path alone
};
// This machine's serial ports in device order, each adapter's stable name
// ahead of its device name.
QList<MachinePort> machinePorts();

}  // namespace ventaro::plat
