// Where messages go: mqtt://[user@]host[:port][/prefix] or mqtts://..., the
// way brokers and their clients write it. The port is 1883 for mqtt:// and
// 8883 for mqtts:// when none is given; the prefix (one or more topic
// levels) begins every topic, "ventaro" when the URL has no path.
//
// A password never comes in the URL: a command line is visible to every
// user of the machine (ps, /proc) and lands in shell histories, so
// "user:secret@" is refused and the password comes from the environment or
// a file (see brokerPassword()).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ventaro::mqtt {

inline constexpr int kMqttPort = 1883;
inline constexpr int kMqttsPort = 8883;
inline constexpr char kDefaultPrefix[] = "ventaro";
// The environment variable a broker password comes from.
inline constexpr char kPasswordVariable[] = "VENTARO_MQTT_PASSWORD";

struct BrokerUrl {
    bool tls = false;
    std::string user;  // "" for none; percent-decoded
    std::string host;  // without the brackets of an IPv6 address
    int port = kMqttPort;
    std::string prefix = kDefaultPrefix;
};

bool isBrokerUrl(std::string_view url);

// Nothing, with the reason in *error, for a URL that is not one of the above.
std::optional<BrokerUrl> parseBrokerUrl(std::string_view url, std::string* error);

// As messages show it, and as the archive keys what this broker was sent:
// "mqtt://user@host:1883/prefix".
std::string shownBrokerUrl(const BrokerUrl& url);
// What the archive keeps a broker's position under: host, port and prefix,
// which decide what a receiver sees; the scheme and user do not.
std::string brokerKey(const BrokerUrl& url);

// A name (a station's) as one topic level: UTF-8 (read as the instrument's
// code page when it is not), with the wildcards '+' and '#' and the level
// separator '/' as '_', since a topic that holds them cannot be published.
std::string topicLevel(std::string_view name);

// VENTARO_MQTT_PASSWORD when it is set, else the first line of `file` when
// one is given, else nothing. False, with the reason, when the file cannot
// be read.
bool brokerPassword(const std::string& file, std::optional<std::string>* password,
                    std::string* error);

}  // namespace ventaro::mqtt
