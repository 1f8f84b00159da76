// Log Session: where the session log goes and what it holds.
//
// The file is chosen with the desktop's save dialog (through the desktop
// services, so a test can script it) or typed in; OK is offered once there
// is a name.
#pragma once

#include "platform/ui_services.h"
#include "session/session_log.h"

#include <QDialog>

class QCheckBox;
class QDialogButtonBox;
class QLineEdit;
class QRadioButton;

namespace ventaro {

class SessionLogDialog : public QDialog {
    Q_OBJECT
  public:
    SessionLogDialog(plat::UiServices& ui, QWidget* parent);

    void setOptions(const SessionLogOptions& options);
    SessionLogOptions options() const;

    QLineEdit* fileEdit() const { return file_; }
    QRadioButton* appendButton() const { return append_; }
    QRadioButton* newFileButton() const { return newFile_; }
    QCheckBox* timestampsBox() const { return timestamps_; }
    QCheckBox* sentBox() const { return sent_; }
    QDialogButtonBox* buttons() const { return buttons_; }

    void browse();

  private:
    void updateOk();

    plat::UiServices& ui_;
    QLineEdit* file_;
    QRadioButton* append_;
    QRadioButton* newFile_;
    QCheckBox* timestamps_;
    QCheckBox* sent_;
    QDialogButtonBox* buttons_;
};

}  // namespace ventaro
