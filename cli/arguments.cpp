/*
 * Parses the command line of the CLI into Options in a single pass, then checks which options may
 * go with the chosen command. Parser walks the argument list once: dashed arguments go to
 * option(), which writes a field of options_ or calls fail(); everything else is kept as a
 * positional. After the loop, takePositional() looks the first positional up in kCommands, checks
 * the FILE count and runs the cross-option checks in a fixed order. Each failure sets BadUsage
 * with one message. Only a run that passes every check sets Run and copies the options out.
 * takesFile() and commandByte() read the same table by Command.
 */
#include "cli/arguments.h"
#include "device/commands.h"

#include "mqtt/broker_url.h"
#include "net/network_name.h"
#include "serial/line_choice.h"

#include <array>
#include <cmath>

namespace ventaro::cli {
namespace {

// One row of the command table: the word typed on the command line, its Command, whether a FILE
// positional must follow it, and the byte a one-key command sends.
struct CommandInfo {
    const char* name;
    Command command;
    bool takesFile;
    int byte;  // -1: not a one-key command
};

// Each of the fifteen Command values has exactly one row, so lookups by name or by Command each
// find a single match.
constexpr std::array<CommandInfo, 15> kCommands = {{
    {"get-records", Command::GetRecords, true, -1},
    {"get-pgm", Command::GetPgm, true, -1},
    {"get-ascii-pgm", Command::GetAsciiPgm, true, -1},
    {"send-pgm", Command::SendPgm, true, -1},
    {"operate", Command::Operate, false, kOperateCommand},
    {"exit-operate", Command::ExitOperate, false, kExitProgramCommand},
    {"checksum", Command::Checksum, false, kChecksumCommand},
    {"version", Command::Version, false, kFirmwareCommand},
    {"set-time", Command::SetTime, false, kSetTimeCommand},
    {"erase-records", Command::EraseRecords, false, kEraseRecordsCommand},
    {"ports", Command::Ports, false, -1},
    {"monitor", Command::Monitor, false, -1},
    {"collect", Command::Collect, false, -1},
    {"publish", Command::Publish, false, -1},
    {"stations", Command::Stations, false, -1},
}};

// Exact, case-sensitive match on the typed word; "Get-Pgm" is not found, and the nullptr becomes
// an "unknown command" error in takePositional().
const CommandInfo* findCommand(const QString& name) {
    for (const CommandInfo& info : kCommands) {
        if (name == QLatin1String(info.name)) {
            return &info;
        }
    }
    return nullptr;
}

// Every Command value is in the table, so the loop always returns; the last row only satisfies the
// return type.
const CommandInfo& infoOf(Command command) {
    for (const CommandInfo& info : kCommands) {
        if (info.command == command) {
            return info;
        }
    }
    return kCommands.back();
}

// Shared upper bound for every seconds-valued option and for --stale durations.
constexpr double kMaxTimeoutSeconds = 1e9;

// Linear search with exact string equality. It returns the position in the table, so Options
// stores table indices rather than the typed values; a value not in the table gives nullopt.
template <size_t N>
std::optional<int> indexIn(const std::array<const char*, N>& table, const QString& value) {
    for (size_t i = 0; i < N; ++i) {
        if (value == QLatin1String(table[i])) {
            return int(i);
        }
    }
    return std::nullopt;
}

// "COM1" to "COM8", in any case.
std::optional<int> portNameIndex(const QString& value) {
    // Upper-casing lets "com3" match the same entry as "COM3".
    return indexIn(kPortNames, value.toUpper());
}

// One-shot parser: run() is called once per instance and all state lives in the members below.
class Parser {
  public:
    explicit Parser(const QStringList& args) : args_(args) {}

