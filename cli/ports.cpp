// `ports`: what each port name stands for, and what the machine has.
#include "cli/commands.h"
#include "platform/port_description.h"

#include "net/network_name.h"
#include "platform/config_file.h"
#include "platform/file_names.h"
#include "serial/line_choice.h"

#include <QSerialPortInfo>

#include <algorithm>

namespace ventaro::cli {
namespace {

// A network port is not looked up: only a connection would tell.
QString presence(const QString& device) {
    // Network names get no existence check.
    if (net::isNetworkName(device.toStdString())) {
        return QStringLiteral("  (network)");
    }
    return plat::pathExists(device) ? QString() : QStringLiteral("  (not present)");
}

QString namesAndDevices(const LineChoice& line) {
    QString text;
    for (int i = 0; i < int(kPortNames.size()); ++i) {
        const QString name = QLatin1String(kPortNames[size_t(i)]);
        // Only the selected row takes its device from the line choice, so a device given with
        // --port shows there; every other name is looked up directly.
        const QString device = i == line.portIndex ? line.device() : plat::portDevice(name);
        // Each row is a "*" or a space, the name, two spaces, the device and its presence note,
        // for example "* NAME  DEVICE  (not present)".
        text += QStringLiteral("%1 %2  %3%4\n")
                    .arg(i == line.portIndex ? QStringLiteral("*") : QStringLiteral(" "), name,
                         device, presence(device));
    }
    return text;
}

QString machineDevices() {
    QString text;
    for (const plat::MachinePort& port : plat::machinePorts()) {
        text += QStringLiteral("  ") + port.text() + QLatin1Char('\n');
    }
    // An empty machine list still prints a line, so the section never looks cut off.
    return text.isEmpty() ? QStringLiteral("  (none)\n") : text;
}

}  // namespace

int listPorts(const Sink& out, const LineChoice& line) {
    const QString text = namesAndDevices(line) +
                         QStringLiteral(
                             "(* the port used: the stored setting, or --port)\n\n"
                             "Serial devices found on this machine:\n") +
                         machineDevices();
    // The write's result is not checked here; the sink records any failure itself.
    out.write(text.toLocal8Bit());
    return kExitOk;
}

}  // namespace ventaro::cli
