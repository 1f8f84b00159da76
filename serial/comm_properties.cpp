#include "serial/comm_properties.h"
#include "platform/port_description.h"

#include "net/network_name.h"
#include "platform/config_file.h"
#include "platform/file_names.h"
#include "platform/serial_port.h"
#include "platform/ui_services.h"
#include "serial/link.h"

#include <QComboBox>
#include <QFileInfo>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSerialPortInfo>
#include <QSignalBlocker>

#include <algorithm>

namespace ventaro {

namespace {

constexpr int kClientWidth = 283;
constexpr int kClientHeight = 200;  // the lists' 140, and the device row below them
constexpr int kDescriptionRole = Qt::UserRole + 1;

QComboBox* makeList(QWidget* parent, const QStringList& items, const QRect& bounds) {
    auto* box = new QComboBox(parent);
    box->addItems(items);
    box->setGeometry(bounds);
    return box;
}

template <size_t N>
QStringList entries(const std::array<const char*, N>& table) {
    QStringList items;
    for (const char* entry : table) {
        items << QString::fromLatin1(entry);
    }
    return items;
}

// Right-aligned to the same edge; wider than designed only if this
// machine's font needs it.
QLabel* makeLabel(QWidget* panel, const QString& text, int left, int top, int width) {
    auto* label = new QLabel(text, panel);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    const int right = left + width;
    width = std::max(width, label->fontMetrics().horizontalAdvance(text) + 2);
    label->setGeometry(right - width, top, width, 13);
    return label;
}

void select(QComboBox* box, int index, int fallback) {
    const QSignalBlocker quiet(box);
    box->setCurrentIndex(index >= 0 && index < box->count() ? index : fallback);
}

}  // namespace

CommPropertiesDialog::CommPropertiesDialog(Link& link, plat::UiServices& ui, QWidget* parent)
    : QDialog(parent), link_(link), ui_(ui) {
    setWindowTitle(QStringLiteral("Comm Properties"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    QFont small = font();
    small.setPixelSize(11);
    setFont(small);
    setFixedSize(kClientWidth, kClientHeight);
    buildPanel();
    buildDeviceRow();
    // Down the dialog as the controls lie, then the way out.
    setTabOrder(portBox_, baudBox_);
    setTabOrder(baudBox_, bitsBox_);
    setTabOrder(bitsBox_, parityBox_);
    setTabOrder(parityBox_, deviceBox_);
    setTabOrder(deviceBox_, closeButton_);
    showLinkChoice();
}

void CommPropertiesDialog::buildPanel() {
    auto* panel = new QFrame(this);
    panel->setGeometry(10, 10, 183, 119);
    panel->setFrameStyle(QFrame::Box | QFrame::Sunken);  // lowered outside, raised inside
    QLabel* port = makeLabel(panel, QStringLiteral("&Port"), 48, 14, 19);
    QLabel* baud = makeLabel(panel, QStringLiteral("&Baud Rate"), 16, 39, 51);
    QLabel* bits = makeLabel(panel, QStringLiteral("&Data Bits"), 24, 64, 43);
    QLabel* parity = makeLabel(panel, QStringLiteral("P&arity"), 41, 90, 26);
    // The lists lie over the panel, each beside its label.
    portBox_ = makeList(this, entries(kPortNames), QRect(87, 19, 85, 21));
    baudBox_ = makeList(this, entries(kBaudRates), QRect(87, 45, 85, 21));
    bitsBox_ = makeList(this, entries(kDataBits), QRect(87, 70, 85, 21));
    parityBox_ =
        makeList(this, {QStringLiteral("None"), QStringLiteral("Odd"), QStringLiteral("Even")},
                 QRect(87, 96, 85, 21));
    port->setBuddy(portBox_);
    baud->setBuddy(baudBox_);
    bits->setBuddy(bitsBox_);
    parity->setBuddy(parityBox_);
    connect(portBox_, &QComboBox::currentIndexChanged, this, &CommPropertiesDialog::portChosen);
    for (QComboBox* box : {baudBox_, bitsBox_, parityBox_}) {
        connect(box, &QComboBox::currentIndexChanged, this,
                &CommPropertiesDialog::lineSettingChosen);
    }

    closeButton_ = new QPushButton(QStringLiteral("&Close"), this);
    closeButton_->setGeometry(206, 10, 67, 23);
    // Return closes the dialog from any list; in the device field it takes the typed path.
    closeButton_->setAutoDefault(false);
    closeButton_->setDefault(true);
    connect(closeButton_, &QPushButton::clicked, this, &QDialog::accept);
}

void CommPropertiesDialog::buildDeviceRow() {
    deviceLabel_ = new QLabel(this);
    deviceLabel_->setGeometry(10, 139, 263, 13);
    deviceBox_ = new QComboBox(this);
    deviceBox_->setEditable(true);
    deviceBox_->setInsertPolicy(QComboBox::NoInsert);
    deviceBox_->setGeometry(10, 155, 263, 21);
    deviceLabel_->setBuddy(deviceBox_);
    deviceNote_ = new QLabel(this);
    deviceNote_->setTextFormat(Qt::PlainText);
    deviceNote_->setGeometry(10, 180, 263, 13);
    connect(deviceBox_, &QComboBox::activated, this, &CommPropertiesDialog::deviceActivated);
    connect(deviceBox_->lineEdit(), &QLineEdit::editingFinished, this,
            [this] { chooseDevice(deviceBox_->currentText()); });
}

void CommPropertiesDialog::showLinkChoice() {
    const LineChoice& line = link_.lineChoice();
    select(portBox_, line.portIndex, kDefaultPortIndex);
    select(baudBox_, line.baudIndex, kDefaultBaudIndex);
    select(bitsBox_, line.bitsIndex, kDefaultBitsIndex);
    select(parityBox_, line.parityIndex, kDefaultParityIndex);
    listMachinePorts();
    showSelectedDevice();
}

void CommPropertiesDialog::portChosen() {
    LineChoice line = link_.lineChoice();
    line.portIndex = portBox_->currentIndex();
    link_.setLineChoice(line);
    showSelectedDevice();
    link_.open();
}

void CommPropertiesDialog::lineSettingChosen() {
    LineChoice line = link_.lineChoice();
    line.baudIndex = baudBox_->currentIndex();
    line.bitsIndex = bitsBox_->currentIndex();
    line.parityIndex = parityBox_->currentIndex();
    link_.setLineChoice(line);
    link_.applyLineSettings();
}

void CommPropertiesDialog::showEvent(QShowEvent* event) {
    // Adapters come and go while the program runs.
    listMachinePorts();
    showSelectedDevice();
    QDialog::showEvent(event);
    // Every opening starts at the first list, so a count of Tabs always lands on the same
    // control, and its focus mark shows as after a Tab.
    setAttribute(Qt::WA_KeyboardFocusChange);
    portBox_->setFocus(Qt::TabFocusReason);
}

void CommPropertiesDialog::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && deviceBox_->isAncestorOf(focusWidget())) {
        event->accept();  // the field has taken the path; the dialog stays
        return;
    }
    QDialog::keyPressEvent(event);
}

void CommPropertiesDialog::listMachinePorts() {
    const QSignalBlocker quiet(deviceBox_);
    deviceBox_->clear();
    for (const plat::MachinePort& port : plat::machinePorts()) {
        deviceBox_->addItem(port.text(), port.path);
        deviceBox_->setItemData(deviceBox_->count() - 1, port.description, kDescriptionRole);
    }
}

void CommPropertiesDialog::showSelectedDevice() {
    const QString name = portBox_->currentText();
    const QString device = plat::portDevice(name);
    deviceLabel_->setText(QStringLiteral("D&evice for %1:").arg(name));
    deviceBox_->setEditText(device);
    if (const auto network = net::parseNetworkName(device.toStdString())) {
        deviceNote_->setText(network->kind == net::NetworkKind::Rfc2217
                                 ? QStringLiteral("Port on a device server (RFC 2217)")
                                 : QStringLiteral("Port on a device server (plain TCP: the "
                                                  "line settings are set on the server)"));
        return;
    }
    // A link such as /dev/serial/by-id/... names a listed port too.
    const QString target = QFileInfo(device).canonicalFilePath();
    for (int i = 0; i < deviceBox_->count(); ++i) {
        const QString listed = deviceBox_->itemData(i).toString();
        if (listed == device || listed == target) {
            deviceNote_->setText(deviceBox_->itemData(i, kDescriptionRole).toString());
            return;
        }
    }
    deviceNote_->setText(QFileInfo::exists(device) ? QString()
                                                   : QStringLiteral("Not found on this machine"));
}

void CommPropertiesDialog::deviceActivated(int index) {
    const QString device = deviceBox_->itemData(index).toString();
    deviceBox_->setEditText(device);
    chooseDevice(device);
}

void CommPropertiesDialog::chooseDevice(const QString& device) {
    const QString name = portBox_->currentText();
    const QString path = device.trimmed();
    const QString before = plat::portDevice(name);
    if ((path.isEmpty() ? plat::defaultPortDevice(name) : path) == before) {
        showSelectedDevice();
        return;
    }
    if (net::isNetworkName(path.toStdString()) && !net::parseNetworkName(path.toStdString())) {
        showSelectedDevice();
        ui_.messageBox(QStringLiteral("\"%1\" is not a network port: give it as "
                                      "rfc2217://HOST:PORT or tcp://HOST:PORT.")
                           .arg(path),
                       false);
        return;
    }
    // A file or a folder would be kept as the port's device and refused at
    // every start: it is refused here, before it is stored.
    if (!path.isEmpty() &&
        plat::checkDevice(plat::pathBytes(path).toStdString()) == plat::PortError::NotATty) {
        // The stored device back in the field first: a focus change under the
        // message then finds nothing to do.
        showSelectedDevice();
        ui_.messageBox(Link::openFailureText(QStringLiteral("%1 (%2)").arg(name, path),
                                             plat::PortError::NotATty, 0),
                       false);
        return;
    }
    // Stored before the port is opened: a message box over the dialog takes
    // the focus from the field, which must then find nothing left to do.
    if (!plat::setPortDevice(name, path)) {
        ui_.messageBox(QStringLiteral("Unable to store the device for %1.").arg(name), false);
        showSelectedDevice();
        return;
    }
    showSelectedDevice();
    if (portBox_->currentIndex() == link_.lineChoice().portIndex) {
        link_.open();
    }
}

}  // namespace ventaro