    // Options may sit before, between or after positionals. A lone "-" has size 1, so it counts as
    // a positional. Help and Version stop parsing at once, so later bad arguments are never
    // reported.
    Parsed run() {
        QStringList positional;
        bool optionsEnded = false;
        // at_ is a member rather than a local so that valueOf() can advance it past an option's
        // separate value.
        for (at_ = 0; at_ < args_.size(); ++at_) {
            const QString& arg = args_[at_];
            if (!optionsEnded && arg == QLatin1String("--")) {
                optionsEnded = true;
            } else if (!optionsEnded && arg.startsWith(QLatin1Char('-')) && arg.size() > 1) {
                if (!option(arg)) {
                    return result_;
                }
                if (result_.status == ParseStatus::Help || result_.status == ParseStatus::Version) {
                    return result_;
                }
            } else {
                positional << arg;
            }
        }
        takePositional(positional);
        return result_;
    }

  private:
    // Returns false so handlers can end with "return fail(...)". Every caller stops at the first
    // failure, so the first message is the one kept.
    bool fail(const QString& error) {
        result_.status = ParseStatus::BadUsage;
        result_.error = error;
        return false;
    }

    // The value of an option: after "=", or the next argument.
    std::optional<QString> valueOf(const QString& name, const std::optional<QString>& attached) {
        if (attached) {
            return attached;
        }
        if (at_ + 1 >= args_.size()) {
            fail(QStringLiteral("%1 needs a value").arg(name));
            return std::nullopt;
        }
        // The next argument is taken whatever it looks like; "--log --quiet" logs to a file named
        // "--quiet" and leaves --quiet unset.
        return args_[++at_];
    }

    bool option(const QString& arg) {
        QString name = arg;
        std::optional<QString> attached;
        // Splits on the first '=' only: "--log=a=b" gives the value "a=b". "--log=" gives an empty
        // attached value, which the empty-value checks below reject. eq > 0 keeps a leading '='
        // from splitting.
        if (const qsizetype eq = arg.indexOf(QLatin1Char('=')); eq > 0) {
            name = arg.left(eq);
            attached = arg.mid(eq + 1);
        }
        if (name == QLatin1String("--help") || name == QLatin1String("-h")) {
            result_.status = ParseStatus::Help;
            return true;
        }
        if (name == QLatin1String("--version")) {
            result_.status = ParseStatus::Version;
            return true;
        }
        // A flag only sets its bool; "--yes=1" is refused, not read as true or false.
        if (bool* flag = flagFor(name)) {
            if (attached) {
                return fail(QStringLiteral("%1 takes no value").arg(name));
            }
            *flag = true;
            return true;
        }
        if (name == QLatin1String("--timeout")) {
            auto value = valueOf(name, attached);
            return value && seconds(name, *value, options_.timeout);
        }
        if (name == QLatin1String("--wait-port")) {
            auto value = valueOf(name, attached);
            return value && seconds(name, *value, options_.waitPort);
        }
        if (name == QLatin1String("--db-timeout")) {
            auto value = valueOf(name, attached);
            return value && seconds(name, *value, options_.dbTimeout);
        }
        if (name == QLatin1String("--duration")) {
            auto value = valueOf(name, attached);
            return value && seconds(name, *value, options_.duration);
        }
        if (name == QLatin1String("--log")) {
            auto value = valueOf(name, attached);
            if (value && value->isEmpty()) {
                return fail(QStringLiteral("--log needs a FILE"));
            }
            // The comma expression stores the value and yields true only when valueOf() produced
            // one.
            return value && (options_.logFile = *value, true);
        }
        if (name == QLatin1String("--csv")) {
            auto value = valueOf(name, attached);
            if (value && value->isEmpty()) {
                return fail(QStringLiteral("--csv needs a FILE"));
            }
            return value && (options_.csvFile = *value, true);
        }
        if (name == QLatin1String("--station") || name == QLatin1String("--into")) {
            auto value = valueOf(name, attached);
            if (value && value->isEmpty()) {
                return fail(QStringLiteral("%1 needs a value").arg(name));
            }
            // One handler serves both options; the ternary picks which field receives the value.
            return value && ((name == QLatin1String("--station") ? options_.station
                                                                 : options_.archiveFolder) = *value,
                             true);
        }
        // These options go through publishOption(), which does its own empty-value check and
        // routing.
        if (isPublishOption(name)) {
            auto value = valueOf(name, attached);
            return value && publishOption(name, *value);
        }
        if (QString* slot = brokerOptionFor(name)) {
            auto value = valueOf(name, attached);
            if (value && value->isEmpty()) {
                return fail(QStringLiteral("%1 needs a value").arg(name));
            }
            return value && (*slot = *value, true);
        }
        if (name == QLatin1String("--port")) {
            auto value = valueOf(name, attached);
            return value && port(*value);
        }
        if (name == QLatin1String("--baud")) {
            auto value = valueOf(name, attached);
            // Baud text is compared exactly against kBaudRates, so "9600.0" fails even though it
            // is numerically equal.
            return value && indexed(options_.baudIndex, indexIn(kBaudRates, *value),
                                    QStringLiteral("--baud takes 1200, 2400, 4800, 9600, 38400 "
                                                   "or 115200, not \"%1\"")
                                        .arg(*value));
        }
        if (name == QLatin1String("--parity")) {
            auto value = valueOf(name, attached);
            // Parity is upper-cased first, so "e" and "E" both select the same index.
            return value &&
                   indexed(options_.parityIndex, indexIn(kParityLetters, value->toUpper()),
                           QStringLiteral("--parity takes N, O or E, not \"%1\"").arg(*value));
        }
        if (name == QLatin1String("--bits")) {
            auto value = valueOf(name, attached);
            return value && indexed(options_.bitsIndex, indexIn(kDataBits, *value),
                                    QStringLiteral("--bits takes 8 or 7, not \"%1\"").arg(*value));
        }
        // Any other dashed argument ends up here, including single-dash forms other than -h.
        return fail(QStringLiteral("unknown option %1").arg(name));
    }

