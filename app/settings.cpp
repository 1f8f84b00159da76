#include "app/settings.h"

#include "platform/config_file.h"
#include "platform/screen_fit.h"
#include "platform/ui_services.h"

#include <QEvent>
#include <QFile>
#include <QWidget>

#include <sys/stat.h>
#include <algorithm>
#include <optional>

namespace ventaro {

namespace {

constexpr QLatin1String kSection("Ventaro");
// Kept apart, so the twelve values above stay as they are.
constexpr QLatin1String kLogSection("SessionLog");
constexpr QLatin1String kPublishSection("Publish");
constexpr QLatin1String kWindowSectionPrefix("Window");
constexpr QLatin1String kDesignFontName("Courier New");
constexpr int kDesignFontPoints = 8;

SettingsError failure(const char* format, const QString& name) {
    return SettingsError(QString::fromLatin1(format).arg(name).toStdString());
}

// The identity of the file now at path, if there is one.
std::optional<ino_t> fileIdentity(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        return std::nullopt;
    }
    return info.st_ino;
}

// Gives the window the stored outer size once the frame around it is known.
// Before the window is on screen there is no frame, so the load sets the
// client size to the outer size; left at that, every close and start would
// add one frame to the size.
class OuterSizeFitter : public QObject {
  public:
    OuterSizeFitter(QWidget* window, QSize outer)
        : QObject(window), window_(window), outer_(outer), client_(window->size()) {
        window->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (watched == window_ &&
            (type == QEvent::Show || type == QEvent::Move || type == QEvent::Resize)) {
            fit();
        }
        return false;
    }

  private:
    void fit() {
        if (window_->size() != client_) {
            done();  // the user has sized the window: it is theirs now
            return;
        }
        const QSize frame = window_->frameGeometry().size() - window_->size();
        if (frame == QSize(0, 0)) {
            return;  // no frame yet (or none at all)
        }
        done();
        window_->resize(outer_ - frame);
    }
    void done() {
        window_->removeEventFilter(this);
        deleteLater();
    }

    QWidget* window_;
    QSize outer_;
    QSize client_;
};

}  // namespace

void applyOuterBounds(QWidget& window, const QRect& stored) {
    // Stored on another screen, or at another scale: brought within this one.
    const QRect outer = plat::fitIntoArea(stored, plat::availableAreaFor(stored));
    window.move(outer.topLeft());  // a window's position is its frame's
    window.resize(outer.size());
    new OuterSizeFitter(&window, outer.size());
}

