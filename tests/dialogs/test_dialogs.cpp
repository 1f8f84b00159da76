// Comm Properties and About, shown as the menus show them, with the program
// against the simulator; screenshots of both under a real X server. Also the
// version facts of the executable.
#include "about/about_dialog.h"
#include "net/any_port.h"
#include "platform/serial_port.h"
#include "serial/comm_properties.h"
#include "serial/link.h"
#include "tests/net/fake_server.h"
#include "tests/support/app_harness.h"
#include "tests/support/modal_dialog.h"

#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <termios.h>

namespace ventaro::testing {
namespace {

// The first lines of the message shown when a port cannot be opened; tests match it with
// startsWith, so more text may follow.
const QString kOpenFailed = QStringLiteral(
    "Unable to open COM port.\r\nThe port may be in use or does not exist on your machine.");

// Collects the combo box's item texts in index order, so a whole list can be compared at once.
QStringList items(const QComboBox* box) {
    QStringList items;
    for (int i = 0; i < box->count(); ++i) {
        items << box->itemText(i);
    }
    return items;
}

// The link's port is a tty here: its own settings are read from the descriptor.
std::optional<termios> lineOf(const plat::Transport& port) {
    // An AnyPort hands out its tty, which is null when it holds no tty; any other transport is
    // tried as a SerialPort directly. A null tty or a failing tcgetattr gives nullopt.
    const auto* any = dynamic_cast<const net::AnyPort*>(&port);
    const auto* tty = any ? any->tty() : dynamic_cast<const plat::SerialPort*>(&port);
    termios tio{};
    if (tty == nullptr || ::tcgetattr(tty->nativeHandle(), &tio) != 0) {
        return std::nullopt;
    }
    return tio;
}

// Each test gets a fresh AppHarness from SetUp; settings must be stored before start() for the
// program to read them.
class Dialogs : public ::testing::Test {
  protected:
    void SetUp() override { app_ = std::make_unique<AppHarness>(); }
    void storeSettings(const QByteArray& lines) {
        QFile file(app_->home.configDir() + QStringLiteral("/Ventaro/Ventaro.conf"));
        ASSERT_TRUE(file.open(QIODevice::Append));
        // The leading newline puts the [Ventaro] header on its own line even if the file ends
        // without one; the lines are appended as raw INI text.
        file.write("\n[Ventaro]\n" + lines);
    }
    void start() {
        app_->start();
        // Waits for the start-up byte, so any test calling this needs a port that reaches the
        // simulator.
        ASSERT_TRUE(app_->sim.waitForReceived(1, 5s));
    }
    MainWindow* window() const { return app_->window; }
    CommPropertiesDialog* props() const { return app_->window->commPropertiesDialog(); }
    AboutDialog* about() const { return app_->window->aboutDialog(); }

