#include "cli/monitor.h"

#include "cli/commands.h"
#include "cli/line_settings.h"
#include "session/session_log.h"

#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <optional>

namespace ventaro::cli {
namespace {

using namespace std::chrono_literals;

// How often the loop looks at its ends; the output does not wait for it.
constexpr auto kCheckEvery = 100ms;

bool openLog(SessionLog& log, const Options& options, ConsoleView& view) {
    if (options.logFile.isEmpty()) {
        return true;
    }
    SessionLogOptions logOptions;
    logOptions.path = options.logFile;
    logOptions.append = true;
    logOptions.timestamps = options.timestamps;
    if (!log.open(logOptions)) {
        view.message(
            QStringLiteral("Cannot open the log %1: %2").arg(options.logFile, log.error()));
        return false;
    }
    log.setFailureHandler([&view, &options](const QString& reason) {
        view.message(QStringLiteral("The log stopped: cannot write to %1: %2; the output goes on.")
                         .arg(options.logFile, reason));
    });
    return true;
}

// Runs the event loop until the link ends, the device goes, standard output
// fails (a reader that went away, a full disk: nothing could show the
// readings any more), or the time is up.
void watch(const Link& link, const ConsoleView& view, std::optional<double> seconds) {
    const plat::Clock& clock = link.clock();
    const auto start = clock.now();
    const std::optional<plat::Clock::Duration> limit =
        seconds ? std::optional(std::chrono::duration_cast<plat::Clock::Duration>(
                      std::chrono::duration<double>(*seconds)))
                : std::nullopt;
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (link.ending() || link.deviceWentAway() || view.outError() != 0 ||
            (limit && clock.now() - start >= *limit)) {
            loop.quit();
        }
    });
    // As often in the clock's time, so a faster clock ends on time too.
    check.start(
        std::max(std::chrono::duration_cast<std::chrono::milliseconds>(clock.toReal(kCheckEvery)),
                 std::chrono::milliseconds(1)));
    loop.exec();
}

}  // namespace

int runMonitor(Link& link, ConsoleView& view, TimeoutWatch& stops, const Options& options) {
    SessionLog log;
    if (!openLog(log, options, view)) {
        return kExitFile;
    }
    view.setReceivedShown(false);
    link.setReceivedTap([&view, &log](std::span<const uint8_t> bytes) {
        view.writeOut(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        log.received(bytes);
    });
    watch(link, view, options.duration);
    // The thread may still hand over a block; it must not reach a log that is gone.
    link.stopReceiving();
    link.setReceivedTap({});
    const bool logged = log.error().isEmpty();
    const bool closed = log.close();
    if (logged && !closed) {
        view.message(
            QStringLiteral("Cannot close the log %1: %2").arg(options.logFile, log.error()));
    }
    if (link.deviceWentAway()) {
        view.message(QStringLiteral("%1: the device went away.").arg(portLabel(link.lineChoice())));
        return kExitPort;
    }
    if (stops.timedOut()) {
        return stops.stopCode();
    }
    // The run says why standard output failed once the port is given back.
    return logged && closed && view.outError() == 0 ? kExitOk : kExitFile;
}

}  // namespace ventaro::cli
