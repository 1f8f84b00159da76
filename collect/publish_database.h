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
// Schema, version 2 (each engine's file has its text, in that engine's types):
//   ventaro_schema(version)                          one row: 2
//   downloads(station, downloaded, raw_file, archive)  one row per download
//   record_values(station, downloaded, record, field, value, archive)
//   published(station, table_start, bytes, records, published_at, archive)
//   archives(station, archive, identity, joined_at)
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
//
//
// A station name belongs to the archive that published it first (its
// identity, see archive_identity.h); `archive` numbers the archives of one
// name, 1 for the first. Another archive of that name is refused unless the
// user says the two are one station; then it gets the next number, and its
// rows stay told apart from the first one's.
//
// Versions are settled one step at a time, the same way on both engines: a
// new database is made as version 1 and taken through every later step, and
// an older one through the steps it lacks, each step in the one transaction
// that opens the database. Version 1 had no archives: its rows become archive
// 1 of their station, with no identity until an archive claims them (see
// publish_station.h).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ventaro::collect {

inline constexpr int kSchemaVersion = 2;

// How long any one wait for the database may last (a statement, a lock, the
// answer to a write, a busy SQLite file) before the publish gives up on it.
inline constexpr double kDefaultWaitSeconds = 60;
// The bound as the engines take it: whole milliseconds, at least 1, at most INT_MAX.
int waitMilliseconds(double seconds);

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

// Whose rows: a station name and the number of its archive in the database.
struct Source {
    std::string station;
    int64_t archive = 1;
};

// An archive that publishes under a station name; no identity for the rows
// of a version 1 database that no archive has claimed yet.
struct ArchiveClaim {
    int64_t archive = 1;
    std::optional<std::string> identity;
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
    // The database as messages name it (without a password).
    virtual std::string shown() const = 0;
    virtual bool begin(DbError* error) = 0;
    // The archives of a station name, locked against another publisher's
    // claim until the transaction ends.
    virtual bool archives(const std::string& station, std::vector<ArchiveClaim>* archives,
                          DbError* error) = 0;
    // Adds the archive, or gives its identity to one that has none.
    virtual bool claim(const std::string& station, const ArchiveClaim& archive, DbError* error) = 0;
    // The position of a station's table (known by the time of its first
    // row), locked until the transaction ends; nothing when none was published.
    virtual bool position(const Source& source, const std::string& table,
                          std::optional<TablePosition>* position, DbError* error) = 0;
    // Whether the database holds this record (by its value of `field`).
    virtual bool holds(const Source& source, const std::string& field,
                       const std::string& downloaded, int record, bool* held, DbError* error) = 0;
    // The batch's downloads and values.
    virtual bool write(const Source& source, const PublishBatch& batch, DbError* error) = 0;
    virtual bool setPosition(const Source& source, const std::string& table,
                             const TablePosition& position, bool existed, DbError* error) = 0;
    virtual bool commit(DbError* error) = 0;
    virtual void rollback() = 0;

  protected:
    // After connecting: makes the schema if there is none, or brings it to
    // this program's version, in a transaction of its own.
    bool settleSchema(DbError* error);

  private:
    // Within a transaction: the version held, nothing when there is no
    // schema; a table that does not hold one version is an error.
    virtual bool version(std::optional<int64_t>* held, DbError* error) = 0;
    // Takes the schema from `from` (0: none) to the next version.
    virtual bool upgrade(int from, DbError* error) = 0;
};

// sqlite:///absolute/path.db, or postgresql://... (postgres:// too), as libpq
// takes it. Nothing, with the reason in *error, for anything else.
// waitSeconds bounds every wait for the database (see kDefaultWaitSeconds).
std::unique_ptr<PublishDatabase> databaseFor(const std::string& url, std::string* error,
                                             double waitSeconds = kDefaultWaitSeconds);

// The URL without its password, for messages.
std::string shownUrl(const std::string& url);

// A value as the database gets it in text: the shortest form that reads back
// as the same double; NaN, Infinity and -Infinity as PostgreSQL spells them.
std::string valueText(double value);

}  // namespace ventaro::collect
