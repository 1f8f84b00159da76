// Drives a modal dialog from inside a test.
#pragma once

#include <QDialog>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace ventaro::testing {

// What whileModal() ends a dialog with when whileShown() left it open.
inline constexpr int kEndedByTest = -2;

// Runs open(), which shows dialog modally, and whileShown() once the dialog
// is up. The dialog is ended afterwards whatever happened, so no test can
// hang in its modal loop. The code the dialog finished with.
inline int whileModal(QDialog* dialog, const std::function<void()>& open,
                      const std::function<void()>& whileShown) {
    bool ran = false;
    int result = -1;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, dialog, [&] {
        if (ran || !dialog->isVisible()) {
            return;
        }
        ran = true;
        poll.stop();
        whileShown();
        if (dialog->isVisible()) {
            dialog->done(kEndedByTest);
        }
    });
    const auto finished =
        QObject::connect(dialog, &QDialog::finished, dialog, [&](int code) { result = code; });
    poll.start();
    open();
    QObject::disconnect(finished);
    EXPECT_TRUE(ran) << "the dialog was never shown";
    EXPECT_FALSE(dialog->isVisible());
    return result;
}

}  // namespace ventaro::testing
