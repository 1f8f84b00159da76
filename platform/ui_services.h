// The few things a link and the transfers ask of whoever runs them: message
// boxes, file dialogs, the beep, the screen cursor and a pass of the event loop.
//
// They sit behind one interface so that tests can script the answers and read
// back what was shown: no test ever blocks on a real modal dialog. The window's
// application object holds the desktop implementation (platform/desktop_ui.h)
// and hands it to the windows it creates, ventaro-cli answers on the console, and
// a test hands them its own. Qt Core only: the command-line tool builds on this.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace ventaro::plat {

enum class Answer { Ok, Yes, No };
enum class ScreenCursor { Default, Hourglass };

struct FileRequest {
    QString title;
    QString initialDirectory;       // empty: the process's current directory
    QStringList filters;            // "All Files (*.*)", ...
    bool mustExist = false;         // open dialog
    bool confirmOverwrite = false;  // save dialog
};

// A save dialog's answer with the filter that was selected in it.
struct SaveChoice {
    QString path;
    QString filter;  // one of the request's filters
};

class UiServices {
  public:
    virtual ~UiServices() = default;
    // Caption "Ventaro", no icon; OK only, or Yes and No.
    virtual Answer messageBox(const QString& text, bool yesNo) = 0;
    // A Yes/No question about something that cannot be undone: No is the
    // answer a stray Enter gives.
    virtual Answer confirm(const QString& text) { return messageBox(text, true); }
    // The box an escaped error is shown in (error icon, OK).
    virtual void errorBox(const QString& text) = 0;
    virtual std::optional<QString> openFileName(const FileRequest& request) = 0;
    virtual std::optional<QString> saveFileName(const FileRequest& request) = 0;
    // The same, for a save whose format follows the filter when the name has no suffix. Where
    // there is no dialog to select in, the first filter.
    virtual std::optional<SaveChoice> saveFileChoice(const FileRequest& request) {
        auto path = saveFileName(request);
        if (!path) {
            return std::nullopt;
        }
        return SaveChoice{*path, request.filters.value(0)};
    }
    virtual void beep() = 0;
    virtual void setCursor(ScreenCursor cursor) = 0;
    virtual void processEvents() = 0;
};

}  // namespace ventaro::plat
