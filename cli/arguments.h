// The command line of ventaro-cli, parsed into what the run needs.
//
// Parsing is a plain function over the argument list: no file, port or
// settings are touched, so every rule is testable with strings alone.
// Options may come before or after the command; "--name value" and
// "--name=value" both work; "--" ends the options. Values are checked
// against the same tables the windowed program offers (a baud rate that is
// not among its six is bad usage, not a surprise on the line).
// Arguments are decoded as file names are (platform/file_names.h), so a FILE
// keeps bytes that are not UTF-8.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace ventaro::cli {

enum class Command {
    GetRecords,
    GetPgm,
    GetAsciiPgm,
    SendPgm,
    Operate,
    ExitOperate,
    Checksum,
    Version,
    SetTime,
    EraseRecords,
    Ports,
    Monitor,
    Collect,
    Publish,
    Stations,
};

struct Options {
    Command command = Command::Ports;
    QString file;
    // --port: a port name selects its index; a device path overrides the
    // device of the selected name for this run.
    std::optional<int> portIndex;
    QString portDevice;
    std::optional<int> baudIndex;
    std::optional<int> parityIndex;
    std::optional<int> bitsIndex;
    QString csvFile;  // get-records only: the same records as CSV
    // collect only: the station's name and the folder that holds the stations' archives.
    QString station;
    QString archiveFolder;
    bool eraseAfter = false;  // collect: erase the instrument's records once they are kept
    bool yes = false;
    bool quiet = false;
    bool raw = false;  // control characters reach a terminal unchanged
    // Seconds after which the command ends as an interrupt ends it.
    std::optional<double> timeout;
    // How long to wait for the port's device to appear before starting.
    std::optional<double> waitPort;
    // monitor only: how long to watch, and the log it appends to.
    std::optional<double> duration;
    QString logFile;
    bool timestamps = false;
    // publish: the database URL (--to); collect: the same, to publish after
    // a successful collection (--publish).
    QString publishUrl;
    bool allStations = false;  // publish --all
    bool joinStation =
        false;  // publish --station: another archive of that name is the same station
    // publish: the bound on any one wait for the database.
    std::optional<double> dbTimeout;
    // stations only: when a station with no success for this long is stale,
    // the output's form ("text" or "json"), and the Prometheus file to write.
    std::optional<double> stale;
    QString format = QStringLiteral("text");
    QString metricsFile;
    // monitor: the broker the live lines go to (--mqtt), under --station's name.
    QString mqttUrl;
    // With a broker URL (--mqtt, or mqtt:// after --to or --publish): the
    // file the password comes from when VENTARO_MQTT_PASSWORD is not set,
    // the CA of the broker's certificate, and this client's certificate and key.
    QString mqttPasswordFile;
    QString mqttCaFile;
    QString mqttCertFile;
    QString mqttKeyFile;
    // Home Assistant's discovery messages, one sensor per field.
    bool haDiscovery = false;
};

enum class ParseStatus { Run, Help, Version, BadUsage };

struct Parsed {
    ParseStatus status = ParseStatus::BadUsage;
    Options options;
    QString error;  // what was wrong, for BadUsage
};

// args without the program name.
Parsed parseArguments(const QStringList& args);

QString usageText();

bool takesFile(Command command);
// The byte a one-key command sends, if it is one.
std::optional<uint8_t> commandByte(Command command);

}  // namespace ventaro::cli
