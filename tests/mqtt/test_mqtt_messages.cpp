// The pieces that need no broker: the URL a user types, the JSON of a
// record, and the archive's note of what a broker acknowledged.
#include "collect/archive_files.h"
#include "mqtt/broker_position.h"
#include "mqtt/broker_url.h"
#include "mqtt/station_records.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>

namespace ventaro::testing {
namespace {

struct UrlCase {
    const char* url;
    bool ok;
    const char* shown;  // what it parses to, or a word of the error
};

TEST(BrokerUrl, ParsesWhatUsersWriteAndRefusesTheRest) {
    const UrlCase cases[] = {
        {"mqtt://broker", true, "mqtt://broker:1883/ventaro"},
        {"mqtts://broker", true, "mqtts://broker:8883/ventaro"},
        {"mqtt://ann@broker:1884/site/a/", true, "mqtt://ann@broker:1884/site/a"},
        {"mqtt://a%40b@broker/x", true, "mqtt://a@b@broker:1883/x"},
        {"mqtts://[::1]:9000/x", true, "mqtts://[::1]:9000/x"},
        {"mqtt://ann:secret@broker/x", false, "password"},
        {"mqtt://broker:0/x", false, "port"},
        {"mqtt://broker:65536/x", false, "port"},
        {"mqtt://broker:1x/x", false, "port"},
        {"mqtt:///x", false, "host"},
        {"mqtt://broker/a/+/b", false, "prefix"},
        {"mqtt://broker/a#", false, "prefix"},
        {"mqtt://broker/a//b", false, "prefix"},
        {"mqtt://broker/$SYS", false, "prefix"},
        {"mqtt://broker/x?qos=2", false, "parameters"},
        {"mqtt://%zz@broker/x", false, "percent"},
        {"[::1", false, "mqtt://"},
        {"http://broker", false, "mqtt://"},
    };
    for (const UrlCase& c : cases) {
        std::string error;
        const auto url = mqtt::parseBrokerUrl(c.url, &error);
        EXPECT_EQ(url.has_value(), c.ok) << c.url << ": " << error;
        if (url) {
            EXPECT_EQ(mqtt::shownBrokerUrl(*url), c.shown) << c.url;
        } else {
            EXPECT_NE(error.find(c.shown), std::string::npos) << c.url << ": " << error;
        }
    }
}

TEST(BrokerUrl, AStationNameBecomesOnePublishableLevel) {
    EXPECT_EQ(mqtt::topicLevel("north"), "north");
    EXPECT_EQ(mqtt::topicLevel("a+b#c"), "a_b_c");
    // A folder name in the instrument's code page: UTF-8 in the topic.
    EXPECT_EQ(mqtt::topicLevel("s\xe9"), "s\xc3\xa9");
}

TEST(BrokerUrl, ThePasswordComesFromTheEnvironmentBeforeTheFile) {
    QTemporaryDir dir;
    const std::string file = dir.path().toStdString() + "/password";
    std::ofstream(file) << "from-file\r\nsecond line\n";
    std::optional<std::string> password;
    std::string error;
    ::unsetenv(mqtt::kPasswordVariable);
    ASSERT_TRUE(mqtt::brokerPassword(file, &password, &error)) << error;
    EXPECT_EQ(password, "from-file");
    ASSERT_TRUE(mqtt::brokerPassword("", &password, &error));
    EXPECT_FALSE(password);
    EXPECT_FALSE(mqtt::brokerPassword(file + ".missing", &password, &error));
    EXPECT_NE(error.find("password.missing"), std::string::npos) << error;
    ::setenv(mqtt::kPasswordVariable, "from-env", 1);
    ASSERT_TRUE(mqtt::brokerPassword(file, &password, &error));
    EXPECT_EQ(password, "from-env");
    ::unsetenv(mqtt::kPasswordVariable);
}

TEST(RecordMessage, IsValidJsonWhateverTheFieldsHold) {
    const std::vector<std::string> fields = {"TEMP \"DEG\" C",
                                             "back\\slash",
                                             "tab\tand\x01",
                                             "\xc2\xb0"
                                             "C",
                                             "NAN",
                                             "INF",
                                             "-INF"};
    collect::TableRow row{"2026-12-12T14:15:00Z",
                          12,
                          {21.5, std::nullopt, -0.001, 1e300,
                           std::numeric_limits<double>::quiet_NaN(), HUGE_VAL, -HUGE_VAL}};
    const std::string text = mqtt::recordMessage("n\"orth", fields, row);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << text;
    const QJsonObject message = document.object();
    EXPECT_EQ(message.value("station").toString(), QStringLiteral("n\"orth"));
    EXPECT_EQ(message.value("downloaded").toString(), QStringLiteral("2026-12-12T14:15:00Z"));
    EXPECT_EQ(message.value("record").toInt(), 12);
    const QJsonObject values = message.value("fields").toObject();
    ASSERT_EQ(values.size(), 7) << text;
    EXPECT_EQ(values.value("TEMP \"DEG\" C").toDouble(), 21.5);
    EXPECT_TRUE(values.value("back\\slash").isNull());
    EXPECT_EQ(values.value("tab\tand\x01").toDouble(), -0.001);
    EXPECT_EQ(values
                  .value(QString::fromUtf8("\xc2\xb0"
                                           "C"))
                  .toDouble(),
              1e300);
    EXPECT_EQ(values.value("NAN").toString(), QStringLiteral("NaN"));
    EXPECT_EQ(values.value("INF").toString(), QStringLiteral("Infinity"));
    EXPECT_EQ(values.value("-INF").toString(), QStringLiteral("-Infinity"));
}

TEST(BrokerPosition, EachBrokerKeepsItsOwnAndAStrangeNoteIsRefused) {
    QTemporaryDir dir;
    collect::Folder station;
    std::string error;
    ASSERT_TRUE(station.open(dir.path().toStdString() + "/north", &error)) << error;
    mqtt::BrokerPositions positions;
    ASSERT_TRUE(mqtt::readBrokerPositions(station, "a:1883/x", &positions, &error)) << error;
    EXPECT_TRUE(positions.empty());

    ASSERT_TRUE(mqtt::writeBrokerPositions(station, "a:1883/x", {{"t1", {100, 4}}}, &error));
    ASSERT_TRUE(mqtt::writeBrokerPositions(station, "b:1883/x", {{"t1", {50, 2}}}, &error));
    ASSERT_TRUE(mqtt::readBrokerPositions(station, "a:1883/x", &positions, &error)) << error;
    ASSERT_EQ(positions.size(), 1U);
    EXPECT_EQ(positions["t1"].bytes, 100);
    EXPECT_EQ(positions["t1"].records, 4);

    for (const std::string bad :
         {"not json", "{\"brokers\":{\"a:1883/x\":{\"t1\":{\"bytes\":-1}}}}"}) {
        ASSERT_TRUE(collect::replaceDurably(station, mqtt::kBrokerNote, bad, &error));
        EXPECT_FALSE(mqtt::readBrokerPositions(station, "a:1883/x", &positions, &error)) << bad;
        EXPECT_NE(error.find(mqtt::kBrokerNote), std::string::npos) << error;
    }
}

}  // namespace
}  // namespace ventaro::testing
