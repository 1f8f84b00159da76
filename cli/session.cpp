#include "cli/session.h"

#include "cli/collect.h"
#include "cli/commands.h"
#include "cli/console_view.h"
#include "cli/line_settings.h"
#include "cli/publish.h"
#include "cli/stations.h"
#include "device/record_protocol.h"
#include "net/network_name.h"
#include "net/network_port.h"
#include "platform/config_file.h"
#include "platform/file_names.h"
#include "serial/link.h"

#include <chrono>
#include <cstring>
#include <optional>

namespace ventaro::cli {
namespace {

constexpr auto kDeviceLookEvery = std::chrono::milliseconds(100);
constexpr auto kServerLookTimeout = std::chrono::milliseconds(1000);

// With --wait-port: until the device is there, the wait is over, or the run
// is told to end. A device that never comes is left to the open to report.
void waitForDevice(const Link& link, std::optional<double> seconds) {
    if (!seconds) {
        return;
    }
    const plat::Clock& clock = link.clock();
    const auto deadline = clock.now() + std::chrono::duration_cast<plat::Clock::Duration>(
                                            std::chrono::duration<double>(*seconds));
    const QString device = link.lineChoice().device();
    const std::string name = device.toStdString();
    const auto there = [&] {
        return net::isNetworkName(name)
                   ? net::NetworkPort::serverAccepts(name, clock, kServerLookTimeout)
                   : plat::pathExists(device);
    };
    while (!there() && !link.ending() && clock.now() < deadline) {
        clock.sleepFor(kDeviceLookEvery);
    }
    // A server may still be closing the device after the look's connection,
    // and would refuse the next one meanwhile.
    if (net::isNetworkName(name)) {
        clock.sleepFor(kDeviceLookEvery);
    }
}

// True with the port open.
bool startLink(Link& link, ConsoleView& view) {
    link.startReceiving();
    if (!link.open()) {
        return false;  // the link has said which port and why
    }
    // Line settings a network port could not pass on, said once.
    if (const std::string notice = link.port().notice(); !notice.empty()) {
        view.message(QStringLiteral("%1: %2.").arg(link.lineChoice().device(),
                                                   QString::fromStdString(notice)));
    }
    // An earlier run cut short by an interrupt leaves the instrument inside
    // a records transfer or a question, deaf to commands; this ends it.
    link.writeByte(kBreakIn);
    return true;
}

}  // namespace

int runOnPort(ConsoleView& view, const Options& options, const LineChoice& line, RunStops stops,
              const PortWork& work) {
    ConsoleUi ui(view, options.yes);
    Link link(view, ui, stops.clock);
    link.setLineChoice(line);
    link.addEndFlag(stops.interrupted);
    link.addEndFlag(stops.timeout.expiredFlag());
    int code = kExitPort;
    waitForDevice(link, options.waitPort);
    if (link.ending()) {
        code = stops.timeout.stopCode();
    } else if (startLink(link, view)) {
        code = link.ending() ? stops.timeout.stopCode() : work(link, view, stops.timeout);
    }
    link.close();
    if (stops.timeout.untold()) {
        view.message(stops.timeout.stopText() + QLatin1Char('.'));
    }
    view.finish();
    // An interrupt is how a monitor is meant to end.
    const bool monitorStopped = options.command == Command::Monitor && !stops.timeout.timedOut();
    return link.ending() && !monitorStopped ? stops.timeout.stopCode() : code;
}

int run(const Options& options, RunStops stops) {
    const Sink out = fdSink(1);
    ConsoleView view(fdSink(2), out, options.quiet, options.raw);
    if (const QString problem = plat::settingsFileProblem(); !problem.isEmpty()) {
        view.message(problem);
    }
    const LineChoice line = chosenLine(options);
    const PortWork command = [&options](Link& link, ConsoleView& commandView,
                                        TimeoutWatch& timeout) {
        return runInstrumentCommand(link, commandView, timeout, options);
    };
    int code = kExitOk;
    switch (options.command) {
        case Command::Ports:
            code = listPorts(out, line);
            break;
        case Command::Collect:
            code = collectStation(view, options, line, stops);
            break;
        case Command::Publish:
            code = publishCommand(view, options, stops.interrupted);
            break;
        case Command::Stations:
            code = stationsCommand(view, out, options);
            break;
        default:
            code = runOnPort(view, options, line, stops, command);
            break;
    }
    // The result is what standard output shows: not shown is not done.
    if (const int error = out.error(); error != 0) {
        view.message(QStringLiteral("Cannot write to standard output: %1")
                         .arg(QString::fromLocal8Bit(std::strerror(error))));
        if (code == kExitOk) {
            code = kExitFile;
        }
    }
    return code;
}

}  // namespace ventaro::cli
