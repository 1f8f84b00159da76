/*
 * Implements the UI services with Qt Widgets. Message boxes, file dialogs and the font dialog run
 * modally, parented to the active window and captioned with kCaption. Their results are mapped to
 * an Answer, or to an optional value that is empty on cancel. The cursor is one global override,
 * and Beep and ProcessEvents pass straight to the application.
 */
#include "platform/ui_services.h"

#include <QApplication>
#include <QFileDialog>
#include <QFontDialog>
#include <QMessageBox>

#include <algorithm>

namespace ventaro::plat {
namespace {

constexpr QLatin1String kCaption("Ventaro");

class DesktopUi final : public UiServices {
  public:
    Answer MessageBox(const QString& text, bool yesNo) override {
        QMessageBox box(QMessageBox::NoIcon, kCaption, text,
                        yesNo ? (QMessageBox::Yes | QMessageBox::No) : QMessageBox::Ok,
                        QApplication::activeWindow());
        int result = box.exec();
        // With only OK shown, the result is not looked at: closing the box any way reads as Ok.
        if (!yesNo) {
            return Answer::Ok;
        }
        return result == QMessageBox::Yes ? Answer::Yes : Answer::No;
    }

    Answer Confirm(const QString& text) override {
        QMessageBox box(QMessageBox::Warning, kCaption, text, QMessageBox::Yes | QMessageBox::No,
                        QApplication::activeWindow());
        box.setDefaultButton(QMessageBox::No);
        return box.exec() == QMessageBox::Yes ? Answer::Yes : Answer::No;
    }

    void ErrorBox(const QString& text) override {
        QMessageBox box(QMessageBox::Critical, kCaption, text, QMessageBox::Ok,
                        QApplication::activeWindow());
        box.exec();
    }

    std::optional<QString> OpenFileName(const FileRequest& request) override {
        return RunFileDialog(request, QFileDialog::AcceptOpen);
    }

    std::optional<QString> SaveFileName(const FileRequest& request) override {
        return RunFileDialog(request, QFileDialog::AcceptSave);
    }

    std::optional<QFont> ChooseFont(const QFont& current, int minPoints, int maxPoints) override {
        // The dialog itself knows no size limits: clamp what it gives back.
        bool ok = false;
        QFont font = QFontDialog::getFont(&ok, current, QApplication::activeWindow());
        if (!ok) {
            return std::nullopt;
        }
        // pointSize() is -1 for a font sized in pixels, so such a font is left unclamped; 72 with
        // limits 6 to 36 becomes 36.
        if (font.pointSize() > 0) {
            font.setPointSize(std::clamp(font.pointSize(), minPoints, maxPoints));
        }
        // Underline and strike-out picked among the dialog's effects are dropped.
        font.setUnderline(false);
        font.setStrikeOut(false);
        return font;
    }

    void Beep() override { QApplication::beep(); }

    void SetCursor(ScreenCursor cursor) override {
        // One global cursor, not a stack: "default" always clears it.
        while (QApplication::overrideCursor()) {
            QApplication::restoreOverrideCursor();
        }
        if (cursor == ScreenCursor::Hourglass) {
            QApplication::setOverrideCursor(Qt::WaitCursor);
        }
    }

    void ProcessEvents() override { QCoreApplication::processEvents(); }

  private:
    static std::optional<QString> RunFileDialog(const FileRequest& request,
                                                QFileDialog::AcceptMode mode) {
        QFileDialog dialog(QApplication::activeWindow(), request.title, request.initialDirectory);
        dialog.setAcceptMode(mode);
        dialog.setNameFilters(request.filters);
        // mustExist limits the choice to an existing file, and confirmOverwrite is inverted into
        // Qt's DontConfirmOverwrite option.
        dialog.setFileMode(request.mustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
        dialog.setOption(QFileDialog::DontConfirmOverwrite, !request.confirmOverwrite);
        dialog.setOption(QFileDialog::ReadOnly, false);
        // An accepted dialog with no selection is treated like a cancel; otherwise only the first
        // selected file is returned.
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
            return std::nullopt;
        }
        return dialog.selectedFiles().constFirst();
    }
};

}  // namespace

// The caller owns the returned object.
std::unique_ptr<UiServices> MakeDesktopUi() {
    return std::make_unique<DesktopUi>();
}

}  // namespace ventaro::plat
