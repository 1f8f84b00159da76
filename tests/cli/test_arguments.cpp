// The command line and the stored line settings: strings in, choices out.
#include "cli/arguments.h"
#include "cli/line_settings.h"
#include "platform/config_file.h"
#include "serial/link.h"

#include <QDir>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace ventaro::cli {
namespace {

// One row of the parse table: the arguments, and either the expected Options fields or a fragment
// of the expected error. The early rows fill fields by position, so they rely on this order:
// command, file, port, device, baud, parity, bits, yes, quiet, error. The later
// designated-initializer rows must also name fields in declaration order.
struct ParseCase {
    const char* name;
    QStringList args;
    ParseStatus status;
    // Error rows must fill command to reach error positionally. The test never reads it for
    // BadUsage or Help rows.
    Command command = Command::Ports;
    QString file = {};
    // A port index, not a COM number: the rows map COM3 to 2, com8 to 7 and COM1 to 0.
    int port = -1;  // -1: not given
    QString device = {};
    // Table indices as the rows show them: baud 1200 is 0 and 115200 is 5, parity o is 1 and E is
    // 2, bits 8 is 0 and 7 is 1.
    int baud = -1, parity = -1, bits = -1;
    bool yes = false, quiet = false;
    // Checked with contains, so "--baud" matches any message that names the option.
    const char* error = "";  // a part of the error text
    bool raw = false;
    // Compared through value_or(0), so a row leaving 0 asserts the option was absent. TimeoutZero
    // shows that 0 is never a parsed value.
    double timeout = 0;  // 0: not given
    QString log = {};
    bool timestamps = false;
    double duration = 0;  // 0: not given
};

// Names the case when it fails, instead of dumping its bytes.
void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << '"' << c.name << '"';
}

// Runs the test body once for each ParseCase given to INSTANTIATE_TEST_SUITE_P below.
class Parse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(Parse, GivesTheChoicesOrSaysWhatIsWrong) {
    const ParseCase& c = GetParam();
    const Parsed parsed = parseArguments(c.args);
    // Status is checked first and fatally; on a mismatch, the parser's own error text is printed.
    ASSERT_EQ(parsed.status, c.status) << parsed.error.toStdString();
    // Bad-usage rows check only the error text; their option fields are left at the defaults and
    // are not compared.
    if (c.status == ParseStatus::BadUsage) {
        EXPECT_TRUE(parsed.error.contains(QLatin1String(c.error))) << parsed.error.toStdString();
        return;
    }
    // Help rows compare nothing further, since the parsed options do not matter once help is asked
    // for.
    if (c.status == ParseStatus::Help) {
        return;
    }
    const Options& o = parsed.options;
    EXPECT_EQ(o.command, c.command);
    EXPECT_EQ(o.file, c.file);
    // value_or(-1) turns an unset optional into the row's -1, so "not given" and index 0 stay
    // apart.
    EXPECT_EQ(o.portIndex.value_or(-1), c.port);
    EXPECT_EQ(o.portDevice, c.device);
    EXPECT_EQ(o.baudIndex.value_or(-1), c.baud);
    EXPECT_EQ(o.parityIndex.value_or(-1), c.parity);
    EXPECT_EQ(o.bitsIndex.value_or(-1), c.bits);
    EXPECT_EQ(o.yes, c.yes);
    EXPECT_EQ(o.quiet, c.quiet);
    EXPECT_EQ(o.raw, c.raw);
    // An unset timeout becomes 0, and so does an unset duration below, matching the rows'
    // defaults.
    EXPECT_EQ(o.timeout.value_or(0), c.timeout);
    EXPECT_EQ(o.logFile, c.log);
    EXPECT_EQ(o.timestamps, c.timestamps);
    EXPECT_EQ(o.duration.value_or(0), c.duration);
}

using S = ParseStatus;
using C = Command;

