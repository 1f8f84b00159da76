// Where published records go: a small interface that the SQLite file and the
// PostgreSQL server both implement, so that the publishing logic (which rows,
// in which transaction, from which position) is written once.
//
// Exactly once rests on the database alone: a batch of rows and the table's
// new published position are written in one transaction, and the position
// is read back inside the next one, under a lock that keeps a second
// publisher of the same station out. Whatever ends a publish (a kill, a lost
// connection, a server restart), the database holds either the batch with
// its position or neither. The primary key of the values turns any bug that
// would write a row twice into a failed transaction instead.
//
// Schema, version 1 (each engine's file has its text, in that engine's types):
//   ventaro_schema(version)                          one row: 1
//   downloads(station, downloaded, raw_file)         one row per download
//   record_values(station, downloaded, record, field, value)
//   published(station, table_start, bytes, records, published_at)
// A long table of values: one row per record and field, so that a query for
// one field needs no knowledge of the layout of the day (fields come and go
// with the instrument's program) and any number of fields fits. `field` is
// the column's name as records.csv heads it (its two label rows joined by a
// space, "TEMP DEG C", as UTF-8 and unique within the table: see
// columnNames()); `value` is NULL where the record holds no number. NaN and
// the infinities are kept as such: PostgreSQL has them, and SQLite has the
// infinities but would store NaN as NULL, so it gets the text 'NaN'.
// `station` is the station folder's name as UTF-8 (read as the instrument's
// code page when it is not).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ventaro::collect {

inline constexpr int kSchemaVersion = 1;

struct DbError {
    enum class Kind {
        Connect,  // unreachable, refused the login, or no such file
        Write,    // the database refused or lost a write: nothing of it was kept
        Schema,   // it holds a schema of another version
    } kind = Kind::Write;
    std::string message;
};

struct TablePosition {
    int64_t bytes = 0;    // of the table file, always at a row's end
    int64_t records = 0;  // rows published from it
};

struct PublishRow {
    std::string downloaded;
    int record = 0;
    std::vector<std::optional<double>> values;
};

// The rows of one transaction, all from one table.
struct PublishBatch {
    std::vector<std::string> fields;
    std::vector<PublishRow> rows;
};

class PublishDatabase {
  public:
    virtual ~PublishDatabase() = default;
    // Connects, then makes the schema if there is none, or checks its version.
    virtual bool open(DbError* error) = 0;
    virtual bool begin(DbError* error) = 0;
    // The position of a station's table (known by the time of its first
    // row), locked until the transaction ends; nothing when none was published.
    virtual bool position(const std::string& station, const std::string& table,
                          std::optional<TablePosition>* position, DbError* error) = 0;
    // The batch's downloads and values.
    virtual bool write(const std::string& station, const PublishBatch& batch, DbError* error) = 0;
    virtual bool setPosition(const std::string& station, const std::string& table,
                             const TablePosition& position, bool existed, DbError* error) = 0;
    virtual bool commit(DbError* error) = 0;
    virtual void rollback() = 0;

  protected:
    // After connecting: makes the schema if there is none, or checks its
    // version, in a transaction of its own.
    bool settleSchema(DbError* error);

  private:
    // Within a transaction.
    virtual bool schema(DbError* error) = 0;
};

// sqlite:///absolute/path.db, or postgresql://... (postgres:// too), as libpq
// takes it. Nothing, with the reason in *error, for anything else.
std::unique_ptr<PublishDatabase> databaseFor(const std::string& url, std::string* error);

// The URL without its password, for messages.
std::string shownUrl(const std::string& url);

// A value as the database gets it in text: the shortest form that reads back
// as the same double; NaN, Infinity and -Infinity as PostgreSQL spells them.
std::string valueText(double value);

}  // namespace ventaro::collect
