// Records to an MQTT broker at QoS 1, beside mosquitto_pub sending the same
// messages from a file in the same run; then the latency from a line
// written to a pseudo-terminal to its message at a subscriber, through
// ventaro-cli monitor --mqtt.
//
// The broker is Debian's mosquitto, started as the tests start it
// (tests/mqtt/mqtt_support.h), on the loopback. The archive and the file of
// messages are written first and not timed.
//
//   bench_mqtt [RECORDS [LINES [PACE_MS]]]   default: 100000 records, 500 lines 250 ms apart
#include "mqtt/broker_client.h"
#include "mqtt/station_records.h"
#include "tests/mqtt/mqtt_support.h"
#include "tests/publish/publish_support.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <thread>

namespace {

using BenchClock = std::chrono::steady_clock;
using namespace ventaro;
using namespace ventaro::testing;
using namespace std::chrono_literals;

// Records go into the archive as downloads of at most this many. So 100,000 records make 10
// downloads, and 25,000 make 10,000 + 10,000 + 5,000.
constexpr int kPerDownload = 10'000;

// Gives download n its own hourly time stamp. The hour is n % 24, the day is 1 + (n / 24) % 28 and
// the month is 1 + n / 672, since 672 = 24 x 28 hours fill one 28-day month. For n = 700 that is
// month 2, day 2, hour 4.
std::string benchDownloadTime(int n) {
    char text[32];
    std::snprintf(text, sizeof text, "2026-%02d-%02dT%02d:00:00Z", 1 + n / 672, 1 + n / 24 % 28,
                  n % 24);
    return text;
}

// Sends the station's records in this process; seconds, or -1.
double sendRecords(const QString& dir, const MosquittoBroker& broker) {
    // The clock starts before the connection and the folder are opened, so the time includes
    // connecting and reading the archive, not only publishing.
    const auto start = BenchClock::now();
    std::string error;
    mqtt::BrokerSettings settings;
    settings.url = *mqtt::parseBrokerUrl(broker.url("bench").toStdString(), &error);
    mqtt::BrokerClient client(settings);
    mqtt::BrokerError brokerError;
    collect::Folder folder;
    collect::PublishFailure failure;
    int64_t records = 0;
    if (!client.connect(&brokerError) ||
        !folder.open((dir + QStringLiteral("/bench")).toStdString(), &error)) {
        std::fprintf(stderr, "cannot start: %s%s\n", brokerError.message.c_str(), error.c_str());
        return -1;
    }
    // The archive is read first, then run publishes through the connected client and counts what
    // it sent in records.
    mqtt::StationToBroker sender(folder, "bench", settings.url);
    if (!sender.readArchive(&failure) || !sender.run(client, &records, &failure)) {
        std::fprintf(stderr, "send failed: %s\n", failure.message.c_str());
        return -1;
    }
    // Disconnecting falls inside the timed span.
    client.disconnect();
    return std::chrono::duration<double>(BenchClock::now() - start).count();
}

// mosquitto_pub -l: one message a line of the file, at QoS 1; seconds, or -1.
double mosquittoPub(const QString& file, const MosquittoBroker& broker) {
    // The file becomes standard input, and -l turns each of its lines into one message. So the
    // file written by records() gives one message a record.
    QProcess pub;
    pub.setStandardInputFile(file);
    // Timing starts before the process is launched, so its start-up is counted, as connecting is
    // counted in sendRecords.
    const auto start = BenchClock::now();
    pub.start(QStringLiteral("mosquitto_pub"),
              {"-h", "127.0.0.1", "-p", broker.url("x").section(':', 2).section('/', 0, 0), "-q",
               "1", "-V", "mqttv5", "-t", "bench/bench/records", "-l"});
    // This waits without a time limit; a crash or a non-zero exit counts as failure.
    if (!pub.waitForFinished(-1) || pub.exitCode() != 0) {
        std::fprintf(stderr, "mosquitto_pub failed: %s\n", pub.readAllStandardError().data());
        return -1;
    }
    return std::chrono::duration<double>(BenchClock::now() - start).count();
}

void records(int count) {
    MosquittoBroker broker;
    // An empty problem means the broker came up; anything else ends the run.
    if (!broker.problem().isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(broker.problem()));
        std::exit(1);
    }
    QTemporaryDir dir;
    TestStation station(dir.path(), "bench");
    std::vector<TableRow> rows;
    std::string lines;
    // n counts downloads; the last one gets only the remainder, count - n x kPerDownload.
    for (int n = 0; n * kPerDownload < count; ++n) {
        const std::vector<TableRow> part = downloadRows(
            benchDownloadTime(n), 1, std::min(kPerDownload, count - n * kPerDownload), 3);
        rows.insert(rows.end(), part.begin(), part.end());
    }
    // kFields names the columns both of this table and of each message built below.
    station.writeCurrent(tableText(kFields, rows));
    for (const TableRow& row : rows) {
        // Each row is parsed back into the form the sender publishes, so the file holds the same
        // messages. An empty cell becomes a missing value, and any other cell a number from
        // std::stod.
        collect::TableRow parsed{row.downloaded, row.record, {}};
        for (const std::string& cell : row.cells) {
            parsed.values.push_back(cell.empty() ? std::nullopt
                                                 : std::optional<double>(std::stod(cell)));
        }
        // One message a line, the form that mosquitto_pub -l reads.
        lines += mqtt::recordMessage("bench", kFields, parsed) + '\n';
    }
    QFile file(dir.path() + QStringLiteral("/messages.txt"));
    // A short write ends the run, since mosquitto_pub would then send fewer messages than count.
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(lines.data(), qint64(lines.size())) != qint64(lines.size())) {
        std::exit(1);
    }
    file.close();
    // Our sender goes first, then mosquitto_pub on the same broker; each is timed on its own.
    const double ours = sendRecords(dir.path(), broker);
    const double theirs = mosquittoPub(file.fileName(), broker);
    // -1 marks a failure. A ratio above 1 means our sender took less time than mosquitto_pub.
    if (ours <= 0 || theirs <= 0) {
        std::exit(1);
    }
    std::printf(
        "records at QoS 1: %d in %.2f s, %.0f records/s; mosquitto_pub -l %.2f s, "
        "%.0f messages/s; ratio %.2f\n",
        count, ours, count / ours, theirs, count / theirs, theirs / ours);
}

