#include "cli/arguments.h"
#include "device/commands.h"

#include "net/network_name.h"
#include "serial/line_choice.h"

#include <array>
#include <cmath>

namespace ventaro::cli {
namespace {

struct CommandInfo {
    const char* name;
    Command command;
    bool takesFile;
    int byte;  // -1: not a one-key command
};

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

const CommandInfo* findCommand(const QString& name) {
    for (const CommandInfo& info : kCommands) {
        if (name == QLatin1String(info.name)) {
            return &info;
        }
    }
    return nullptr;
}

const CommandInfo& infoOf(Command command) {
    for (const CommandInfo& info : kCommands) {
        if (info.command == command) {
            return info;
        }
    }
    return kCommands.back();
}

constexpr double kMaxTimeoutSeconds = 1e9;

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
    return indexIn(kPortNames, value.toUpper());
}

class Parser {
  public:
    explicit Parser(const QStringList& args) : args_(args) {}

    Parsed run() {
        QStringList positional;
        bool optionsEnded = false;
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
        return args_[++at_];
    }

    bool option(const QString& arg) {
        QString name = arg;
        std::optional<QString> attached;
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
            return value && ((name == QLatin1String("--station") ? options_.station
                                                                 : options_.archiveFolder) = *value,
                             true);
        }
        if (isPublishOption(name)) {
            auto value = valueOf(name, attached);
            return value && publishOption(name, *value);
        }
        if (name == QLatin1String("--port")) {
            auto value = valueOf(name, attached);
            return value && port(*value);
        }
        if (name == QLatin1String("--baud")) {
            auto value = valueOf(name, attached);
            return value && indexed(options_.baudIndex, indexIn(kBaudRates, *value),
                                    QStringLiteral("--baud takes 1200, 2400, 4800, 9600, 38400 "
                                                   "or 115200, not \"%1\"")
                                        .arg(*value));
        }
        if (name == QLatin1String("--parity")) {
            auto value = valueOf(name, attached);
            return value &&
                   indexed(options_.parityIndex, indexIn(kParityLetters, value->toUpper()),
                           QStringLiteral("--parity takes N, O or E, not \"%1\"").arg(*value));
        }
        if (name == QLatin1String("--bits")) {
            auto value = valueOf(name, attached);
            return value && indexed(options_.bitsIndex, indexIn(kDataBits, *value),
                                    QStringLiteral("--bits takes 8 or 7, not \"%1\"").arg(*value));
        }
        return fail(QStringLiteral("unknown option %1").arg(name));
    }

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
        return nullptr;
    }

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
        if (!ok || !std::isfinite(value) || value <= 0 || value > kMaxTimeoutSeconds) {
            return std::nullopt;
        }
        return value;
    }

    bool publishOptionsFit(Command command) {
        const bool toGiven =
            !options_.publishUrl.isEmpty() && publishOptionGiven_ == QLatin1String("--to");
        const bool publishGiven = !options_.publishUrl.isEmpty() && !toGiven;
        const bool healthGiven = options_.stale || !options_.metricsFile.isEmpty() ||
                                 options_.format != QLatin1String("text");
        if ((toGiven || options_.allStations) && command != Command::Publish) {
            return fail(QStringLiteral("--to and --all go with publish only"));
        }
        if (publishGiven && command != Command::Collect) {
            return fail(QStringLiteral("--publish goes with collect only"));
        }
        if (options_.dbTimeout && !toGiven && !publishGiven) {
            return fail(QStringLiteral("--db-timeout goes with publish or collect --publish"));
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
        if (!monitorOptionsFit(info->command) || !collectOptionsFit(info->command) ||
            !publishOptionsFit(info->command)) {
            return;
        }
        options_.command = info->command;
        if (info->takesFile) {
            options_.file = positional[1];
        }
        result_.status = ParseStatus::Run;
        result_.options = options_;
    }

    bool monitorOptionsFit(Command command) {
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
        if (command == Command::Publish || command == Command::Stations) {
            return stationNameFits();
        }
        const bool given =
            !options_.station.isEmpty() || !options_.archiveFolder.isEmpty() || options_.eraseAfter;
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
        if (options_.station.contains(QLatin1Char('/')) || options_.station == QLatin1String(".") ||
            options_.station == QLatin1String("..")) {
            return fail(
                QStringLiteral("--station takes a name, not a path: \"%1\"").arg(options_.station));
        }
        return true;
    }

    const QStringList& args_;
    QString publishOptionGiven_;  // which of --to and --publish set publishUrl
    qsizetype at_ = 0;
    Options options_;
    Parsed result_;
};

}  // namespace

Parsed parseArguments(const QStringList& args) {
    return Parser(args).run();
}

bool takesFile(Command command) {
    return infoOf(command).takesFile;
}

std::optional<uint8_t> commandByte(Command command) {
    const int byte = infoOf(command).byte;
    return byte < 0 ? std::nullopt : std::optional<uint8_t>(uint8_t(byte));
}