    std::unique_ptr<AppHarness> app_;
};

struct StoredLine {
    const char* name;
    // Raw INI lines for the [Ventaro] section; each value is an index into the list the dialog
    // shows.
    QByteArray settings;
    QStringList shown;  // port, baud, bits, parity
};

void PrintTo(const StoredLine& line, std::ostream* out) {
    *out << line.name;
}

class CommPropertiesShows : public Dialogs, public ::testing::WithParamInterface<StoredLine> {};

TEST_P(CommPropertiesShows, TheStoredSelectionsBesideTheMainWindow) {
    // COM6 is pointed at the simulator, so in the Changed case the stored port still opens and
    // start() gets its byte.
    app_->home.pointPort(QStringLiteral("COM6"), app_->device);
    storeSettings(GetParam().settings);
    start();
    // Puts the main window at a known place; the dialog is expected 50 pixels right of and below
    // its frame, e.g. at 180,140 when the frame starts at 130,90.
    window()->move(130, 90);
    whileModal(
        props(), [&] { window()->showCommProperties(); },
        [&] {
            EXPECT_EQ(props()->windowTitle(), "Comm Properties");
            EXPECT_EQ(props()->frameGeometry().topLeft(),
                      window()->frameGeometry().topLeft() + QPoint(50, 50));
            EXPECT_EQ(items(props()->portBox()), QStringList({"COM1", "COM2", "COM3", "COM4",
                                                              "COM5", "COM6", "COM7", "COM8"}));
            EXPECT_EQ(items(props()->baudBox()),
                      QStringList({"1200", "2400", "4800", "9600", "38400", "115200"}));
            EXPECT_EQ(items(props()->bitsBox()), QStringList({"8", "7"}));
            EXPECT_EQ(items(props()->parityBox()), QStringList({"None", "Odd", "Even"}));
            const QStringList shown = {
                props()->portBox()->currentText(), props()->baudBox()->currentText(),
                props()->bitsBox()->currentText(), props()->parityBox()->currentText()};
            // The stored indexes map into the lists above: Port=5 is COM6, Baud=4 is 38400, Bits=1
            // is 7 and Parity=2 is Even.
            EXPECT_EQ(shown, GetParam().shown);
            EXPECT_EQ(props()->deviceBox()->currentText(), app_->device);
            app_->screenshot(
                props(), QStringLiteral("comm-properties-") + QString::fromLatin1(GetParam().name));
            // Clicking Close ends the modal dialog so whileModal can return.
            props()->closeButton()->click();
        });
}

INSTANTIATE_TEST_SUITE_P(Settings, CommPropertiesShows,
                         ::testing::Values(StoredLine{"Designed",
                                                      "Port=1\nBaud=3\nBits=0\nParity=0\n",
                                                      {"COM2", "9600", "8", "None"}},
                                           StoredLine{"Changed",
                                                      "Port=5\nBaud=4\nBits=1\nParity=2\n",
                                                      {"COM6", "38400", "7", "Even"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Dialogs, LineSettingsApplyAtOnceWithoutReopeningThePort) {
    start();
    props()->parityBox()->setFocus();
    // One Down key moves parity from None to Odd; the change reaches the link and the status panel
    // without pressing any OK.
    QTest::keyClick(props()->parityBox(), Qt::Key_Down);  // None -> Odd
    EXPECT_EQ(props()->parityBox()->currentText(), "Odd");
    EXPECT_EQ(window()->link().lineChoice().parityIndex, 1);
    // The panel reads baud, parity letter, data bits and stop bits.
    EXPECT_EQ(app_->panel(1), "9600,O,8,1");
    // A pseudo-terminal forces 8 bits without parity but keeps the odd flag and the rate.
    auto line = lineOf(window()->link().port());
    ASSERT_TRUE(line);
    EXPECT_TRUE(line->c_cflag & PARODD);
    EXPECT_EQ(::cfgetospeed(&*line), speed_t(B9600));

    // A change made in code applies the same way as a key press; index 0 is 1200.
    props()->baudBox()->setCurrentIndex(0);
    EXPECT_EQ(app_->panel(1), "1200,O,8,1");
    line = lineOf(window()->link().port());
    ASSERT_TRUE(line);
    EXPECT_EQ(::cfgetospeed(&*line), speed_t(B1200));
    props()->bitsBox()->setCurrentIndex(1);
    // The panel shows 7 bits though the pseudo-terminal keeps 8, so the panel follows the choice,
    // not the tty.
    EXPECT_EQ(app_->panel(1), "1200,O,7,1");
    EXPECT_EQ(window()->link().lineChoice().bitsIndex, 1);

    // The port stayed open throughout and no message was shown, so nothing was reopened.
    EXPECT_TRUE(window()->link().port().isOpen());
    EXPECT_TRUE(app_->ui->messages.empty());
}

TEST_F(Dialogs, PortWithoutADeviceIsReportedAndStaysChosen) {
    const QString missing = app_->home.path(QStringLiteral("no-such-device"));
    app_->home.pointPort(QStringLiteral("COM5"), missing);
    start();
    // Index 4 is COM5, whose device path does not exist.
    props()->portBox()->setCurrentIndex(4);
    ASSERT_EQ(app_->ui->messages.size(), 1u);
    EXPECT_TRUE(app_->ui->messages[0].text.startsWith(kOpenFailed));
    EXPECT_EQ(props()->portBox()->currentText(), "COM5");
    EXPECT_EQ(window()->link().lineChoice().portIndex, 4);
    EXPECT_FALSE(window()->link().port().isOpen());
    // With no port open, the first panel holds a single space.
    EXPECT_EQ(app_->panel(0), " ");
    EXPECT_EQ(props()->deviceBox()->currentText(), missing);
    EXPECT_EQ(props()->deviceNote()->text(), "Not found on this machine");

    // The settings are read after the program has closed; the failed choice is still stored as
    // Port=4.
    app_->close();
    QSettings file(app_->home.configDir() + QStringLiteral("/Ventaro/Ventaro.conf"),
                   QSettings::IniFormat);
    EXPECT_EQ(file.value(QStringLiteral("Ventaro/Port")).toString(), "4");
}

// The two ways to name a device: typed into the field, or picked from the
// machine's ports (shown with the adapter's description).
struct DeviceChoice {
    const char* name;
    // Names the given device for COM2 on the dialog, in one of the two ways.
    void (*choose)(CommPropertiesDialog* dialog, const QString& device);
};

void PrintTo(const DeviceChoice& choice, std::ostream* out) {
    *out << choice.name;
}

class PointingCom2 : public Dialogs, public ::testing::WithParamInterface<DeviceChoice> {};

TEST_P(PointingCom2, AtTheSimulatorReopensIt) {
    // COM2 points at a path that does not exist, so start fails with one message; the fixture's
    // start() is not used, since no start-up byte will come.
    app_->pointCom2(app_->home.path(QStringLiteral("nothing-here")));
    app_->start();
    ASSERT_EQ(app_->ui->messages.size(), 1u);
    ASSERT_FALSE(window()->link().port().isOpen());

    GetParam().choose(props(), app_->device);
    EXPECT_TRUE(window()->link().port().isOpen());
    EXPECT_EQ(app_->panel(0), "COM2");
    EXPECT_EQ(app_->panel(1), "9600,N,8,1");
    // The reopening adds no message to the one from the failed start.
    EXPECT_EQ(app_->ui->messages.size(), 1u);
    // In the Listed way the box must show the bare device, not the label with the adapter's
    // description.
    EXPECT_EQ(props()->deviceBox()->currentText(), app_->device);
    QSettings file(app_->home.configDir() + QStringLiteral("/Ventaro/Ventaro.conf"),
                   QSettings::IniFormat);
    // The chosen device is saved under PortDevices/COM2 right away, before the program closes.
    EXPECT_EQ(file.value(QStringLiteral("PortDevices/COM2")).toString(), app_->device);

    window()->getFirmwareVersion();
    ASSERT_TRUE(app_->sim.waitForReceived(1, 5s));
    // Only the byte this request sends was received, so reopening the port sent no start-up byte.
    EXPECT_EQ(app_->sim.receivedBytes(), std::vector<uint8_t>{0x16});
}

INSTANTIATE_TEST_SUITE_P(
    Ways, PointingCom2,
    ::testing::Values(DeviceChoice{"Typed",
                                   [](CommPropertiesDialog* dialog, const QString& device) {
                                       QLineEdit* field = dialog->deviceBox()->lineEdit();
                                       field->setFocus();
                                       // Setting the text alone commits nothing; the Return key
                                       // does.
                                       field->setText(device);
                                       QTest::keyClick(field, Qt::Key_Return);
                                   }},
                      DeviceChoice{"Listed",
                                   [](CommPropertiesDialog* dialog, const QString& device) {
                                       QComboBox* box = dialog->deviceBox();
                                       // The label carries a description while the item data holds
                                       // the bare device, and activated is emitted as a user's
                                       // pick would emit it.
                                       box->addItem(device + QStringLiteral("  (USB adapter)"),
                                                    device);
                                       emit box->activated(box->count() - 1);
                                   }}),
    [](const auto& info) { return std::string(info.param.name); });

// A network port typed into the field: kept in the device map, opened, and
// the status bar says what plain TCP cannot do. A malformed one is refused.
TEST_F(Dialogs, NetworkPortTypedIsKeptAndOpened) {
    // A server that accepts connections and does nothing with what arrives.
    FakeServer server([](FakeServer&) {});
    start();
    QLineEdit* field = props()->deviceBox()->lineEdit();
    field->setFocus();
    // An address without a port is refused with one message, and the simulator's port stays open.
    field->setText(QStringLiteral("tcp://127.0.0.1"));
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_EQ(app_->ui->messages.size(), 1u);
    EXPECT_TRUE(app_->ui->messages[0].text.contains("is not a network port"));
    EXPECT_TRUE(window()->link().port().isOpen());  // the simulator's, still

    // The server's own address in tcp form is accepted: no second message, and the port is open.
    const QString name = QString::fromStdString(server.name("tcp"));
    field->setText(name);
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(app_->ui->messages.size(), 1u);
    EXPECT_TRUE(window()->link().port().isOpen());
    // Plain TCP cannot carry line settings, so the panel and the device note say where to set
    // them.
    EXPECT_EQ(app_->panel(1),
              "9600,N,8,1 (line settings not sent (plain TCP): set them on the server)");
    EXPECT_TRUE(props()->deviceNote()->text().contains("plain TCP"));
    QSettings file(app_->home.configDir() + QStringLiteral("/Ventaro/Ventaro.conf"),
                   QSettings::IniFormat);
    EXPECT_EQ(file.value(QStringLiteral("PortDevices/COM2")).toString(), name);
    window()->getFirmwareVersion();
    // The firmware request now reaches the server through the network port.
    EXPECT_TRUE(server.waitFor([](const Bytes& in) { return in == Bytes{0x16}; }));
}

struct AboutKey {
    const char* name;
    Qt::Key key;
    bool closes;
};

void PrintTo(const AboutKey& key, std::ostream* out) {
    *out << key.name;
}

class AboutKeys : public Dialogs, public ::testing::WithParamInterface<AboutKey> {};

TEST_P(AboutKeys, OnlyOkEndsTheDialog) {
    start();
    // Puts the main window at a known place; About is expected 25 pixels right of and 60 below its
    // frame.
    window()->move(210, 140);
    whileModal(
        about(), [&] { window()->showAbout(); },
        [&] {
            EXPECT_EQ(about()->frameGeometry().topLeft(),
                      window()->frameGeometry().topLeft() + QPoint(25, 60));
            // OK has focus when About opens, so the key goes to it.
            ASSERT_EQ(about()->focusWidget(), about()->okButton());
            QTest::keyClick(about()->focusWidget(), GetParam().key);
            // Return, keypad Enter and Space close the dialog through OK; Escape leaves it open.
            EXPECT_EQ(about()->isVisible(), !GetParam().closes);
        });
}

INSTANTIATE_TEST_SUITE_P(Keys, AboutKeys,
                         ::testing::Values(AboutKey{"Enter", Qt::Key_Return, true},
                                           AboutKey{"KeypadEnter", Qt::Key_Enter, true},
                                           AboutKey{"Space", Qt::Key_Space, true},
                                           AboutKey{"Esc", Qt::Key_Escape, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Stands in for the desktop's web browser.
class Browser : public QObject {
    Q_OBJECT
  public:
    // Every URL the dialog asked the desktop to open, in order.
    QList<QUrl> opened;
  public slots:
    // Called by name through QDesktopServices, so it must be a slot; Q_OBJECT and the moc include
    // at the end of the file provide that.
    void open(const QUrl& url) { opened << url; }
};

TEST_F(Dialogs, AboutShowsItsTextsAndTheLinkOpensTheSite) {
    start();
    Browser browser;
    // While this handler is set, https links go to this object instead of a real browser.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &browser, "open");
    whileModal(
        about(), [&] { window()->showAbout(); },
        [&] {
            EXPECT_EQ(about()->windowTitle(), "About Ventaro");
            EXPECT_EQ(about()->productName()->text(), "Ventaro");
            EXPECT_EQ(about()->systems()->text(), "for Windows 9x/NT/2000");
            EXPECT_EQ(about()->versionLabel()->text(), "BETA Version 0.19");
            EXPECT_EQ(about()->logo()->pixmap().size(), QSize(75, 89));
            // No child but OK may take focus, so keys always reach OK.
            for (QWidget* child : about()->findChildren<QWidget*>()) {
                if (child != about()->okButton()) {
                    EXPECT_EQ(child->focusPolicy(), Qt::NoFocus)
                        << child->metaObject()->className();
                }
            }
            app_->screenshot(about(), QStringLiteral("about"));
            // Two clicks on the link open the site twice and leave the dialog open.
            QTest::mouseClick(about()->siteLink(), Qt::LeftButton);
            QTest::mouseClick(about()->siteLink(), Qt::LeftButton);
            EXPECT_TRUE(about()->isVisible());
            about()->okButton()->click();
        });
    // The handler is removed before the Browser goes out of scope.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    EXPECT_EQ(browser.opened,
              QList<QUrl>(2, QUrl(QStringLiteral("https://www.quillmoor.example/"))));
}

TEST(Version, PrintedWithoutDisplaySettingsOrPort) {
    TestHome home;
    brenvix::Simulator sim;
    home.pointPort(QStringLiteral("COM2"), QString::fromStdString(sim.openPty()));
    sim.start();
    // The settings file the harness wrote is kept byte for byte, to show afterwards that --version
    // leaves it untouched.
    const QString settingsBefore = home.configDir() + QStringLiteral("/Ventaro/Ventaro.conf");
    QFile conf(settingsBefore);
    ASSERT_TRUE(conf.open(QIODevice::ReadOnly));
    const QByteArray before = conf.readAll();
    conf.close();

    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", home.configDir());
    env.insert("XDG_RUNTIME_DIR", home.runtimeDir());
    // With no display and a platform name Qt cannot load, the process exits 0 only if --version is
    // answered before any window system is needed.
    env.remove("DISPLAY");
    env.insert("QT_QPA_PLATFORM", "no-such-platform");
    process.setProcessEnvironment(env);
    process.start(VENTARO_EXECUTABLE, {QStringLiteral("--version")});
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    // At least two lines are expected; the second carries the file version 0.1.5.0.
    const QStringList lines = QString::fromUtf8(process.readAllStandardOutput()).split('\n');
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines[0], "Ventaro for Windows 9x/NT/2000 0.15 Beta");
    EXPECT_TRUE(lines[1].contains("Ventaro for Windows 95")) << lines[1].toStdString();
    EXPECT_TRUE(lines[1].contains("0.1.5.0")) << lines[1].toStdString();

    ASSERT_TRUE(conf.open(QIODevice::ReadOnly));
    EXPECT_EQ(conf.readAll(), before);
    // The runtime folder stays empty and the simulator gets no byte, so --version creates nothing
    // there and opens no port.
    EXPECT_TRUE(QDir(home.runtimeDir()).isEmpty());
    EXPECT_TRUE(sim.receivedBytes().empty());
}

}  // namespace
}  // namespace ventaro::testing

int main(int argc, char** argv) {
    return ventaro::testing::runWindowedTests(argc, argv, true);
}

#include "test_dialogs.moc"
