#include "cli/session.h"

#include "cli/commands.h"
#include "cli/console_view.h"
#include "cli/line_settings.h"
#include "cli/timeout.h"
#include "platform/config_file.h"
#include "platform/file_names.h"
#include "serial/comm_port.h"
#include "serial/receive_thread.h"
#include "serial/serial_state.h"

#include <cstring>

namespace ventaro::cli {
namespace {

constexpr uint8_t kBreakInByte = 0x03;

void ReportPortReason(ConsoleView& view) {
    const QString name = QLatin1String(PortName(PortIndex));
    const QString device = plat::PortDevice(name);
    plat::PortError error = plat::PortError::None;
    int reason = 0;
    const plat::PortHandle port =
        plat::OpenPort(plat::PathBytes(device).toStdString(), &error, &reason);
    if (port != plat::kNoPort) {
        plat::ClosePort(port);  // it was there a moment too late
    }
    QString why = reason != 0 ? QString::fromLocal8Bit(std::strerror(reason))
                              : QString::fromLocal8Bit(plat::PortErrorText(error));
    if (const QString hint = QString::fromLocal8Bit(plat::PortErrorHint(error)); !hint.isEmpty()) {
        why += QStringLiteral(" (%1)").arg(hint);
    }
    view.Message(QStringLiteral("%1 (%2): %3").arg(name, device, why));
}

// True with the port open.
bool StartLink(ConsoleView& view) {
    CaptureMode = CaptureKind::Terminal;
    CommHandle = plat::kNoPort;
    ReadThread = new TRead(false);
    ReadThread->Start();
    OpenCommPort();
    if (CommHandle.load() == plat::kNoPort) {
        ReportPortReason(view);
        return false;
    }
    // An earlier run cut short by an interrupt leaves the instrument inside
    // a records transfer or a question, deaf to commands; this ends it.
    plat::TransmitCommChar(CommHandle, kBreakInByte);
    return true;
}

int RunOnPort(ConsoleView& view, const Options& options) {
    plat::SetUi(std::make_unique<ConsoleUi>(view, options.file, options.yes));
    SetView(&view);
    int code = kExitPort;
    if (StartLink(view)) {
        code = ApplicationTerminated() ? StopCode() : RunInstrumentCommand(view, options);
    }
    CloseCommPort();
    if (TimeoutUntold()) {
        view.Message(StopText() + QLatin1Char('.'));
    }
    view.Finish();
    SetView(nullptr);
    plat::SetUi(nullptr);
    return ApplicationTerminated() ? StopCode() : code;
}

}  // namespace

int Run(const Options& options) {
    const Sink out = FdSink(1);
    ConsoleView view(FdSink(2), out, options.quiet, options.raw);
    if (const QString problem = plat::SettingsFileProblem(); !problem.isEmpty()) {
        view.Message(problem);
    }
    ApplyLineChoice(options);
    int code = options.command == Command::Ports ? ListPorts(out) : RunOnPort(view, options);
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
