/*
 * Builds the modal form that asks which broker the session's received lines go to and as which
 * station, plus an optional password file and CA file, each with a Browse button. The caller fills
 * it with setOptions, runs it with exec, and on acceptance reads it back with options(), which
 * trims every field. OK is enabled only while both the URL and the station hold something other
 * than blanks, and it is rechecked on each edit of either field. File choosing goes through the
 * injected UI services, so a test can script the chooser.
 */
#include "app/publish_dialog.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace ventaro {

// The widgets are created without a parent and are reparented to the dialog once the layout below
// is installed on it.
PublishDialog::PublishDialog(plat::UiServices& ui, QWidget* parent)
    : QDialog(parent),
      ui_(ui),
      url_(new QLineEdit),
      station_(new QLineEdit),
      passwordFile_(new QLineEdit),
      caFile_(new QLineEdit),
      buttons_(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel)) {
    setWindowTitle(tr("Publish Session"));
    url_->setPlaceholderText(QStringLiteral("mqtt://user@host:1883/prefix"));
    url_->setMinimumWidth(320);
    passwordFile_->setPlaceholderText(tr("none"));
    caFile_->setPlaceholderText(tr("the system's (mqtts:// only)"));
    auto* form = new QFormLayout;
    form->addRow(tr("&Broker URL:"), url_);
    form->addRow(tr("&Station:"), station_);
    // Adds a labelled row with the edit stretched beside its own Browse button; each button's
    // lambda captures its own edit and title, so it fills only that field, and the label's buddy
    // lets its mnemonic focus the edit.
    const auto fileRow = [this, form](const QString& caption, QLineEdit* edit,
                                      const QString& title) {
        auto* row = new QHBoxLayout;
        auto* button = new QPushButton(tr("Browse..."));
        row->addWidget(edit, 1);
        row->addWidget(button);
        connect(button, &QPushButton::clicked, this, [this, edit, title] { browse(edit, title); });
        auto* label = new QLabel(caption);
        label->setBuddy(edit);
        form->addRow(label, row);
    };
    fileRow(tr("&Password file:"), passwordFile_, tr("Password File"));
    fileRow(tr("&CA file:"), caFile_, tr("CA Certificate"));
    auto* note =
        new QLabel(tr("Each received line goes to <prefix>/<station>/line, its numbers "
                      "to <prefix>/<station>/values (QoS 0)."));
    note->setWordWrap(true);
    // Plain text keeps the angle-bracketed parts of the topic from being taken as rich-text tags.
    note->setTextFormat(Qt::PlainText);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(note);
    layout->addWidget(buttons_);
    connect(url_, &QLineEdit::textChanged, this, &PublishDialog::updateOk);
    connect(station_, &QLineEdit::textChanged, this, &PublishDialog::updateOk);
    connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Called once here so OK starts disabled while both fields are empty; only the URL and station
    // edits are connected, as the file fields never gate OK.
    updateOk();
}

void PublishDialog::setOptions(const PublishOptions& options) {
    url_->setText(options.url);
    station_->setText(options.station);
    passwordFile_->setText(options.passwordFile);
    caFile_->setText(options.caFile);
}

// Each field is trimmed, so "  broker  " comes back as "broker".
PublishOptions PublishDialog::options() const {
    PublishOptions options;
    options.url = url_->text().trimmed();
    options.station = station_->text().trimmed();
    options.passwordFile = passwordFile_->text().trimmed();
    options.caFile = caFile_->text().trimmed();
    return options;
}

void PublishDialog::browse(QLineEdit* edit, const QString& title) {
    plat::FileRequest request;
    request.title = title;
    // The chooser opens in the folder of whatever path the field already holds.
    request.initialDirectory = QFileInfo(edit->text()).absolutePath();
    request.filters = {QStringLiteral("All Files (*.*)")};
    request.mustExist = true;
    // A cancelled chooser yields no value and leaves the field as it was.
    if (const auto chosen = ui_.openFileName(request)) {
        edit->setText(*chosen);
    }
}

// A URL or station of only spaces trims to empty and keeps OK disabled.
void PublishDialog::updateOk() {
    buttons_->button(QDialogButtonBox::Ok)
        ->setEnabled(!url_->text().trimmed().isEmpty() && !station_->text().trimmed().isEmpty());
}

}  // namespace ventaro