    // Returns a pointer to the bool a flag sets, or nullptr when the name is not a flag. This lets
    // option() handle all eight flags the same way.
    bool* flagFor(const QString& name) {
        if (name == QLatin1String("--yes")) {
            return &options_.yes;
        }
        if (name == QLatin1String("--quiet")) {
            return &options_.quiet;
        }
        if (name == QLatin1String("--raw")) {
            return &options_.raw;
        }
        if (name == QLatin1String("--timestamps")) {
            return &options_.timestamps;
        }
        if (name == QLatin1String("--erase-after")) {
            return &options_.eraseAfter;
        }
        if (name == QLatin1String("--all")) {
            return &options_.allStations;
        }
        if (name == QLatin1String("--join-station")) {
            return &options_.joinStation;
        }
        if (name == QLatin1String("--ha-discovery")) {
            return &options_.haDiscovery;
        }
        return nullptr;
    }

    // The table is built on each call; its pointers aim into this parser's options_.
    QString* brokerOptionFor(const QString& name) {
        const std::array<std::pair<const char*, QString*>, 5> options = {{
            {"--mqtt", &options_.mqttUrl},
            {"--mqtt-password-file", &options_.mqttPasswordFile},
            {"--mqtt-ca", &options_.mqttCaFile},
            {"--mqtt-cert", &options_.mqttCertFile},
            {"--mqtt-key", &options_.mqttKeyFile},
        }};
        for (const auto& [known, slot] : options) {
            if (name == QLatin1String(known)) {
                return slot;
            }
        }
        return nullptr;
    }

