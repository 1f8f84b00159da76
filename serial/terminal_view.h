// What a link and the transfers need of whatever shows the terminal: the
// main window, or the command-line tool's standard error.
//
// Every call comes from the main thread (the I/O thread queues its calls
// there).
#pragma once

#include "platform/ui_services.h"

#include <QString>

#include <algorithm>
#include <cstddef>
#include <span>
#include <string_view>

namespace ventaro {

// The status bar's panels, left to right: the port's name, its line
// settings, and what a transfer is doing.
inline constexpr int kPortPanel = 0;
inline constexpr int kLinePanel = 1;
inline constexpr int kProgressPanel = 2;

class TerminalView {
  public:
    virtual ~TerminalView() = default;
    virtual void moveCaretToEnd() = 0;
    // Windows-1252 text at the caret; repainted at once when asked.
    virtual void showText(std::string_view bytes, bool repaint) = 0;
    // A block from the line: the terminal keeps its size bounded first.
    virtual void showReceivedText(std::string_view bytes) = 0;
    // Blocks that came while the view was busy, each pieces[i] bytes of text, shown one by
    // one; a view may put off its repaint until the last.
    virtual void showReceivedBlocks(std::string_view text, std::span<const size_t> pieces) {
        for (size_t length : pieces) {
            length = std::min(length, text.size());
            showReceivedText(text.substr(0, length));
            text.remove_prefix(length);
        }
    }
    virtual void setPanel(int panel, const QString& text) = 0;
    virtual void setTerminalEnabled(bool enabled) = 0;
    virtual void focusTerminal() = 0;
    virtual plat::FileRequest& openDialogRequest() = 0;
    virtual plat::FileRequest& saveDialogRequest() = 0;
    // The folder of the file a transfer chose, to start the next dialog in
    // and to keep with the settings.
    virtual void rememberFolder(const QString& folder) = 0;
};

}  // namespace ventaro
