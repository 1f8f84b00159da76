#include "collect/publish_sqlite.h"

#include "collect/publish_tables.h"

#include <sqlite3.h>

#include <cmath>

namespace ventaro::collect {
namespace {

constexpr int kBusyMilliseconds = 60'000;

constexpr char kSchema[] = R"sql(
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

class Statement {
  public:
    Statement(sqlite3* db, const char* sql) {
        sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr);
    }
    ~Statement() { sqlite3_finalize(statement_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    sqlite3_stmt* get() const { return statement_; }
    bool ok() const { return statement_ != nullptr; }
    void text(int at, const std::string& value) {
        sqlite3_bind_text(statement_, at, value.data(), int(value.size()), SQLITE_TRANSIENT);
    }
    void integer(int at, int64_t value) { sqlite3_bind_int64(statement_, at, value); }
    // SQLITE_ROW or SQLITE_DONE when it went well.
    int step() { return sqlite3_step(statement_); }
    void reset() { sqlite3_reset(statement_); }

  private:
    sqlite3_stmt* statement_ = nullptr;
};

class SqliteDatabase : public PublishDatabase {
  public:
    explicit SqliteDatabase(std::string path) : path_(std::move(path)) {}
    ~SqliteDatabase() override { sqlite3_close(db_); }
    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;

    bool open(DbError* error) override {
        if (sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                            nullptr) != SQLITE_OK) {
            return fail(DbError::Kind::Connect, "Cannot open " + path_, error);
        }
        sqlite3_extended_result_codes(db_, 1);
        sqlite3_busy_timeout(db_, kBusyMilliseconds);
        return settleSchema(error);
    }

    bool begin(DbError* error) override { return exec("BEGIN IMMEDIATE", error); }

    bool position(const std::string& station, const std::string& table,
                  std::optional<TablePosition>* position, DbError* error) override {
        Statement select(db_,
                         "SELECT bytes, records FROM published WHERE station = ? AND "
                         "table_start = ?");
        select.text(1, station);
        select.text(2, table);
        const int step = select.ok() ? select.step() : SQLITE_ERROR;
        if (step == SQLITE_ROW) {
            *position = TablePosition{sqlite3_column_int64(select.get(), 0),
                                      sqlite3_column_int64(select.get(), 1)};
            return true;
        }
        position->reset();
        return step == SQLITE_DONE || fail(DbError::Kind::Write, "Cannot read the position", error);
    }

    bool write(const std::string& station, const PublishBatch& batch, DbError* error) override {
        Statement download(db_, "INSERT OR IGNORE INTO downloads VALUES (?, ?, ?)");
        Statement value(db_, "INSERT INTO record_values VALUES (?, ?, ?, ?, ?)");
        if (!download.ok() || !value.ok()) {
            return fail(DbError::Kind::Write, "Cannot prepare the rows", error);
        }
        download.text(1, station);
        value.text(1, station);
        const std::string* last = nullptr;
        for (const PublishRow& row : batch.rows) {
            if (last == nullptr || *last != row.downloaded) {
                last = &row.downloaded;
                download.text(2, row.downloaded);
                download.text(3, rawFileOf(row.downloaded));
                if (download.step() != SQLITE_DONE) {
                    return fail(DbError::Kind::Write, "Cannot add a download", error);
                }
                download.reset();
            }
            value.text(2, row.downloaded);
            value.integer(3, row.record);
            for (size_t i = 0; i < row.values.size(); ++i) {
                value.text(4, batch.fields[i]);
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
        }
        return true;
    }

    bool setPosition(const std::string& station, const std::string& table,
                     const TablePosition& position, bool existed, DbError* error) override {
        Statement set(db_, existed ? "UPDATE published SET bytes = ?3, records = ?4, "
                                     "published_at = strftime('%Y-%m-%dT%H:%M:%SZ', 'now') "
                                     "WHERE station = ?1 AND table_start = ?2"
                                   : "INSERT INTO published VALUES (?1, ?2, ?3, ?4, "
                                     "strftime('%Y-%m-%dT%H:%M:%SZ', 'now'))");
        set.text(1, station);
        set.text(2, table);
        set.integer(3, position.bytes);
        set.integer(4, position.records);
        const bool done = set.ok() && set.step() == SQLITE_DONE && sqlite3_changes(db_) == 1;
        return done || fail(DbError::Kind::Write, "Cannot set the published position", error);
    }

    bool commit(DbError* error) override { return exec("COMMIT", error); }

    void rollback() override {
        if (sqlite3_get_autocommit(db_) == 0) {
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        }
    }

  private:
    bool schema(DbError* error) override {
        Statement found(db_,
                        "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = "
                        "'ventaro_schema'");
        if (!found.ok() || found.step() != SQLITE_ROW) {
            return fail(DbError::Kind::Connect, "Cannot read " + path_, error);
        }
        if (sqlite3_column_int(found.get(), 0) == 0) {
            return exec(kSchema, error);
        }
        Statement version(db_, "SELECT version FROM ventaro_schema");
        if (!version.ok() || version.step() != SQLITE_ROW) {
            return fail(DbError::Kind::Schema, path_ + " has an empty ventaro_schema table", error);
        }
        const int64_t held = sqlite3_column_int64(version.get(), 0);
        if (held != kSchemaVersion) {
            *error = {DbError::Kind::Schema,
                      path_ + " holds schema version " + std::to_string(held) +
                          "; this program writes version " + std::to_string(kSchemaVersion)};
            return false;
        }
        return true;
    }

    bool exec(const char* sql, DbError* error) {
        return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK ||
               fail(DbError::Kind::Write, path_, error);
    }

    // The engine's own reason goes with ours.
    bool fail(DbError::Kind kind, const std::string& what, DbError* error) const {
        const char* reason = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
        *error = {kind, what + ": " + reason};
        return false;
    }

    std::string path_;
    sqlite3* db_ = nullptr;
};

}  // namespace

std::unique_ptr<PublishDatabase> makeSqliteDatabase(const std::string& path) {
    return std::make_unique<SqliteDatabase>(path);
}

}  // namespace ventaro::collect
