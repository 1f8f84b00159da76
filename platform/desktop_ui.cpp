/*
 * Implements the window services with modal Qt dialogs, each parented to the active window and
 * captioned with kCaption. The services are message boxes, a warning confirmation, an error box,
 * file pickers, a monospaced font chooser, a beep, a wait cursor and event processing. All three
 * file requests go through runFileDialog, which fits the dialog on screen before running it;
 * saveFileChoice also reports the chosen name filter. The class sits in an anonymous namespace,
 * reachable only through makeDesktopUi.
 */
#include "platform/desktop_ui.h"

#include "platform/screen_fit.h"

#include <QApplication>
#include <QFileDialog>
#include <QFontDialog>
#include <QMessageBox>

#include <algorithm>

namespace ventaro::plat {
namespace {

constexpr QLatin1String kCaption("Ventaro");

class DesktopUi final : public WindowUi {
  public:
    // Without yesNo the box offers only Ok and its result is ignored; with yesNo, any way of
    // closing it other than Yes counts as No.
    Answer messageBox(const QString& text, bool yesNo) override {
        QMessageBox box(QMessageBox::NoIcon, kCaption, text,
                        yesNo ? (QMessageBox::Yes | QMessageBox::No) : QMessageBox::Ok,
                        QApplication::activeWindow());
        int result = box.exec();
        if (!yesNo) {
            return Answer::Ok;
        }
        return result == QMessageBox::Yes ? Answer::Yes : Answer::No;
    }

    Answer confirm(const QString& text) override {
        QMessageBox box(QMessageBox::Warning, kCaption, text, QMessageBox::Yes | QMessageBox::No,
                        QApplication::activeWindow());
        // No is the default, so pressing Enter on the warning does not confirm it.
        box.setDefaultButton(QMessageBox::No);
        return box.exec() == QMessageBox::Yes ? Answer::Yes : Answer::No;
    }

    void errorBox(const QString& text) override {
        QMessageBox box(QMessageBox::Critical, kCaption, text, QMessageBox::Ok,
                        QApplication::activeWindow());
        box.exec();
    }

    std::optional<QString> openFileName(const FileRequest& request) override {
        return runFileDialog(request, QFileDialog::AcceptOpen);
    }

    std::optional<QString> saveFileName(const FileRequest& request) override {
        return runFileDialog(request, QFileDialog::AcceptSave);
    }

    std::optional<SaveChoice> saveFileChoice(const FileRequest& request) override {
        QString filter;
        auto path = runFileDialog(request, QFileDialog::AcceptSave, &filter);
        if (!path) {
            return std::nullopt;
        }
        return SaveChoice{*path, filter};
    }

    std::optional<QFont> chooseFont(const QFont& current, int minPoints, int maxPoints) override {
        // The dialog itself knows no size limits: clamp what it gives back.
        bool ok = false;
        QFont font = QFontDialog::getFont(&ok, current, QApplication::activeWindow(), QString(),
                                          QFontDialog::MonospacedFonts);
        if (!ok) {
            return std::nullopt;
        }
        // pointSize() is -1 for a pixel-sized font, which passes unclamped. Example: 40 points
        // with limits 6 and 24 becomes 24.
        if (font.pointSize() > 0) {
            font.setPointSize(std::clamp(font.pointSize(), minPoints, maxPoints));
        }
        // The dialog's effects are dropped: only family, style and size come back.
        font.setUnderline(false);
        font.setStrikeOut(false);
        return font;
    }

    void beep() override { QApplication::beep(); }

    void setCursor(ScreenCursor cursor) override {
        // One global cursor, not a stack: "default" always clears it.
        while (QApplication::overrideCursor()) {
            QApplication::restoreOverrideCursor();
        }
        if (cursor == ScreenCursor::Hourglass) {
            QApplication::setOverrideCursor(Qt::WaitCursor);
        }
    }

    void processEvents() override { QCoreApplication::processEvents(); }

  private:
    static std::optional<QString> runFileDialog(const FileRequest& request,
                                                QFileDialog::AcceptMode mode,
                                                QString* filter = nullptr) {
        QFileDialog dialog(QApplication::activeWindow(), request.title, request.initialDirectory);
        dialog.setAcceptMode(mode);
        dialog.setNameFilters(request.filters);
        // ExistingFile makes the dialog refuse a name that is not there.
        dialog.setFileMode(request.mustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
        // With confirmOverwrite false, Qt's own overwrite question is switched off.
        dialog.setOption(QFileDialog::DontConfirmOverwrite, !request.confirmOverwrite);
        dialog.setOption(QFileDialog::ReadOnly, false);
        // Its designed size can be more than a small or scaled screen holds.
        dialog.resize(dialog.sizeHint());
        fitOnScreen(dialog);
        // Cancel or an empty selection gives nothing; otherwise only the first selected file is
        // returned.
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
            return std::nullopt;
        }
        // On cancel the caller's filter string is left untouched.
        if (filter != nullptr) {
            *filter = dialog.selectedNameFilter();
        }
        return dialog.selectedFiles().constFirst();
    }
};

}  // namespace

std::unique_ptr<WindowUi> makeDesktopUi() {
    return std::make_unique<DesktopUi>();
}

}  // namespace ventaro::plat
