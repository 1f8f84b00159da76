// Publish Session: which broker the live lines go to, and as which station.
//
// No password field: a password typed here would be kept with the settings.
// It comes from VENTARO_MQTT_PASSWORD or the first line of a file, as for
// the command line. OK is offered once there is a URL and a station.
#pragma once

#include "app/live_publisher.h"
#include "platform/ui_services.h"

#include <QDialog>

class QDialogButtonBox;
class QLineEdit;

namespace ventaro {

class PublishDialog : public QDialog {
    Q_OBJECT
  public:
    PublishDialog(plat::UiServices& ui, QWidget* parent);

    void setOptions(const PublishOptions& options);
    PublishOptions options() const;

    QLineEdit* urlEdit() const { return url_; }
    QLineEdit* stationEdit() const { return station_; }
    QLineEdit* passwordFileEdit() const { return passwordFile_; }
    QLineEdit* caFileEdit() const { return caFile_; }
    QDialogButtonBox* buttons() const { return buttons_; }

  private:
    void browse(QLineEdit* edit, const QString& title);
    void updateOk();

    plat::UiServices& ui_;
    QLineEdit* url_;
    QLineEdit* station_;
    QLineEdit* passwordFile_;
    QLineEdit* caFile_;
    QDialogButtonBox* buttons_;
};

}  // namespace ventaro
