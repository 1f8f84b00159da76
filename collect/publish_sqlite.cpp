/*
 * Implements the publish database over one SQLite file. open() opens or creates the file, turns on
 * extended result codes, sets the busy wait and then calls settleSchema(), which version() and
 * upgrade() serve by reading the single row of ventaro_schema and running the step in kUpgrades
 * for a given version. A publish transaction runs from begin() to commit() or rollback(), and the
 * methods between them (archives, claim, position, holds, write, setPosition) each prepare their
 * own Statement, bind it, step it and drop it. Every failure passes through fail(), which adds the
 * engine's message to ours, and the method then returns false.
 */
#include "collect/publish_sqlite.h"

#include "collect/publish_tables.h"

#include <sqlite3.h>

#include <array>
#include <cmath>

namespace ventaro::collect {
namespace {

// Version 1, as it was first made.
constexpr char kFirstSchema[] = R"sql(
CREATE TABLE ventaro_schema (version INTEGER NOT NULL);
INSERT INTO ventaro_schema VALUES (1);
CREATE TABLE downloads (
  station TEXT NOT NULL,
  downloaded TEXT NOT NULL,
  raw_file TEXT NOT NULL,
  PRIMARY KEY (station, downloaded)
);
CREATE TABLE record_values (
  station TEXT NOT NULL,
  downloaded TEXT NOT NULL,
  record INTEGER NOT NULL,
  field TEXT NOT NULL,
  value REAL,
  PRIMARY KEY (station, field, downloaded, record)
);
CREATE TABLE published (
  station TEXT NOT NULL,
  table_start TEXT NOT NULL,
  bytes INTEGER NOT NULL,
  records INTEGER NOT NULL,
  published_at TEXT NOT NULL,
  PRIMARY KEY (station, table_start)
);
)sql";

// Version 2: the archives. SQLite cannot change a primary key in place, so
// each table is made again with the archive in its key.
constexpr char kArchivesSchema[] = R"sql(
CREATE TABLE archives (
  station TEXT NOT NULL,
  archive INTEGER NOT NULL,
  identity TEXT,
  joined_at TEXT NOT NULL,
  PRIMARY KEY (station, archive),
  UNIQUE (station, identity)
);
INSERT INTO archives
  SELECT station, 1, NULL, strftime('%Y-%m-%dT%H:%M:%SZ', 'now')
  FROM (SELECT station FROM published UNION SELECT station FROM downloads);
CREATE TABLE downloads_2 (
  station TEXT NOT NULL,
  downloaded TEXT NOT NULL,
  raw_file TEXT NOT NULL,
  archive INTEGER NOT NULL,
  PRIMARY KEY (station, archive, downloaded)
);
INSERT INTO downloads_2 SELECT station, downloaded, raw_file, 1 FROM downloads;
DROP TABLE downloads;
ALTER TABLE downloads_2 RENAME TO downloads;
CREATE TABLE record_values_2 (
  station TEXT NOT NULL,
  downloaded TEXT NOT NULL,
  record INTEGER NOT NULL,
  field TEXT NOT NULL,
  value REAL,
  archive INTEGER NOT NULL,
  PRIMARY KEY (station, field, downloaded, record, archive)
);
INSERT INTO record_values_2 SELECT station, downloaded, record, field, value, 1 FROM record_values;
DROP TABLE record_values;
ALTER TABLE record_values_2 RENAME TO record_values;
CREATE TABLE published_2 (
  station TEXT NOT NULL,
  table_start TEXT NOT NULL,
  bytes INTEGER NOT NULL,
  records INTEGER NOT NULL,
  published_at TEXT NOT NULL,
  archive INTEGER NOT NULL,
  PRIMARY KEY (station, archive, table_start)
);
INSERT INTO published_2
  SELECT station, table_start, bytes, records, published_at, 1 FROM published;
DROP TABLE published;
ALTER TABLE published_2 RENAME TO published;
UPDATE ventaro_schema SET version = 2;
)sql";

// The step from each version to the next.
constexpr std::array<const char*, kSchemaVersion> kUpgrades = {kFirstSchema, kArchivesSchema};