// Each row is named by its name field through the lambda at the end. EqualsForm shows that
// lower-case com8 and o are accepted. LastPortWins expects an empty device, so a later COM port
// clears an earlier device path. FileAfterDoubleDash shows "--" ending option parsing.
// CsvWithRecords checks only that --csv parses with get-records, since ParseCase has no field for
// its file. Only Help and TimeoutWithoutValue put the option after the command and still expect
// its error.
INSTANTIATE_TEST_SUITE_P(
    Table, Parse,
    ::testing::Values(
        ParseCase{"Records", {"get-records", "r.txt"}, S::Run, C::GetRecords, "r.txt"},
        ParseCase{"AllOptions",
                  {"--port", "COM3", "--baud", "115200", "--parity", "E", "--bits", "7", "--yes",
                   "--quiet", "get-pgm", "p.pgm"},
                  S::Run,
                  C::GetPgm,
                  "p.pgm",
                  2,
                  {},
                  5,
                  2,
                  1,
                  true,
                  true},
        ParseCase{"EqualsForm",
                  {"--baud=1200", "--parity=o", "--port=com8", "send-pgm", "x"},
                  S::Run,
                  C::SendPgm,
                  "x",
                  7,
                  {},
                  0,
                  1},
        ParseCase{"OptionsAfterTheCommand",
                  {"get-ascii-pgm", "a.asc", "--bits", "8"},
                  S::Run,
                  C::GetAsciiPgm,
                  "a.asc",
                  -1,
                  {},
                  -1,
                  -1,
                  0},
        ParseCase{"DevicePath",
                  {"--port", "/dev/ttyUSB0", "version"},
                  S::Run,
                  C::Version,
                  {},
                  -1,
                  "/dev/ttyUSB0"},
        ParseCase{"LastPortWins",
                  {"--port", "/dev/ttyUSB0", "--port", "COM1", "checksum"},
                  S::Run,
                  C::Checksum,
                  {},
                  0},
        ParseCase{"FileAfterDoubleDash",
                  {"get-records", "--", "--odd-name"},
                  S::Run,
                  C::GetRecords,
                  "--odd-name"},
        ParseCase{"OneKeyCommands", {"erase-records"}, S::Run, C::EraseRecords},
        ParseCase{"CsvWithRecords",
                  {"--csv", "r.csv", "get-records", "r.txt"},
                  S::Run,
                  C::GetRecords,
                  "r.txt"},
        ParseCase{"CsvWithAnotherCommand",
                  {"--csv", "p.csv", "get-pgm", "p.pgm"},
                  S::BadUsage,
                  C::Ports,
                  {},
                  -1,
                  {},
                  -1,
                  -1,
                  -1,
                  false,
                  false,
                  "--csv goes with get-records"},
        ParseCase{"CsvWithoutAFile",
                  {"get-records", "r.txt", "--csv="},
                  S::BadUsage,
                  C::Ports,
                  {},
                  -1,
                  {},
                  -1,
                  -1,
                  -1,
                  false,
                  false,
                  "--csv needs a FILE"},
        ParseCase{"Ports", {"ports"}, S::Run, C::Ports},
        ParseCase{"Help", {"version", "--help"}, S::Help},
        ParseCase{"NoCommand",
                  {"--yes"},
                  S::BadUsage,
                  C::Ports,
                  {},
                  -1,
                  {},
                  -1,
                  -1,
                  -1,
                  false,
                  false,
                  "no command"},
        ParseCase{"UnknownCommand",
                  {"dance"},
                  S::BadUsage,
                  C::Ports,
                  {},
                  -1,
                  {},
                  -1,
                  -1,
                  -1,
                  false,
                  false,
                  "unknown command"},
        ParseCase{"MissingFile",
                  {"get-records"},
                  S::BadUsage,
                  C::Ports,
                  {},
                  -1,
                  {},
                  -1,
                  -1,
                  -1,
                  false,
                  false,
                  "needs a FILE"},
        ParseCase{"EmptyFile",
                  {"send-pgm", ""},
                  S::BadUsage,
                  C::Ports,
                  {},
                  -1,
                  {},
                  -1,
                  -1,
                  -1,
                  false,
                  false,
                  "needs a FILE"},
        ParseCase{"FileToAOneKeyCommand",
                  {"version", "v.txt"},
                  S::BadUsage,
                  C::Ports,
                  {},
                  -1,
                  {},
                  -1,
                  -1,
                  -1,
                  false,
                  false,
                  "unexpected argument"},
        ParseCase{"BaudNotInTheTable",
                  {"--baud", "19200", "version"},
                  S::BadUsage,
                  C::Ports,
                  {},
                  -1,
                  {},
                  -1,
                  -1,
                  -1,
                  false,
                  false,
                  "--baud"},
        ParseCase{"BaudNotANumber",
                  {"--baud", "fast", "version"},
                  S::BadUsage,
                  C::Ports,
                  {},
                  -1,
                  {},
                  -1,
                  -1,
                  -1,
                  false,
                  false,
                  "--baud"},
        ParseCase{"Parity",
                  {"--parity", "M", "version"},
                  S::BadUsage,
                  C::Ports,
                  {},
                  -1,
                  {},
                  -1,
                  -1,
                  -1,
                  false,
                  false,
                  "--parity"},
        ParseCase{"Bits",
                  {"--bits", "5", "version"},
                  S::BadUsage,
                  C::Ports,
                  {},
                  -1,
                  {},
                  -1,
                  -1,
                  -1,
                  false,
                  false,
                  "--bits"},
        ParseCase{"PortNine",
                  {"--port", "COM9", "version"},
                  S::BadUsage,
                  C::Ports,
                  {},
                  -1,
                  {},
                  -1,
                  -1,
                  -1,
                  false,
                  false,
                  "--port"},
        ParseCase{"ValueMissing",
                  {"version", "--port"},
                  S::BadUsage,
                  C::Ports,
                  {},
                  -1,
                  {},
                  -1,
                  -1,
                  -1,
                  false,
                  false,
                  "needs a value"},
        ParseCase{"FlagWithValue",
                  {"--yes=no", "version"},
                  S::BadUsage,
                  C::Ports,
                  {},
                  -1,
                  {},
                  -1,
                  -1,
                  -1,
                  false,
                  false,
                  "takes no value"},
        ParseCase{"UnknownOption",
                  {"--fast", "version"},
                  S::BadUsage,
                  C::Ports,
                  {},
                  -1,
                  {},
                  -1,
                  -1,
                  -1,
                  false,
                  false,
                  "unknown option"},
        ParseCase{.name = "Raw",
                  .args = {"version", "--raw"},
                  .status = S::Run,
                  .command = C::Version,
                  .raw = true},
        ParseCase{.name = "RawWithValue",
                  .args = {"--raw=yes", "version"},
                  .status = S::BadUsage,
                  .error = "--raw takes no value"},
        ParseCase{.name = "Timeout",
                  .args = {"--timeout", "2", "get-pgm", "p.pgm"},
                  .status = S::Run,
                  .command = C::GetPgm,
                  .file = "p.pgm",
                  .timeout = 2},
        ParseCase{.name = "TimeoutFraction",
                  .args = {"version", "--timeout=0.5"},
                  .status = S::Run,
                  .command = C::Version,
                  .timeout = 0.5},
        ParseCase{.name = "TimeoutZero",
                  .args = {"--timeout", "0", "version"},
                  .status = S::BadUsage,
                  .error = "--timeout takes a number of seconds"},
        ParseCase{.name = "TimeoutNegative",
                  .args = {"--timeout=-3", "version"},
                  .status = S::BadUsage,
                  .error = "not \"-3\""},
        ParseCase{.name = "TimeoutNotANumber",
                  .args = {"--timeout", "soon", "version"},
                  .status = S::BadUsage,
                  .error = "not \"soon\""},
        ParseCase{.name = "TimeoutNumberAndText",
                  .args = {"--timeout", "2s", "version"},
                  .status = S::BadUsage,
                  .error = "not \"2s\""},
        ParseCase{.name = "TimeoutEmpty",
                  .args = {"--timeout=", "version"},
                  .status = S::BadUsage,
                  .error = "--timeout takes"},
        ParseCase{.name = "TimeoutInfinite",
                  .args = {"--timeout", "inf", "version"},
                  .status = S::BadUsage,
                  .error = "--timeout takes"},
        ParseCase{.name = "TimeoutNotANumberValue",
                  .args = {"--timeout", "nan", "version"},
                  .status = S::BadUsage,
                  .error = "--timeout takes"},
        ParseCase{.name = "TimeoutPastTheLimit",
                  .args = {"--timeout", "1e10", "version"},
                  .status = S::BadUsage,
                  .error = "at most 1000000000"},
        ParseCase{.name = "TimeoutWithoutValue",
                  .args = {"version", "--timeout"},
                  .status = S::BadUsage,
                  .error = "--timeout needs a value"},
        ParseCase{.name = "Monitor",
                  .args = {"monitor", "--log=live.log", "--timestamps", "--duration", "90"},
                  .status = S::Run,
                  .command = C::Monitor,
                  .log = "live.log",
                  .timestamps = true,
                  .duration = 90},
        ParseCase{
            .name = "MonitorAlone", .args = {"monitor"}, .status = S::Run, .command = C::Monitor},
        ParseCase{.name = "LogWithAnotherCommand",
                  .args = {"--log", "x.log", "version"},
                  .status = S::BadUsage,
                  .error = "go with monitor only"},
        ParseCase{.name = "DurationWithAnotherCommand",
                  .args = {"get-pgm", "p.pgm", "--duration", "3"},
                  .status = S::BadUsage,
                  .error = "go with monitor only"},
        ParseCase{.name = "TimestampsWithoutALog",
                  .args = {"monitor", "--timestamps"},
                  .status = S::BadUsage,
                  .error = "--timestamps needs --log FILE"},
        ParseCase{.name = "LogEmpty",
                  .args = {"monitor", "--log="},
                  .status = S::BadUsage,
                  .error = "--log needs a FILE"},
        ParseCase{.name = "DurationZero",
                  .args = {"monitor", "--duration", "0"},
                  .status = S::BadUsage,
                  .error = "--duration takes a number of seconds"}),
    [](const auto& info) { return std::string(info.param.name); });

