// Home Assistant's MQTT discovery for the records a station sends: one
// sensor per field of its newest table, so that each appears with its label
// and unit and no configuration.
//
// Each sensor is a retained config message on
// homeassistant/sensor/<node>/<field>/config (the discovery prefix Home
// Assistant listens on by default), its state the field of the latest
// record on <prefix>/<station>/records. The label and unit are the column's
// two label rows as the instrument printed them in the last download the
// archive holds (raw/); a field that download does not name (a layout since
// changed, or no download kept) is a sensor named by its column, without a
// unit.
#pragma once

#include "collect/archive_files.h"
#include "mqtt/broker_url.h"

#include <string>
#include <vector>

namespace ventaro::mqtt {

inline constexpr char kDiscoveryPrefix[] = "homeassistant";

struct FieldLabel {
    std::string field;  // as records.csv heads its column
    std::string label;
    std::string unit;  // "" for none
};

// The labels of `fields` (the newest table's) from the station's last download.
std::vector<FieldLabel> fieldLabels(const collect::Folder& station,
                                    const std::vector<std::string>& fields);

struct DiscoveryMessage {
    std::string topic;
    std::string payload;
};

std::vector<DiscoveryMessage> discoveryMessages(const BrokerUrl& url, const std::string& station,
                                                const std::vector<FieldLabel>& fields);

}  // namespace ventaro::mqtt
