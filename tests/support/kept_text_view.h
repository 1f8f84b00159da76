// A terminal that only keeps what it is shown: a link's view without a window.
#pragma once

#include "serial/terminal_view.h"

#include <string>
#include <string_view>

namespace ventaro::testing {

class KeptTextView : public TerminalView {
  public:
    void moveCaretToEnd() override {}
    void showText(std::string_view bytes, bool) override { text.append(bytes); }
    void showReceivedText(std::string_view bytes) override { text.append(bytes); }
    void setPanel(int, const QString&) override {}
    void setTerminalEnabled(bool) override {}
    void focusTerminal() override {}
    plat::FileRequest& openDialogRequest() override { return request_; }
    plat::FileRequest& saveDialogRequest() override { return request_; }
    void rememberFolder(const QString&) override {}

    std::string text;

  private:
    plat::FileRequest request_;
};

}  // namespace ventaro::testing