QString usageText() {
    return QStringLiteral(
        "Usage: ventaro-cli [--port NAME|DEVICE] [--baud N] [--parity N|O|E] [--bits 8|7]\n"
        "                   [--yes] [--quiet] [--raw] [--timeout SECONDS]\n"
        "                   [--wait-port SECONDS] COMMAND [FILE]\n"
        "       ventaro-cli [--port ...] monitor [--log FILE] [--timestamps]\n"
        "                   [--duration SECONDS]\n"
        "       ventaro-cli [--port ...] collect --station NAME --into DIR [--erase-after]\n"
        "                   [--publish URL [--db-timeout SECONDS]]\n"
        "       ventaro-cli publish --into DIR (--station NAME [--join-station] | --all)\n"
        "                   --to URL [--db-timeout SECONDS]\n"
        "       ventaro-cli stations --into DIR [--station NAME] [--stale DURATION]\n"
        "                   [--format text|json] [--metrics FILE]\n"
        "       ventaro-cli --help | --version\n"
        "\n"
        "Commands:\n"
        "  get-records FILE    download the stored records into a text file\n"
        "  get-pgm FILE        save the user program to FILE\n"
        "  get-ascii-pgm FILE  save the user program's ASCII listing to FILE\n"
        "  send-pgm FILE       load the user program in FILE into the instrument\n"
        "  operate             run the user program\n"
        "  exit-operate        leave operate mode (the instrument's question is answered\n"
        "                      N, or Y with --yes)\n"
        "  checksum            report the user program's checksum\n"
        "  version             report the firmware version\n"
        "  set-time            begin setting the clock (prints the instrument's prompt)\n"
        "  erase-records       erase the stored records (no confirmation is asked)\n"
        "  ports               list the port names, their devices and the serial devices\n"
        "                      found on this machine\n"
        "  monitor             print what the instrument sends to standard output as it\n"
        "                      arrives, until interrupted (then 0) or --duration ends\n"
        "  collect             download the records into the station's archive DIR/NAME and\n"
        "                      append the new ones to DIR/NAME/records.csv (log in\n"
        "                      DIR/NAME/collect.jsonl)\n"
        "  publish             put the archived records not published yet into the database\n"
        "                      URL (sqlite:///path/file.db or postgresql://...), exactly once\n"
        "  stations            one line per station: last success, last attempt and its\n"
        "                      outcome, failures in a row, records collected and not yet\n"
        "                      published; exits with 15 when one is failing, stale or\n"
        "                      unreadable\n"
        "\n"
        "Options:\n"
        "  --port NAME|DEVICE  COM1 to COM8 (their devices come from the settings file's\n"
        "                      [PortDevices]), a device path such as /dev/ttyUSB0, or a\n"
        "                      port on a serial device server: rfc2217://HOST:PORT (line\n"
        "                      settings sent) or tcp://HOST:PORT (bytes only; IPv6 as\n"
        "                      [::1]:PORT)\n"
        "  --baud N            1200, 2400, 4800, 9600, 38400 or 115200\n"
        "  --parity N|O|E      --bits 8|7: the line settings (default: those stored by\n"
        "                      the windowed program)\n"
        "  --csv FILE          with get-records: also write the records as CSV to FILE\n"
        "  --station NAME      with collect: the station, the archive's folder name\n"
        "  --into DIR          with collect: the folder that holds the stations' archives\n"
        "  --erase-after       with collect: erase the instrument's records once the new\n"
        "                      ones are safely in the archive (never after a failure)\n"
        "  --publish URL       with collect: publish into URL after a successful collection\n"
        "  --to URL            with publish: the database to publish into\n"
        "  --all               with publish: every station in DIR\n"
        "  --join-station      with publish --station: the station's name in the database\n"
        "                      belongs to another archive, and this archive is the same\n"
        "                      station; it joins it (once is enough)\n"
        "  --db-timeout SECONDS\n"
        "                      with publish or --publish: give up on a database that\n"
        "                      keeps one step of the publish waiting this long\n"
        "                      (default 60)\n"
        "  --stale DURATION    with stations: stale after this long without a success\n"
        "                      (90m, 2h, 1d or seconds; default 2h)\n"
        "  --format text|json  with stations: the form of the list\n"
        "  --metrics FILE      with stations: also write it in the Prometheus text format\n"
        "  --yes               answer Yes when the instrument is in operate mode\n"
        "  --quiet             show no terminal text and no progress (errors still show)\n"
        "  --raw               pass control characters from the instrument to a terminal\n"
        "                      unchanged (by default they are shown as \\x1b and the like)\n"
        "  --timeout SECONDS   end the command after this long as an interrupt would,\n"
        "                      keeping what was received, and exit with 6\n"
        "  --wait-port SECONDS wait up to this long for the port's device to appear\n"
        "                      (or its server to take a connection) before starting\n"
        "                      (an adapter plugged in late); then 3\n"
        "  --log FILE          with monitor: append what arrives to FILE as well\n"
        "  --timestamps        with --log: start each logged line with its local time\n"
        "                      (ISO 8601, with milliseconds and the UTC offset)\n"
        "  --duration SECONDS  with monitor: watch this long, then exit with 0\n"
        "  --version           print the program's name and version, then exit\n"
        "\n"
        "The instrument's answers to one-key commands go to standard output; terminal\n"
        "text, progress and messages go to standard error.\n"
        "\n"
        "Exit codes: 0 success; 1 the instrument refused, did not respond, or never said\n"
        "it was ready for a program; 2 bad usage; 3 the port could not be opened or its\n"
        "device went away; 4 a file or standard output could not be opened, read or\n"
        "written; 5 a records download gave up; 6 --timeout ran out; 7 the instrument\n"
        "ended a records download early; 8 a zero byte in the program file kept the rest\n"
        "from being sent; 9 another collect or publish is using the station's archive;\n"
        "10 collect kept records that may be in the archive twice; 11 collect found that\n"
        "a full instrument may have dropped records never collected; 12 the database\n"
        "could not be reached or refused the login; 13 the database refused or lost a\n"
        "write, or gave no answer within --db-timeout (nothing of it was kept); 14 the\n"
        "database holds a schema of another version; 15 stations found a station\n"
        "failing, stale or unreadable; 16 the station's name in the database belongs to\n"
        "another archive, or the database's published position does not match the\n"
        "archive; 130 interrupted (a second interrupt ends the program at once).\n");
}

}  // namespace ventaro::cli
