// The main window: terminal, status bar, main and pop-up menus, and the
// handlers that act on the window itself (view, edit, exit, dialogs).
// Handlers of the instrument commands and transfers live with those
// commands; the window only binds them to its link.
//
// The window owns its link to the instrument and is the view that link
// reports to. The desktop services (message boxes, file dialogs, beep) are
// given to it, so a test can script them.
#pragma once

#include "app/caret_blink.h"
#include "app/live_publisher.h"
#include "app/settings.h"
#include "app/status_bar.h"
#include "app/terminal_edit.h"
#include "device/program_capture.h"
#include "device/record_retrieval.h"
#include "device/transfer.h"
#include "platform/desktop_ui.h"
#include "serial/link.h"
#include "serial/terminal_view.h"
#include "session/session_log.h"
#include "viewer/live_plot_window.h"
#include "viewer/records_window.h"

#include <QMainWindow>
#include <QPointer>

#include <chrono>
#include <memory>

class QAction;
class QTimer;
class QMenu;

namespace ventaro {

class AboutDialog;
class CommPropertiesDialog;
class PublishDialog;
class SessionLogDialog;
class WindowSet;

class MainWindow : public QMainWindow, public TerminalView {
    Q_OBJECT
  public:
    // The clock times the link's waits and must outlive the window.
    MainWindow(plat::WindowUi& ui, const plat::Clock& clock);
    ~MainWindow() override;

    // Before start: the window belongs to set as its window number, loads and stores that
    // number's settings, and starts from unstored when none are stored yet.
    void joinSet(WindowSet* set, int number, const Settings& unstored);
    int windowNumber() const { return number_; }
    // Loads the settings, shows the window and opens the port.
    void start();
    // False when the close was refused (the settings could not be saved).
    bool saveAndClose();
    // Stops the I/O thread and ends a running capture when the event
    // loop was left without the close path.
    void shutDown();

    // Brings the window forward for a second start of the program.
    void restoreAndRaise();
    // True when nothing runs, or the user agreed to stop the running transfer to quit
    // (to close only this window: the question says so).
    bool mayQuit(bool onlyThisWindow = false);
    // What the close path would store now.
    Settings currentSettings() const;

    Link& link() { return link_; }
    TerminalEdit* terminal() const { return terminal_; }
    StatusBar* statusPanels() const { return statusBar_; }
    CommPropertiesDialog* commPropertiesDialog() const { return commProperties_; }
    AboutDialog* aboutDialog() const { return about_; }
    QAction* newWindowAction() const { return newWindow_; }
    QAction* stopTransferAction() const { return stopTransfer_; }
    QAction* copyAction() const { return copy_; }
    QAction* popupCopyAction() const { return popupCopy_; }
    QAction* normalViewAction() const { return normalView_; }
    QAction* hexViewAction() const { return hexView_; }
    QAction* wordWrapAction() const { return wordWrap_; }
    plat::FileRequest& openDialog() { return openDialog_; }
    const Settings& settings() const { return settings_; }
    // The Records window opened last, while it is open.
    RecordsWindow* lastRecordsWindow() const { return recordsWindow_; }

    // The terminal as the link and the transfers see it.
    void moveCaretToEnd() override { terminal_->moveCaretToEnd(); }
    void showText(std::string_view bytes, bool repaint) override;
    void showReceivedText(std::string_view bytes) override;
    void showReceivedBlocks(std::string_view text, std::span<const size_t> pieces) override;
    void setPanel(int panel, const QString& text) override;
    void setTerminalEnabled(bool enabled) override { terminal_->setEnabled(enabled); }
    void focusTerminal() override;
    plat::FileRequest& openDialogRequest() override { return openDialog_; }
    plat::FileRequest& saveDialogRequest() override { return saveDialog_; }
    void rememberFolder(const QString& folder) override { settings_.lastDirectory = folder; }

