#include "cli/session.h"

#include "cli/commands.h"
#include "cli/console_view.h"
#include "cli/line_settings.h"
#include "platform/config_file.h"
#include "platform/file_names.h"
#include "serial/link.h"

#include <cstring>

namespace ventaro::cli {
namespace {

constexpr uint8_t kBreakInByte = 0x03;

void ReportPortReason(ConsoleView& view, const LineChoice& line) {
    const QString name = line.portName();
    const QString device = line.device();
    plat::PortError error = plat::PortError::None;
    int reason = 0;
    plat::SerialPort probe;  // closed again as it goes: it was there a moment too late
    probe.open(plat::PathBytes(device).toStdString(), &error, &reason);
    QString why = reason != 0 ? QString::fromLocal8Bit(std::strerror(reason))
                              : QString::fromLocal8Bit(plat::PortErrorText(error));
    if (const QString hint = QString::fromLocal8Bit(plat::PortErrorHint(error)); !hint.isEmpty()) {
        why += QStringLiteral(" (%1)").arg(hint);
    }
    view.Message(QStringLiteral("%1 (%2): %3").arg(name, device, why));
}

// True with the port open.
bool StartLink(Link& link, ConsoleView& view) {
    link.startReceiving(false);
    if (!link.open()) {
        ReportPortReason(view, link.lineChoice());
        return false;
    }
    // An earlier run cut short by an interrupt leaves the instrument inside
    // a records transfer or a question, deaf to commands; this ends it.
    link.port().writeByte(kBreakInByte);
    return true;
}

int RunOnPort(ConsoleView& view, const Options& options, const LineChoice& line, RunStops stops) {
    ConsoleUi ui(view, options.file, options.yes);
    Link link(view, ui);
    link.setLineChoice(line);
    link.addEndFlag(stops.interrupted);
    link.addEndFlag(stops.timeout.expiredFlag());
    int code = kExitPort;
    if (StartLink(link, view)) {
        code = link.ending() ? stops.timeout.stopCode()
                             : RunInstrumentCommand(link, view, stops.timeout, options);
    }
    link.close();
    if (stops.timeout.untold()) {
        view.Message(stops.timeout.stopText() + QLatin1Char('.'));
    }
    view.Finish();
    return link.ending() ? stops.timeout.stopCode() : code;
}

}  // namespace

int Run(const Options& options, RunStops stops) {
    const Sink out = FdSink(1);
    ConsoleView view(FdSink(2), out, options.quiet, options.raw);
    if (const QString problem = plat::SettingsFileProblem(); !problem.isEmpty()) {
        view.Message(problem);
    }
    const LineChoice line = ChosenLine(options);
    int code = options.command == Command::Ports ? ListPorts(out, line)
                                                 : RunOnPort(view, options, line, stops);
    // The result is what standard output shows: not shown is not done.
    if (const int error = out.Error(); error != 0) {
        view.Message(QStringLiteral("Cannot write to standard output: %1")
                         .arg(QString::fromLocal8Bit(std::strerror(error))));
        if (code == kExitOk) {
            code = kExitFile;
        }
    }
    return code;
}

}  // namespace ventaro::cli