    // A broker URL is checked whole here, so a typo is bad usage, not a failed connection.
    bool brokerOptionsFit(Command command) {
        // When --to or --publish carries a broker URL, that URL is the one checked and the TLS and
        // password options belong to it; otherwise they belong to --mqtt.
        const bool brokerPublish = mqtt::isBrokerUrl(options_.publishUrl.toStdString());
        if (!options_.mqttUrl.isEmpty() && command != Command::Monitor) {
            return fail(QStringLiteral("--mqtt goes with monitor only"));
        }
        if (!options_.mqttUrl.isEmpty() && options_.station.isEmpty()) {
            return fail(
                QStringLiteral("monitor --mqtt needs --station NAME, the station's "
                               "name in the topics"));
        }
        const QString& url = brokerPublish ? options_.publishUrl : options_.mqttUrl;
        const bool files = !options_.mqttPasswordFile.isEmpty() || !options_.mqttCaFile.isEmpty() ||
                           !options_.mqttCertFile.isEmpty() || !options_.mqttKeyFile.isEmpty() ||
                           options_.haDiscovery;
        if (url.isEmpty()) {
            // With no broker URL, the broker-only options are errors. When none of them was given,
            // "!files ||" short-circuits to true without calling fail().
            return !files || fail(QStringLiteral("--mqtt-password-file, --mqtt-ca, --mqtt-cert, "
                                                 "--mqtt-key and --ha-discovery go with a "
                                                 "broker URL (mqtt:// or mqtts://)"));
        }
        std::string error;
        if (!mqtt::parseBrokerUrl(url.toStdString(), &error)) {
            return fail(QString::fromStdString(error));
        }
        // Discovery needs a publishing broker: monitor --mqtt alone is refused even though its URL
        // parsed.
        if (options_.haDiscovery && !brokerPublish) {
            return fail(
                QStringLiteral("--ha-discovery goes with publish --to or collect "
                               "--publish, to a broker"));
        }
        // A client certificate without its key, or a key without its certificate, is refused; both
        // or neither passes.
        if (options_.mqttCertFile.isEmpty() != options_.mqttKeyFile.isEmpty()) {
            return fail(QStringLiteral("--mqtt-cert and --mqtt-key go together"));
        }
        return true;
    }

    // Every option listed here needs a value; publishOption() decides where that value goes.
    static bool isPublishOption(const QString& name) {
        for (const char* known : {"--to", "--publish", "--stale", "--format", "--metrics"}) {
            if (name == QLatin1String(known)) {
                return true;
            }
        }
        return false;
    }

    bool publishOption(const QString& name, const QString& value) {
        if (value.isEmpty()) {
            return fail(QStringLiteral("%1 needs a value").arg(name));
        }
        if (name == QLatin1String("--stale")) {
            const std::optional<double> duration = durationSeconds(value);
            return duration ? (options_.stale = duration, true)
                            : fail(QStringLiteral("--stale takes a duration such as 90m, 2h, "
                                                  "1d or 3600 (seconds), not \"%1\"")
                                       .arg(value));
        }
        if (name == QLatin1String("--format")) {
            if (value != QLatin1String("text") && value != QLatin1String("json")) {
                return fail(QStringLiteral("--format takes text or json, not \"%1\"").arg(value));
            }
            options_.format = value;
            return true;
        }
        if (name == QLatin1String("--metrics")) {
            options_.metricsFile = value;
        } else {
            // --to and --publish share one field, so the later one wins. publishOptionGiven_
            // records which one it was so that publishOptionsFit() can tie it to its command.
            options_.publishUrl = value;
            publishOptionGiven_ = name;
        }
        return true;
    }

    // "90m", "2h", "1d", "30s" or seconds alone.
    static std::optional<double> durationSeconds(const QString& text) {
        double unit = 1;
        QString number = text;
        for (const auto& [suffix, seconds] : std::array<std::pair<char, double>, 4>{
                 {{'s', 1}, {'m', 60}, {'h', 3600}, {'d', 86400}}}) {
            if (text.endsWith(QLatin1Char(suffix))) {
                unit = seconds;
                number.chop(1);
            }
        }
        bool ok = false;
        const double value = number.toDouble(&ok) * unit;
        // Zero, negative, non-numeric, infinite and over-bound values all give nullopt; the caller
        // turns this into a usage error.
        if (!ok || !std::isfinite(value) || value <= 0 || value > kMaxTimeoutSeconds) {
            return std::nullopt;
        }
        return value;
    }

