// The per-user settings: a value loaded once as the window is created and
// saved once as it closes through its close path.
//
// How it works:
// - Section [Ventaro] of the settings file (plat::settingsFilePath(), the
//   same file whose [PortDevices] section maps port names to devices) holds
//   twelve values; section [SessionLog] the choices of Log Session, [Publish] those of Publish
//   Session. INI values are untyped text, so
//   SettingsStore decides what an integer and a boolean are: a missing value or one that does not
//   parse is an error, while a missing text reads as empty.
// - QSettings does the file work. Its sync() writes a temporary file and
//   renames it over the old one, so a crash or a full disk leaves the previous
//   settings whole; a failed write surfaces as SettingsError at Commit.
// - The load never fails: a value that cannot be read takes its default, an
//   index outside its table the default index, so a damaged file costs only
//   the damaged values.
// - Further main windows keep the same values in a group of their own: window N (N >= 2) in
//   [WindowN], its Log Session choices as SessionLog\... and Publish\... inside that group.
//   [Ventaro] stays the first window's alone, so a second window's choices never change it.
// - Window bounds are the outer frame. The frame's size is known only once
//   the window is on screen, so the load sets the size as if there were no
//   frame and corrects it when the frame appears, unless the user has resized
//   the window by then.
#pragma once

#include "app/publish_options.h"
#include "serial/line_choice.h"
#include "session/session_log.h"

#include <QRect>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>
#include <stdexcept>

class QWidget;

namespace ventaro::plat {
class UiServices;
}

namespace ventaro {

// A read or a save that failed; its text is the one the user is shown.
class SettingsError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The designed bounds, used when no settings are stored.
inline constexpr int kDesignLeft = 517;
inline constexpr int kDesignTop = 266;
inline constexpr int kDesignWidth = 435;
inline constexpr int kDesignHeight = 300;
inline constexpr int kFontMinPoints = 5;
inline constexpr int kFontMaxPoints = 18;

struct Settings {
    LineChoice line;
    QRect bounds{kDesignLeft, kDesignTop, kDesignWidth, kDesignHeight};  // the outer frame
    // Whether the terminal's look below came from the file; if not, the
    // window keeps its designed font and wrapping.
    bool lookStored = false;
    bool wordWrap = true;
    QString fontName;  // empty: the toolkit's default face
    int fontPoints = 8;
    // The folder of the file last chosen in a transfer's file dialog.
    QString lastDirectory;
    // What Log Session offers; a log itself does not start by itself.
    SessionLogOptions sessionLog;
    // What Publish Session offers; publishing does not start by itself either.
    PublishOptions publish;
};

// One section of one settings file.
class SettingsStore {
  public:
    explicit SettingsStore(const QString& filePath);

    // Without create: false when the section does not exist yet. With create
    // it always opens; the section comes into being at Commit.
    bool openKey(bool create);
    // Reads and writes from here on go to this section of the same file.
    void setSection(const QString& section) { section_ = section; }

    int readInteger(const QString& name) const;  // throws SettingsError
    bool readBool(const QString& name) const;    // throws SettingsError
    QString readString(const QString& name) const;

    void writeInteger(const QString& name, int value);
    void writeBool(const QString& name, bool value);
    void writeString(const QString& name, const QString& value);
    // Puts the written values on disk, whole or not at all. Throws
    // SettingsError naming the first value that is not there afterwards.
    void commit();

  private:
    QVariant storedValue(const QString& name) const;

    QSettings settings_;
    QString section_;
    QStringList written_;  // names, in the order written
};

// Never fails: a file that cannot be read safely is named in an error box.
Settings loadSettings(plat::UiServices& ui);
void saveSettings(const Settings& settings);  // throws SettingsError

// The settings of main window number window (1 is the first window's); nothing when none are
// stored for it, or the file cannot be read safely (said in an error box).
std::optional<Settings> loadWindowSettings(plat::UiServices& ui, int window);
void saveWindowSettings(const Settings& settings, int window);  // throws SettingsError

// Places the window's outer frame, moved and shrunk into the screen it falls
// on; its size is corrected once the frame is known.
void applyOuterBounds(QWidget& window, const QRect& outer);

}  // namespace ventaro
