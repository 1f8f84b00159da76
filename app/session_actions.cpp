// What the window does with the terminal's traffic besides showing it: the
// session log (its menu item, the status bar's note, a line for each
// transfer) and the Live Plot.
#include "app/main_window.h"
#include "app/session_log_dialog.h"
#include "device/program_capture.h"
#include "device/program_send.h"
#include "device/record_retrieval.h"
#include "platform/screen_fit.h"

#include <QAction>
#include <QFileInfo>
#include <QTimer>

#include <memory>

namespace ventaro {
namespace {

// Gives the words that follow "ended, " in a transfer's log line, so Busy logs as "Get Records:
// ended, refused, another transfer runs".
QString outcomeText(TransferOutcome outcome) {
    switch (outcome) {
        case TransferOutcome::Done:
            return QStringLiteral("done");
        case TransferOutcome::Cancelled:
            return QStringLiteral("cancelled");
        case TransferOutcome::Busy:
            return QStringLiteral("refused, another transfer runs");
        case TransferOutcome::Refused:
            return QStringLiteral("refused");
        case TransferOutcome::FileError:
            return QStringLiteral("the file could not be opened");
        case TransferOutcome::GaveUp:
            return QStringLiteral("gave up");
        case TransferOutcome::Interrupted:
            return QStringLiteral("stopped");
        case TransferOutcome::Incomplete:
            return QStringLiteral("incomplete");
        case TransferOutcome::WriteFailed:
            return QStringLiteral("the file could not be written");
        case TransferOutcome::DeviceLost:
            return QStringLiteral("the device went away");
        case TransferOutcome::NotAccepted:
            return QStringLiteral("not accepted");
        case TransferOutcome::PartlySent:
            return QStringLiteral("partly sent");
    }
    // Reached only for a value outside the listed outcomes.
    return QStringLiteral("ended");
}

}  // namespace

// Received bytes go to the session log and the publisher, and to the Live Plot with their arrival
// time only while it is open; the QPointer reads null once the plot is deleted. Sent bytes and
// link events go only to the log.
void MainWindow::connectSessionTaps() {
    link_.setReceivedTap([this](std::span<const uint8_t> bytes) {
        sessionLog_.received(bytes);
        publisher_->received(bytes);
        if (livePlot_) {
            livePlot_->takeBytes(bytes, QDateTime::currentDateTime());
        }
    });
    link_.setSentTap([this](std::span<const uint8_t> bytes) { sessionLog_.sent(bytes); });
    link_.setEventTap([this](const QString& text) { sessionLog_.note(text); });
    sessionLog_.setFailureHandler([this](const QString& reason) {
        // Told from the event loop: the failure may come while terminal text
        // is being shown, which a message box must not hold up.
        QTimer::singleShot(0, this, [this, reason] { sessionLogFailed(reason); });
    });
}

// The plot is created once, 40 px right of and below this window and then fitted on screen; later
// calls only show it and bring it forward.
void MainWindow::showLivePlot() {
    if (!livePlot_) {
        livePlot_ = new LivePlotWindow(ui_, this);
        livePlot_->move(x() + 40, y() + 40);
        plat::fitOnScreen(*livePlot_);
    }
    livePlot_->show();
    livePlot_->raise();
    livePlot_->activateWindow();
}

// Toggles the log. The dialog is created on first use, reused after that, and prefilled with the
// last options; Cancel changes nothing.
void MainWindow::logSession() {
    if (sessionLog_.isOpen()) {
        stopSessionLog();
        return;
    }
    if (!sessionLogDialog_) {
        sessionLogDialog_ = new SessionLogDialog(ui_, this);
    }
    sessionLogDialog_->setOptions(settings_.sessionLog);
    if (sessionLogDialog_->exec() == QDialog::Accepted) {
        startSessionLog(sessionLogDialog_->options());
    }
}

bool MainWindow::startSessionLog(const SessionLogOptions& options) {
    // Stored before the open is tried, so a path that failed is still offered the next time.
    settings_.sessionLog = options;
    if (!sessionLog_.open(options)) {
        ui_.errorBox(QStringLiteral("Could not open the session log\r\n%1: %2")
                         .arg(options.path, sessionLog_.error()));
        return false;
    }
    logSession_->setChecked(true);
    statusBar_->setLogNote(QStringLiteral("Log: %1").arg(QFileInfo(options.path).fileName()),
                           options.path);
    return true;
}

// The menu check and status note are cleared even when closing fails; the error then names the
// path last started.
void MainWindow::stopSessionLog() {
    const bool closed = sessionLog_.close();
    logSession_->setChecked(false);
    statusBar_->setLogNote({}, {});
    if (!closed) {
        ui_.errorBox(QStringLiteral("The session log could not be closed\r\n%1: %2")
                         .arg(settings_.sessionLog.path, sessionLog_.error()));
    }
}

// Runs from the event loop through the deferred call above; it clears the menu check and the note,
// then tells the user.
void MainWindow::sessionLogFailed(const QString& reason) {
    logSession_->setChecked(false);
    statusBar_->setLogNote({}, {});
    ui_.errorBox(QStringLiteral("The session log stopped: could not write to\r\n%1: %2")
                     .arg(settings_.sessionLog.path, reason));
}

// Written before the transfer is checked, so a refused transfer logs both a start line and an end
// line.
void MainWindow::noteTransferStart(const QString& name) {
    sessionLog_.note(name + QStringLiteral(": started"));
}

// A capture that started ends later, on the I/O thread, which says so.
void MainWindow::noteTransferEnd(const QString& name, TransferOutcome outcome, bool capture) {
    // For a capture, Done only means it started; any other outcome means it never began and is
    // logged here.
    if (capture && outcome == TransferOutcome::Done) {
        return;
    }
    sessionLog_.note(name + QStringLiteral(": ended, ") + outcomeText(outcome));
}

void MainWindow::getRecords() {
    const QString name = QStringLiteral("Get Records");
    noteTransferStart(name);
    TransferOutcome refused = TransferOutcome::Busy;
    // When the link refuses, no file is asked for and the outcome stays Busy; otherwise
    // chooseRecordsFile may write another outcome into refused.
    const auto path = link_.refuseTransfer() ? std::nullopt : chooseRecordsFile(link_, &refused);
    if (!path) {
        noteTransferEnd(name, refused, false);
        return;
    }
    link_.requestStop(false);
    // The job and the completion share the result, and download_ keeps it too, so it survives the
    // return of this handler.
    auto result = std::make_shared<DownloadResult>();
    download_ = result;
    link_.startTransfer([this, result, file = *path] { *result = downloadRecords(link_, file); },
                        [this, result, name] {
                            noteTransferEnd(name, result->outcome, false);
                            tellDownloadEnd(link_, *result);
                            // recordsWindow_ changes only when a window was actually shown.
                            if (RecordsWindow* window = showDownloadedRecords(*result, this, ui_)) {
                                recordsWindow_ = window;
                            }
                        });
}

void MainWindow::getProgram() {
    startCapture(QStringLiteral("Get Pgm"), getPgmRequest());
}

void MainWindow::getAsciiProgram() {
    startCapture(QStringLiteral("Get ASCII Pgm"), getAsciiPgmRequest());
}

// The capture runs on once started, and says itself when it has ended.
void MainWindow::startCapture(const QString& name, const CaptureRequest& request) {
    noteTransferStart(name);
    TransferOutcome refused = TransferOutcome::Busy;
    const auto path =
        link_.refuseTransfer() ? std::nullopt : chooseCaptureFile(link_, request, &refused);
    if (!path) {
        noteTransferEnd(name, refused, false);
        return;
    }
    link_.requestStop(false);
    // Shared so the outcome the job writes is still there when the completion reads it.
    auto outcome = std::make_shared<TransferOutcome>();
    link_.startTransfer([this, outcome, request,
                         file = *path] { *outcome = ventaro::startCapture(link_, request, file); },
                        [this, outcome, name] { noteTransferEnd(name, *outcome, true); });
}

void MainWindow::sendProgram() {
    const QString name = QStringLiteral("Send Pgm");
    noteTransferStart(name);
    TransferOutcome refused = TransferOutcome::Busy;
    auto text = link_.refuseTransfer() ? std::nullopt : chooseProgramFile(link_, &refused);
    if (!text) {
        noteTransferEnd(name, refused, false);
        return;
    }
    link_.requestStop(false);
    auto outcome = std::make_shared<TransferOutcome>();
    // The program text is moved into the job, so the job keeps it after this handler returns;
    // capture is false, so even Done is logged.
    link_.startTransfer(
        [this, outcome, program = std::move(*text)] {
            *outcome = ventaro::sendProgram(link_, program);
        },
        [this, outcome, name] { noteTransferEnd(name, *outcome, false); });
}

}  // namespace ventaro
