// Publish Session: the window's received lines to an MQTT broker, with a
// note in the status bar while they go there.
#include "app/main_window.h"
#include "app/publish_dialog.h"

#include <QAction>
#include <QTimer>

namespace ventaro {
namespace {

// How often the status bar looks whether lines found the broker away.
constexpr int kPublishWatchMs = 500;

}  // namespace

void MainWindow::publishSession() {
    if (publisher_->running()) {
        stopPublishing();
        return;
    }
    if (publisher_->starting()) {
        return;  // the answer of the broker being connected to comes first
    }
    if (!publishDialog_) {
        publishDialog_ = new PublishDialog(ui_, this);
    }
    publishDialog_->setOptions(settings_.publish);
    if (publishDialog_->exec() == QDialog::Accepted) {
        startPublishing(publishDialog_->options());
    }
}

bool MainWindow::startPublishing(const PublishOptions& options) {
    settings_.publish = options;
    QString problem;
    if (!publisher_->start(
            options, [this](const QString& why) { publishingStarted(why); }, &problem)) {
        ui_.errorBox(QStringLiteral("Cannot publish the session\r\n%1").arg(problem));
        return false;
    }
    statusBar_->setPublishNote(QStringLiteral("MQTT: connecting"), publisher_->shown());
    return true;
}

void MainWindow::publishingStarted(const QString& problem) {
    if (!problem.isEmpty()) {
        publishSession_->setChecked(false);
        statusBar_->setPublishNote({}, {});
        // The broker's reason names it already.
        ui_.errorBox(QStringLiteral("Cannot publish the session\r\n%1").arg(problem));
        return;
    }
    publishSession_->setChecked(true);
    unsentSeen_ = 0;
    sentSeen_ = 0;
    statusBar_->setPublishNote(QStringLiteral("MQTT: %1").arg(settings_.publish.station),
                               publisher_->shown());
    if (!publishWatch_) {
        publishWatch_ = new QTimer(this);
        connect(publishWatch_, &QTimer::timeout, this, &MainWindow::watchPublishing);
    }
    publishWatch_->start(kPublishWatchMs);
}

// Lines the broker missed are said, not queued: the reconnection is libmosquitto's, and lines
// that reach the broker again take the note back.
void MainWindow::watchPublishing() {
    if (!publisher_->running()) {
        return;
    }
    const int64_t unsent = publisher_->unsentLines();
    const int64_t sent = publisher_->sentLines();
    if (unsent != unsentSeen_) {
        statusBar_->setPublishNote(
            QStringLiteral("MQTT: broker away, %1 lines not sent").arg(unsent),
            publisher_->shown());
    } else if (sent != sentSeen_) {
        statusBar_->setPublishNote(QStringLiteral("MQTT: %1").arg(settings_.publish.station),
                                   publisher_->shown());
    }
    unsentSeen_ = unsent;
    sentSeen_ = sent;
}

void MainWindow::stopPublishing() {
    if (publishWatch_) {
        publishWatch_->stop();
    }
    publisher_->stop();
    publishSession_->setChecked(false);
    statusBar_->setPublishNote({}, {});
}

}  // namespace ventaro
