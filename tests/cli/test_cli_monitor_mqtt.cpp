// ventaro-cli monitor --mqtt: the lines from the simulator reach a
// subscriber of a mosquitto the test starts, in order, bounded and
// well-formed whatever the line held; the station's status follows the
// session, by its will when it is killed.
#include "cli/arguments.h"
#include "cli_fixture.h"
#include "tests/mqtt/mqtt_support.h"
#include "viewer/line_numbers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <csignal>
#include <map>
#include <set>
#include <thread>

namespace ventaro::testing {
namespace {

// Each test gets its own broker and a subscriber to everything under site/, built as members
// before SetUp runs; subscriber_ is declared after broker_ so that it is built from a broker that
// already exists, and reordering the two would hand it an unconstructed one.
class MonitorMqttTest : public CliTest {
  protected:
    // Stops the test at once if the broker or the subscription failed to come up; otherwise every
    // later wait would simply time out.
    void SetUp() override {
        ASSERT_TRUE(broker_.problem().isEmpty()) << broker_.problem().toStdString();
        ASSERT_TRUE(subscriber_.ready());
    }

    // Returns only once the simulator has received a byte from the monitor and online is the
    // latest status, so lines sent afterwards cannot go out before the session is connected;
    // failures here are EXPECTs, so the caller still gets the process to stop.
    std::unique_ptr<CliProcess> startMonitor() {
        startSim();
        auto cli = std::make_unique<CliProcess>(
            home_, expand({"monitor", "--station", "north", "--mqtt", broker_.url("site")}));
        EXPECT_TRUE(sim_->waitForReceived(1, 10s)) << "the break-in never came";
        EXPECT_TRUE(waitForStatus("online"));
        return cli;
    }

    // Copies everything received so far that has exactly this topic, keeping arrival order; wait
    // predicates call it again on each check, so each call sees the newest messages.
    std::vector<Received> on(const std::string& topic) const {
        std::vector<Received> found;
        for (const Received& message : subscriber_.received()) {
            if (message.topic == topic) {
                found.push_back(message);
            }
        }
        return found;
    }

    // Only the last status counts: with online then offline received, waiting for "offline"
    // succeeds at once and waiting for "online" fails until a new online arrives.
    bool waitForStatus(const char* status) const {
        return subscriber_.waitFor([&](const auto&) {
            const std::vector<Received> statuses = on("site/north/status");
            return !statuses.empty() && statuses.back().payload == status;
        });
    }

