// The main menu, the pop-up menu and the one-key instrument commands.
#include "about/about_dialog.h"
#include "app/main_window.h"
#include "device/commands.h"
#include "device/program_capture.h"
#include "device/program_send.h"
#include "device/record_retrieval.h"
#include "platform/screen_fit.h"
#include "serial/comm_properties.h"
#include "viewer/records_window.h"

#include <QMenu>
#include <QMenuBar>

namespace ventaro {
namespace {

using Handler = void (MainWindow::*)();

// Runs the member handler through a lambda; with the window as context the connection goes when
// the window does. The default empty shortcut leaves the item without a key.
QAction* addItem(MainWindow* window, QMenu* menu, const QString& caption, Handler handler,
                 const QKeySequence& shortcut = {}) {
    QAction* action = menu->addAction(caption);
    action->setShortcut(shortcut);
    QObject::connect(action, &QAction::triggered, window,
                     [window, handler] { (window->*handler)(); });
    return action;
}

// The handler decides the check mark: the click's own toggle is undone first.
QAction* addCheckItem(MainWindow* window, QMenu* menu, const QString& caption, Handler handler) {
    QAction* action = menu->addAction(caption);
    action->setCheckable(true);
    // Qt has already toggled the mark when triggered arrives; restoring !checked puts back the old
    // state, and the handler then sets it, as toggleWordWrap does by reading isChecked before
    // flipping it.
    QObject::connect(action, &QAction::triggered, window, [window, action, handler](bool checked) {
        action->setChecked(!checked);
        (window->*handler)();
    });
    return action;
}

// The key with Ctrl, e.g. ctrl(Qt::Key_R) gives Ctrl+R.
QKeySequence ctrl(Qt::Key key) {
    return QKeySequence(Qt::CTRL | key);
}

}  // namespace

// The bar holds File, Edit, Commands, View and Help in that order.
void MainWindow::buildMenus() {
    QMenuBar* bar = menuBar();
    buildFileMenu(bar->addMenu(QStringLiteral("&File")));

    QMenu* edit = bar->addMenu(QStringLiteral("&Edit"));
    copy_ = addItem(this, edit, QStringLiteral("&Copy"), &MainWindow::copySelection);
    // Starts disabled; updateCopyActions enables it once the terminal has a selection, together
    // with the pop-up twin.
    copy_->setEnabled(false);
    addItem(this, edit, QStringLiteral("C&lear"), &MainWindow::clearTerminal);

    buildCommandsMenu(bar->addMenu(QStringLiteral("&Commands")));
    buildViewMenu(bar->addMenu(QStringLiteral("&View")));

    QMenu* help = bar->addMenu(QStringLiteral("&Help"));
    addItem(this, help, QStringLiteral("&About Ventaro..."), &MainWindow::showAbout);
}

void MainWindow::buildFileMenu(QMenu* file) {
    addItem(this, file, QStringLiteral("Get &Records..."), &MainWindow::getRecords,
            ctrl(Qt::Key_R));
    addItem(this, file, QStringLiteral("&Get Pgm..."), &MainWindow::getProgram, ctrl(Qt::Key_U));
    addItem(this, file, QStringLiteral("&Send Pgm..."), &MainWindow::sendProgram, ctrl(Qt::Key_D));
    file->addSeparator();
    addItem(this, file, QStringLiteral("Get &ASCII Pgm..."), &MainWindow::getAsciiProgram,
            ctrl(Qt::Key_A));
    file->addSeparator();
    stopTransfer_ = file->addAction(QStringLiteral("S&top Transfer"));
    stopTransfer_->setShortcut(QKeySequence(Qt::Key_Escape));
    // Enabled only while a transfer runs, so at other times Esc reaches the instrument.
    stopTransfer_->setEnabled(false);
    // Esc or the item asks the link to stop the running transfer.
    connect(stopTransfer_, &QAction::triggered, this, [this] { link_.requestStop(true); });
    // The link calls this watcher when its activity changes, so the item follows transferRunning;
    // the window's destructor clears the watcher before closing the link.
    link_.setActivityWatcher([this] { stopTransfer_->setEnabled(link_.transferRunning()); });
    file->addSeparator();
    // Check items whose handlers decide whether the mark shows.
    logSession_ =
        addCheckItem(this, file, QStringLiteral("&Log Session..."), &MainWindow::logSession);
    publishSession_ = addCheckItem(this, file, QStringLiteral("P&ublish Session..."),
                                   &MainWindow::publishSession);
    file->addSeparator();
    addItem(this, file, QStringLiteral("Comm &Properties..."), &MainWindow::showCommProperties);
    file->addSeparator();
    // Ctrl with a letter types a control byte the instrument may want; Shift keeps this one clear.
    newWindow_ = addItem(this, file, QStringLiteral("&New Window"), &MainWindow::openNewWindow,
                         QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N));
    // Only a window that belongs to the program's set of windows can open another.
    newWindow_->setEnabled(false);
    file->addSeparator();
    // Goes through exitWithoutSaving, which leaves without saving the window's settings.
    addItem(this, file, QStringLiteral("E&xit Ventaro"), &MainWindow::exitWithoutSaving);
}

