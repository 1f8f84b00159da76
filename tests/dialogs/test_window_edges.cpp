// The rough edges of the window and its dialogs: the About box's title-bar
// close, Comm Properties' tab order and what it says about a port it cannot
// open or a device it will not take, and a status panel wide enough for its
// text. The program in this process against the simulator.
#include "about/about_dialog.h"
#include "serial/comm_properties.h"
#include "serial/link.h"
#include "tests/support/app_harness.h"
#include "tests/support/modal_dialog.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace ventaro::testing {
namespace {

// The two fixed lines of the message, then the port, its device and why.
const QString kOpenFailed = QStringLiteral(
    "Unable to open COM port.\r\nThe port may be in use or does not exist on your machine.\r\n");

QString storedDevice(const TestHome& home, const QString& port) {
    QSettings file(home.configDir() + QStringLiteral("/Ventaro/Ventaro.conf"),
                   QSettings::IniFormat);
    return file.value(QStringLiteral("PortDevices/") + port).toString();
}

class WindowEdges : public ::testing::Test {
  protected:
    void start() {
        app_.start();
        ASSERT_TRUE(app_.sim.waitForReceived(1, 5s));
    }
    MainWindow* window() const { return app_.window; }
    CommPropertiesDialog* props() const { return app_.window->commPropertiesDialog(); }
    AboutDialog* about() const { return app_.window->aboutDialog(); }

    AppHarness app_;
};

// The window manager's close button arrives as a close event on the dialog's
// window, as the platform delivers it.
TEST_F(WindowEdges, TitleBarCloseEndsTheAboutBoxLikeOkWhileEscStillDoesNot) {
    start();
    const int result = whileModal(
        about(), [&] { window()->showAbout(); },
        [&] {
            QTest::keyClick(about()->okButton(), Qt::Key_Escape);
            ASSERT_TRUE(about()->isVisible());
            ASSERT_NE(about()->windowHandle(), nullptr);
            QCloseEvent close;
            QCoreApplication::sendEvent(about()->windowHandle(), &close);
            EXPECT_FALSE(about()->isVisible());
        });
    EXPECT_EQ(result, QDialog::Accepted);
}

// The control a focused widget belongs to (the device field is a line edit
// inside its list).
QWidget* controlOf(QWidget* focused, const QList<QWidget*>& controls) {
    for (QWidget* w = focused; w; w = w->parentWidget()) {
        if (controls.contains(w)) {
            return w;
        }
    }
    return focused;
}

// Opened twice, with the focus left elsewhere the first time: each opening
// starts at the port list with its focus mark, and Tab goes down the dialog.
TEST_F(WindowEdges, CommPropertiesStartsAtThePortListAndTabsDownTheDialogThenToClose) {
    start();
    const QList<QWidget*> order = {props()->portBox(),   props()->baudBox(),
                                   props()->bitsBox(),   props()->parityBox(),
                                   props()->deviceBox(), props()->closeButton()};
    const QStringList names = {"Port", "Baud", "Bits", "Parity", "Device", "Close"};
    for (int opening = 1; opening <= 2; ++opening) {
        SCOPED_TRACE(opening);
        QStringList visited;
        whileModal(
            props(), [&] { window()->showCommProperties(); },
            [&] {
                EXPECT_TRUE(props()->testAttribute(Qt::WA_KeyboardFocusChange));
                for (int i = 0; i <= order.size(); ++i) {
                    QWidget* at = controlOf(props()->focusWidget(), order);
                    visited << names.value(order.indexOf(at), QStringLiteral("?"));
                    QTest::keyClick(props()->focusWidget(), Qt::Key_Tab);
                }
                props()->parityBox()->setFocus();  // where the next opening must not start
            });
        EXPECT_EQ(visited,
                  QStringList({"Port", "Baud", "Bits", "Parity", "Device", "Close", "Port"}));
    }
}

// Alt and a label's letter go to its control; Return closes the dialog from a
// list but not from the device field, where it takes the typed device.
TEST_F(WindowEdges, CommPropertiesByKeyboard) {
    start();
    const struct {
        Qt::Key key;
        QWidget* control;
    } shortcuts[] = {
        {Qt::Key_P, props()->portBox()},   {Qt::Key_B, props()->baudBox()},
        {Qt::Key_D, props()->bitsBox()},   {Qt::Key_A, props()->parityBox()},
        {Qt::Key_E, props()->deviceBox()},
    };
    whileModal(
        props(), [&] { window()->showCommProperties(); },
        [&] {
            // A window manager makes the new dialog the active window; shortcuts work there.
            props()->activateWindow();
            ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == props(); }));
            for (const auto& s : shortcuts) {
                QTest::keyClick(props()->focusWidget(), s.key, Qt::AltModifier);
                EXPECT_EQ(controlOf(props()->focusWidget(), {s.control}), s.control)
                    << QKeySequence(s.key).toString().toStdString();
            }
            QTest::keyClick(props()->focusWidget(), Qt::Key_Return);
            EXPECT_TRUE(props()->isVisible()) << "Return in the device field closed the dialog";
        });
    const int result = whileModal(
        props(), [&] { window()->showCommProperties(); },
        [&] { QTest::keyClick(props()->focusWidget(), Qt::Key_Return); });
    EXPECT_EQ(result, QDialog::Accepted);
}

// What is at COM5's device, made in the test's own folder; "" for nothing.
struct NotAPort {
    const char* name;
    void (*make)(const QString& path);
    const char* reason;
};

