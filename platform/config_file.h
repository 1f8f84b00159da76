// Where the per-user settings live, and the port-name-to-device map.
//
// One INI file, $XDG_CONFIG_HOME/Ventaro/Ventaro.conf (~/.config when the
// variable is unset): section [Ventaro] holds the program's settings and
// section [PortDevices] says which device each port name stands for
// (COM2=/dev/ttyUSB0). A name with no entry is the machine's n-th on-board
// port: COMn is /dev/ttyS(n-1).
//
// Only a regular file (or none yet) is read or written: a FIFO would block
// the reader until some writer came along, and a device such as /dev/zero
// would never end. Any other kind is left alone and the defaults hold.
#pragma once

#include <QString>

namespace ventaro::plat {

QString settingsFilePath();
// Why the settings file cannot be used, naming it; empty when it can be
// (a regular file, or no file yet).
QString settingsFileProblem();
QString defaultPortDevice(const QString& portName);
QString portDevice(const QString& portName);
// False when the settings file could not be written.
bool setPortDevice(const QString& portName, const QString& device);

}  // namespace ventaro::plat
