/*
 * Builds the modal form for the session log: a file path with a Browse button, a choice between
 * appending and starting a new file, and checkboxes for time stamps and for logging typed text.
 * setOptions fills it from the stored options; options() reads it back with the path trimmed. OK
 * is enabled only while the path is not blank. The window fills it, runs it with exec, and on
 * acceptance opens the log with what options() returns.
 */
#include "app/session_log_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace ventaro {

// The two radio buttons end up with the same parent, so Qt makes them exclusive: checking one
// unchecks the other.
SessionLogDialog::SessionLogDialog(plat::UiServices& ui, QWidget* parent)
    : QDialog(parent),
      ui_(ui),
      file_(new QLineEdit),
      append_(new QRadioButton(tr("&Append to the file"))),
      newFile_(new QRadioButton(tr("Start a &new file"))),
      timestamps_(new QCheckBox(tr("&Stamp each line with the time"))),
      sent_(new QCheckBox(tr("Log what is &typed"))),
      buttons_(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel)) {
    setWindowTitle(tr("Log Session"));
    auto* browse = new QPushButton(tr("&Browse..."));
    auto* fileRow = new QHBoxLayout;
    fileRow->addWidget(file_, 1);
    fileRow->addWidget(browse);
    auto* label = new QLabel(tr("&File:"));
    label->setBuddy(file_);
    auto* form = new QFormLayout;
    form->addRow(label, fileRow);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    // The radio buttons and checkboxes are stacked in this order below the file row.
    for (QWidget* w : std::initializer_list<QWidget*>{append_, newFile_, timestamps_, sent_}) {
        layout->addWidget(w);
    }
    layout->addWidget(buttons_);
    // Append is the choice until setOptions says otherwise.
    append_->setChecked(true);
    file_->setMinimumWidth(320);
    connect(browse, &QPushButton::clicked, this, &SessionLogDialog::browse);
    connect(file_, &QLineEdit::textChanged, this, &SessionLogDialog::updateOk);
    connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
    updateOk();
}

void SessionLogDialog::setOptions(const SessionLogOptions& options) {
    file_->setText(options.path);
    (options.append ? append_ : newFile_)->setChecked(true);
    timestamps_->setChecked(options.timestamps);
    sent_->setChecked(options.logSent);
}

SessionLogOptions SessionLogDialog::options() const {
    SessionLogOptions options;
    options.path = file_->text().trimmed();
    // Only append_ is read; a checked newFile_ shows up as append being false.
    options.append = append_->isChecked();
    options.timestamps = timestamps_->isChecked();
    options.logSent = sent_->isChecked();
    return options;
}

void SessionLogDialog::browse() {
    plat::FileRequest request;
    request.title = tr("Log Session");
    // The save chooser opens in the folder of the path already typed.
    request.initialDirectory = QFileInfo(file_->text()).absolutePath();
    request.filters = {tr("Log Files (*.log)"), tr("Text Files (*.txt)"),
                       QStringLiteral("All Files (*.*)")};
    // Appending to an existing file is the usual wish, so no overwrite question here.
    request.confirmOverwrite = false;
    if (const auto chosen = ui_.saveFileName(request)) {
        file_->setText(*chosen);
    }
}

void SessionLogDialog::updateOk() {
    // A path of only spaces keeps OK disabled.
    buttons_->button(QDialogButtonBox::Ok)->setEnabled(!file_->text().trimmed().isEmpty());
}

}  // namespace ventaro
