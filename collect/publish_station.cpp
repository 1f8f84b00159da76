/*
 * Publishes one station folder's archive tables into a PublishDatabase, under the station's name.
 * run() reads the folder once, opening every table file that has rows. It then claims an archive
 * number for the folder's identity and publishes each table batch by batch. Each batch is its own
 * transaction: it reads the stored position, checks it once per run against the file and against
 * the rows the database holds, writes the rows and moves the position. source_ is shared by all of
 * these steps: claim sets its archive number, and every later call to the database is keyed by it.
 * At the end, a JSON note of each table's position is written into the folder.
 */
#include "collect/publish_station.h"

#include "collect/archive_identity.h"
#include "collect/collect_log.h"
#include "collect/test_hook.h"
#include "serial/windows1252.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

namespace ventaro::collect {

// position holds the last position read from the database, and after a commit the new one; run()
// writes it into the note.
struct StationPublisher::Table {
    ArchiveTable file;
    TableHead head;
    TablePosition position;
    int fd = -1;           // the file as readArchive() found it
    bool checked = false;  // its stored position, once a run
};

namespace {

// Connect and Schema keep their meaning, and every other kind is reported as a write failure.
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

// Returns false so callers can write `return done || dbFailed(...)`.
bool dbFailed(const DbError& error, PublishFailure* failure) {
    *failure = {kindOf(error.kind), error.message};
    return false;
}

bool archiveFailed(const std::string& message, PublishFailure* failure) {
    *failure = {PublishFailure::Kind::Archive, message};
    return false;
}

// Rows of a table are checked a piece at a time: none is longer than this.
constexpr size_t kRowRead = size_t{64} * 1024;

// Names a row by its download and record number, for messages.
std::string rowText(const TableRow& row) {
    return row.downloaded + " record " + std::to_string(row.record);
}

}  // namespace

// source_ starts as archive 1 of the converted name, and claim() may change that number. stop may
// be null, in which case publishing is never interrupted.
StationPublisher::StationPublisher(const Folder& station, const std::string& name,
                                   PublishDatabase& db, const std::atomic<bool>* stop, bool join,
                                   size_t batchBytes)
    : station_(station),
      name_(utf8Text(name)),
      db_(db),
      stop_(stop),
      join_(join),
      batchBytes_(batchBytes),
      source_{name_, 1} {}

// Only tables whose file opened are in tables_, so every fd closed here is open.
StationPublisher::~StationPublisher() {
    for (const Table& table : tables_) {
        ::close(table.fd);
    }
}

// read_ is set before reading, so run() reads the folder only on its first call.
bool StationPublisher::readArchive(PublishFailure* failure) {
    read_ = true;
    std::vector<ArchiveTable> files;
    std::string error;
    if (!listTables(station_, &files, &error)) {
        return archiveFailed(error, failure);
    }
    for (const ArchiveTable& file : files) {
        Table table{file, {}, {}, -1, false};
        if (!readTableHead(station_, file, &table.head, &error)) {
            return archiveFailed(error, failure);
        }
        if (table.head.key.empty()) {
            continue;  // a header and no rows yet
        }
        table.fd = openFile(station_, file.file, O_RDONLY, &error);
        if (table.fd < 0) {
            return archiveFailed(error, failure);
        }
        tables_.push_back(std::move(table));
    }
    return true;
}

// The note is written only when every table is published. A failure to write it is kept in
// noteProblem_ and does not fail the run.
bool StationPublisher::run(int64_t* records, PublishFailure* failure) {
    *records = 0;
    if (!read_ && !readArchive(failure)) {
        return false;
    }
    // An archive with nothing to publish takes no name.
    if (!tables_.empty() && !claim(tables_, failure)) {
        db_.rollback();
        return false;
    }
    QJsonArray noted;
    for (Table& table : tables_) {
        if (!publishTable(table, records, failure)) {
            return false;
        }
        noted.append(QJsonObject{{"start", QString::fromStdString(table.head.key)},
                                 {"file", QString::fromStdString(table.file.file)},
                                 {"bytes", qint64(table.position.bytes)},
                                 {"records", qint64(table.position.records)}});
    }
    const QJsonObject note{{"at", utcNow()}, {"tables", noted}};
    replaceDurably(station_, kPublishedNote,
                   QJsonDocument(note).toJson(QJsonDocument::Indented).toStdString(),
                   &noteProblem_);
    return true;
}

// If the folder's identity is already in the database, its archive number is reused and the
// read-only transaction is rolled back. Otherwise claimIn() records the claim and it is committed
// here; when claimIn() fails, run() rolls back.
bool StationPublisher::claim(const std::vector<Table>& tables, PublishFailure* failure) {
    std::string identity;
    std::string error;
    if (!archiveIdentity(station_, &identity, &error)) {
        return archiveFailed(error, failure);
    }
    DbError dbError;
    std::vector<ArchiveClaim> known;
    if (!db_.begin(&dbError) || !db_.archives(name_, &known, &dbError)) {
        return dbFailed(dbError, failure);
    }
    const auto mine = std::find_if(known.begin(), known.end(), [&](const ArchiveClaim& archive) {
        return archive.identity == identity;
    });
    if (mine != known.end()) {
        source_.archive = mine->archive;
        db_.rollback();  // nothing to write
        return true;
    }
    return claimIn(known, identity, tables, failure) &&
           (db_.commit(&dbError) || dbFailed(dbError, failure));
}

// Rows without an identity are this archive's when they hold one of its
// tables; otherwise they are another archive's, as any claimed rows are.
bool StationPublisher::claimIn(const std::vector<ArchiveClaim>& known, const std::string& identity,
                               const std::vector<Table>& tables, PublishFailure* failure) {
    // last ends as the highest archive number known, and a new archive takes last + 1. For
    // example, known archives 1 and 3 give 4, and no known archives give 1.
    DbError dbError;
    std::optional<int64_t> adopted;
    int64_t last = 0;
    for (const ArchiveClaim& archive : known) {
        last = std::max(last, archive.archive);
        for (const Table& table : tables) {
            std::optional<TablePosition> position;
            // Only archives without an identity are looked up. For a claimed archive, position
            // stays empty and adopted keeps its value.
            if (!archive.identity &&
                !db_.position({name_, archive.archive}, table.head.key, &position, &dbError)) {
                return dbFailed(dbError, failure);
            }
            // If several unclaimed archives hold one of these tables, the one found last, which
            // has the highest number, is adopted.
            adopted = position ? std::optional(archive.archive) : adopted;
        }
    }
    // --join-station lets the name be used by a second archive, which gets a new number, when no
    // unclaimed archive could be adopted.
    if (!adopted && !known.empty() && !join_) {
        *failure = {PublishFailure::Kind::Mismatch,
                    db_.shown() + ": the station " + name_ +
                        " there belongs to another archive, not to " + station_.path() +
                        " (archive " + identity +
                        "). Give one of the two another name, or, if they are one station, "
                        "publish this one once with --station " +
                        name_ + " --join-station"};
        return false;
    }
    source_.archive = adopted.value_or(last + 1);
    return db_.claim(name_, {source_.archive, identity}, &dbError) || dbFailed(dbError, failure);
}

// Checks that the database holds exactly the rows before from. The count of rows before the byte
// must equal the stored records, the row ending at the byte must be held, and the row starting
// there must not be. At rowsStart there is no row before, so records must be 0.
bool StationPublisher::checkPosition(const Table& table, const TablePosition& from,
                                     PublishFailure* failure) {
    if (table.head.fields.empty()) {
        return true;  // no values tell which rows the database holds
    }
    TableRow row;
    bool held = false;
    if (from.bytes > table.head.rowsStart) {
        int64_t rows = 0;
        if (!rowsBefore(table, from.bytes, &rows, failure) ||
            !rowAround(table, from.bytes, true, &row, failure) ||
            !holds(table, row, &held, failure)) {
            return false;
        }
        if (rows != from.records) {
            return mismatch(
                table, from,
                table.file.file + " has " + std::to_string(rows) + " rows before that byte",
                failure);
        }
        if (!held) {
            return mismatch(table, from,
                            "the database does not hold the row before that byte, " + rowText(row),
                            failure);
        }
    } else if (from.records != 0) {
        return mismatch(table, from, table.file.file + " has no row before that byte", failure);
    }
    if (from.bytes == table.file.end) {
        return true;
    }
    if (!rowAround(table, from.bytes, false, &row, failure) || !holds(table, row, &held, failure)) {
        return false;
    }
    return !held ||
           mismatch(table, from,
                    "the database already holds the row after that byte, " + rowText(row), failure);
}

// Only the value of the first field is looked up. write() adds one value row for each field, so
// that one stands for the whole record.
bool StationPublisher::holds(const Table& table, const TableRow& row, bool* held,
                             PublishFailure* failure) {
    DbError dbError;
    return db_.holds(source_, table.head.fields.front(), row.downloaded, row.record, held,
                     &dbError) ||
           dbFailed(dbError, failure);
}

// The row that ends at `at` (before) or begins there.
bool StationPublisher::rowAround(const Table& table, int64_t at, bool before, TableRow* row,
                                 PublishFailure* failure) {
    // Reads a window of at most kRowRead bytes. Before the byte, the window ends at `at` and does
    // not reach back past rowsStart; after it, the window starts at `at` and does not run past the
    // end of the file.
    const std::string path = station_.pathOf(table.file.file);
    const int64_t start = before ? std::max(table.head.rowsStart, at - int64_t(kRowRead)) : at;
    const int64_t length = before ? at - start : std::min(table.file.end - at, int64_t(kRowRead));
    std::string bytes;
    std::string error;
    if (!readOpenRange(table.fd, path, start, size_t(length), &bytes, &error)) {
        return archiveFailed(error, failure);
    }
    if (before) {
        if (!bytes.ends_with('\n')) {
            return archiveFailed(path + " does not have a row end where its published part ends",
                                 failure);
        }
        // The search starts before the final newline, so it finds the end of the row before the
        // last one. For example, "a\nb\n" gives 1, which leaves "b\n".
        const size_t previous =
            bytes.size() < 2 ? std::string::npos : bytes.rfind('\n', bytes.size() - 2);
        // No earlier newline is expected when the window began at rowsStart, because the whole
        // window is then the first row.
        if (previous == std::string::npos && start > table.head.rowsStart) {
            return archiveFailed(path + ": a row longer than " + std::to_string(kRowRead) +
                                     " bytes ends at byte " + std::to_string(at),
                                 failure);
        }
        bytes.erase(0, previous == std::string::npos ? 0 : previous + 1);
    }
    std::vector<std::vector<std::string>> rows;
    const std::optional<size_t> taken = splitRows(bytes, &rows, &error, 1);
    // Before the byte, the one row must use up every byte that was read. After it, the window only
    // has to begin with a whole row.
    const bool whole = taken && !rows.empty() && (!before || *taken == bytes.size());
    if (!whole || !parseTableRow(rows[0], table.head.fields.size(), row, &error)) {
        return archiveFailed(path + ": no whole row at byte " + std::to_string(at) +
                                 (error.empty() ? "" : ": " + error),
                             failure);
    }
    return true;
}

// Counts the newlines from rowsStart up to at, reading batchBytes_ at a time, and takes that count
// as the number of rows.
bool StationPublisher::rowsBefore(const Table& table, int64_t at, int64_t* rows,
                                  PublishFailure* failure) {
    *rows = 0;
    std::string bytes;
    std::string error;
    for (int64_t from = table.head.rowsStart; from < at; from += int64_t(bytes.size())) {
        const auto length = size_t(std::min(at - from, int64_t(batchBytes_)));
        if (!readOpenRange(table.fd, station_.pathOf(table.file.file), from, length, &bytes,
                           &error)) {
            return archiveFailed(error, failure);
        }
        *rows += std::count(bytes.begin(), bytes.end(), '\n');
    }
    return true;
}

bool StationPublisher::mismatch(const Table& table, const TablePosition& from,
                                const std::string& why, PublishFailure* failure) {
    *failure = {PublishFailure::Kind::Mismatch,
                db_.shown() + " was changed: its published position of " + name_ + "'s table " +
                    table.head.key + " (byte " + std::to_string(from.bytes) + ", " +
                    std::to_string(from.records) +
                    " records) does not agree with the archive and the rows the database "
                    "holds: " +
                    why +
                    ". Nothing more of this table is published until the database's position "
                    "and rows agree again."};
    return false;
}

// stop_ is checked before each batch, so an interruption falls between transactions. A failed
// batch's open transaction is rolled back.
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
    if (!db_.begin(&dbError) || !db_.position(source_, table.head.key, &position, &dbError)) {
        return dbFailed(dbError, failure);
    }
    // A table with no stored position starts at its first row with 0 records. existed tells
    // setPosition() later whether to update the row or insert it.
    const TablePosition from = position.value_or(TablePosition{table.head.rowsStart, 0});
    table.position = from;
    if (from.bytes > table.file.end || from.bytes < table.head.rowsStart) {
        return archiveFailed(station_.pathOf(table.file.file) + " holds " +
                                 std::to_string(table.file.end) + " bytes, but " +
                                 std::to_string(from.bytes) +
                                 " of it were published: it is not the table that was published",
                             failure);
    }
    // The check runs only until one batch of the table passes it. After that, the positions are
    // the ones this run committed.
    if (!table.checked && !checkPosition(table, from, failure)) {
        return false;
    }
    table.checked = true;
    // Nothing is left to publish, so the read-only transaction is dropped.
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
    // For example, from {1000, 20} with 4000 bytes taken and 50 rows gives {5000, 70}.
    const TablePosition to{from.bytes + taken, from.records + int64_t(batch.rows.size())};
    if (!db_.write(source_, batch, &dbError) ||
        !db_.setPosition(source_, table.head.key, to, position.has_value(), &dbError)) {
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
    if (!readOpenRange(table.fd, path, from - 1, size_t(length + 1), &bytes, &error)) {
        return archiveFailed(error, failure);
    }
    if (bytes.front() != '\n') {
        return archiveFailed(path + " does not have a row end where its published part ends",
                             failure);
    }
    std::vector<std::vector<std::string>> rows;
    // cut is the number of bytes that whole rows fill. A row cut off by the batch limit is left
    // for the next batch, which starts at from + cut.
    const std::optional<size_t> cut = splitRows(std::string_view(bytes).substr(1), &rows, &error);
    const bool atEnd = from + length == table.file.end;
    // No whole row within batchBytes_ fails the batch. At the end of the file, every remaining
    // byte must belong to a whole row.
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

}  // namespace ventaro::collect
