#include "cli/commands.h"

#include "cli/monitor.h"
#include "cli/timeout.h"
#include "collect/sent_values.h"
#include "device/program_capture.h"
#include "device/program_send.h"
#include "device/record_retrieval.h"
#include "platform/file_names.h"
#include "platform/output_file.h"

#include <QEventLoop>
#include <QTimer>

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

namespace ventaro::cli {
namespace {

using namespace std::chrono_literals;

// A one-key command's answer has ended after this long without a byte; a
// chatty instrument is cut off after the limit.
constexpr auto kQuietPeriod = 1000ms;
constexpr auto kAnswerLimit = 5000ms;
// Before the command: whatever is still coming in (the rest of a block from
// a download cut short, an answer to the break-in) is not its answer.
constexpr auto kSettlePeriod = 300ms;
constexpr auto kSettleLimit = 2000ms;
constexpr auto kEventSlice = 20ms;

// What a command works with.
struct CommandRun {
    Link& link;
    ConsoleView& view;
    TimeoutWatch& stops;
};

// Runs the event loop for a while: what the I/O thread shows comes as
// queued calls, and they run here.
void runEventsFor(std::chrono::milliseconds duration) {
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

void waitForQuiet(const Link& link, std::chrono::milliseconds quiet,
                  std::chrono::milliseconds limit) {
    const plat::Clock& clock = link.clock();
    const auto start = clock.now();
    auto last = start;
    uint32_t seen = link.bytesReceived();
    while (!link.ending()) {
        runEventsFor(kEventSlice);
        const auto now = clock.now();
        if (const uint32_t count = link.bytesReceived(); count != seen) {
            seen = count;
            last = now;
        }
        if (now - last >= quiet || now - start >= limit) {
            return;
        }
    }
}

int forOutcome(TransferOutcome outcome, const TimeoutWatch& stops) {
    switch (outcome) {
        case TransferOutcome::Done:
            return kExitOk;
        case TransferOutcome::Busy:
        case TransferOutcome::Refused:
            return kExitRefused;  // the message has been shown
        case TransferOutcome::FileError:
            return kExitFile;  // the message names the file and the reason
        case TransferOutcome::GaveUp:
            return kExitGaveUp;
        case TransferOutcome::Interrupted:
            return stops.stopCode();
        case TransferOutcome::Incomplete:
            return kExitIncomplete;
        case TransferOutcome::WriteFailed:
            return kExitFile;
        case TransferOutcome::DeviceLost:
            return kExitPort;
        case TransferOutcome::NotAccepted:
            return kExitRefused;
        case TransferOutcome::PartlySent:
            return kExitPartlySent;
        case TransferOutcome::Cancelled:
            break;
    }
    return kExitUsage;  // no file was given: cannot happen past the parser
}

// The partial file beside a target, by the target's bytes.
QString partialPath(const QString& path) {
    return plat::pathFromBytes(
        QByteArray::fromStdString(plat::partialPathFor(plat::pathBytes(path).toStdString())));
}

bool isRegularFile(const QString& path) {
    struct stat info {};
    return ::stat(plat::pathBytes(path).constData(), &info) == 0 && S_ISREG(info.st_mode);
}

// The records a download received, as CSV; false (the user told) when it could not be made.
bool writeCsv(ConsoleView& view, const DownloadResult& download, const QString& csvPath) {
    RecordsTextError error;
    const auto csv = collect::recordsCsvOf(download.text, download.payloads, &error);
    if (!csv) {
        view.message(
            QStringLiteral("No CSV file: %1").arg(QString::fromStdString(error.message())));
        return false;
    }
    plat::OutputFile out;
    if (!out.open(plat::pathBytes(csvPath).toStdString()) || !out.write(*csv) || !out.commit()) {
        if (out.isOpen() || out.replacing()) {
            out.abandon();
        }
        view.message(QStringLiteral("Cannot write %1: %2")
                         .arg(csvPath, QString::fromLocal8Bit(out.error().c_str())));
        return false;
    }
    return true;
}

// The line that says how a download that did not end cleanly ended; kept says
// what became of what was received.
QString downloadEndText(const DownloadResult& result, TimeoutWatch& stops, const QString& kept) {
    switch (result.outcome) {
        case TransferOutcome::GaveUp:
            return QStringLiteral("The download gave up after repeated errors; ") + kept;
        case TransferOutcome::Interrupted:
            return stops.stopText() + QStringLiteral("; ") + kept;
        case TransferOutcome::Incomplete:
            return QStringLiteral(
                       "Only %1 of %2 records were received: the Brenvix ended the "
                       "transfer early. ")
                       .arg(result.records)
                       .arg(result.expected) +
                   kept;
        case TransferOutcome::WriteFailed:
            return QStringLiteral("Cannot write %1: %2. ").arg(result.path, result.error) + kept;
        case TransferOutcome::DeviceLost:
            // Lost before the download began, nothing was received: the probe has said so.
            return result.path.isEmpty()
                       ? QString()
                       : QStringLiteral("The port's device went away during the download. ") + kept;
        default:
            return {};
    }
}

// A collection downloads into a draft of the archive's own that the next run
// clears away: what it received is not kept, and its end must not say so.
enum class PartialFate { Kept, RemovedNextRun };

DownloadResult download(const CommandRun& run, const QString& path, int* code, QString* endText,
                        PartialFate fate) {
    if (!checkWritable(run.link.ui(), path)) {
        *code = kExitFile;
        DownloadResult refused;
        refused.outcome = TransferOutcome::FileError;
        return refused;
    }
    const DownloadResult result = downloadRecordsAndWait(run.link, path);
    *code = forOutcome(result.outcome, run.stops);
    const QString kept =
        fate == PartialFate::Kept
            ? keptRecordsText(result)
            : QStringLiteral("%1 was not collected; the next run removes it.").arg(result.path);
    *endText = downloadEndText(result, run.stops, kept);
    if (!endText->isEmpty()) {
        run.view.message(*endText);
    }
    return result;
}

int getRecords(const CommandRun& run, const QString& path, const QString& csvPath) {
    ConsoleView& view = run.view;
    int code = kExitOk;
    QString endText;
    const DownloadResult result = download(run, path, &code, &endText, PartialFate::Kept);
    // The CSV is made of what was received, beside the records it came from.
    // A download stopped before it began received nothing to make one of.
    const bool wrote = result.outcome == TransferOutcome::Done ||
                       ((result.outcome == TransferOutcome::GaveUp ||
                         result.outcome == TransferOutcome::Incomplete ||
                         result.outcome == TransferOutcome::Interrupted) &&
                        !result.partialPath.isEmpty());
    const QString csv =
        csvPath.isEmpty() || result.partialPath.isEmpty() ? csvPath : partialPath(csvPath);
    if (wrote && !csvPath.isEmpty() && !writeCsv(view, result, csv) && code == kExitOk) {
        code = kExitFile;
    }
    return code;
}

int getProgram(const CommandRun& run, const CaptureRequest& request, const QString& path) {
    Link& link = run.link;
    if (!checkWritable(link.ui(), path)) {
        return kExitFile;
    }
    // Only a whole program replaces an existing file.
    const bool replacing = isRegularFile(path);
    const uint32_t endedBefore = link.capturesEnded();
    const TransferOutcome outcome = startCaptureAndWait(link, request, path);
    if (outcome != TransferOutcome::Done) {
        return forOutcome(outcome, run.stops);
    }
    // The capture ends on the I/O thread once the instrument falls silent,
    // and its end is told here.
    while (link.capturesEnded() == endedBefore && !link.ending()) {
        runEventsFor(kEventSlice);
    }
    if (link.ending()) {
        // Closing the port writes what the capture holds.
        const QString stop = run.stops.stopText();
        run.view.message(replacing
                             ? QStringLiteral("%1; %2 is unchanged; what was received is in %3.")
                                   .arg(stop, path, partialPath(path))
                             : QStringLiteral("%1; %2 was not created; what was received is in %3.")
                                   .arg(stop, path, partialPath(path)));
        return run.stops.stopCode();
    }
    // Its message, if any, has been shown.
    switch (link.capture().lastEnd.load()) {
        case CaptureEnd::Written:
            return kExitOk;
        case CaptureEnd::WriteFailed:
            return kExitFile;
        case CaptureEnd::DeviceLost:
            return kExitPort;
        case CaptureEnd::Stopped:
            break;
    }
    return run.stops.stopCode();
}

int sendProgram(const CommandRun& run, const QString& path) {
    TransferOutcome outcome = TransferOutcome::Done;
    const auto text = readProgramFile(run.link.ui(), path, &outcome);
    if (!text) {
        return forOutcome(outcome, run.stops);
    }
    outcome = sendProgramAndWait(run.link, *text);
    if (outcome == TransferOutcome::Interrupted) {
        run.view.message(
            QStringLiteral("%1; the rest of %2 was not sent.").arg(run.stops.stopText(), path));
    }
    return forOutcome(outcome, run.stops);
}

// The byte goes out as the menu command sends it; the answer is whatever
// the terminal shows until the line falls quiet.
int oneKey(const CommandRun& run, Command command, bool yes) {
    Link& link = run.link;
    ConsoleView& view = run.view;
    waitForQuiet(link, kSettlePeriod, kSettleLimit);
    view.setAnswerMode(true);
    view.moveCaretToEnd();
    link.writeByte(*commandByte(command));
    waitForQuiet(link, kQuietPeriod, kAnswerLimit);
    bool declined = false;
    // Leaving operate mode is a question; unanswered, the instrument would
    // take the next byte it sees as the answer.
    if (command == Command::ExitOperate && view.answer().find("(Y/N) ?") != std::string::npos &&
        !link.ending()) {
        link.writeByte(yes ? 'Y' : 'N');
        waitForQuiet(link, kQuietPeriod, kAnswerLimit);
        declined = !yes;
    }
    view.setAnswerMode(false);
    if (link.ending()) {
        return run.stops.stopCode();
    }
    if (view.answer().empty()) {
        view.message(QStringLiteral("The Brenvix is not responding"));
        return kExitRefused;
    }
    if (declined) {
        view.message(
            QStringLiteral("Answered N: the Brenvix stays in operate mode; give --yes "
                           "to answer Y."));
        return kExitRefused;
    }
    return kExitOk;
}

}  // namespace

DownloadResult downloadForCollect(Link& link, ConsoleView& view, TimeoutWatch& stops,
                                  const QString& path, int* code, QString* endText) {
    return download(CommandRun{link, view, stops}, path, code, endText,
                    PartialFate::RemovedNextRun);
}

int eraseRecords(Link& link, ConsoleView& view, TimeoutWatch& stops) {
    return oneKey(CommandRun{link, view, stops}, Command::EraseRecords, false);
}

int runInstrumentCommand(Link& link, ConsoleView& view, TimeoutWatch& stops,
                         const Options& options) {
    const CommandRun run{link, view, stops};
    switch (options.command) {
        case Command::GetRecords:
            return getRecords(run, options.file, options.csvFile);
        case Command::GetPgm:
            return getProgram(run, getPgmRequest(), options.file);
        case Command::GetAsciiPgm:
            return getProgram(run, getAsciiPgmRequest(), options.file);
        case Command::SendPgm:
            return sendProgram(run, options.file);
        case Command::Ports:
            return kExitUsage;  // needs no port: not run here
        case Command::Monitor:
            return runMonitor(link, view, stops, options);
        case Command::Collect:
            return kExitUsage;  // not a single command on an open port: not run here
        default:
            return oneKey(run, options.command, options.yes);
    }
}

}  // namespace ventaro::cli
