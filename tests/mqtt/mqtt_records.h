// The records a subscriber got, as the publish tests check them.
#pragma once

#include "tests/mqtt/mqtt_support.h"
#include "tests/publish/publish_support.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace ventaro::testing {

// What a receiver drops repeats by.
using RecordKey = std::tuple<std::string, std::string, int>;

inline std::vector<RecordKey> keysOf(const std::vector<Received>& messages) {
    std::vector<RecordKey> keys;
    for (const Received& message : messages) {
        const QJsonObject record = QJsonDocument::fromJson(message.payload).object();
        keys.emplace_back(record.value("station").toString().toStdString(),
                          record.value("downloaded").toString().toStdString(),
                          record.value("record").toInt(-1));
    }
    return keys;
}

// The first of each key, in the order they came.
inline std::vector<RecordKey> withoutRepeats(const std::vector<RecordKey>& keys) {
    std::set<RecordKey> seen;
    std::vector<RecordKey> first;
    for (const RecordKey& key : keys) {
        if (seen.insert(key).second) {
            first.push_back(key);
        }
    }
    return first;
}

inline std::vector<RecordKey> keysOf(const std::string& station,
                                     const std::vector<TableRow>& rows) {
    std::vector<RecordKey> keys;
    for (const TableRow& row : rows) {
        keys.emplace_back(station, row.downloaded, row.record);
    }
    return keys;
}

}  // namespace ventaro::testing
