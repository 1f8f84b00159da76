#include "app/main_window.h"

#include "about/about_dialog.h"
#include "app/application.h"
#include "app/window_set.h"
#include "device/record_protocol.h"
#include "serial/comm_properties.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFontInfo>
#include <QMenu>

#include <algorithm>

namespace ventaro {
namespace {

QStringList fileFilters() {
    return {
        QStringLiteral("All Files (*.*)"), QStringLiteral("User Program (*.pgm)"),
        QStringLiteral("ASCII (*.asc)"),   QStringLiteral("Text (*.txt)"),
        QStringLiteral("Data (*.dat)"),    QStringLiteral("Special (*.std *.v4)"),
    };
}

QFont designedFont() {
    QFont font(QStringLiteral("Courier New"), 8);
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    return font;
}

// A new font with the stored face and size; style and the rest as a new
// font has them. A face this machine lacks falls back to a fixed-pitch one.
QFont storedFont(const Settings& settings) {
    QFont font;
    if (!settings.fontName.isEmpty()) {
        font.setFamily(settings.fontName);
        font.setStyleHint(QFont::TypeWriter);
    }
    font.setPointSize(settings.fontPoints);
    return font;
}

// Everything the port panel shows, so that its width never changes under the
// user's eyes.
QStringList portPanelTexts() {
    QStringList texts;
    for (const char* name : kPortNames) {
        for (const char* state : {"", " (lost)"}) {
            texts << QString::fromLatin1(name) + QString::fromLatin1(state);
        }
    }
    return texts;
}

int pointSize(const QFont& font) {
    return font.pointSize() > 0 ? font.pointSize() : QFontInfo(font).pointSize();
}

}  // namespace

MainWindow::MainWindow(plat::WindowUi& ui, const plat::Clock& clock)
    : ui_(ui), link_(*this, ui, clock) {
    setWindowTitle(QStringLiteral("Ventaro"));
    // Sizeable, with system menu and minimise button but no maximise button.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setMinimumSize(325, 125);
    move(kDesignLeft, kDesignTop);
    resize(kDesignWidth, kDesignHeight);

    terminal_ = new TerminalEdit(this);
    terminal_->setFont(designedFont());
    terminal_->setKeyHandler([this](char& key) { link_.typeKey(key); });
    setCentralWidget(terminal_);
    statusBar_ = new StatusBar(this);
    setStatusBar(statusBar_);
    statusBar_->fitPanelTo(0, portPanelTexts());

    openDialog_.filters = fileFilters();
    openDialog_.mustExist = true;
    saveDialog_.filters = fileFilters();
    saveDialog_.confirmOverwrite = true;

    publisher_ = new LivePublisher(this);
    buildMenus();
    buildPopupMenu();
    connectSessionTaps();
    terminal_->setPopupMenu(popupMenu_);
    connect(terminal_, &TerminalEdit::keyReleased, this, &MainWindow::updateCopyActions);
    connect(terminal_, &TerminalEdit::mouseReleased, this, &MainWindow::updateCopyActions);
}

MainWindow::~MainWindow() {
    link_.setActivityWatcher({});
    link_.close();
}

// A transfer's lines: at the end, and followed there as received text is.
void MainWindow::showText(std::string_view bytes, bool repaint) {
    terminal_->moveCaretToEnd();
    terminal_->insertBytes(bytes);
    terminal_->ensureCursorVisible();
    if (repaint) {
        terminal_->repaint();
    }
}

// A block shown on its own (no I/O thread is running): painted at once.
void MainWindow::showReceivedText(std::string_view bytes) {
    appendReceived(bytes);
    // Inserting moves the caret but not the view: without this the newest block stayed
    // below the window until the next one came.
    terminal_->ensureCursorVisible();
    terminal_->repaint();
}

void MainWindow::appendReceived(std::string_view bytes) {
    terminal_->trimToLimit();
    terminal_->moveCaretToEnd();
    terminal_->insertBytes(bytes);
}

// Each trim and insert scrolls the text's picture in the window's memory and asks for
// a paint; one repaint of the whole view at the end is cheaper than any of them.
void MainWindow::showReceivedBlocks(std::string_view text, std::span<const size_t> pieces) {
    QWidget* view = terminal_->viewport();
    const bool wasEnabled = view->updatesEnabled();
    view->setUpdatesEnabled(false);
    terminal_->setStreaming(true);
    for (size_t length : pieces) {
        length = std::min(length, text.size());
        appendReceived(text.substr(0, length));
        text.remove_prefix(length);
    }
    terminal_->ensureCursorVisible();
    terminal_->setStreaming(false);
    view->setUpdatesEnabled(wasEnabled);
}

void MainWindow::focusTerminal() {
    terminal_->setFocus();
    terminal_->repaint();
}

void MainWindow::applySettings() {
    applyOuterBounds(*this, settings_.bounds);
    if (settings_.lookStored) {
        // The scroll bars stay as designed until the Word Wrap command is used.
        wordWrap_->setChecked(settings_.wordWrap);
        terminal_->setLineWrapMode(settings_.wordWrap ? QPlainTextEdit::WidgetWidth
                                                      : QPlainTextEdit::NoWrap);
        terminal_->setFont(storedFont(settings_));
    }
    openDialog_.initialDirectory = settings_.lastDirectory;
    saveDialog_.initialDirectory = settings_.lastDirectory;
    // A device given for this run alone outlives the stored choice.
    LineChoice line = settings_.line;
    line.deviceOverride = link_.lineChoice().deviceOverride;
    link_.setLineChoice(line);
}

Settings MainWindow::currentSettings() const {
    Settings current = settings_;
    current.line = link_.lineChoice();
    current.line.deviceOverride.clear();
    current.bounds = frameGeometry();
    current.wordWrap = wordWrap_->isChecked();
    const QFont font = terminal_->font();
    current.fontName = font.family();
    current.fontPoints = pointSize(font);
    return current;
}

void MainWindow::joinSet(WindowSet* set, int number, const Settings& unstored) {
    set_ = set;
    number_ = number;
    unstored_ = unstored;
    newWindow_->setEnabled(set_ != nullptr);
}

void MainWindow::openNewWindow() {
    if (set_) {
        set_->openFrom(*this);
    }
}

void MainWindow::start() {
    settings_ = loadWindowSettings(ui_, number_).value_or(unstored_);
    applySettings();
    normalView_->setChecked(true);
    hexView_->setChecked(false);
    link_.setHexView(false);
    show();
    link_.setReconnecting(true);
    link_.startReceiving();
    link_.open();
    link_.writeByte(kBreakIn);
    terminal_->repaint();
    ui_.processEvents();
    // The dialog shows the line settings just loaded.
    commProperties_ = new CommPropertiesDialog(link_, ui_, this);
    about_ = new AboutDialog(this);
}

bool MainWindow::saveAndClose() {
    try {
        saveWindowSettings(currentSettings(), number_);
    } catch (const SettingsError& error) {
        ui_.errorBox(withFullStop(QString::fromUtf8(error.what())));
        return false;
    }
    link_.setEnding();
    link_.close();
    return true;
}

void MainWindow::shutDown() {
    link_.setEnding();
    link_.stopReceiving();
}

bool MainWindow::mayQuit(bool onlyThisWindow) {
    if (link_.ending() || !link_.transferRunning()) {
        return true;
    }
    // Asked over the window the user acted in, which need not be this one: it is named.
    const QString where = set_ && set_->windows().size() > 1
                              ? QStringLiteral(" in %1").arg(windowTitle())
                              : QString();
    const QString question = onlyThisWindow ? QStringLiteral("Stop it and close this window?")
                                            : QStringLiteral("Stop it and quit Ventaro?");
    // A stray Enter must not cut a download short: No is the default answer.
    return ui_.confirm(QStringLiteral("A transfer is running%1.\r\n%2").arg(where, question)) ==
           plat::Answer::Yes;
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Other windows go on: someone is still there to hear what a stopped download kept.
    const bool othersStay = set_ && set_->windows().size() > 1;
    const bool wasRunning = link_.transferRunning();
    // The transfer is stopped only once the settings are saved: a refused close leaves it running.
    const bool closing = mayQuit(othersStay) && (link_.ending() || saveAndClose());
    event->setAccepted(closing);
    if (closing && othersStay && wasRunning && download_) {
        if (const QString text = downloadEndText(*download_); !text.isEmpty()) {
            ui_.messageBox(text, false);
        }
    }
}

void MainWindow::setPanel(int panel, const QString& text) {
    statusBar_->setPanelText(panel, text);
    // Several windows are told apart by their port, in a task switcher too.
    if (panel == kPortPanel) {
        setWindowTitle(QStringLiteral("Ventaro - %1").arg(link_.lineChoice().portName()));
    }
}

void MainWindow::contextMenuEvent(QContextMenuEvent* event) {
    const QSize size = popupMenu_->sizeHint();
    popupMenu_->popup(event->globalPos() - QPoint(size.width() / 2, 0));
}

void MainWindow::restoreAndRaise() {
    if (isMinimized()) {
        showNormal();
    }
    raise();
    activateWindow();
}

void MainWindow::setCopyEnabled(bool enabled) {
    copy_->setEnabled(enabled);
    popupCopy_->setEnabled(enabled);
}

void MainWindow::updateCopyActions() {
    setCopyEnabled(terminal_->selectionLength() > 0);
}

void MainWindow::toggleWordWrap() {
    const bool wrap = !wordWrap_->isChecked();
    wordWrap_->setChecked(wrap);
    terminal_->setLineWrapMode(wrap ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
    terminal_->setHorizontalScrollBarPolicy(wrap ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAlwaysOn);
}

void MainWindow::showNormalView() {
    if (normalView_->isChecked()) {
        return;
    }
    normalView_->setChecked(true);
    hexView_->setChecked(false);
    link_.setHexView(false);
}

void MainWindow::showHexView() {
    if (hexView_->isChecked()) {
        return;
    }
    normalView_->setChecked(false);
    hexView_->setChecked(true);
    link_.setHexView(true);
}

void MainWindow::chooseFont() {
    if (auto font = ui_.chooseFont(terminal_->font(), kFontMinPoints, kFontMaxPoints)) {
        terminal_->setFont(*font);
    }
}

void MainWindow::copySelection() {
    terminal_->copy();
}

void MainWindow::clearTerminal() {
    terminal_->clear();
    setCopyEnabled(false);
}

void MainWindow::exitWithoutSaving() {
    if (set_) {
        set_->exitProgram();
        return;
    }
    if (!mayQuit()) {
        return;
    }
    // Leaves the event loop without the close path: nothing is saved.
    link_.setEnding();
    QCoreApplication::exit(0);
}

}  // namespace ventaro
