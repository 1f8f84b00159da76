// ventaro-cli publish --to mqtt:// against a real mosquitto: what a
// subscriber receives, compared with the rows the test wrote into the archive.
#include "tests/mqtt/mqtt_records.h"

#include <QFile>

#include <gtest/gtest.h>

namespace ventaro::testing {
namespace {

CliRun publishTo(const QString& dir, const QString& url, const QStringList& more = {},
                 const QProcessEnvironment& env = {}) {
    return runCli(QStringList{QStringLiteral("publish"), QStringLiteral("--into"), dir,
                              QStringLiteral("--to"), url} +
                      more,
                  env);
}

TEST(MqttPublish, EachRecordOnceInOrderAndLaterRunsOnlyTheNewOnes) {
    MosquittoBroker broker;
    ASSERT_TRUE(broker.problem().isEmpty()) << broker.problem().toStdString();
    TestSubscriber subscriber(broker, "site/#", false);
    ASSERT_TRUE(subscriber.ready());
    QTemporaryDir dir;
    TestStation north(dir.path(), "north");
    const std::vector<TableRow> closed = downloadRows("2026-12-10T08:00:00Z", 1, 5, 3);
    north.writeClosed("20261210T080000Z", tableText(kFields, closed));
    std::vector<TableRow> current = downloadRows("2026-12-12T14:15:00Z", 1, 30, 3);
    north.writeCurrent(tableText(kFields, current));
    TestStation south(dir.path(), "south");
    const std::vector<TableRow> southRows = downloadRows("2026-12-12T15:00:00Z", 1, 4, 3);
    south.writeCurrent(tableText(kFields, southRows));

    const CliRun first = publishTo(dir.path(), broker.url("site"), {"--all"});
    ASSERT_EQ(first.exitCode, 0) << first.err.toStdString();
    EXPECT_TRUE(first.err.contains("north: 35 records acknowledged")) << first.err.toStdString();
    std::vector<RecordKey> expected = keysOf("north", closed);
    for (const RecordKey& key : keysOf("north", current)) {
        expected.push_back(key);
    }
    for (const RecordKey& key : keysOf("south", southRows)) {
        expected.push_back(key);
    }
    ASSERT_TRUE(subscriber.waitFor([&](const auto& got) { return got.size() >= expected.size(); }));

    const CliRun again = publishTo(dir.path(), broker.url("site"), {"--station", "north"});
    ASSERT_EQ(again.exitCode, 0) << again.err.toStdString();
    EXPECT_TRUE(again.err.contains("north: 0 records acknowledged")) << again.err.toStdString();

    const std::vector<TableRow> next = downloadRows("2026-12-12T16:15:00Z", 31, 7, 3);
    current.insert(current.end(), next.begin(), next.end());
    north.writeCurrent(tableText(kFields, current));
    const CliRun more = publishTo(dir.path(), broker.url("site"), {"--station", "north"});
    ASSERT_EQ(more.exitCode, 0) << more.err.toStdString();
    for (const RecordKey& key : keysOf("north", next)) {
        expected.push_back(key);
    }
    ASSERT_TRUE(subscriber.waitFor([&](const auto& got) { return got.size() >= expected.size(); }));

    const std::vector<Received> got = subscriber.received();
    EXPECT_EQ(keysOf(got), expected) << "each once, in order";
    EXPECT_EQ(got.front().topic, "site/north/records");
    EXPECT_EQ(got.back().topic, "site/north/records");
    // Record 7 of a download has no second value (see downloadRows).
    const QJsonObject seventh = QJsonDocument::fromJson(got[5 + 6].payload).object();
    EXPECT_EQ(seventh.value("record").toInt(), 7);
    const QJsonObject fields = seventh.value("fields").toObject();
    EXPECT_DOUBLE_EQ(fields.value("HOUR HH").toDouble(), std::stod(current[6].cells[0]));
    EXPECT_TRUE(fields.value("TEMP DEG C").isNull());
    EXPECT_DOUBLE_EQ(fields.value("RH PCT").toDouble(), std::stod(current[6].cells[2]));
}

// The position moves only with what the broker acknowledged: a run that
// fails leaves it where it was, and the next run sends everything.
struct LoginCase {
    const char* name;
    const char* user;
    const char* envPassword;   // nullptr: not set
    const char* filePassword;  // nullptr: no --mqtt-password-file
    int exitCode;
    const char* says;
};

TEST(MqttPublish, LoginsThatWorkAndThoseThatAreRefused) {
    MosquittoBroker broker({.passwords = true});
    ASSERT_TRUE(broker.problem().isEmpty()) << broker.problem().toStdString();
    const LoginCase cases[] = {
        {"password from the environment", "station", "secret", nullptr, 0, "acknowledged"},
        {"password from a file", "station", nullptr, "secret\n", 0, "acknowledged"},
        {"the environment wins over the file", "station", "secret", "wrong\n", 0, "acknowledged"},
        {"wrong password", "station", "wrong", nullptr, 12, "refused the login of user station"},
        {"no password", "station", nullptr, nullptr, 12, "refused the login"},
        {"no user", "", nullptr, nullptr, 12, "without a user name"},
    };
    for (const LoginCase& c : cases) {
        SCOPED_TRACE(c.name);
        TestSubscriber subscriber(broker, "site/#", true);
        ASSERT_TRUE(subscriber.ready());
        QTemporaryDir dir;
        TestStation north(dir.path(), "north");
        north.writeCurrent(tableText(kFields, downloadRows("2026-12-12T14:15:00Z", 1, 3, 3)));
        QProcessEnvironment env;
        if (c.envPassword != nullptr) {
            env.insert("VENTARO_MQTT_PASSWORD", c.envPassword);
        }
        QStringList more = {"--all"};
        if (c.filePassword != nullptr) {
            QFile file(dir.path() + "/password");
            ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(c.filePassword) > 0);
            more += {"--mqtt-password-file", file.fileName()};
        }
        const CliRun run = publishTo(dir.path(), broker.url("site", c.user), more, env);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(c.says)) << run.err.toStdString();
        if (c.exitCode == 0) {
            EXPECT_TRUE(subscriber.waitFor([](const auto& got) { return got.size() == 3; }));
        } else {
            EXPECT_FALSE(QFile::exists(north.path("mqtt-published.json")));
        }
    }
}