// One collect-command row. Only those that parse check station, folder and eraseAfter.
struct CollectCase {
    const char* name;
    QStringList args;
    // A non-empty fragment means the row must fail with BadUsage and an error containing it.
    const char* error;  // "": parses
    // Compared only for rows that parse.
    bool eraseAfter = false;
};

void PrintTo(const CollectCase& c, std::ostream* os) {
    *os << '"' << c.name << '"';
}

// Runs its body once for each CollectCase in the table below.
class CollectParse : public ::testing::TestWithParam<CollectCase> {};

TEST_P(CollectParse, NeedsAStationNameAndAFolderAndNothingElseTakesThem) {
    const CollectCase& c = GetParam();
    const Parsed parsed = parseArguments(c.args);
    // Tests the first character, so the empty string means "parses" and anything else means an
    // expected error.
    if (*c.error != '\0') {
        ASSERT_EQ(parsed.status, ParseStatus::BadUsage);
        EXPECT_TRUE(parsed.error.contains(QLatin1String(c.error))) << parsed.error.toStdString();
        return;
    }
    ASSERT_EQ(parsed.status, ParseStatus::Run) << parsed.error.toStdString();
    EXPECT_EQ(parsed.options.command, Command::Collect);
    // Every parsing row must use station "north" and folder "/var/lib/v", because these values are
    // fixed here rather than taken from the row.
    EXPECT_EQ(parsed.options.station, "north");
    EXPECT_EQ(parsed.options.archiveFolder, "/var/lib/v");
    // Only EqualsAndEraseFirst sets --erase-after; Plain checks that it defaults to false.
    EXPECT_EQ(parsed.options.eraseAfter, c.eraseAfter);
}