void latency(int count, int paceMs) {
    MosquittoBroker broker;
    // The topic live/north/line pairs with the broker URL for live and with --station north, both
    // given to the monitor below.
    TestSubscriber subscriber(broker, "live/north/line", false);
    int master = -1;
    int slave = -1;
    char name[256];
    // openpty gives a master end for this process to write to, and puts the slave's path in name;
    // the monitor opens that path as its port.
    if (!broker.problem().isEmpty() || !subscriber.ready() ||
        ::openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        std::fprintf(stderr, "cannot set up the latency run\n");
        std::exit(1);
    }
    QTemporaryDir home;
    QProcess monitor;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A fresh config home keeps the monitor away from the settings of whoever runs the bench.
    env.insert("XDG_CONFIG_HOME", home.path());
    monitor.setProcessEnvironment(env);
    monitor.start(QStringLiteral(VENTARO_CLI_EXE),
                  {"--port", name, "--baud", "115200", "monitor", "--station", "north", "--mqtt",
                   broker.url("live")});
    // The first line that arrives says the session is up.
    std::map<int, BenchClock::time_point> sent;
    // Each attempt writes a warm-up line and then waits 50 ms, for up to 60 s. The monitor may
    // still be opening the port and connecting when the first lines come.
    if (!waitUntilTrue(
            [&] {
                ::write(master, "warm 0\r\n", 8);
                std::this_thread::sleep_for(50ms);
                return !subscriber.received().empty();
            },
            60s)) {
        std::fprintf(stderr, "no line arrived: %s\n", monitor.readAllStandardError().data());
        std::exit(1);
    }
    // Messages received up to here are warm-up lines, and their count is the baseline for the wait
    // below. Warm-up payloads also fail the DATA match later, so they never enter the figures.
    const size_t before = subscriber.received().size();
    for (int n = 1; n <= count; ++n) {
        const std::string line = "DATA " + std::to_string(n) + " +22.82 004.6\r\n";
        // The stamp is taken just before the write, so the latency covers the pseudo-terminal, the
        // monitor and the broker.
        sent[n] = BenchClock::now();
        if (::write(master, line.data(), line.size()) != ssize_t(line.size())) {
            std::exit(1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(paceMs));  // the instrument's pace
    }
    // The result of this wait is not checked. Lines that never arrive just leave fewer samples,
    // shown as the first count in the report.
    waitUntilTrue([&] { return subscriber.received().size() >= before + size_t(count); }, 60s);
    std::vector<double> ms;
    for (const Received& message : subscriber.received()) {
        int n = 0;
        // The line number in the payload looks up its send time. A message without a number, or
        // with a number not sent, is skipped.
        if (std::sscanf(message.payload.constData(), "DATA %d", &n) == 1 && sent.count(n) != 0) {
            ms.push_back(std::chrono::duration<double, std::milli>(message.at - sent[n]).count());
        }
    }
    // The monitor is stopped before the figures are printed.
    monitor.terminate();
    monitor.waitForFinished();
    // Sorting lets the median and the 95th percentile be read by index: with 500 samples they are
    // ms[250] and ms[475].
    std::sort(ms.begin(), ms.end());
    if (ms.empty()) {
        std::exit(1);
    }
    std::printf(
        "line to subscriber, %d ms apart: %zu of %d lines; median %.2f ms, 95%% %.2f ms, max %.2f "
        "ms\n",
        paceMs, ms.size(), count, ms[ms.size() / 2], ms[ms.size() * 95 / 100], ms.back());
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 100'000;
    const int lines = argc > 2 ? std::atoi(argv[2]) : 500;
    const int pace = argc > 3 ? std::atoi(argv[3]) : 250;
    // A record count of 0 or less, which includes a non-numeric argument, skips the broker
    // comparison. The latency run always happens.
    if (count > 0) {
        records(count);
    }
    latency(lines, pace);
    return 0;
}