void MainWindow::buildCommandsMenu(QMenu* commands) {
    // Each command item sends a single byte through sendCommandByte.
    addItem(this, commands, QStringLiteral("&Operate User Pgm"), &MainWindow::operateUserProgram,
            ctrl(Qt::Key_O));
    addItem(this, commands, QStringLiteral("E&xit User Pgm"), &MainWindow::exitUserProgram,
            ctrl(Qt::Key_X));
    commands->addSeparator();
    addItem(this, commands, QStringLiteral("Set &Time..."), &MainWindow::setInstrumentTime,
            ctrl(Qt::Key_T));
    commands->addSeparator();
    addItem(this, commands, QStringLiteral("Get User Pgm &Chksum"), &MainWindow::getProgramChecksum,
            ctrl(Qt::Key_P));
    addItem(this, commands, QStringLiteral("Get Firmware &Version"),
            &MainWindow::getFirmwareVersion, ctrl(Qt::Key_V));
    addItem(this, commands, QStringLiteral("&Erase Records"), &MainWindow::eraseRecords,
            ctrl(Qt::Key_E));
}

void MainWindow::buildViewMenu(QMenu* view) {
    addItem(this, view, QStringLiteral("&Font..."), &MainWindow::chooseFont);
    view->addSeparator();
    // A pair: each handler checks one and unchecks the other, and a click on the one already
    // checked changes nothing.
    normalView_ = addCheckItem(this, view, QStringLiteral("&Normal"), &MainWindow::showNormalView);
    hexView_ = addCheckItem(this, view, QStringLiteral("&Hex"), &MainWindow::showHexView);
    view->addSeparator();
    wordWrap_ = addCheckItem(this, view, QStringLiteral("&Word Wrap"), &MainWindow::toggleWordWrap);
    view->addSeparator();
    addItem(this, view, QStringLiteral("&Records Viewer..."), &MainWindow::openRecordsViewer);
    addItem(this, view, QStringLiteral("&Live Plot"), &MainWindow::showLivePlot);
    // Both start checked; applySettings may later set word wrap from stored settings.
    normalView_->setChecked(true);
    wordWrap_->setChecked(true);
}

