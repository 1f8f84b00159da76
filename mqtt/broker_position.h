// How far each table of a station reached a broker: the archive's own
// mqtt-published.json, since a broker keeps no position a publisher could
// read back. It names the broker (host, port and prefix: see brokerKey()),
// then each table by the time of its first row, with the byte its
// acknowledged rows end at and their count:
//
//   {"brokers": {"host:1883/ventaro": {"2026-12-12T14:15:00Z": {"bytes": 812, "records": 12}}}}
//
// It moves only after the broker acknowledged every row before that byte,
// and is replaced whole and synced (archive_files.h), so a kill leaves the
// old position or the new one: rows past it are sent again, never skipped.
#pragma once

#include "collect/archive_files.h"
#include "collect/publish_database.h"

#include <map>
#include <string>

namespace ventaro::mqtt {

inline constexpr char kBrokerNote[] = "mqtt-published.json";

// Table key -> position, for one broker.
using BrokerPositions = std::map<std::string, collect::TablePosition>;

// Nothing kept yet is no error: every table starts at its first row.
bool readBrokerPositions(const collect::Folder& station, const std::string& broker,
                         BrokerPositions* positions, std::string* error);
// Replaces this broker's positions; those of the others stay.
bool writeBrokerPositions(const collect::Folder& station, const std::string& broker,
                          const BrokerPositions& positions, std::string* error);

}  // namespace ventaro::mqtt
