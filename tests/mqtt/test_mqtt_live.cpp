// The live lines' messages: bounded and well-formed whatever the line held,
// first as text, then through a real broker to a subscriber.
#include "mqtt/live_broker.h"
#include "mqtt/live_messages.h"
#include "tests/mqtt/mqtt_support.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace ventaro::testing {
namespace {

bool validUtf8(const std::string& text) {
    const QByteArray bytes = QByteArray::fromStdString(text);
    return QString::fromUtf8(bytes).toUtf8() == bytes;
}

TEST(LiveLineMessage, ControlBytesAndOtherCodePagesBecomeText) {
    const struct {
        std::string line;
        std::string message;
    } cases[] = {
        {"T=21.4\tRH=55", "T=21.4\tRH=55"},
        {"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
        {std::string("a\0b\x7f", 4), "a\\x00b\\x7f"},
        {"21.4\xdf"
         "C",
         "21.4\xc3\x9f"
         "C"},  // the instrument's degree sign
        {"\xc2\xb0"
         "C",
         "\xc2\xb0"
         "C"},  // UTF-8 already
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mqtt::liveLineMessage(c.line), c.message);
    }
}

TEST(LiveLineMessage, ALongLineIsCutAtACharacterWithinTheBound) {
    const size_t bound = mqtt::kMaxLiveLineBytes;
    EXPECT_EQ(mqtt::liveLineMessage(std::string(bound, 'x')), std::string(bound, 'x'));
    for (const std::string& unit :
         {std::string("x"), std::string("\xc3\xa9"), std::string("\xe2\x82\xac"),
          std::string("\x1b"), std::string("\xdf")}) {
        for (size_t offset = 0; offset < 4; ++offset) {
            std::string line(offset, 'y');
            while (line.size() < 3 * bound) {
                line += unit;
            }
            const std::string message = mqtt::liveLineMessage(line);
            EXPECT_LE(message.size(), bound);
            EXPECT_GT(message.size(), bound - 8);
            EXPECT_TRUE(message.ends_with("...")) << message.substr(message.size() - 8);
            EXPECT_TRUE(validUtf8(message));
        }
    }
}

TEST(LiveValuesMessage, IsJsonOfTheLivePlotsNumbers) {
    const std::string line = "T=21.4 RH=55 -1e-3 00:00:00 21.4C \"x\" " + std::string(200, '9');
    const LineNumbers numbers = findLineNumbers(line);
    const std::string text = mqtt::liveValuesMessage("2026-12-12T14:15:00.123Z", numbers);
    QJsonParseError error;
    const QJsonObject message =
        QJsonDocument::fromJson(QByteArray::fromStdString(text), &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << text;
    EXPECT_EQ(message.value("time").toString(), "2026-12-12T14:15:00.123Z");
    const QJsonArray values = message.value("values").toArray();
    ASSERT_EQ(size_t(values.size()), numbers.values.size());
    EXPECT_EQ(values[0].toDouble(), 21.4);
    EXPECT_EQ(values[1].toDouble(), 55);
    EXPECT_EQ(values[2].toDouble(), -1e-3);
    ASSERT_EQ(values.size(), 4);  // the time, the glued unit and the quoted word are words
    EXPECT_EQ(values[3].toDouble(), numbers.values[3]);
}

TEST(LiveBroker, LinesOfAnySizeAndBytesReachASubscriberBounded) {
    MosquittoBroker broker;
    ASSERT_TRUE(broker.problem().isEmpty()) << broker.problem().toStdString();
    TestSubscriber subscriber(broker, "live/#", false);
    ASSERT_TRUE(subscriber.ready());
    mqtt::BrokerSettings settings;
    std::string error;
    settings.url = *mqtt::parseBrokerUrl(broker.url("live").toStdString(), &error);
    mqtt::LiveBroker live(settings, "north");
    mqtt::BrokerError brokerError;
    ASSERT_TRUE(live.start(&brokerError)) << brokerError.message;

    const std::string megabyte = std::string(size_t{1} << 20, '7');
    const std::string wide = std::string(60000, '\x1b');
    // Chunks as reads cut them, the megabyte line among them.
    const std::string stream =
        "A 1\r\n" + megabyte + "\r\n" + wide + "\r\nB \xff\xfe 2\r\nEND 3\r\n";
    for (size_t at = 0; at < stream.size(); at += 4093) {
        live.received(std::string_view(stream).substr(at, 4093));
    }
    ASSERT_TRUE(subscriber.waitFor([](const std::vector<Received>& got) {
        for (const Received& message : got) {
            if (message.topic == "live/north/line" && message.payload == "END 3") {
                return true;
            }
        }
        return false;
    }));
    live.finish();
    EXPECT_EQ(live.overlongLines(), 1);
    EXPECT_EQ(live.sentLines(), 4);
    std::vector<QByteArray> lines;
    for (const Received& message : subscriber.received()) {
        EXPECT_LE(message.payload.size(), qsizetype(mqtt::kMaxLiveLineBytes));
        if (message.topic == "live/north/line") {
            lines.push_back(message.payload);
        } else if (message.topic == "live/north/values") {
            QJsonParseError parse;
            QJsonDocument::fromJson(message.payload, &parse);
            EXPECT_EQ(parse.error, QJsonParseError::NoError) << message.payload.toStdString();
        }
    }
    ASSERT_EQ(lines.size(), 4U);
    EXPECT_EQ(lines[0], "A 1");
    EXPECT_TRUE(lines[1].startsWith("\\x1b\\x1b") && lines[1].endsWith("..."));
    EXPECT_EQ(lines[2], QByteArray("B \xc3\xbf\xc3\xbe 2"));
    EXPECT_EQ(lines[3], "END 3");
}

}  // namespace
}  // namespace ventaro::testing
