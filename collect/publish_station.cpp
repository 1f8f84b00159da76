#include "collect/publish_station.h"

#include "collect/collect_log.h"
#include "collect/publish_tables.h"
#include "collect/test_hook.h"
#include "serial/windows1252.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace ventaro::collect {

struct StationPublisher::Table {
    ArchiveTable file;
    TableHead head;
    TablePosition position;
};

namespace {

PublishFailure::Kind kindOf(DbError::Kind kind) {
    switch (kind) {
        case DbError::Kind::Connect:
            return PublishFailure::Kind::Connect;
        case DbError::Kind::Schema:
            return PublishFailure::Kind::Schema;
        case DbError::Kind::Write:
            break;
    }
    return PublishFailure::Kind::Write;
}

bool dbFailed(const DbError& error, PublishFailure* failure) {
    *failure = {kindOf(error.kind), error.message};
    return false;
}

bool archiveFailed(const std::string& message, PublishFailure* failure) {
    *failure = {PublishFailure::Kind::Archive, message};
    return false;
}

}  // namespace

StationPublisher::StationPublisher(const Folder& station, const std::string& name,
                                   PublishDatabase& db, const std::atomic<bool>* stop,
                                   size_t batchBytes)
    : station_(station), name_(utf8Text(name)), db_(db), stop_(stop), batchBytes_(batchBytes) {}

bool StationPublisher::run(int64_t* records, PublishFailure* failure) {
    *records = 0;
    std::vector<ArchiveTable> files;
    std::string error;
    if (!listTables(station_, &files, &error)) {
        return archiveFailed(error, failure);
    }
    QJsonArray noted;
    for (const ArchiveTable& file : files) {
        Table table{file, {}, {}};
        if (!readTableHead(station_, file, &table.head, &error)) {
            return archiveFailed(error, failure);
        }
        if (table.head.key.empty()) {
            continue;  // a header and no rows yet
        }
        if (!publishTable(table, records, failure)) {
            return false;
        }
        noted.append(QJsonObject{{"start", QString::fromStdString(table.head.key)},
                                 {"file", QString::fromStdString(file.file)},
                                 {"bytes", qint64(table.position.bytes)},
                                 {"records", qint64(table.position.records)}});
    }
    const QJsonObject note{{"at", utcNow()}, {"tables", noted}};
    return writeNote(QJsonDocument(note).toJson(QJsonDocument::Indented).toStdString(), failure);
}

bool StationPublisher::publishTable(Table& table, int64_t* records, PublishFailure* failure) {
    bool done = false;
    while (!done) {
        if (stop_ != nullptr && *stop_) {
            *failure = {PublishFailure::Kind::Stopped, "Interrupted"};
            return false;
        }
        if (!publishBatch(table, &done, records, failure)) {
            db_.rollback();
            return false;
        }
    }
    return true;
}

bool StationPublisher::publishBatch(Table& table, bool* done, int64_t* records,
                                    PublishFailure* failure) {
    DbError dbError;
    std::optional<TablePosition> position;
    if (!db_.begin(&dbError) || !db_.position(name_, table.head.key, &position, &dbError)) {
        return dbFailed(dbError, failure);
    }
    const TablePosition from = position.value_or(TablePosition{table.head.rowsStart, 0});
    table.position = from;
    if (from.bytes > table.file.end || from.bytes < table.head.rowsStart) {
        return archiveFailed(station_.pathOf(table.file.file) + " holds " +
                                 std::to_string(table.file.end) + " bytes, but " +
                                 std::to_string(from.bytes) +
                                 " of it were published: it is not the table that was published",
                             failure);
    }
    if (from.bytes == table.file.end) {
        db_.rollback();
        *done = true;
        return true;
    }
    PublishBatch batch;
    int64_t taken = 0;
    if (!readBatch(table, from.bytes, &batch, &taken, failure)) {
        return false;
    }
    const TablePosition to{from.bytes + taken, from.records + int64_t(batch.rows.size())};
    if (!db_.write(name_, batch, &dbError) ||
        !db_.setPosition(name_, table.head.key, to, position.has_value(), &dbError)) {
        return dbFailed(dbError, failure);
    }
    killHereForTests("publish-written");
    if (!db_.commit(&dbError)) {
        return dbFailed(dbError, failure);
    }
    killHereForTests("publish-committed");
    table.position = to;
    *records += int64_t(batch.rows.size());
    return true;
}

bool StationPublisher::readBatch(const Table& table, int64_t from, PublishBatch* batch,
                                 int64_t* taken, PublishFailure* failure) {
    const std::string path = station_.pathOf(table.file.file);
    const int64_t length = std::min<int64_t>(table.file.end - from, int64_t(batchBytes_));
    std::string bytes;
    std::string error;
    // The byte before: a position that is not at a row's end means another table.
    if (!readRange(station_, table.file.file, from - 1, size_t(length + 1), &bytes, &error)) {
        return archiveFailed(error, failure);
    }
    if (bytes.front() != '\n') {
        return archiveFailed(path + " does not have a row end where its published part ends",
                             failure);
    }
    std::vector<std::vector<std::string>> rows;
    const std::optional<size_t> cut = splitRows(std::string_view(bytes).substr(1), &rows, &error);
    const bool atEnd = from + length == table.file.end;
    if (!cut || *cut == 0 || (atEnd && int64_t(*cut) != length)) {
        return archiveFailed(path + ": " +
                                 (error.empty() ? std::string("the rows after byte ") +
                                                      std::to_string(from) + " do not end"
                                                : error),
                             failure);
    }
    batch->fields = table.head.fields;
    batch->rows.reserve(rows.size());
    TableRow row;
    for (const std::vector<std::string>& cells : rows) {
        if (!parseTableRow(cells, batch->fields.size(), &row, &error)) {
            return archiveFailed(path + ": " + error, failure);
        }
        batch->rows.push_back({row.downloaded, row.record, row.values});
    }
    *taken = int64_t(*cut);
    return true;
}

bool StationPublisher::writeNote(const std::string& note, PublishFailure* failure) {
    std::string error;
    return replaceDurably(station_, kPublishedNote, note, &error) || archiveFailed(error, failure);
}

}  // namespace ventaro::collect