    bool publishOptionsFit(Command command) {
        // publishUrl alone cannot tell --to from --publish; the recorded option name decides.
        const bool toGiven =
            !options_.publishUrl.isEmpty() && publishOptionGiven_ == QLatin1String("--to");
        const bool publishGiven = !options_.publishUrl.isEmpty() && !toGiven;
        // A --format differing from the default "text" counts as given, so "--format text" passes
        // with any command while "--format json" needs stations.
        const bool healthGiven = options_.stale || !options_.metricsFile.isEmpty() ||
                                 options_.format != QLatin1String("text");
        if ((toGiven || options_.allStations) && command != Command::Publish) {
            return fail(QStringLiteral("--to and --all go with publish only"));
        }
        if (publishGiven && command != Command::Collect) {
            return fail(QStringLiteral("--publish goes with collect only"));
        }
        if (options_.dbTimeout && !toGiven && !publishGiven && options_.mqttUrl.isEmpty()) {
            return fail(
                QStringLiteral("--db-timeout goes with publish, collect --publish or "
                               "monitor --mqtt"));
        }
        if (healthGiven && command != Command::Stations) {
            return fail(QStringLiteral("--stale, --format and --metrics go with stations only"));
        }
        if ((command == Command::Publish || command == Command::Stations) && options_.eraseAfter) {
            return fail(QStringLiteral("--erase-after goes with collect only"));
        }
        if (command == Command::Publish && (options_.archiveFolder.isEmpty() || !toGiven ||
                                            options_.station.isEmpty() == !options_.allStations)) {
            return fail(
                QStringLiteral("publish needs --into DIR, --to URL and one of --station NAME or "
                               "--all"));
        }
        if (options_.joinStation && (command != Command::Publish || options_.allStations)) {
            return fail(QStringLiteral("--join-station goes with publish --station only"));
        }
        if (command == Command::Stations && options_.archiveFolder.isEmpty()) {
            return fail(QStringLiteral("stations needs --into DIR"));
        }
        return true;
    }

    // Examples: "0.5" is stored; "0", "-1", "inf", "nan" and "1e10" are rejected with the same
    // message, which shows the bound as 1000000000.
    bool seconds(const QString& name, const QString& value, std::optional<double>& slot) {
        bool ok = false;
        const double seconds = value.toDouble(&ok);
        // The upper bound keeps the deadline's arithmetic clear of overflow.
        if (!ok || !std::isfinite(seconds) || seconds <= 0 || seconds > kMaxTimeoutSeconds) {
            return fail(QStringLiteral("%1 takes a number of seconds greater than 0 (at "
                                       "most %2), not \"%3\"")
                            .arg(name)
                            .arg(kMaxTimeoutSeconds, 0, 'f', 0)
                            .arg(value));
        }
        slot = seconds;
        return true;
    }

    // Stores a table index produced by indexIn(), or fails with the caller's message when the
    // value was not in the table.
    bool indexed(std::optional<int>& slot, std::optional<int> index, const QString& error) {
        if (!index) {
            return fail(error);
        }
        slot = index;
        return true;
    }

    bool port(const QString& value) {
        if (auto index = portNameIndex(value)) {
            options_.portIndex = index;
            // Clearing the other field makes a later --port replace an earlier one of the other
            // kind.
            options_.portDevice.clear();
            return true;
        }
        if (net::isNetworkName(value.toStdString()) &&
            !net::parseNetworkName(value.toStdString())) {
            return fail(QStringLiteral("--port: \"%1\" is not rfc2217://HOST:PORT or "
                                       "tcp://HOST:PORT (an IPv6 host in brackets)")
                            .arg(value));
        }
        if (value.contains(QLatin1Char('/'))) {
            options_.portIndex.reset();
            options_.portDevice = value;
            return true;
        }
        return fail(
            QStringLiteral("--port takes COM1 to COM8, a device path such as /dev/ttyUSB0, or "
                           "rfc2217://HOST:PORT or tcp://HOST:PORT, not \"%1\"")
                .arg(value));
    }