// EqualsAndEraseFirst gives every option before the command, in equals form. The station must be a
// plain name: "../x" and ".." both fail with "a name". --erase-after and --station are rejected
// with other commands, and collect takes no positional file.
INSTANTIATE_TEST_SUITE_P(
    Table, CollectParse,
    ::testing::Values(
        CollectCase{"Plain", {"collect", "--station", "north", "--into", "/var/lib/v"}, ""},
        CollectCase{"EqualsAndEraseFirst",
                    {"--erase-after", "--into=/var/lib/v", "--station=north", "collect"},
                    "",
                    true},
        CollectCase{"NoStation", {"collect", "--into", "/var/lib/v"}, "needs --station"},
        CollectCase{"NoFolder", {"collect", "--station", "north"}, "--into DIR"},
        CollectCase{"EmptyStation", {"collect", "--station=", "--into", "d"}, "needs a value"},
        CollectCase{"StationIsAPath", {"collect", "--station", "../x", "--into", "d"}, "a name"},
        CollectCase{"StationIsDotDot", {"collect", "--station", "..", "--into", "d"}, "a name"},
        CollectCase{
            "EraseAfterElsewhere", {"get-records", "r.txt", "--erase-after"}, "collect only"},
        CollectCase{"StationElsewhere", {"version", "--station", "north"}, "collect only"},
        CollectCase{"CollectTakesNoFile",
                    {"collect", "x.txt", "--station", "n", "--into", "d"},
                    "unexpected argument"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each command that is sent as one key maps to its own control byte.
TEST(CommandBytes, OneKeyCommandsSendTheirControlByte) {
    EXPECT_EQ(commandByte(Command::Operate), 0x0F);
    EXPECT_EQ(commandByte(Command::ExitOperate), 0x18);
    EXPECT_EQ(commandByte(Command::SetTime), 0x14);
    EXPECT_EQ(commandByte(Command::Checksum), 0x10);
    EXPECT_EQ(commandByte(Command::Version), 0x16);
    EXPECT_EQ(commandByte(Command::EraseRecords), 0x05);
    // Commands that move files or list ports have no control byte, and the result tests false.
    EXPECT_FALSE(commandByte(Command::GetRecords));
    EXPECT_FALSE(commandByte(Command::Ports));
}

// The indices the windowed program stored, read the way it reads them.
struct StoredCase {
    // Each key is written only when its pointer is non-null, so Missing differs from "stored but
    // bad".
    const char* name;
    const char* port;  // nullptr: not in the file
    const char* baud;
    const char* bits;
    const char* parity;
    // The expected indices after reading; bad or missing values fall back per field.
    int wantPort, wantBaud, wantBits, wantParity;  // what is read
};

// Names the case when it fails, instead of dumping its bytes.
void PrintTo(const StoredCase& c, std::ostream* os) {
    *os << '"' << c.name << '"';
}

// Runs its body once for each StoredCase in the table below.
class Stored : public ::testing::TestWithParam<StoredCase> {};

TEST_P(Stored, BadOrMissingValuesTakeTheDefaults) {
    const StoredCase& c = GetParam();
    QTemporaryDir dir;
    // qputenv stays in force after the test, so each test that reads settings sets its own folder
    // first.
    qputenv("XDG_CONFIG_HOME", dir.path().toUtf8());
    // Creates <dir>/Ventaro, matching the config/Ventaro layout that CliHome uses for the settings
    // file.
    QDir().mkpath(dir.path() + QStringLiteral("/Ventaro"));
    {
        // The inner block ends before storedLineChoice, so QSettings has written the file by the
        // time it is read.
        QSettings settings(plat::settingsFilePath(), QSettings::IniFormat);
        const std::pair<const char*, const char*> values[] = {
            {"Port", c.port}, {"Baud", c.baud}, {"Bits", c.bits}, {"Parity", c.parity}};
        for (const auto& [key, value] : values) {
            if (value) {
                // Values go in as strings under the Ventaro group, so text such as "COM3" reaches
                // the reader unchanged.
                settings.setValue(QStringLiteral("Ventaro/") + QLatin1String(key),
                                  QString::fromLatin1(value));
            }
        }
    }
    const LineChoice got = storedLineChoice();
    EXPECT_EQ(got.portIndex, c.wantPort);
    EXPECT_EQ(got.baudIndex, c.wantBaud);
    EXPECT_EQ(got.bitsIndex, c.wantBits);
    EXPECT_EQ(got.parityIndex, c.wantParity);
}

// Valid and OutOfRange bound the accepted indices: port 0–7, baud 0–5, bits 0–1, parity 0–2.
// Anything outside them, negative or non-numeric gives port 1, baud 3, bits 0, parity 0. Zero
// shows that 0 is kept as stored, not treated as a fallback.
INSTANTIATE_TEST_SUITE_P(
    Table, Stored,
    ::testing::Values(StoredCase{"Missing", nullptr, nullptr, nullptr, nullptr, 1, 3, 0, 0},
                      StoredCase{"Valid", "7", "5", "1", "2", 7, 5, 1, 2},
                      StoredCase{"OutOfRange", "8", "6", "2", "3", 1, 3, 0, 0},
                      StoredCase{"Negative", "-1", "-1", "-1", "-1", 1, 3, 0, 0},
                      StoredCase{"NotNumbers", "COM3", "9600", "x", "N", 1, 3, 0, 0},
                      StoredCase{"Zero", "0", "0", "0", "0", 0, 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LineChoice, CommandLineGoesOverTheStoredSettingsAndADeviceIsNeverSaved) {
    QTemporaryDir dir;
    qputenv("XDG_CONFIG_HOME", dir.path().toUtf8());
    QDir().mkpath(dir.path() + QStringLiteral("/Ventaro"));
    {
        QSettings settings(plat::settingsFilePath(), QSettings::IniFormat);
        // Stored port index 4 is COM5, the name the device map entry below is keyed by.
        settings.setValue(QStringLiteral("Ventaro/Port"), 4);
        settings.setValue(QStringLiteral("Ventaro/Baud"), 0);
        settings.setValue(QStringLiteral("PortDevices/COM5"), QStringLiteral("/dev/ttyACM0"));
    }
    Options options;
    // The command-line baud 5 is expected to replace the stored 0.
    options.baudIndex = 5;
    // A device path given for this run, competing with the stored COM5 mapping.
    options.portDevice = QStringLiteral("/dev/ttyUSB3");
    const LineChoice line = chosenLine(options);
    // No port was given on the command line, so the stored index 4 is kept.
    EXPECT_EQ(line.portIndex, 4);
    EXPECT_EQ(line.baudIndex, 5);
    // The run's device wins over /dev/ttyACM0, the map's entry for the chosen port.
    EXPECT_EQ(line.device(), QStringLiteral("/dev/ttyUSB3"));
    // The map still says what it said: the override is the run's own.
    EXPECT_EQ(plat::portDevice(QStringLiteral("COM5")), QStringLiteral("/dev/ttyACM0"));
}

}  // namespace
}  // namespace ventaro::cli