namespace {

// Reads that cannot fail: a missing or mistyped value takes the fallback.
int integerOr(const SettingsStore& store, const QString& name, int fallback) {
    try {
        return store.readInteger(name);
    } catch (const SettingsError&) {
        return fallback;
    }
}

bool boolOr(const SettingsStore& store, const QString& name, bool fallback) {
    try {
        return store.readBool(name);
    } catch (const SettingsError&) {
        return fallback;
    }
}

QString stringOr(const SettingsStore& store, const QString& name, const QString& fallback) {
    try {
        return store.readString(name);
    } catch (const SettingsError&) {
        return fallback;
    }
}

template <size_t N>
int indexOr(const SettingsStore& store, const QString& name, const std::array<const char*, N>&,
            int fallback) {
    const int index = integerOr(store, name, fallback);
    return (index >= 0 && size_t(index) < N) ? index : fallback;
}

void loadLine(const SettingsStore& store, LineChoice& line) {
    line.portIndex = indexOr(store, QStringLiteral("Port"), kPortNames, kDefaultPortIndex);
    line.baudIndex = indexOr(store, QStringLiteral("Baud"), kBaudRates, kDefaultBaudIndex);
    line.bitsIndex = indexOr(store, QStringLiteral("Bits"), kDataBits, kDefaultBitsIndex);
    line.parityIndex =
        indexOr(store, QStringLiteral("Parity"), kParityLetters, kDefaultParityIndex);
}

// Applied as read, without a look at the screen; only values no window
// could have are brought within what the window system's arithmetic takes.
int coordinate(const SettingsStore& store, const QString& name, int fallback) {
    return std::clamp(integerOr(store, name, fallback), -QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
}

QRect loadBounds(const SettingsStore& store) {
    const int top = coordinate(store, QStringLiteral("FormTop"), kDesignTop);
    const int left = coordinate(store, QStringLiteral("FormLeft"), kDesignLeft);
    const int height = std::max(0, coordinate(store, QStringLiteral("FormHeight"), kDesignHeight));
    const int width = std::max(0, coordinate(store, QStringLiteral("FormWidth"), kDesignWidth));
    return QRect(left, top, width, height);
}

// A face this machine lacks falls back to a fixed-pitch one (the window's doing).
void loadLook(const SettingsStore& store, Settings& settings) {
    settings.lookStored = true;
    settings.wordWrap = boolOr(store, QStringLiteral("WordWrap"), true);
    settings.fontName = stringOr(store, QStringLiteral("FontName"), kDesignFontName);
    const int points = integerOr(store, QStringLiteral("FontSize"), kDesignFontPoints);
    settings.fontPoints = std::clamp(points, kFontMinPoints, kFontMaxPoints);
}

// The log's choices, as the Log Session dialog offers them next time.
void loadSessionLog(const SettingsStore& store, SessionLogOptions& log) {
    log.path = stringOr(store, QStringLiteral("Path"), QString());
    log.append = boolOr(store, QStringLiteral("Append"), true);
    log.timestamps = boolOr(store, QStringLiteral("Timestamps"), false);
    log.logSent = boolOr(store, QStringLiteral("LogSent"), false);
}

void loadPublish(const SettingsStore& store, PublishOptions& publish) {
    publish.url = stringOr(store, QStringLiteral("Url"), QString());
    publish.station = stringOr(store, QStringLiteral("Station"), QString());
    publish.passwordFile = stringOr(store, QStringLiteral("PasswordFile"), QString());
    publish.caFile = stringOr(store, QStringLiteral("CaFile"), QString());
}

}  // namespace

SettingsStore::SettingsStore(const QString& filePath)
    : settings_(filePath, QSettings::IniFormat), section_(kSection) {
    // Never write the file in place: a failed write must leave the old one.
    settings_.setAtomicSyncRequired(true);
}

bool SettingsStore::openKey(bool create) {
    return create || settings_.childGroups().contains(section_);
}

QVariant SettingsStore::storedValue(const QString& name) const {
    return settings_.value(section_ + QLatin1Char('/') + name);
}

int SettingsStore::readInteger(const QString& name) const {
    const QVariant value = storedValue(name);
    if (!value.isValid()) {
        throw failure("Failed to get data for '%1'", name);
    }
    // From the file every value is text; a value this process wrote itself
    // comes back from QSettings' cache with the type it was written with.
    bool ok = false;
    int number = 0;
    switch (value.typeId()) {
        case QMetaType::QString:
            number = value.toString().trimmed().toInt(&ok);
            break;
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
            number = value.toInt(&ok);
            ok = ok && value.toLongLong() == number;
            break;
        default:
            break;
    }
    if (!ok) {
        throw failure("Invalid data type for '%1'", name);
    }
    return number;
}

bool SettingsStore::readBool(const QString& name) const {
    return readInteger(name) != 0;
}

QString SettingsStore::readString(const QString& name) const {
    const QVariant value = storedValue(name);
    if (!value.isValid()) {
        return QString();
    }
    // An unquoted comma turns INI text into a list: not a text any more.
    if (value.typeId() != QMetaType::QString) {
        throw failure("Invalid data type for '%1'", name);
    }
    return value.toString();
}

void SettingsStore::writeInteger(const QString& name, int value) {
    settings_.setValue(section_ + QLatin1Char('/') + name, value);
    written_.push_back(name);
}

void SettingsStore::writeBool(const QString& name, bool value) {
    writeInteger(name, value ? 1 : 0);
}

void SettingsStore::writeString(const QString& name, const QString& value) {
    settings_.setValue(section_ + QLatin1Char('/') + name, value);
    written_.push_back(name);
}

void SettingsStore::commit() {
    const std::optional<ino_t> before = fileIdentity(settings_.fileName());
    settings_.sync();
    bool stored = settings_.status() == QSettings::NoError;
    if (settings_.status() == QSettings::FormatError) {
        // The status keeps the first error, here from reading a damaged file,
        // and so hides whether the write failed. The file is replaced whole
        // or not at all: a new file in its place means the write landed.
        const std::optional<ino_t> after = fileIdentity(settings_.fileName());
        stored = after && after != before;
    }
    if (!stored) {
        throw failure("Failed to set data for '%1'",
                      written_.isEmpty() ? section_ : written_.front());
    }
}

namespace {

QString mainSection(int window) {
    return window <= 1 ? QString(kSection) : kWindowSectionPrefix + QString::number(window);
}

QString logSection(int window) {
    return window <= 1 ? QString(kLogSection)
                       : mainSection(window) + QLatin1Char('/') + kLogSection;
}

QString publishSection(int window) {
    return window <= 1 ? QString(kPublishSection)
                       : mainSection(window) + QLatin1Char('/') + kPublishSection;
}

}  // namespace

Settings loadSettings(plat::UiServices& ui) {
    return loadWindowSettings(ui, 1).value_or(Settings{});
}

void saveSettings(const Settings& settings) {
    saveWindowSettings(settings, 1);
}

std::optional<Settings> loadWindowSettings(plat::UiServices& ui, int window) {
    // Not even opened then: reading a FIFO would block the start for good.
    if (const QString problem = plat::settingsFileProblem(); !problem.isEmpty()) {
        ui.errorBox(problem);
        return std::nullopt;
    }
    SettingsStore store(plat::settingsFilePath());
    store.setSection(mainSection(window));
    if (!store.openKey(false)) {
        return std::nullopt;
    }
    Settings settings;
    loadLine(store, settings.line);
    settings.bounds = loadBounds(store);
    loadLook(store, settings);
    settings.lastDirectory = stringOr(store, QStringLiteral("LastDirectory"), QString());
    store.setSection(logSection(window));
    loadSessionLog(store, settings.sessionLog);
    store.setSection(publishSection(window));
    loadPublish(store, settings.publish);
    return settings;
}

void saveWindowSettings(const Settings& settings, int window) {
    if (const QString problem = plat::settingsFileProblem(); !problem.isEmpty()) {
        throw SettingsError(problem.toStdString());
    }
    SettingsStore store(plat::settingsFilePath());
    store.setSection(mainSection(window));
    store.openKey(true);
    store.writeInteger(QStringLiteral("Port"), settings.line.portIndex);
    store.writeInteger(QStringLiteral("Baud"), settings.line.baudIndex);
    store.writeInteger(QStringLiteral("Parity"), settings.line.parityIndex);
    store.writeInteger(QStringLiteral("Bits"), settings.line.bitsIndex);
    const QRect& outer = settings.bounds;
    store.writeInteger(QStringLiteral("FormTop"), outer.top());
    store.writeInteger(QStringLiteral("FormLeft"), outer.left());
    store.writeInteger(QStringLiteral("FormHeight"), outer.height());
    store.writeInteger(QStringLiteral("FormWidth"), outer.width());
    store.writeBool(QStringLiteral("WordWrap"), settings.wordWrap);
    store.writeString(QStringLiteral("FontName"), settings.fontName);
    store.writeInteger(QStringLiteral("FontSize"), settings.fontPoints);
    store.writeString(QStringLiteral("LastDirectory"), settings.lastDirectory);
    store.setSection(logSection(window));
    const SessionLogOptions& log = settings.sessionLog;
    store.writeString(QStringLiteral("Path"), log.path);
    store.writeBool(QStringLiteral("Append"), log.append);
    store.writeBool(QStringLiteral("Timestamps"), log.timestamps);
    store.writeBool(QStringLiteral("LogSent"), log.logSent);
    store.setSection(publishSection(window));
    const PublishOptions& publish = settings.publish;
    store.writeString(QStringLiteral("Url"), publish.url);
    store.writeString(QStringLiteral("Station"), publish.station);
    store.writeString(QStringLiteral("PasswordFile"), publish.passwordFile);
    store.writeString(QStringLiteral("CaFile"), publish.caFile);
    store.commit();
}

}  // namespace ventaro
