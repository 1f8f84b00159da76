// The windowed program and the simulator, with helpers for the transfers.
#pragma once

#include "serial/link.h"
#include "tests/support/app_harness.h"

#include <QFile>
#include <QTextCursor>

#include <gtest/gtest.h>

namespace ventaro::testing {

inline std::vector<uint8_t> bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

inline QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

inline void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

class Transfers : public ::testing::Test {
  protected:
    // The program and the simulator on a faster clock, unless given kRealTime.
    void startApp(brenvix::SimConfig config = {}, double clockSpeed = testClockSpeed()) {
        app_ = std::make_unique<AppHarness>(std::move(config), clockSpeed);
        app_->start();
        ASSERT_TRUE(app_->sim.waitForReceived(1, 5s));
        QObject::connect(app_->window->statusPanels(), &StatusBar::panelChanged, app_->window,
                         [this](int panel, const QString& text) {
                             if (panel == 2) {
                                 panelTexts_ << text;
                             }
                         });
    }
    // Everything the instrument received after the start-up byte.
    std::vector<uint8_t> sentBytes() const {
        auto all = app_->sim.receivedBytes();
        return {all.begin() + 1, all.end()};
    }
    QStringList messages() const {
        QStringList texts;
        for (const auto& m : app_->ui->messages) {
            texts << m.text;
        }
        return texts;
    }
    // The capture's start, then the capture itself.
    bool captureEnded() {
        return app_->waitForTransferEnd() && waitUntil(
                                                 [&] {
                                                     return !app_->window->link().capturing() &&
                                                            app_->window->terminal()->isEnabled();
                                                 },
                                                 20s);
    }

    // The terminal's last line is on screen (where the caret is does not matter).
    bool endInView() const {
        const TerminalEdit* terminal = app_->window->terminal();
        QTextCursor end(terminal->document());
        end.movePosition(QTextCursor::End);
        return terminal->viewport()->rect().contains(terminal->cursorRect(end));
    }

    std::unique_ptr<AppHarness> app_;
    QStringList panelTexts_;
};

}  // namespace ventaro::testing
