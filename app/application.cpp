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

void ListenForSecondStarts(QLocalServer& server, MainWindow& window) {
    const QString path = InstanceSocketPath();
    QLocalServer::removeServer(path);
    server.setSocketOptions(QLocalServer::UserAccessOption);
    if (!server.listen(path)) {
        return;  // no guard, but the program still runs
    }
    QObject::connect(&server, &QLocalServer::newConnection, &window, [&server, &window] {
        while (QLocalSocket* peer = server.nextPendingConnection()) {
            QObject::connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            window.restoreAndRaise();
        }
    });
}

}  // namespace

QString WithFullStop(const QString& text) {
    if (!text.isEmpty() && text.back() > QLatin1Char('.')) {
        return text + QLatin1Char('.');
    }
    return text;
}

QString InstanceSocketPath() {
    QString dir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (dir.isEmpty() || !QDir(dir).exists()) {
        dir = QDir::tempPath();
    }
    return dir + QStringLiteral("/ventaro-%1.sock").arg(::getuid());
}

VentaroApplication::VentaroApplication(int& argc, char** argv)
    : QApplication(argc, argv), ui_(plat::MakeDesktopUi()) {
    setApplicationName(QStringLiteral("Ventaro"));
    setApplicationDisplayName(QStringLiteral("Ventaro"));
    setApplicationVersion(QStringLiteral("0.15 Beta"));
    setDesktopFileName(QStringLiteral("ventaro"));
}

bool VentaroApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        ui_->ErrorBox(WithFullStop(QString::fromUtf8(error.what())));
    }
    return false;
}

bool SignalRunningInstance() {
    QLocalSocket socket;
    socket.connectToServer(InstanceSocketPath());
    if (!socket.waitForConnected(1000)) {
        return false;
    }
    socket.write(kShowRequest);
    socket.waitForBytesWritten(1000);
    socket.disconnectFromServer();
    return true;
}

int RunVentaro(VentaroApplication& app) {
    try {
        MainWindow window(app.ui());
        QLocalServer guard;
        ListenForSecondStarts(guard, window);
        window.start();
        app.exec();
        window.shutDown();
    } catch (const std::exception& error) {
        app.ui().ErrorBox(WithFullStop(QString::fromUtf8(error.what())));
    }
    return 0;
}

}  // namespace ventaro