TEST(MqttPublish, ATopicTheAclRefusesIsThirteenAndNothingIsMarkedSent) {
    MosquittoBroker broker({.acl = true});
    ASSERT_TRUE(broker.problem().isEmpty()) << broker.problem().toStdString();
    QTemporaryDir dir;
    TestStation north(dir.path(), "north");
    north.writeCurrent(tableText(kFields, downloadRows("2026-12-12T14:15:00Z", 1, 3, 3)));
    QProcessEnvironment env;
    env.insert("VENTARO_MQTT_PASSWORD", "secret");

    const CliRun refused = publishTo(dir.path(), broker.url("denied", "station"), {"--all"}, env);
    EXPECT_EQ(refused.exitCode, 13) << refused.err.toStdString();
    EXPECT_TRUE(refused.err.contains("refused a message on denied/north/records"))
        << refused.err.toStdString() << broker.log().toStdString();
    EXPECT_TRUE(refused.err.contains("0 records acknowledged")) << refused.err.toStdString();
    EXPECT_FALSE(QFile::exists(north.path("mqtt-published.json")));

    TestSubscriber subscriber(broker, "allowed/#", true);
    ASSERT_TRUE(subscriber.ready());
    const CliRun allowed = publishTo(dir.path(), broker.url("allowed", "station"), {"--all"}, env);
    EXPECT_EQ(allowed.exitCode, 0) << allowed.err.toStdString();
    EXPECT_TRUE(subscriber.waitFor([](const auto& got) { return got.size() == 3; }));
}

struct TlsCase {
    const char* name;
    const char* ca;  // a file of the broker's folder
    bool clientCert;
    int exitCode;
    const char* says;
};

TEST(MqttPublish, TlsWithTheRightCaAndAClientCertificateOnly) {
    MosquittoBroker broker({.tls = true, .requireClientCert = true});
    ASSERT_TRUE(broker.problem().isEmpty()) << broker.problem().toStdString();
    const TlsCase cases[] = {
        {"the broker's CA and a client certificate", "ca.pem", true, 0, "acknowledged"},
        {"another CA", "other-ca.pem", true, 12, "TLS handshake failed"},
        {"no client certificate", "ca.pem", false, 12, "mqtts://localhost"},
    };
    for (const TlsCase& c : cases) {
        SCOPED_TRACE(c.name);
        TestSubscriber subscriber(broker, "site/#", false);
        ASSERT_TRUE(subscriber.ready());
        QTemporaryDir dir;
        TestStation north(dir.path(), "north");
        north.writeCurrent(tableText(kFields, downloadRows("2026-12-12T14:15:00Z", 1, 3, 3)));
        QStringList more = {"--all", "--mqtt-ca", broker.path(c.ca), "--db-timeout", "20"};
        if (c.clientCert) {
            more +=
                {"--mqtt-cert", broker.path("client.pem"), "--mqtt-key", broker.path("client.key")};
        }
        const CliRun run = publishTo(dir.path(), broker.url("site"), more);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(c.says)) << run.err.toStdString();
        if (c.exitCode == 0) {
            EXPECT_TRUE(subscriber.waitFor([](const auto& got) { return got.size() == 3; }));
        } else {
            EXPECT_FALSE(QFile::exists(north.path("mqtt-published.json")));
        }
    }
}

}  // namespace
}  // namespace ventaro::testing