    MosquittoBroker broker_;
    TestSubscriber subscriber_{broker_, "site/#", false};
};

// Qt turns invalid UTF-8 into replacement characters, so the round trip gives back the same bytes
// only when they were valid UTF-8.
bool isUtf8Text(const QByteArray& bytes) {
    return QString::fromUtf8(bytes).toUtf8() == bytes;
}

TEST_F(MonitorMqttTest, EachLineAndItsNumbersArriveInOrderBoundedAndWellFormed) {
    auto cli = startMonitor();
    // Past the message's bound; a megabyte line is test_mqtt's, the line's pace is the
    // instrument's.
    std::string wide = "\"quoted\" \\ ";
    // Grows four bytes at a time to at least 4200 bytes, past the 4096-byte payload bound checked
    // below, so this line must arrive cut.
    while (wide.size() < 4200) {
        wide += "1.5 ";
    }
    struct Sent {
        std::string line;
        std::string shown;  // the line's message, as far as it is known
    };
    // shown is the payload expected on the line topic: escape bytes arrive as visible \x1b text,
    // and bytes that are not UTF-8 arrive re-encoded as UTF-8 rather than dropped; an empty shown
    // means only the cut line's start and its trailing ... are checked.
    const std::vector<Sent> lines = {
        {"DATA 00012 +22.82 004.6 00:00:00", "DATA 00012 +22.82 004.6 00:00:00"},
        {"\x1b[2J\x1b[31mT=21.4 RH=55\x1b[0m", "\\x1b[2J\\x1b[31mT=21.4 RH=55\\x1b[0m"},
        {"\xff\xfe\xdf"
         "C 3",
         "\xc3\xbf\xc3\xbe\xc3\x9f"
         "C 3"},
        {wide, ""},
        {"END 3", "END 3"},
    };
    for (const Sent& sent : lines) {
        sim_->send(bytes(sent.line + "\r\n"));
        std::this_thread::sleep_for(20ms);  // the instrument's pace, not a wait for an outcome
    }
    // END 3 is sent last, so once it is the newest line message the earlier ones have had their
    // chance to arrive; on failure the count of line messages seen is printed.
    ASSERT_TRUE(subscriber_.waitFor([&](const auto&) {
        const std::vector<Received> got = on("site/north/line");
        return !got.empty() && got.back().payload == "END 3";
    })) << on("site/north/line").size();
    cli->signal(SIGINT);
    const CliResult r = cli->finish(120s);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();

    const std::vector<Received> got = on("site/north/line");
    // One message per sent line, with none dropped or split, the wide one included.
    ASSERT_EQ(got.size(), lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        // The 4096-byte bound holds for every payload, and every payload must be valid UTF-8
        // whatever bytes the line held.
        EXPECT_LE(got[i].payload.size(), 4096);
        EXPECT_TRUE(isUtf8Text(got[i].payload)) << i;
        if (!lines[i].shown.empty()) {
            EXPECT_EQ(got[i].payload.toStdString(), lines[i].shown);
        }
    }
    EXPECT_TRUE(got[3].payload.startsWith("\"quoted\" \\ 1.5 1.5"));
    EXPECT_TRUE(got[3].payload.endsWith("..."));

    // One values message per line with numbers, the live plot's numbers.
    const std::vector<Received> values = on("site/north/values");
    std::vector<std::string> withNumbers;
    // findLineNumbers is the extraction the live plot uses; a line where it finds nothing gets no
    // values message, so the i-th values message pairs with the i-th line that has numbers.
    for (const Sent& sent : lines) {
        if (!findLineNumbers(sent.line).values.empty()) {
            withNumbers.push_back(sent.line);
        }
    }
    ASSERT_EQ(values.size(), withNumbers.size());
    for (size_t i = 0; i < values.size(); ++i) {
        QJsonParseError error;
        const QJsonObject message = QJsonDocument::fromJson(values[i].payload, &error).object();
        ASSERT_EQ(error.error, QJsonParseError::NoError) << values[i].payload.toStdString();
        // The time must end in Z, a UTC timestamp.
        EXPECT_TRUE(message.value("time").toString().endsWith('Z'));
        const std::vector<double> expected = findLineNumbers(withNumbers[i]).values;
        const QJsonArray numbers = message.value("values").toArray();
        ASSERT_EQ(size_t(numbers.size()), expected.size()) << values[i].payload.toStdString();
        for (size_t n = 0; n < expected.size(); ++n) {
            EXPECT_DOUBLE_EQ(numbers[qsizetype(n)].toDouble(), expected[n]);
        }
    }
    // After SIGINT the session itself ends with offline as its latest status.
    EXPECT_TRUE(waitForStatus("offline"));
}

// SIGKILL leaves the process no chance to publish, so offline can only come from the will the
// broker holds for its connection; the finish result is not checked because the process dies by
// the signal.
TEST_F(MonitorMqttTest, AKilledSessionIsMarkedOfflineByItsWill) {
    auto cli = startMonitor();
    cli->signal(SIGKILL);
    cli->finish();
    EXPECT_TRUE(waitForStatus("offline"));
}

// With the broker stopped before the run, the tool must end with 12 and report the refused
// connection.
TEST_F(MonitorMqttTest, NoBrokerIsTwelveBeforeAnythingIsWatched) {
    startSim();
    ASSERT_TRUE(broker_.stop());
    const CliResult r = Run({"monitor", "--station", "north", "--mqtt", broker_.url("site")});
    EXPECT_EQ(r.exitCode, 12) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("Connection refused")) << r.err.toStdString();
}

}  // namespace
}  // namespace ventaro::testing

