// Desktop services for tests: answers come from a script, and whatever the
// program showed or asked is kept for the test to read.
#pragma once

#include "platform/desktop_ui.h"

#include <QStringList>

#include <deque>
#include <functional>

namespace ventaro::testing {

struct ShownMessage {
    QString text;
    bool yesNo = false;
};

class ScriptedUi : public plat::WindowUi {
  public:
    // Answers to Yes/No boxes, in order; with none left, No.
    std::deque<plat::Answer> answers;
    // Chosen files, in order; std::nullopt cancels. With none left, cancel.
    std::deque<std::optional<QString>> files;
    // The filter selected with each chosen file where the program asks for one, in order; with
    // none left, the request's first.
    std::deque<QString> filters;
    std::optional<QFont> font;
    // Runs while a message box is open, as a modal box would run the event loop.
    std::function<void(const QString&)> whileOpen;

    std::vector<ShownMessage> messages;
    QStringList errors;
    std::vector<plat::FileRequest> fileRequests;
    int beeps = 0;
    plat::ScreenCursor cursor = plat::ScreenCursor::Default;

    plat::Answer messageBox(const QString& text, bool yesNo) override;
    void errorBox(const QString& text) override { errors << text; }
    std::optional<QString> openFileName(const plat::FileRequest& request) override;
    std::optional<QString> saveFileName(const plat::FileRequest& request) override;
    std::optional<plat::SaveChoice> saveFileChoice(const plat::FileRequest& request) override;
    std::optional<QFont> chooseFont(const QFont& current, int minPoints, int maxPoints) override;
    void beep() override { ++beeps; }
    void setCursor(plat::ScreenCursor c) override { cursor = c; }
    void processEvents() override;

  private:
    std::optional<QString> nextFile(const plat::FileRequest& request);
};

}  // namespace ventaro::testing
