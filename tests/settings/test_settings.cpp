// The settings store, end to end: what a start makes of the settings file,
// what a close writes to it, and what a failed or skipped save leaves.
#include "app/settings.h"
#include "platform/config_file.h"
#include "serial/comm_properties.h"
#include "serial/link.h"
#include "tests/support/app_harness.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QSettings>

#include <QFontDatabase>
#include <QFontMetrics>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <csignal>

namespace ventaro::testing {
namespace {

// Copies the text into a byte vector for the simulator's send.
std::vector<uint8_t> bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

// Files may grow to limit bytes while this lives; a write past it fails
// (EFBIG) as on a full disk, instead of raising SIGXFSZ.
class FileSizeLimit {
  public:
    // SIGXFSZ is ignored first, so a write past the limit returns EFBIG instead of ending the
    // process. Only the soft limit is lowered and the hard one is kept, so the destructor can
    // raise it again.
    explicit FileSizeLimit(rlim_t limit) {
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit lowered = previous_;
        lowered.rlim_cur = limit;
        ::setrlimit(RLIMIT_FSIZE, &lowered);
    }
    // The limit is restored before the handler, so no write in between can raise SIGXFSZ under its
    // default action.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousHandler_);
    }

  private:
    rlimit previous_{};
    void (*previousHandler_)(int) = nullptr;
};

// The face the terminal shows for a stored one: the system's fixed face stands
// in for one this machine lacks.
QString shownFamily(const QString& stored) {
    // Also used with an empty name, which no font family matches, to get the system's fixed face
    // itself.
    return QFontDatabase::hasFamily(stored)
               ? stored
               : QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
}

class Settings : public ::testing::Test {
  protected:
    // Replacing app_ destroys the previous harness, if any, before the new one takes its place.
    void newApp() { app_ = std::make_unique<AppHarness>(); }
    QString confPath() const {
        return app_->home.configDir() + QStringLiteral("/Ventaro/Ventaro.conf");
    }
    QByteArray fileBytes() const {
        QFile file(confPath());
        // A missing or unreadable file gives empty bytes rather than failing, so comparisons also
        // cover "no file".
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    void writeFile(const QByteArray& bytes) const {
        QFile file(confPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    // The device map the harness wrote, then lines of [Ventaro] as typed.
    void writeSection(const QByteArray& lines) const {
        // Appends after the existing bytes, so the harness's device map stays ahead of the
        // [Ventaro] section.
        writeFile(fileBytes() + "\n[Ventaro]\n" + lines);
    }
    // Reads the raw stored value as text, so tests see exactly how it was written, for example "0"
    // rather than false.
    QString storedText(const QString& name) const {
        return QSettings(confPath(), QSettings::IniFormat)
            .value(QStringLiteral("Ventaro/") + name)
            .toString();
    }
    void start() {
        // Waits up to 5 s for the simulator to report data received. As ASSERT is inside a void
        // helper, a failure stops only this helper.
        app_->start();
        ASSERT_TRUE(app_->sim.waitForReceived(1, 5s));
    }
    // Closes through the close path, then starts afresh on the file it left,
    // every port name pointing at the new simulator.
    void restart() {
        // close runs the app's close path, which saves the settings. The file is read before
        // reset, because the new harness brings a new home whose file is then overwritten with the
        // saved one.
        app_->close();
        const QByteArray conf = fileBytes();
        app_.reset();
        newApp();
        writeFile(conf);
        // All eight names are pointed at the new device, since a stored Port index can name any of
        // them.
        for (int n = 1; n <= 8; ++n) {
            app_->home.pointPort(QStringLiteral("COM%1").arg(n), app_->device);
        }
        start();
    }
    MainWindow* window() const { return app_->window; }
    CommPropertiesDialog* props() const { return app_->window->commPropertiesDialog(); }
    AboutDialog* about() const { return app_->window->aboutDialog(); }

    // Held by pointer so that one test can destroy a harness and make another, as restart does.
    std::unique_ptr<AppHarness> app_;
};

// Default port index 1 shows as COM2, and baud index 3 as 9600 in the "9600,N,8,1" panel.
TEST_F(Settings, FirstRunGivesTheDesignedDefaults) {
    newApp();
    start();
    EXPECT_EQ(window()->link().lineChoice().portIndex, 1);
    EXPECT_EQ(window()->link().lineChoice().baudIndex, 3);
    EXPECT_EQ(window()->link().lineChoice().bitsIndex, 0);
    EXPECT_EQ(window()->link().lineChoice().parityIndex, 0);
    EXPECT_EQ(app_->panel(0), "COM2");
    EXPECT_EQ(app_->panel(1), "9600,N,8,1");
    EXPECT_EQ(window()->frameGeometry(), QRect(517, 266, 435, 300));
    EXPECT_TRUE(window()->wordWrapAction()->isChecked());
    EXPECT_EQ(window()->terminal()->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    EXPECT_EQ(window()->terminal()->font().family(), shownFamily("Courier New"));
    EXPECT_EQ(window()->terminal()->font().pointSize(), 8);
    EXPECT_TRUE(window()->settings().lastDirectory.isEmpty());
    EXPECT_TRUE(window()->openDialog().initialDirectory.isEmpty());
    EXPECT_TRUE(window()->saveDialogRequest().initialDirectory.isEmpty());
    EXPECT_TRUE(app_->ui->messages.empty());
}

TEST_F(Settings, CloseThenStartBringsBackAllTwelveValues) {
    newApp();
    // COM6 is pointed at the simulator before start because port index 5 chooses it below.
    app_->home.pointPort(QStringLiteral("COM6"), app_->device);
    start();
    props()->portBox()->setCurrentIndex(5);
    // Baud index 5, bits index 1 and parity index 2 show after the restart as "115200,E,7,1".
    props()->baudBox()->setCurrentIndex(5);
    props()->bitsBox()->setCurrentIndex(1);
    props()->parityBox()->setCurrentIndex(2);
    window()->move(40, 50);
    window()->resize(500, 350);
    // The frame is captured rather than worked out from the move and resize numbers, since the
    // frame adds to the size given to resize.
    const QRect bounds = window()->frameGeometry();
    // Wrap is on by default, so one toggle turns it off, and it is stored as "0".
    window()->toggleWordWrap();
    window()->terminal()->setFont(QFont(QStringLiteral("DejaVu Sans Mono"), 12));
    // The folder holds a comma, a space, a non-ASCII letter, '=', ';' and '#', all characters an
    // INI line can treat specially. The expected text is read back from the settings rather than
    // written out here.
    window()->rememberFolder(QString::fromUtf8("/tmp/a, b/\xC3\xBC=x;#y"));
    app_->close();
    EXPECT_TRUE(app_->ui->errors.isEmpty());

    // Integers as decimal text, the boolean as 0 or 1.
    const std::pair<const char*, QString> stored[] = {
        {"Port", "5"},
        {"Baud", "5"},
        {"Bits", "1"},
        {"Parity", "2"},
        {"FormTop", QString::number(bounds.top())},
        {"FormLeft", QString::number(bounds.left())},
        {"FormHeight", QString::number(bounds.height())},
        {"FormWidth", QString::number(bounds.width())},
        {"WordWrap", "0"},
        {"FontName", "DejaVu Sans Mono"},
        {"FontSize", "12"},
        {"LastDirectory", window()->settings().lastDirectory},
    };
    for (const auto& [name, text] : stored) {
        EXPECT_EQ(storedText(QString::fromLatin1(name)), text) << name;
    }
    QSettings file(confPath(), QSettings::IniFormat);
    file.beginGroup(QStringLiteral("Ventaro"));
    // Exactly twelve keys in [Ventaro], and a NoError status, show the file as written parses
    // cleanly.
    EXPECT_EQ(file.childKeys().size(), 12);
    EXPECT_EQ(file.status(), QSettings::NoError);

    // Saved before restart, because window() then returns the new harness's window.
    const QString folder = window()->settings().lastDirectory;
    restart();
    EXPECT_EQ(window()->link().lineChoice().portIndex, 5);
    EXPECT_EQ(window()->link().lineChoice().baudIndex, 5);
    EXPECT_EQ(window()->link().lineChoice().bitsIndex, 1);
    EXPECT_EQ(window()->link().lineChoice().parityIndex, 2);
    EXPECT_EQ(app_->panel(0), "COM6");
    EXPECT_EQ(app_->panel(1), "115200,E,7,1");
    EXPECT_EQ(props()->portBox()->currentText(), "COM6");
    EXPECT_EQ(props()->parityBox()->currentText(), "Even");
    EXPECT_EQ(window()->frameGeometry(), bounds);
    EXPECT_FALSE(window()->wordWrapAction()->isChecked());
    EXPECT_EQ(window()->terminal()->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_EQ(window()->terminal()->font().family(), "DejaVu Sans Mono");
    EXPECT_EQ(window()->terminal()->font().pointSize(), 12);
    EXPECT_EQ(window()->settings().lastDirectory, folder);
    EXPECT_EQ(window()->openDialog().initialDirectory, folder);
    EXPECT_EQ(window()->saveDialogRequest().initialDirectory, folder);
}

// The four log choices go to a [SessionLog] group of their own, and [Ventaro] keeps its twelve
// keys. After the restart the choices are back, but the log stays closed.
TEST_F(Settings, SessionLogChoicesComeBackFromTheirOwnSection) {
    newApp();
    start();
    SessionLogOptions options;
    options.path = app_->home.path(QStringLiteral("readings.log"));
    options.append = false;
    options.timestamps = true;
    options.logSent = true;
    ASSERT_TRUE(window()->startSessionLog(options));
    restart();
    const SessionLogOptions& back = window()->settings().sessionLog;
    EXPECT_EQ(back.path, options.path);
    EXPECT_FALSE(back.append);
    EXPECT_TRUE(back.timestamps);
    EXPECT_TRUE(back.logSent);
    EXPECT_FALSE(window()->sessionLog().isOpen()) << "a log never starts by itself";
    QSettings file(confPath(), QSettings::IniFormat);
    file.beginGroup(QStringLiteral("SessionLog"));
    EXPECT_EQ(file.childKeys().size(), 4);
    file.endGroup();
    file.beginGroup(QStringLiteral("Ventaro"));
    EXPECT_EQ(file.childKeys().size(), 12);
}

TEST_F(Settings, PublishChoicesComeBackWithoutAPassword) {
    newApp();
    start();
    // Nothing listens on port 1: the choices are kept all the same, for the next try.
    const PublishOptions options{
        QStringLiteral("mqtts://station@127.0.0.1:1/plant"), QStringLiteral("north field"),
        app_->home.path(QStringLiteral("password")), app_->home.path(QStringLiteral("ca.pem"))};
    window()->startPublishing(options);
    // Nothing accepts a connection on port 1, so the attempt ends in an error. The test waits up
    // to 60 s for it before restarting.
    ASSERT_TRUE(waitUntil([&] { return !app_->ui->errors.isEmpty(); }, 60s));
    restart();
    const PublishOptions& back = window()->settings().publish;
    EXPECT_EQ(back.url, options.url);
    EXPECT_EQ(back.station, options.station);
    EXPECT_EQ(back.passwordFile, options.passwordFile);
    EXPECT_EQ(back.caFile, options.caFile);
    EXPECT_FALSE(window()->publisher().running() || window()->publisher().starting())
        << "publishing never starts by itself";
    QSettings file(confPath(), QSettings::IniFormat);
    file.beginGroup(QStringLiteral("Publish"));
    // Exactly four keys. The password file's path is kept, but no password itself.
    EXPECT_EQ(file.childKeys(),
              QStringList({QStringLiteral("CaFile"), QStringLiteral("PasswordFile"),
                           QStringLiteral("Station"), QStringLiteral("Url")}));
}

TEST_F(Settings, ExitWritesNothing) {
    newApp();
    // A section typed in before start; its bytes must come through unchanged.
    writeSection("Port=1\nBaud=0\nBits=0\nParity=0\nFontSize=10\nLastDirectory=/old\n");
    const QByteArray before = fileBytes();
    start();
    props()->baudBox()->setCurrentIndex(5);
    window()->toggleWordWrap();
    window()->rememberFolder(QStringLiteral("/new"));
    // Changes made after start must not reach the file once the user has chosen to exit without
    // saving, even though close normally saves.
    window()->exitWithoutSaving();
    app_->close();  // what the process entry does once the loop has returned
    EXPECT_EQ(fileBytes(), before);
    EXPECT_TRUE(app_->ui->errors.isEmpty());
}

// After a first run that exits without saving, no [Ventaro] group exists, so the next start gets
// the defaults again.
TEST_F(Settings, ExitAfterAFirstRunLeavesNoSettings) {
    newApp();
    start();
    window()->exitWithoutSaving();
    app_->close();
    QSettings file(confPath(), QSettings::IniFormat);
    EXPECT_FALSE(file.childGroups().contains(QStringLiteral("Ventaro")));
}

// A stored WordWrap=0 starts with wrap off and both scroll bars always shown. One toggle turns
// wrap back on.
TEST_F(Settings, StoredWordWrapOffStartsWithoutWrapAndBothScrollBars) {
    newApp();
    writeSection("WordWrap=0\n");
    start();
    TerminalEdit* terminal = window()->terminal();
    EXPECT_FALSE(window()->wordWrapAction()->isChecked());
    EXPECT_EQ(terminal->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_EQ(terminal->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(terminal->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    window()->toggleWordWrap();
    EXPECT_TRUE(window()->wordWrapAction()->isChecked());
    EXPECT_EQ(terminal->lineWrapMode(), QPlainTextEdit::WidgetWidth);
}

// Whatever face is stored, the terminal's columns line up: a proportional one,
// one this machine lacks, or none at all gives way to the system's fixed font,
// at the stored size.
TEST_F(Settings, TheTerminalFontIsFixedPitchWhateverFaceIsStored) {
    // Each case makes a harness of its own and resets it at the end of the loop, so the next case
    // starts on a fresh file.
    const QString fixedFamily = shownFamily(QString());
    const struct {
        QByteArray stored;
        QString family;
    } cases[] = {
        {"Sans Serif", fixedFamily},
        {"No Such Face Anywhere", fixedFamily},
        {"", fixedFamily},
        {"DejaVu Sans Mono", "DejaVu Sans Mono"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.toStdString());
        newApp();
        writeSection("FontName=" + c.stored + "\nFontSize=12\n");
        start();
        const QFont font = window()->terminal()->font();
        const QFontMetrics metrics(font);
        // Ten 'I's and ten 'M's take the same width only in a fixed-pitch face.
        EXPECT_EQ(metrics.horizontalAdvance(QString(10, 'I')),
                  metrics.horizontalAdvance(QString(10, 'M')));
        EXPECT_EQ(font.family(), c.family);
        EXPECT_EQ(font.pointSize(), 12);
        app_.reset();
    }
}

// A plain file where the settings folder should be makes saving fail. Closing then shows one error
// and leaves the window open, the port open and still receiving. A later exit without saving adds
// no second error.
TEST_F(Settings, UnwritableFolderShowsTheErrorAndTheWindowStaysOpen) {
    newApp();
    start();
    // A file where the folder should be: not even root can write into it.
    const QString folder = app_->home.configDir() + QStringLiteral("/Ventaro");
    ASSERT_TRUE(QDir(folder).removeRecursively());
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    window()->close();
    // The message names the first key the save tried, Port.
    EXPECT_EQ(app_->ui->errors, QStringList{QStringLiteral("Failed to set data for 'Port'")});
    EXPECT_TRUE(window()->isVisible());
    EXPECT_TRUE(window()->link().port().isOpen());
    app_->sim.send(bytes("still here"));
    // Polls for up to 5 s until the terminal text ends with what the simulator sent.
    EXPECT_TRUE(waitUntil([&] { return app_->terminalText().endsWith("still here"); }, 5s));

    window()->exitWithoutSaving();
    app_->close();
    EXPECT_FALSE(window()->isVisible());
    EXPECT_EQ(app_->ui->errors.size(), 1);
}

// Opening a FIFO to read waits for a writer that never comes: the window
// starts on the defaults instead, and says why, at the start and at a close.
TEST_F(Settings, SettingsFileThatIsAFifoIsNamedAndNeverOpened) {
    newApp();
    // The harness's file is removed so that the FIFO can take its name.
    ASSERT_TRUE(QFile::remove(confPath()));
    ASSERT_EQ(::mkfifo(QFile::encodeName(confPath()).constData(), 0600), 0);
    // The device map is in the file too: the simulator comes by an override.
    app_->overrideCom2(app_->device);
    start();
    const QString said =
        QStringLiteral("The settings file %1 is a FIFO, not a regular file; it is left alone.")
            .arg(confPath());
    // One message at start, and every value shown is a default.
    EXPECT_EQ(app_->ui->errors, QStringList{said});
    EXPECT_EQ(window()->link().lineChoice().portIndex, 1);
    EXPECT_EQ(window()->link().lineChoice().baudIndex, 3);
    EXPECT_EQ(window()->frameGeometry(), QRect(517, 266, 435, 300));

    window()->close();
    // Each close repeats the same message and keeps the window open, since nothing could be saved.
    EXPECT_EQ(app_->ui->errors, (QStringList{said, said}));
    EXPECT_TRUE(window()->isVisible());
    window()->exitWithoutSaving();
    app_->close();
    struct stat info {};
    // stat shows the FIFO is still there and was not replaced by a regular file.
    ASSERT_EQ(::stat(QFile::encodeName(confPath()).constData(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

// The file-size limit is half the old file's size, so any new file fails to be written. The old
// file must stay byte for byte, and no temporary file may be left beside it. Once the limit is
// lifted, a close stores the change.
TEST_F(Settings, FailedWriteLeavesThePreviousFileWhole) {
    newApp();
    writeSection("Port=1\nBaud=3\nBits=0\nParity=0\nLastDirectory=/kept\n");
    const QByteArray before = fileBytes();
    start();
    props()->baudBox()->setCurrentIndex(0);
    {
        // Room for less than the old file: the new one is longer still.
        FileSizeLimit diskFull(rlim_t(before.size()) / 2);
        window()->close();
    }
    EXPECT_EQ(app_->ui->errors, QStringList{QStringLiteral("Failed to set data for 'Port'")});
    EXPECT_TRUE(window()->isVisible());
    EXPECT_EQ(fileBytes(), before);
    // No half-written file left beside it either.
    const QStringList left = QDir(app_->home.configDir() + QStringLiteral("/Ventaro"))
                                 .entryList(QDir::Files | QDir::Hidden);
    EXPECT_EQ(left, QStringList{QStringLiteral("Ventaro.conf")});

    // With room again, the next close stores the change.
    app_->close();
    EXPECT_EQ(app_->ui->errors.size(), 1);
    EXPECT_EQ(storedText(QStringLiteral("Baud")), "0");
    // LastDirectory was only read at start and never changed, yet it is written back unchanged.
    EXPECT_EQ(storedText(QStringLiteral("LastDirectory")), "/kept");
}

// A damaged file costs only the damaged values, and the next close writes a
// whole one again.
struct BadFile {
    // Each field defaults to the designed default, so a case names only what differs.
    const char* name;
    QByteArray before = {};   // ahead of the device map
    QByteArray section = {};  // [Ventaro] and what follows, after it
    int baud = 3;
    int bits = 0;
    int parity = 0;
    std::optional<QRect> bounds = QRect(517, 266, 435, 300);  // none: not checked
    bool wrap = true;
    QString font = QStringLiteral("Courier New");  // empty: the system's fixed face
    int points = 8;
    QString folder = {};
};

// Prints only the name, so gtest output does not dump the byte arrays.
void PrintTo(const BadFile& bad, std::ostream* out) {
    *out << bad.name;
}

class DamagedSettings : public Settings, public ::testing::WithParamInterface<BadFile> {};

// In every case the port stays at index 1, COM2, and no message is shown at start. After close,
// the file is written whole again: it parses with NoError and holds the values in use.
TEST_P(DamagedSettings, StartCleanlyWithDefaultsForTheBadValuesOnly) {
    const BadFile& bad = GetParam();
    newApp();
    // The garbage goes ahead of the harness's file, so the device map comes after it.
    writeFile(bad.before + fileBytes() + bad.section);
    start();
    EXPECT_TRUE(app_->ui->messages.empty());
    EXPECT_EQ(window()->link().lineChoice().portIndex, 1);
    EXPECT_EQ(window()->link().lineChoice().baudIndex, bad.baud);
    EXPECT_EQ(window()->link().lineChoice().bitsIndex, bad.bits);
    EXPECT_EQ(window()->link().lineChoice().parityIndex, bad.parity);
    EXPECT_EQ(app_->panel(0), "COM2");
    EXPECT_EQ(props()->portBox()->currentIndex(), 1);
    EXPECT_EQ(props()->baudBox()->currentIndex(), bad.baud);
    EXPECT_EQ(props()->bitsBox()->currentIndex(), bad.bits);
    EXPECT_EQ(props()->parityBox()->currentIndex(), bad.parity);
    if (bad.bounds) {
        EXPECT_EQ(window()->frameGeometry(), *bad.bounds);
    }
    EXPECT_EQ(window()->wordWrapAction()->isChecked(), bad.wrap);
    EXPECT_EQ(window()->terminal()->font().family(), shownFamily(bad.font));
    EXPECT_EQ(window()->terminal()->font().pointSize(), bad.points);
    EXPECT_EQ(window()->settings().lastDirectory, bad.folder);

    app_->close();
    EXPECT_TRUE(app_->ui->errors.isEmpty());
    QSettings file(confPath(), QSettings::IniFormat);
    EXPECT_EQ(file.status(), QSettings::NoError);
    EXPECT_EQ(storedText(QStringLiteral("Port")), "1");
    EXPECT_EQ(storedText(QStringLiteral("Baud")), QString::number(bad.baud));
    EXPECT_EQ(storedText(QStringLiteral("FontSize")), QString::number(bad.points));
}

INSTANTIATE_TEST_SUITE_P(
    Files, DamagedSettings,
    ::testing::Values(BadFile{.name = "GarbageAroundTheDeviceMap",
                              .before = QByteArray("\x01\xff\xfe garbage\n[[[\n", 16),
                              .section = "\n\x02\x03 more garbage\n"},
                      BadFile{.name = "CutOffMidWrite",
                              .section = "\n[Ventaro]\nBaud=0\nBits=1\nFormTop=30\nFormLe",
                              .baud = 0,
                              .bits = 1,
                              .bounds = QRect(517, 30, 435, 300),
                              .font = ""},
                      BadFile{.name = "WrongTypes",
                              .section = "\n[Ventaro]\nPort=COM3\nBaud=5\nBits=1\nParity=odd\n"
                                         "FormTop=12.5\nFormLeft=40\nFormHeight=\nWordWrap=yes\n"
                                         "FontName=Mono, Bold\nFontSize=big\nLastDirectory=/data\n",
                              .baud = 5,
                              .bits = 1,
                              .bounds = QRect(40, 266, 435, 300),
                              .folder = "/data"},
                      BadFile{.name = "BoundsNoWindowCouldHave",
                              .section = "\n[Ventaro]\nFormTop=-2147483648\nFormLeft=2147483647\n"
                                         "FormHeight=-5\nFormWidth=2147483647\n",
                              .bounds = std::nullopt,
                              .font = ""},
                      BadFile{.name = "IndicesOutsideTheirTables",
                              .section = "\n[Ventaro]\nPort=8\nBaud=-1\nBits=2\nParity=3\n",
                              .font = ""},
                      BadFile{.name = "FontTooLarge",
                              .section = "\n[Ventaro]\nFontName=DejaVu Sans Mono\nFontSize=400\n",
                              .font = "DejaVu Sans Mono",
                              .points = 18},
                      BadFile{.name = "FontTooSmall",
                              .section = "\n[Ventaro]\nFontName=DejaVu Sans Mono\nFontSize=-3\n",
                              .font = "DejaVu Sans Mono",
                              .points = 5}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ventaro::testing

int main(int argc, char** argv) {
    // Runs through the harness's windowed runner rather than gtest's own main.
    return ventaro::testing::runWindowedTests(argc, argv, false);
}