    // Order matters: command name, then positional count, then --csv, then the cross-option
    // checks. Only the first problem found is reported.
    void takePositional(const QStringList& positional) {
        if (positional.isEmpty()) {
            fail(QStringLiteral("no command given"));
            return;
        }
        const CommandInfo* info = findCommand(positional[0]);
        if (!info) {
            fail(QStringLiteral("unknown command \"%1\"").arg(positional[0]));
            return;
        }
        const qsizetype wanted = info->takesFile ? 2 : 1;
        // An empty FILE such as "" counts as missing, not as a file name.
        if (positional.size() < wanted || (info->takesFile && positional[1].isEmpty())) {
            fail(QStringLiteral("%1 needs a FILE").arg(QLatin1String(info->name)));
            return;
        }
        if (positional.size() > wanted) {
            fail(QStringLiteral("unexpected argument \"%1\"").arg(positional[wanted]));
            return;
        }
        if (!options_.csvFile.isEmpty() && info->command != Command::GetRecords) {
            fail(QStringLiteral("--csv goes with get-records only"));
            return;
        }
        // Short-circuit evaluation stops at the first failing check, so only its message is kept.
        if (!monitorOptionsFit(info->command) || !collectOptionsFit(info->command) ||
            !publishOptionsFit(info->command) || !brokerOptionsFit(info->command)) {
            return;
        }
        options_.command = info->command;
        if (info->takesFile) {
            options_.file = positional[1];
        }
        // The only place status becomes Run; every earlier return leaves the default BadUsage or
        // the status set by fail().
        result_.status = ParseStatus::Run;
        result_.options = options_;
    }

    bool monitorOptionsFit(Command command) {
        // --duration counts as given whenever it was set, since seconds() only stores positive
        // values.
        const bool given = !options_.logFile.isEmpty() || options_.timestamps || options_.duration;
        if (given && command != Command::Monitor) {
            return fail(QStringLiteral("--log, --timestamps and --duration go with monitor only"));
        }
        if (options_.timestamps && options_.logFile.isEmpty()) {
            return fail(QStringLiteral("--timestamps needs --log FILE"));
        }
        return true;
    }

    // The station becomes a folder name: one name, not a path.
    bool collectOptionsFit(Command command) {
        // Publish, stations, and monitor --mqtt with neither --into nor --erase-after only have
        // the station name's form checked here. Whether a station is required for them is decided
        // in publishOptionsFit() and brokerOptionsFit().
        if (command == Command::Publish || command == Command::Stations ||
            (command == Command::Monitor && !options_.mqttUrl.isEmpty() &&
             options_.archiveFolder.isEmpty() && !options_.eraseAfter)) {
            return stationNameFits();
        }
        const bool given =
            !options_.station.isEmpty() || !options_.archiveFolder.isEmpty() || options_.eraseAfter;
        // Any other non-collect command that received --station, --into or --erase-after fails;
        // with none of them it passes.
        if (command != Command::Collect) {
            return !given || fail(QStringLiteral("--station, --into and --erase-after go with "
                                                 "collect only"));
        }
        if (options_.station.isEmpty() || options_.archiveFolder.isEmpty()) {
            return fail(QStringLiteral("collect needs --station NAME and --into DIR"));
        }
        return stationNameFits();
    }

    bool stationNameFits() {
        if (options_.station.isEmpty()) {
            return true;
        }
        // Refuses any '/' and the names "." and "..", so the name stays a single folder entry
        // under the archive folder.
        if (options_.station.contains(QLatin1Char('/')) || options_.station == QLatin1String(".") ||
            options_.station == QLatin1String("..")) {
            return fail(
                QStringLiteral("--station takes a name, not a path: \"%1\"").arg(options_.station));
        }
        return true;
    }

    // A reference, not a copy: the list must outlive the parser, which parseArguments() guarantees
    // by using the parser within one call.
    const QStringList& args_;
    // Set only by publishOption() for --to and --publish, alongside publishUrl.
    QString publishOptionGiven_;  // which of --to and --publish set publishUrl
    qsizetype at_ = 0;
    Options options_;
    Parsed result_;
};

}  // namespace

// A fresh Parser for each call, so no state carries over between parses.
Parsed parseArguments(const QStringList& args) {
    return Parser(args).run();
}

bool takesFile(Command command) {
    return infoOf(command).takesFile;
}

// A -1 byte in the table becomes nullopt. For example get-pgm has none, while operate yields
// kOperateCommand narrowed to a byte.
std::optional<uint8_t> commandByte(Command command) {
    const int byte = infoOf(command).byte;
    return byte < 0 ? std::nullopt : std::optional<uint8_t>(uint8_t(byte));
}

}  // namespace ventaro::cli