namespace ventaro::testing {
namespace {

// collect --publish mqtt://: the collected records reach a subscriber right
// after the collection; with the broker away the collection stays and the
// next run sends every record it missed.
class CollectMqttTest : public CliTest {
  protected:
    // Every call writes into the same archive under {home}/arch, so a later call finds what
    // earlier ones left there.
    CliResult collect() {
        return Run({"collect", "--station", "north", "--into", "{home}/arch", "--publish",
                    broker_.url("site"), "--db-timeout", "20"});
    }
    // Counts distinct (downloaded, record) pairs, so a record published again on a catch-up run
    // counts once; a payload that is not a JSON object still adds the pair of an empty string and
    // 0.
    size_t records() const {
        std::set<std::pair<QString, int>> keys;
        for (const Received& message : subscriber_.received()) {
            const QJsonObject record = QJsonDocument::fromJson(message.payload).object();
            keys.emplace(record.value("downloaded").toString(), record.value("record").toInt());
        }
        return keys.size();
    }

    MosquittoBroker broker_;
    TestSubscriber subscriber_{broker_, "site/north/records", false};
};

// Traced: the first run publishes kDemoRecords; with the broker down, 20 more records end in 12
// yet stay in the archive; with it back and 5 more, the run acknowledges 25 and the subscriber
// sees kDemoRecords + 25 distinct records.
TEST_F(CollectMqttTest, CollectedRecordsReachTheBrokerAndAMissedRunIsCaughtUp) {
    ASSERT_TRUE(broker_.problem().isEmpty()) << broker_.problem().toStdString();
    ASSERT_TRUE(subscriber_.ready());
    startSim();
    CliResult r = collect();
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QByteArray("north: ") + QByteArray::number(kDemoRecords) +
                               " records acknowledged"))
        << r.err.toStdString();
    EXPECT_TRUE(subscriber_.waitFor([&](const auto&) { return records() == kDemoRecords; }));

    ASSERT_TRUE(broker_.stop());
    sim_->addRecords(20);
    r = collect();
    EXPECT_EQ(r.exitCode, 12) << r.err.toStdString();
    // The failed publish still left the 20 new records in the file: kDemoRecords + 20 record lines
    // plus one more line.
    EXPECT_EQ(readFile(home_.path("arch/north/records.csv")).count('\n'), kDemoRecords + 21);

    ASSERT_TRUE(broker_.start());
    sim_->addRecords(5);
    r = collect();
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // 25 = the 20 the previous run could not send + the 5 new ones.
    EXPECT_TRUE(r.err.contains("north: 25 records acknowledged")) << r.err.toStdString();
    EXPECT_TRUE(subscriber_.waitFor([&](const auto&) { return records() == kDemoRecords + 25; }));
}