void PrintTo(const NotAPort& thing, std::ostream* out) {
    *out << thing.name;
}

void makeNothing(const QString&) {}
void makePlainFile(const QString& path) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write("not a port\n"), 11);
}
void makeFolder(const QString& path) {
    ASSERT_TRUE(QDir().mkdir(path));
}
void makePipe(const QString& path) {
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
}

class PortThatFails : public WindowEdges, public ::testing::WithParamInterface<NotAPort> {};

TEST_P(PortThatFails, IsNamedWithItsDeviceAndReason) {
    const QString device = app_.home.path(QStringLiteral("com5-device"));
    GetParam().make(device);
    app_.home.pointPort(QStringLiteral("COM5"), device);
    start();
    props()->portBox()->setCurrentIndex(4);
    ASSERT_EQ(app_.ui->messages.size(), 1u);
    EXPECT_EQ(app_.ui->messages[0].text,
              kOpenFailed + QStringLiteral("COM5 (%1): %2").arg(device, GetParam().reason));
    EXPECT_FALSE(window()->link().port().isOpen());
    EXPECT_EQ(app_.panel(0), " ");
}

INSTANTIATE_TEST_SUITE_P(
    Devices, PortThatFails,
    ::testing::Values(NotAPort{"Missing", makeNothing, "No such file or directory"},
                      NotAPort{"PlainFile", makePlainFile, "the device is not a serial port"},
                      NotAPort{"Folder", makeFolder, "Is a directory (not a serial port)"},
                      NotAPort{"Pipe", makePipe, "the device is not a serial port"}),
    [](const auto& info) { return std::string(info.param.name); });

class DeviceRefused : public WindowEdges, public ::testing::WithParamInterface<NotAPort> {};

TEST_P(DeviceRefused, WhenTypedAndTheOpenPortAndStoredDeviceStay) {
    start();
    const QString typed = app_.home.path(QStringLiteral("typed-device"));
    GetParam().make(typed);
    QLineEdit* field = props()->deviceBox()->lineEdit();
    field->setFocus();
    field->setText(typed);
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_EQ(app_.ui->messages.size(), 1u);
    EXPECT_EQ(app_.ui->messages[0].text,
              kOpenFailed + QStringLiteral("COM2 (%1): %2").arg(typed, GetParam().reason));
    EXPECT_EQ(props()->deviceBox()->currentText(), app_.device);
    EXPECT_EQ(storedDevice(app_.home, QStringLiteral("COM2")), app_.device);
    // The simulator's port was never let go.
    EXPECT_TRUE(window()->link().port().isOpen());
    EXPECT_EQ(app_.panel(0), "COM2");
    window()->getFirmwareVersion();
    ASSERT_TRUE(app_.sim.waitForReceived(2, 5s));
    EXPECT_EQ(app_.sim.receivedBytes(), (std::vector<uint8_t>{0x03, 0x16}));
}

INSTANTIATE_TEST_SUITE_P(
    Devices, DeviceRefused,
    ::testing::Values(NotAPort{"PlainFile", makePlainFile, "the device is not a serial port"},
                      NotAPort{"Folder", makeFolder, "the device is not a serial port"},
                      NotAPort{"Pipe", makePipe, "the device is not a serial port"}),
    [](const auto& info) { return std::string(info.param.name); });

// A device not plugged in yet may be named ahead: it is stored and the
// open's failure said, as for a stored one.
TEST_F(WindowEdges, MissingDeviceTypedIsStoredForWhenItComes) {
    start();
    const QString later = app_.home.path(QStringLiteral("plugged-in-later"));
    QLineEdit* field = props()->deviceBox()->lineEdit();
    field->setFocus();
    field->setText(later);
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_EQ(app_.ui->messages.size(), 1u);
    EXPECT_EQ(app_.ui->messages[0].text,
              kOpenFailed + QStringLiteral("COM2 (%1): No such file or directory").arg(later));
    EXPECT_EQ(storedDevice(app_.home, QStringLiteral("COM2")), later);
    EXPECT_EQ(app_.panel(0), " ");
}

// Every text the port panel shows is there whole, at the window's smallest.
TEST_F(WindowEdges, PortPanelShowsItsWholeText) {
    const QString adapter = app_.home.path(QStringLiteral("by-id-adapter"));
    ASSERT_TRUE(app_.sim.keepLink(adapter.toStdString()));
    app_.pointCom2(adapter);
    start();
    window()->resize(window()->minimumSize());
    app_.sim.hangup();
    ASSERT_TRUE(waitUntil([&] { return app_.panel(0) == "COM2 (lost)"; }, 5s));
    QLabel* port = nullptr;
    for (QLabel* label : window()->statusPanels()->findChildren<QLabel*>()) {
        if (label->text() == "COM2 (lost)") {
            port = label;
        }
    }
    ASSERT_NE(port, nullptr);
    app_.screenshot(window(), QStringLiteral("main-window-port-lost"));
    EXPECT_GE(port->contentsRect().width(), port->fontMetrics().horizontalAdvance("COM2 (lost)"));
    EXPECT_GE(port->contentsRect().width(), port->fontMetrics().horizontalAdvance("COM8 (lost)"));
}

}  // namespace
}  // namespace ventaro::testing

int main(int argc, char** argv) {
    return ventaro::testing::runWindowedTests(argc, argv, true);
}
