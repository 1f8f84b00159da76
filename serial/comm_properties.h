// The Comm Properties dialog: port, baud rate, data bits and parity, each
// choice applied at once; nothing to confirm or cancel.
//
// How it works:
// - Each list holds its table's entries in table order, so a list's index is
//   the table index. The lists are filled from the link's choice once, at
//   creation; after that only the user changes them, and every change goes
//   straight to the link (a port change reopens the port; a line-setting
//   change re-applies the settings to the open port).
// - Below the lists, the device row shows which device the selected port name
//   stands for, offers the serial ports this machine has (with the adapter's
//   description where the system gives one) and takes a typed path or a
//   network port (rfc2217://HOST:PORT, tcp://HOST:PORT). A new
//   device is written to the device map at once and the port reopened.
#pragma once

#include <QDialog>

class QComboBox;
class QFrame;
class QLabel;
class QPushButton;

namespace ventaro {

class Link;
namespace plat {
class UiServices;
}

class CommPropertiesDialog : public QDialog {
    Q_OBJECT
  public:
    CommPropertiesDialog(Link& link, plat::UiServices& ui, QWidget* parent);

    QComboBox* portBox() const { return portBox_; }
    QComboBox* baudBox() const { return baudBox_; }
    QComboBox* bitsBox() const { return bitsBox_; }
    QComboBox* parityBox() const { return parityBox_; }
    QPushButton* closeButton() const { return closeButton_; }
    // The device row.
    QComboBox* deviceBox() const { return deviceBox_; }
    QLabel* deviceNote() const { return deviceNote_; }
    // Points the selected port name at device ("" for the name's default).
    void chooseDevice(const QString& device);

  protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void buildPanel();
    void buildDeviceRow();
    void showLinkChoice();
    void portChosen();
    void lineSettingChosen();
    void listMachinePorts();
    void showSelectedDevice();
    void deviceActivated(int index);

    Link& link_;
    plat::UiServices& ui_;
    QComboBox* portBox_ = nullptr;
    QComboBox* baudBox_ = nullptr;
    QComboBox* bitsBox_ = nullptr;
    QComboBox* parityBox_ = nullptr;
    QPushButton* closeButton_ = nullptr;
    QLabel* deviceLabel_ = nullptr;
    QComboBox* deviceBox_ = nullptr;
    QLabel* deviceNote_ = nullptr;
};

}  // namespace ventaro