// --ha-discovery: a retained config per field, with the label and unit the
// instrument printed, whose template names a field the records hold.
TEST_F(CollectMqttTest, HomeAssistantDiscoveryMakesASensorPerFieldWithItsLabelAndUnit) {
    ASSERT_TRUE(broker_.problem().isEmpty()) << broker_.problem().toStdString();
    ASSERT_TRUE(subscriber_.ready());
    startSim();
    const CliResult r = Run({"collect", "--station", "north", "--into", "{home}/arch", "--publish",
                             broker_.url("site"), "--ha-discovery"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    ASSERT_TRUE(subscriber_.waitFor([&](const auto&) { return records() == kDemoRecords; }));
    // The subscription is site/north/records, so the first message is a record; its fields object
    // supplies the names the templates must point at.
    const QJsonObject fields = QJsonDocument::fromJson(subscriber_.received().front().payload)
                                   .object()["fields"]
                                   .toObject();

    // Retained: a subscriber that comes later gets them all the same.
    TestSubscriber late(broker_, "homeassistant/#", false);
    ASSERT_TRUE(late.ready());
    // Exactly one retained config per field, kDemoFields in all.
    ASSERT_TRUE(late.waitFor([](const auto& got) { return got.size() == size_t(kDemoFields); }));
    std::map<QString, QString> units;
    for (const Received& message : late.received()) {
        EXPECT_TRUE(message.retained);
        const QJsonObject config = QJsonDocument::fromJson(message.payload).object();
        EXPECT_EQ(config["state_topic"].toString(), "site/north/records");
        const QString name = config["name"].toString();
        units[name] = config["unit_of_measurement"].toString();
        // {{ value_json.fields['TEMP DEG C'] }}
        const QString field = config["value_template"].toString().section('\'', 1, 1);
        // section takes the text between the first two single quotes, TEMP DEG C in the template
        // above, and that must be a key of a real record's fields.
        EXPECT_TRUE(fields.contains(field)) << field.toStdString();
        EXPECT_TRUE(QString::fromStdString(message.topic).endsWith("/config"));
    }
    // Each sensor's name maps to the unit the instrument printed beside it.
    const std::map<QString, QString> expected = {
        {"HOUR", "HH"}, {"TEMP", "DEG C"}, {"RH", "PCT"}, {"WIND", "M/S"}, {"DIR", "DEG"}};
    EXPECT_EQ(units, expected);
}

using cli::Options;
using cli::parseArguments;
using cli::Parsed;
using cli::ParseStatus;

// An empty error means the arguments must parse; otherwise parsing must fail with a message
// containing that text.
struct BrokerArgsCase {
    const char* name;
    QStringList args;
    const char* error;  // "": parses
};

TEST(BrokerArguments, ABrokerUrlAndItsFilesGoWhereTheyMeanSomething) {
    const BrokerArgsCase cases[] = {
        {"password in the URL",
         {"publish", "--into", "d", "--all", "--to", "mqtt://u:p@h/x"},
         "a password does not go in the URL"},
        {"monitor without a station", {"monitor", "--mqtt", "mqtt://h/x"}, "needs --station"},
        {"--mqtt elsewhere", {"version", "--mqtt", "mqtt://h"}, "--mqtt goes with monitor only"},
        {"not a broker", {"monitor", "--station", "n", "--mqtt", "http://h"}, "mqtt://"},
        {"discovery of live lines",
         {"monitor", "--station", "n", "--mqtt", "mqtt://h", "--ha-discovery"},
         "--ha-discovery goes with"},
        {"TLS files for a database",
         {"publish", "--into", "d", "--all", "--to", "sqlite:///x.db", "--mqtt-ca", "ca.pem"},
         "go with a broker URL"},
        {"a certificate without its key",
         {"publish", "--into", "d", "--all", "--to", "mqtts://h", "--mqtt-cert", "c.pem"},
         "go together"},
        {"monitor with a wait",
         {"monitor", "--station", "n", "--mqtt", "mqtt://h/x", "--db-timeout", "5"},
         ""},
        {"collect with everything",
         {"collect", "--station", "n", "--into", "d", "--publish", "mqtts://u@h/x", "--mqtt-ca",
          "ca", "--mqtt-cert", "c", "--mqtt-key", "k", "--mqtt-password-file", "pw",
          "--ha-discovery"},
         ""},
    };
    for (const BrokerArgsCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Parsed parsed = parseArguments(c.args);
        if (*c.error != '\0') {
            EXPECT_EQ(parsed.status, ParseStatus::BadUsage);
            EXPECT_TRUE(parsed.error.contains(QLatin1String(c.error)))
                << parsed.error.toStdString();
        } else {
            EXPECT_EQ(parsed.status, ParseStatus::Run) << parsed.error.toStdString();
        }
    }
    // cases[8] is "collect with everything"; the index follows the array's order, so a case added
    // before it moves it.
    const Options o = parseArguments(cases[8].args).options;
    // A parse that succeeds must also carry each TLS and password file into its own option, with
    // discovery set.
    EXPECT_EQ(o.mqttCaFile, "ca");
    EXPECT_EQ(o.mqttCertFile, "c");
    EXPECT_EQ(o.mqttKeyFile, "k");
    EXPECT_EQ(o.mqttPasswordFile, "pw");
    EXPECT_TRUE(o.haDiscovery);
}

}  // namespace
}  // namespace ventaro::testing
