#include "cli/monitor.h"

#include "cli/broker_settings.h"
#include "cli/commands.h"
#include "cli/line_settings.h"
#include "mqtt/live_broker.h"
#include "platform/file_names.h"
#include "session/session_log.h"

#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <memory>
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

// kExitOk with *live connected, or none when no --mqtt; else the exit code, told.
int startLive(ConsoleView& view, const Options& options, std::unique_ptr<mqtt::LiveBroker>* live) {
    if (options.mqttUrl.isEmpty()) {
        return kExitOk;
    }
    mqtt::BrokerSettings settings;
    if (const int code = brokerSettings(view, options, options.mqttUrl, &settings);
        code != kExitOk) {
        return code;
    }
    *live = std::make_unique<mqtt::LiveBroker>(settings,
                                               plat::pathBytes(options.station).toStdString());
    mqtt::BrokerError error;
    if (!(*live)->start(&error)) {
        view.message(
            QStringLiteral("Cannot publish: %1").arg(QString::fromStdString(error.message)));
        return kExitDbConnect;
    }
    return kExitOk;
}

// Lines that did not reach the broker fail the run: the output went on, the messages did not.
int finishLive(ConsoleView& view, mqtt::LiveBroker* live) {
    if (live == nullptr) {
        return kExitOk;
    }
    live->finish();
    if (live->overlongLines() > 0) {
        view.message(QStringLiteral("%1 lines longer than %2 bytes were not sent to the broker.")
                         .arg(live->overlongLines())
                         .arg(LineSplitter::kMaxLineBytes));
    }
    if (live->unsentLines() > 0) {
        view.message(QStringLiteral("%1 of %2 lines were not sent: %3 was away or did not keep up.")
                         .arg(live->unsentLines())
                         .arg(live->unsentLines() + live->sentLines())
                         .arg(QString::fromStdString(live->shown())));
        return kExitDbWrite;
    }
    return kExitOk;
}

}  // namespace

int runMonitor(Link& link, ConsoleView& view, TimeoutWatch& stops, const Options& options) {
    SessionLog log;
    if (!openLog(log, options, view)) {
        return kExitFile;
    }
    std::unique_ptr<mqtt::LiveBroker> live;
    if (const int code = startLive(view, options, &live); code != kExitOk) {
        return code;
    }
    view.setReceivedShown(false);
    link.setReceivedTap([&view, &log, &live](std::span<const uint8_t> bytes) {
        const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        view.writeOut(text);
        log.received(bytes);
        if (live) {
            live->received(text);
        }
    });
    watch(link, view, options.duration);
    // The thread may still hand over a block; it must not reach a log that is gone.
    link.stopReceiving();
    link.setReceivedTap({});
    const int sent = finishLive(view, live.get());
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
    if (!logged || !closed || view.outError() != 0) {
        return kExitFile;
    }
    return sent;
}

}  // namespace ventaro::cli
