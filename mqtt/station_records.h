// Sending one station's archived records to a broker: every row of its
// tables past the position the archive keeps for that broker
// (broker_position.h), in order, one QoS 1 message each on
// <prefix>/<station>/records:
//
//   {"station":"north","downloaded":"2026-12-12T14:15:00Z","record":12,
//    "fields":{"TEMP DEG C":21.5,"RH PCT":null}}
//
// null where the record holds no value; NaN and the infinities, which JSON
// has no numbers for, as the strings "NaN", "Infinity" and "-Infinity".
//
// A window of rows goes out, then the run waits until the broker has
// acknowledged all of them, and only then moves the position past them. A
// run that ends any other way (killed, the connection lost, a refusal)
// leaves the position where the last whole window put it: the next run sends
// the rest of that window again. So a receiver gets every record at least
// once and in order, and drops a repeat by (station, downloaded, record).
//
// The archive is read as the database publish reads it (publish_station.h):
// the tables are opened by readArchive() while the caller holds the
// station's collect.lock, and read through those descriptors afterwards.
#pragma once

#include "collect/archive_files.h"
#include "collect/publish_station.h"
#include "collect/publish_tables.h"
#include "mqtt/broker_client.h"
#include "mqtt/broker_position.h"
#include "mqtt/ha_discovery.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace ventaro::mqtt {

// The message of one row.
std::string recordMessage(const std::string& station, const std::vector<std::string>& fields,
                          const collect::TableRow& row);

class StationToBroker {
  public:
    // windowRows: how many messages wait for their acknowledgements at once.
    StationToBroker(const collect::Folder& station, const std::string& name, const BrokerUrl& url,
                    const std::atomic<bool>* stop = nullptr, size_t windowRows = 2000);
    ~StationToBroker();
    StationToBroker(const StationToBroker&) = delete;
    StationToBroker& operator=(const StationToBroker&) = delete;

    // Before the records, Home Assistant's discovery messages for the
    // newest table's fields (ha_discovery.h); set before readArchive().
    void announceToHomeAssistant() { announce_ = true; }
    bool readArchive(collect::PublishFailure* failure);
    // *records: how many the broker acknowledged in this run (also when it failed later).
    bool run(BrokerClient& client, int64_t* records, collect::PublishFailure* failure);

  private:
    struct Table {
        collect::ArchiveTable file;
        collect::TableHead head;
        int fd = -1;
    };
    bool sendDiscovery(BrokerClient& client, collect::PublishFailure* failure);
    bool sendTable(BrokerClient& client, const Table& table, int64_t* records,
                   collect::PublishFailure* failure);
    bool readWindow(const Table& table, int64_t from, std::vector<collect::TableRow>* rows,
                    int64_t* taken, collect::PublishFailure* failure) const;
    bool sendWindow(BrokerClient& client, const Table& table,
                    const std::vector<collect::TableRow>& rows, collect::PublishFailure* failure);

    const collect::Folder& station_;
    std::string name_;  // as UTF-8
    std::string topic_;
    std::string broker_;
    const std::atomic<bool>* stop_;
    size_t windowRows_;
    std::vector<Table> tables_;
    BrokerPositions positions_;
    BrokerUrl url_;
    bool announce_ = false;
    std::vector<FieldLabel> labels_;
};

}  // namespace ventaro::mqtt