// Owns one prepared statement and finalizes it when destroyed, so it cannot be copied. If
// preparing fails, statement_ stays null and ok() is false; the callers check ok() before they
// trust step().
class Statement {
  public:
    Statement(sqlite3* db, const char* sql) {
        // A length of -1 makes SQLite read the SQL up to its terminating NUL.
        sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr);
    }
    ~Statement() { sqlite3_finalize(statement_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    sqlite3_stmt* get() const { return statement_; }
    bool ok() const { return statement_ != nullptr; }
    void text(int at, const std::string& value) {
        // SQLITE_TRANSIENT makes SQLite copy the bytes at once, so the caller may pass a temporary
        // such as the result of rawFileOf().
        sqlite3_bind_text(statement_, at, value.data(), int(value.size()), SQLITE_TRANSIENT);
    }
    void integer(int at, int64_t value) { sqlite3_bind_int64(statement_, at, value); }
    // SQLITE_ROW or SQLITE_DONE when it went well.
    int step() { return sqlite3_step(statement_); }
    // Reset keeps the values already bound, and write() relies on that: it binds the station and
    // the archive once and rebinds only the parameters that change.
    void reset() { sqlite3_reset(statement_); }

  private:
    sqlite3_stmt* statement_ = nullptr;
};

// Each method that writes expects begin() to have opened the transaction; only rollback() checks
// whether one is open.
class SqliteDatabase : public PublishDatabase {
  public:
    SqliteDatabase(std::string path, double waitSeconds)
        : path_(std::move(path)), busyMs_(waitMilliseconds(waitSeconds)) {}
    // sqlite3_close accepts a null handle, so destroying an object that was never opened does
    // nothing.
    ~SqliteDatabase() override { sqlite3_close(db_); }
    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;

    // On failure SQLite usually still returns a handle, so fail() can report the engine's own
    // reason; db_ stays null only when no handle could be allocated.
    bool open(DbError* error) override {
        if (sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                            nullptr) != SQLITE_OK) {
            return fail(DbError::Kind::Connect, "Cannot open " + path_, error);
        }
        sqlite3_extended_result_codes(db_, 1);
        // A statement that finds the file locked by another writer retries for up to busyMs_
        // before it fails with SQLITE_BUSY.
        sqlite3_busy_timeout(db_, busyMs_);
        return settleSchema(error);
    }

    std::string shown() const override { return path_; }

    // IMMEDIATE takes the write lock at the start, so any wait for another publisher happens here,
    // before anything has been written.
    bool begin(DbError* error) override { return exec("BEGIN IMMEDIATE", error); }

    // BEGIN IMMEDIATE holds the file's write lock already.
    bool archives(const std::string& station, std::vector<ArchiveClaim>* archives,
                  DbError* error) override {
        // Rows are appended to *archives in archive order, and the vector is not cleared first. A
        // NULL identity becomes std::nullopt.
        Statement select(db_,
                         "SELECT archive, identity FROM archives WHERE station = ? ORDER BY "
                         "archive");
        select.text(1, station);
        // A statement that failed to prepare counts as SQLITE_ERROR, so it goes to fail() like a
        // failed step.
        int step = select.ok() ? select.step() : SQLITE_ERROR;
        for (; step == SQLITE_ROW; step = select.step()) {
            ArchiveClaim archive{sqlite3_column_int64(select.get(), 0), std::nullopt};
            if (const auto* identity = sqlite3_column_text(select.get(), 1)) {
                archive.identity = reinterpret_cast<const char*>(identity);
            }
            archives->push_back(archive);
        }
        return step == SQLITE_DONE || fail(DbError::Kind::Write, "Cannot read the archives", error);
    }

    bool claim(const std::string& station, const ArchiveClaim& archive, DbError* error) override {
        // The upsert changes exactly one row in two cases: when the archive number is new, or when
        // its row has no identity yet. If the number is already held under an identity, no row
        // changes, and the change count of 0 makes the claim fail.
        Statement add(db_,
                      "INSERT INTO archives (station, archive, identity, joined_at) VALUES (?, "
                      "?, ?, strftime('%Y-%m-%dT%H:%M:%SZ', 'now')) ON CONFLICT (station, "
                      "archive) DO UPDATE SET identity = excluded.identity WHERE "
                      "archives.identity IS NULL");
        add.text(1, station);
        add.integer(2, archive.archive);
        add.text(3, archive.identity.value_or(""));
        const bool done = add.ok() && add.step() == SQLITE_DONE && sqlite3_changes(db_) == 1;
        return done || fail(DbError::Kind::Write, "Cannot add the archive", error);
    }

    // A missing row is not an error: *position is reset and the call returns true, which tells the
    // caller the table has never been published.
    bool position(const Source& source, const std::string& table,
                  std::optional<TablePosition>* position, DbError* error) override {
        Statement select(db_,
                         "SELECT bytes, records FROM published WHERE station = ? AND archive = ? "
                         "AND table_start = ?");
        select.text(1, source.station);
        select.integer(2, source.archive);
        select.text(3, table);
        const int step = select.ok() ? select.step() : SQLITE_ERROR;
        if (step == SQLITE_ROW) {
            *position = TablePosition{sqlite3_column_int64(select.get(), 0),
                                      sqlite3_column_int64(select.get(), 1)};
            return true;
        }
        position->reset();
        return step == SQLITE_DONE || fail(DbError::Kind::Write, "Cannot read the position", error);
    }

    bool holds(const Source& source, const std::string& field, const std::string& downloaded,
               int record, bool* held, DbError* error) override {
        // All five columns of the primary key are compared, so this finds the exact value row of
        // one field of one record.
        Statement select(db_,
                         "SELECT 1 FROM record_values WHERE station = ? AND field = ? AND "
                         "downloaded = ? AND record = ? AND archive = ?");
        select.text(1, source.station);
        select.text(2, field);
        select.text(3, downloaded);
        select.integer(4, record);
        select.integer(5, source.archive);
        const int step = select.ok() ? select.step() : SQLITE_ERROR;
        *held = step == SQLITE_ROW;
        return step == SQLITE_ROW || step == SQLITE_DONE ||
               fail(DbError::Kind::Write, "Cannot look for a record", error);
    }

    // A download row is added once for each run of rows with the same downloaded text. For
    // example, rows downloaded A, A, B step the download insert twice. OR IGNORE absorbs a
    // download already stored by an earlier batch, while a value row already stored makes the
    // plain INSERT fail.
    bool write(const Source& source, const PublishBatch& batch, DbError* error) override {
        Statement download(db_,
                           "INSERT OR IGNORE INTO downloads (station, downloaded, raw_file, "
                           "archive) VALUES (?, ?, ?, ?)");
        Statement value(db_,
                        "INSERT INTO record_values (station, downloaded, record, field, value, "
                        "archive) VALUES (?, ?, ?, ?, ?, ?)");
        if (!download.ok() || !value.ok()) {
            return fail(DbError::Kind::Write, "Cannot prepare the rows", error);
        }
        download.text(1, source.station);
        download.integer(4, source.archive);
        value.text(1, source.station);
        value.integer(6, source.archive);
        const std::string* last = nullptr;
        for (const PublishRow& row : batch.rows) {
            // last points into batch.rows, which does not change during the loop, so comparing
            // with it is enough to notice a new download.
            if (last == nullptr || *last != row.downloaded) {
                last = &row.downloaded;
                download.text(2, row.downloaded);
                download.text(3, rawFileOf(row.downloaded));
                if (download.step() != SQLITE_DONE) {
                    return fail(DbError::Kind::Write, "Cannot add a download", error);
                }
                download.reset();
            }
            if (!writeValues(value, batch.fields, row, error)) {
                return false;
            }
        }
        return true;
    }

    bool setPosition(const Source& source, const std::string& table, const TablePosition& position,
                     bool existed, DbError* error) override {
        // The numbered parameters ?1 to ?5 let the UPDATE and the INSERT share the same bindings
        // even though their columns are in different orders. existed must say whether position()
        // found a row: an UPDATE that matches nothing changes 0 rows and fails the check below.
        Statement set(db_, existed ? "UPDATE published SET bytes = ?3, records = ?4, "
                                     "published_at = strftime('%Y-%m-%dT%H:%M:%SZ', 'now') "
                                     "WHERE station = ?1 AND table_start = ?2 AND archive = ?5"
                                   : "INSERT INTO published (station, table_start, bytes, "
                                     "records, published_at, archive) VALUES (?1, ?2, ?3, ?4, "
                                     "strftime('%Y-%m-%dT%H:%M:%SZ', 'now'), ?5)");
        set.text(1, source.station);
        set.text(2, table);
        set.integer(3, position.bytes);
        set.integer(4, position.records);
        set.integer(5, source.archive);
        const bool done = set.ok() && set.step() == SQLITE_DONE && sqlite3_changes(db_) == 1;
        return done || fail(DbError::Kind::Write, "Cannot set the published position", error);
    }

    bool commit(DbError* error) override { return exec("COMMIT", error); }

    // Autocommit is on whenever no transaction is open, so calling this after a commit or after a
    // failed begin does nothing.
    void rollback() override {
        if (sqlite3_get_autocommit(db_) == 0) {
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        }
    }

  private:
    // Inserts one row per value of the record, naming the field by its index: values[i] belongs to
    // fields[i]. A missing value is stored as NULL, and a NaN is stored as text through
    // valueText().
    bool writeValues(Statement& value, const std::vector<std::string>& fields,
                     const PublishRow& row, DbError* error) {
        value.text(2, row.downloaded);
        value.integer(3, row.record);
        for (size_t i = 0; i < row.values.size(); ++i) {
            value.text(4, fields[i]);
            if (row.values[i] && std::isnan(*row.values[i])) {
                value.text(5, valueText(*row.values[i]));  // a NaN REAL would be NULL
            } else if (row.values[i]) {
                sqlite3_bind_double(value.get(), 5, *row.values[i]);
            } else {
                sqlite3_bind_null(value.get(), 5);
            }
            if (value.step() != SQLITE_DONE) {
                return fail(DbError::Kind::Write, "Cannot add a value", error);
            }
            value.reset();
        }
        return true;
    }

    // If the ventaro_schema table is absent, *held is empty and the call succeeds, which means an
    // empty file. If it exists it must hold exactly one row: with no rows the first step is DONE,
    // and with two rows the second step is ROW, and either case gives a Schema error.
    bool version(std::optional<int64_t>* held, DbError* error) override {
        Statement found(db_,
                        "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = "
                        "'ventaro_schema'");
        if (!found.ok() || found.step() != SQLITE_ROW) {
            return fail(DbError::Kind::Connect, "Cannot read " + path_, error);
        }
        held->reset();
        if (sqlite3_column_int(found.get(), 0) == 0) {
            return true;
        }
        Statement version(db_, "SELECT version FROM ventaro_schema");
        const int first = version.ok() ? version.step() : SQLITE_ERROR;
        if (first == SQLITE_ROW) {
            *held = sqlite3_column_int64(version.get(), 0);
        }
        if (first != SQLITE_ROW || version.step() != SQLITE_DONE) {
            *error = {DbError::Kind::Schema,
                      path_ + ": the ventaro_schema table does not hold one version"};
            return false;
        }
        return true;
    }

    // from is the version the file holds. 0 runs kFirstSchema and 1 runs kArchivesSchema; a value
    // past the array makes at() throw std::out_of_range.
    bool upgrade(int from, DbError* error) override {
        return exec(kUpgrades.at(size_t(from)), error);
    }

    // sqlite3_exec runs each statement of the string in order and stops at the first one that
    // fails.
    bool exec(const char* sql, DbError* error) {
        return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK ||
               fail(DbError::Kind::Write, path_, error);
    }

    // The engine's own reason goes with ours.
    bool fail(DbError::Kind kind, const std::string& what, DbError* error) const {
        // db_ is null only when sqlite3_open_v2 could not allocate a handle at all.
        const char* reason = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
        *error = {kind, what + ": " + reason};
        return false;
    }

    std::string path_;
    int busyMs_;  // how long a statement waits for another writer of the file
    // Null until open() succeeds in allocating a handle.
    sqlite3* db_ = nullptr;
};

}  // namespace

// Nothing is opened here; the caller must call open() before any other method.
std::unique_ptr<PublishDatabase> makeSqliteDatabase(const std::string& path, double waitSeconds) {
    return std::make_unique<SqliteDatabase>(path, waitSeconds);
}

}  // namespace ventaro::collect