void MainWindow::buildPopupMenu() {
    // Parented to the window so it goes with it; the constructor hands it to the terminal through
    // setPopupMenu.
    popupMenu_ = new QMenu(this);
    QMenu* p = popupMenu_;
    addItem(this, p, QStringLiteral("&Operate User Pgm"), &MainWindow::operateUserProgram,
            ctrl(Qt::Key_O));
    addItem(this, p, QStringLiteral("E&xit User Pgm"), &MainWindow::exitUserProgram,
            ctrl(Qt::Key_X));
    p->addSeparator();
    // A second Copy action, enabled and disabled together with the bar's through setCopyEnabled.
    popupCopy_ = addItem(this, p, QStringLiteral("&Copy"), &MainWindow::copySelection);
    popupCopy_->setEnabled(false);
    addItem(this, p, QStringLiteral("C&lear"), &MainWindow::clearTerminal);
    p->addSeparator();
    addItem(this, p, QStringLiteral("Get &Records..."), &MainWindow::getRecords, ctrl(Qt::Key_R));
    addItem(this, p, QStringLiteral("&Get Pgm..."), &MainWindow::getProgram, ctrl(Qt::Key_U));
    addItem(this, p, QStringLiteral("&Send Pgm..."), &MainWindow::sendProgram, ctrl(Qt::Key_D));
    p->addSeparator();
    addItem(this, p, QStringLiteral("Get &ASCII Pgm..."), &MainWindow::getAsciiProgram,
            ctrl(Qt::Key_A));
    // The twins show their keys, but only the main menu's items answer them:
    // two live actions on one key would make Qt answer neither.
    for (QAction* twin : p->actions()) {
        twin->setShortcutContext(Qt::WidgetShortcut);
    }
}

// The one-key commands: the caret to the end, then the byte; the answer
// arrives as terminal text.
void MainWindow::sendCommandByte(uint8_t byte) {
    // When the link refuses a command, neither the caret nor the link is touched.
    if (link_.refuseCommand()) {
        return;
    }
    // The caret goes first, so the answer's text lands at the end.
    terminal_->moveCaretToEnd();
    link_.sendCommandByte(byte);
}

// These handlers only name their byte; the refusal check and the sending are in sendCommandByte.
void MainWindow::operateUserProgram() {
    sendCommandByte(kOperateCommand);
}

void MainWindow::exitUserProgram() {
    sendCommandByte(kExitProgramCommand);
}

void MainWindow::setInstrumentTime() {
    sendCommandByte(kSetTimeCommand);
}

void MainWindow::getProgramChecksum() {
    sendCommandByte(kChecksumCommand);
}

void MainWindow::getFirmwareVersion() {
    sendCommandByte(kFirmwareCommand);
}

// Erasing cannot be undone and its key sits next to Get Records: ask first,
// with No as the default answer.
void MainWindow::eraseRecords() {
    // Checked before asking, so no question appears when the command would be refused anyway.
    if (link_.refuseCommand()) {
        return;
    }
    const QString question =
        QStringLiteral("Erase every record stored in the Brenvix?\r\nThis cannot be undone.");
    // Any answer but Yes ends here without sending.
    if (ui_.confirm(question) != plat::Answer::Yes) {
        return;
    }
    // sendCommandByte checks refuseCommand again before the byte goes out.
    sendCommandByte(kEraseRecordsCommand);
}

void MainWindow::openRecordsViewer() {
    // A null result leaves the earlier recordsWindow_ in place.
    if (RecordsWindow* window = askAndOpenRecordsWindow(this, ui_, openDialog_)) {
        recordsWindow_ = window;
    }
}

void MainWindow::showCommProperties() {
    // A port change would pull the port from under a running transfer.
    if (link_.refuseCommand() || !commProperties_) {
        return;
    }
    // Placed 50 pixels right of and below the window's corner, then passed to fitOnScreen before
    // the modal exec.
    commProperties_->move(x() + 50, y() + 50);
    plat::fitOnScreen(*commProperties_);
    commProperties_->exec();
}

void MainWindow::showAbout() {
    // about_ is created in start, so before that the item does nothing; the same dialog is reused,
    // 25 pixels right of and 60 below the window's corner.
    if (about_) {
        about_->move(x() + 25, y() + 60);
        plat::fitOnScreen(*about_);
        about_->exec();
    }
}

}  // namespace ventaro