    // What the menus run. A transfer starts here and runs on the link's I/O
    // thread; the handler returns at once.
    void getRecords();
    void getProgram();
    void getAsciiProgram();
    void sendProgram();
    void operateUserProgram();
    void exitUserProgram();
    void setInstrumentTime();
    void getProgramChecksum();
    void getFirmwareVersion();
    void eraseRecords();
    void showCommProperties();
    void exitWithoutSaving();
    void copySelection();
    void clearTerminal();
    void chooseFont();
    void showNormalView();
    void showHexView();
    void toggleWordWrap();
    void openRecordsViewer();
    // Opens the Live Plot, or brings the open one forward.
    void showLivePlot();
    LivePlotWindow* livePlot() const { return livePlot_; }
    void showAbout();
    // Starts the log, or stops the running one.
    void logSession();
    // False (after telling the user) when the file cannot be opened.
    bool startSessionLog(const SessionLogOptions& options);
    void stopSessionLog();
    SessionLog& sessionLog() { return sessionLog_; }
    QAction* logSessionAction() const { return logSession_; }
    SessionLogDialog* sessionLogDialog() const { return sessionLogDialog_; }
    // Starts publishing the received lines to a broker, or stops it.
    void publishSession();
    // False (after telling the user) when the options name no broker; else the broker is
    // connected to on another thread, and the menu item is checked once it took the connection.
    bool startPublishing(const PublishOptions& options);
    void stopPublishing();
    LivePublisher& publisher() { return *publisher_; }
    QAction* publishSessionAction() const { return publishSession_; }
    PublishDialog* publishDialog() const { return publishDialog_; }
    // Copy is offered only while something is selected.
    void updateCopyActions();

  protected:
    void closeEvent(QCloseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

  private:
    // A received block into the terminal, trimmed for first; the view is not moved.
    void appendReceived(std::string_view bytes);
    void buildMenus();
    void buildFileMenu(QMenu* file);
    void buildCommandsMenu(QMenu* commands);
    void buildViewMenu(QMenu* view);
    void buildPopupMenu();
    void setCopyEnabled(bool enabled);
    void sendCommandByte(uint8_t byte);
    void applySettings();
    void openNewWindow();
    void connectSessionTaps();
    void sessionLogFailed(const QString& reason);
    void publishingStarted(const QString& problem);
    void watchPublishing();
    void noteTransferStart(const QString& name);
    void noteTransferEnd(const QString& name, TransferOutcome outcome, bool capture);
    void startCapture(const QString& name, const CaptureRequest& request);

    plat::WindowUi& ui_;
    WindowSet* set_ = nullptr;
    int number_ = 1;
    Settings unstored_;
    // Before the link: the link's taps write to it until the link is closed.
    SessionLog sessionLog_;
    Link link_;
    Settings settings_;
    TerminalEdit* terminal_ = nullptr;
    StatusBar* statusBar_ = nullptr;
    CommPropertiesDialog* commProperties_ = nullptr;
    AboutDialog* about_ = nullptr;
    plat::FileRequest openDialog_;
    plat::FileRequest saveDialog_;
    QMenu* popupMenu_ = nullptr;
    QAction* newWindow_ = nullptr;
    QAction* stopTransfer_ = nullptr;
    QAction* copy_ = nullptr;
    QAction* popupCopy_ = nullptr;
    QAction* normalView_ = nullptr;
    QAction* hexView_ = nullptr;
    QAction* wordWrap_ = nullptr;
    QAction* logSession_ = nullptr;
    SessionLogDialog* sessionLogDialog_ = nullptr;
    QAction* publishSession_ = nullptr;
    PublishDialog* publishDialog_ = nullptr;
    LivePublisher* publisher_ = nullptr;
    QTimer* publishWatch_ = nullptr;
    // Lines sent and missed when the status bar last looked.
    int64_t unsentSeen_ = 0;
    int64_t sentSeen_ = 0;
    QPointer<RecordsWindow> recordsWindow_;
    // The running or last download's result, for a window closed in the middle of it.
    std::shared_ptr<DownloadResult> download_;
    QPointer<LivePlotWindow> livePlot_;
    // The caret blinks for 10 s after the last key press or click.
    CaretBlinkPause caretBlink_{std::chrono::seconds(10)};
};

}  // namespace ventaro
