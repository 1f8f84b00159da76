/*
 * Runs the program. The application object catches exceptions that escape event handlers and shows
 * them in the error box. runVentaro builds the main window, starts the single-instance listener on
 * it and runs the event loop. instanceSocketPath names the per-user socket that both
 * signalRunningInstance and listenForSecondStarts use, so a second process reaches the first by
 * connecting to it, and withFullStop ends every shown error text with a full stop.
 */
#include "app/application.h"

#include "app/main_window.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>

#include <unistd.h>
#include <exception>

namespace ventaro {
namespace {

constexpr char kShowRequest[] = "show\n";

void listenForSecondStarts(QLocalServer& server, MainWindow& window) {
    const QString path = instanceSocketPath();
    // main calls this only after signalRunningInstance found no listener; removing the path first
    // clears a socket left by a crashed instance, on which listen would fail.
    QLocalServer::removeServer(path);
    server.setSocketOptions(QLocalServer::UserAccessOption);
    if (!server.listen(path)) {
        return;  // no guard, but the program still runs
    }
    QObject::connect(&server, &QLocalServer::newConnection, &window, [&server, &window] {
        // Drains every pending connection and raises the window once for each; the request bytes
        // are never read.
        while (QLocalSocket* peer = server.nextPendingConnection()) {
            // Each peer socket deletes itself once the second instance disconnects.
            QObject::connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            window.restoreAndRaise();
        }
    });
}

}  // namespace

QString withFullStop(const QString& text) {
    // Compares code units: a last character above '.' gets one, so "busy" becomes "busy.", while
    // text ending in '.', ',', '!' or a space stays as it is, and so does empty text.
    if (!text.isEmpty() && text.back() > QLatin1Char('.')) {
        return text + QLatin1Char('.');
    }
    return text;
}

QString instanceSocketPath() {
    QString dir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // A runtime directory that is set but does not exist also falls back to the temporary folder.
    if (dir.isEmpty() || !QDir(dir).exists()) {
        dir = QDir::tempPath();
    }
    // The user id keeps users apart, e.g. uid 1000 gives ".../ventaro-1000.sock".
    return dir + QStringLiteral("/ventaro-%1.sock").arg(::getuid());
}

VentaroApplication::VentaroApplication(int& argc, char** argv, std::unique_ptr<plat::Clock> clock)
    : QApplication(argc, argv), ui_(plat::makeDesktopUi()), clock_(std::move(clock)) {
    setApplicationName(QStringLiteral("Ventaro"));
    setApplicationDisplayName(QStringLiteral("Ventaro"));
    setApplicationVersion(QStringLiteral("0.15 Beta"));
    setDesktopFileName(QStringLiteral("ventaro"));
}

bool VentaroApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        // The error is shown and false returned, so the event counts as unhandled and the loop
        // goes on.
        ui_->errorBox(withFullStop(QString::fromUtf8(error.what())));
    }
    return false;
}

bool signalRunningInstance() {
    QLocalSocket socket;
    socket.connectToServer(instanceSocketPath());
    // One second to connect; no listener within that time means this is the first instance.
    if (!socket.waitForConnected(1000)) {
        return false;
    }
    socket.write(kShowRequest);
    // Waits so the request leaves before the disconnect; the outcome of that wait is not checked,
    // and a connection alone gives true.
    socket.waitForBytesWritten(1000);
    socket.disconnectFromServer();
    return true;
}

int runVentaro(VentaroApplication& app) {
    try {
        MainWindow window(app.ui(), app.clock());
        QLocalServer guard;
        listenForSecondStarts(guard, window);
        window.start();
        app.exec();
        // Runs after the loop ends, while the window and the guard still exist.
        window.shutDown();
    } catch (const std::exception& error) {
        app.ui().errorBox(withFullStop(QString::fromUtf8(error.what())));
    }
    // 0 in every case, even after an exception was shown.
    return 0;
}

}  // namespace ventaro
