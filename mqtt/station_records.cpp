/*
 * Turns a station's archived table rows into JSON messages and sends them to a broker one window
 * at a time. A saved per-broker position moves past a window only after the broker has
 * acknowledged it. readArchive must run first: it lists the tables, loads the saved positions,
 * opens one descriptor per table that has rows and, if asked, builds the discovery labels. run
 * then publishes discovery, then each table in list order, where sendTable loops readWindow,
 * sendWindow and a position write until the file's end. Every failure is written into a
 * PublishFailure, and the run stops there.
 */
#include "mqtt/station_records.h"

#include "collect/test_hook.h"
#include "mqtt/json_text.h"
#include "serial/windows1252.h"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>

namespace ventaro::mqtt {
namespace {

using collect::PublishFailure;

// Bytes of a table read at once; a window holds whole rows of it.
constexpr size_t kWindowBytes = size_t{1} << 20;

// Lets callers write `return recordsArchiveFailed(...)`: it fills *failure as an archive failure
// and always yields false.
bool recordsArchiveFailed(const std::string& message, PublishFailure* failure) {
    *failure = {PublishFailure::Kind::Archive, message};
    return false;
}

// A Connect error stays Connect, and every other broker error kind is reported as Write.
bool recordsBrokerFailed(const BrokerError& error, PublishFailure* failure) {
    *failure = {error.kind == BrokerError::Kind::Connect ? PublishFailure::Kind::Connect
                                                         : PublishFailure::Kind::Write,
                error.message};
    return false;
}

// JSON has no NaN or infinite numbers, so those go as strings, and a missing value goes as null.
void appendRecordValue(std::string* out, const std::optional<double>& value) {
    if (!value) {
        out->append("null");
    } else if (std::isnan(*value)) {
        out->append("\"NaN\"");
    } else if (std::isinf(*value)) {
        out->append(*value < 0 ? "\"-Infinity\"" : "\"Infinity\"");
    } else {
        appendJsonNumber(out, *value);
    }
}

}  // namespace

// Builds the object in a fixed key order: station, downloaded, record, then fields.
std::string recordMessage(const std::string& station, const std::vector<std::string>& fields,
                          const collect::TableRow& row) {
    std::string out = "{\"station\":";
    appendJsonString(&out, station);
    out += ",\"downloaded\":";
    appendJsonString(&out, row.downloaded);
    out += ",\"record\":" + std::to_string(row.record) + ",\"fields\":{";
    // Names and values are paired by index up to the shorter list: 3 field names and 2 values give
    // only the first two pairs.
    for (size_t i = 0; i < fields.size() && i < row.values.size(); ++i) {
        // Only the first pair has no leading comma.
        out += i == 0 ? "" : ",";
        appendJsonString(&out, fields[i]);
        out += ':';
        appendRecordValue(&out, row.values[i]);
    }
    out += "}}";
    return out;
}

// A windowRows of 0 becomes 1, so splitRows is never asked for zero rows. The topic is
// prefix/level/records, with the level built by topicLevel from the raw name.
StationToBroker::StationToBroker(const collect::Folder& station, const std::string& name,
                                 const BrokerUrl& url, const std::atomic<bool>* stop,
                                 size_t windowRows)
    : station_(station),
      name_(utf8Text(name)),
      topic_(url.prefix + '/' + topicLevel(name) + "/records"),
      broker_(brokerKey(url)),
      stop_(stop),
      windowRows_(std::max<size_t>(1, windowRows)),
      url_(url) {}

// tables_ only holds entries whose open succeeded, so each fd closed here is one this object
// opened.
StationToBroker::~StationToBroker() {
    for (const Table& table : tables_) {
        ::close(table.fd);
    }
}

bool StationToBroker::readArchive(PublishFailure* failure) {
    std::vector<collect::ArchiveTable> files;
    std::string error;
    // The positions for this broker are loaded together with the table list. If either fails,
    // nothing has been opened yet.
    if (!collect::listTables(station_, &files, &error) ||
        !readBrokerPositions(station_, broker_, &positions_, &error)) {
        return recordsArchiveFailed(error, failure);
    }
    for (const collect::ArchiveTable& file : files) {
        Table table{file, {}, -1};
        if (!collect::readTableHead(station_, file, &table.head, &error)) {
            return recordsArchiveFailed(error, failure);
        }
        // A table with an empty key gets no descriptor and is never sent by run.
        if (table.head.key.empty()) {
            continue;  // a header and no rows yet
        }
        // The table is opened here, while the caller holds the lock, and later windows read
        // through this descriptor.
        table.fd = collect::openFile(station_, file.file, O_RDONLY, &error);
        if (table.fd < 0) {
            return recordsArchiveFailed(error, failure);
        }
        tables_.push_back(std::move(table));
    }
    // Labels come from the last listed table's fields, and only when announceToHomeAssistant was
    // called before this.
    if (announce_ && !tables_.empty()) {
        labels_ = fieldLabels(station_, tables_.back().head.fields);
    }
    return true;
}

bool StationToBroker::sendDiscovery(BrokerClient& client, PublishFailure* failure) {
    BrokerError error;
    // Discovery messages go at QoS 1 and retained, all published before one wait for their
    // acknowledgements.
    for (const DiscoveryMessage& message : discoveryMessages(url_, name_, labels_)) {
        if (!client.publish(message.topic, message.payload, 1, true, &error)) {
            return recordsBrokerFailed(error, failure);
        }
    }
    // If the acknowledgements arrive this yields true; otherwise the broker error is recorded and
    // it yields false.
    return client.waitForAcks(&error) || recordsBrokerFailed(error, failure);
}

bool StationToBroker::run(BrokerClient& client, int64_t* records, PublishFailure* failure) {
    *records = 0;
    if (!labels_.empty() && !sendDiscovery(client, failure)) {
        return false;
    }
    for (const Table& table : tables_) {
        if (!sendTable(client, table, records, failure)) {
            return false;
        }
    }
    return true;
}

bool StationToBroker::sendTable(BrokerClient& client, const Table& table, int64_t* records,
                                PublishFailure* failure) {
    // Without a saved position, sending starts at the table's first row byte with zero records
    // counted.
    const auto kept = positions_.find(table.head.key);
    collect::TablePosition at =
        kept != positions_.end() ? kept->second : collect::TablePosition{table.head.rowsStart, 0};
    // A saved position before the rows or past the file's end cannot belong to this file: a
    // position of 5000 against a file end of 4000 fails here.
    if (at.bytes < table.head.rowsStart || at.bytes > table.file.end) {
        return recordsArchiveFailed(
            station_.pathOf(table.file.file) + " holds " + std::to_string(table.file.end) +
                " bytes, but " + station_.pathOf(kBrokerNote) + " says " +
                std::to_string(at.bytes) + " of it reached the broker: it is not that table",
            failure);
    }
    while (at.bytes < table.file.end) {
        // Stop is checked only between windows, so a window that was acknowledged has always been
        // saved before the run stops.
        if (stop_ != nullptr && *stop_) {
            *failure = {PublishFailure::Kind::Stopped, "Interrupted"};
            return false;
        }
        std::vector<collect::TableRow> rows;
        int64_t taken = 0;
        if (!readWindow(table, at.bytes, &rows, &taken, failure) ||
            !sendWindow(client, table, rows, failure)) {
            return false;
        }
        // A kill at this point falls after the acknowledgements but before the save, so the next
        // run sends this window again.
        collect::killHereForTests("mqtt-acknowledged");
        // Bytes advance by what the whole rows used: {120, 0} plus a 40-row window of 2000 bytes
        // gives {2120, 40}.
        at = {at.bytes + taken, at.records + int64_t(rows.size())};
        positions_[table.head.key] = at;
        std::string error;
        // Positions are written after every window. If this write fails, the broker already holds
        // those records.
        if (!writeBrokerPositions(station_, broker_, positions_, &error)) {
            return recordsArchiveFailed(error + "; the next run sends those records again",
                                        failure);
        }
        *records += int64_t(rows.size());
    }
    return true;
}

bool StationToBroker::sendWindow(BrokerClient& client, const Table& table,
                                 const std::vector<collect::TableRow>& rows,
                                 PublishFailure* failure) {
    BrokerError error;
    for (const collect::TableRow& row : rows) {
        // Each row is published at QoS 1 and not retained, and all of them go out before the
        // single wait.
        if (!client.publish(topic_, recordMessage(name_, table.head.fields, row), 1, false,
                            &error)) {
            return recordsBrokerFailed(error, failure);
        }
    }
    return client.waitForAcks(&error) || recordsBrokerFailed(error, failure);
}

bool StationToBroker::readWindow(const Table& table, int64_t from,
                                 std::vector<collect::TableRow>* rows, int64_t* taken,
                                 PublishFailure* failure) const {
    const std::string path = station_.pathOf(table.file.file);
    // A window is at most 1 MiB or whatever is left before the file's end.
    const int64_t length = std::min<int64_t>(table.file.end - from, int64_t(kWindowBytes));
    std::string bytes;
    // sendTable keeps from at or above rowsStart, so the byte read at from - 1 is inside the file.
    // At rowsStart that byte must be the header's closing newline.
    std::string error;
    // The byte before: a position that is not at a row's end means another table.
    if (!collect::readOpenRange(table.fd, path, from - 1, size_t(length + 1), &bytes, &error)) {
        return recordsArchiveFailed(error, failure);
    }
    if (bytes.front() != '\n') {
        return recordsArchiveFailed(
            path + " does not have a row end where " + kBrokerNote + " says the sent part ends",
            failure);
    }
    std::vector<std::vector<std::string>> cells;
    // The newline is skipped, and at most windowRows_ rows are split. cut is the count of bytes
    // used by those whole rows.
    const std::optional<size_t> cut =
        collect::splitRows(std::string_view(bytes).substr(1), &cells, &error, windowRows_);
    // No whole row in the window, such as an unterminated last row or a row longer than 1 MiB,
    // counts as an archive failure.
    if (!cut || *cut == 0) {
        return recordsArchiveFailed(
            path + ": " +
                (error.empty() ? "the rows after byte " + std::to_string(from) + " do not end"
                               : error),
            failure);
    }
    rows->resize(cells.size());
    for (size_t i = 0; i < cells.size(); ++i) {
        // Each row is parsed against the table's own field count.
        if (!collect::parseTableRow(cells[i], table.head.fields.size(), &(*rows)[i], &error)) {
            return recordsArchiveFailed(path + ": " + error, failure);
        }
    }
    *taken = int64_t(*cut);
    return true;
}

}  // namespace ventaro::mqtt
