/*
 * PublishDatabase over libpq in non-blocking mode. Each statement is sent with PQsend* and its
 * answer awaited through pg::awaitResult, bounded by waitMs_ plus a grace. A wait that runs out
 * drops the connection, and every later call fails with the stored reason. The schema steps are
 * SQL texts, one per version, run by settleSchema under a transaction-scoped advisory lock. Values
 * go in by one COPY per batch, built as escaped text lines and sent in chunks of about a megabyte,
 * after the batch's downloads rows.
 */
#include "collect/publish_postgres.h"

#include "collect/postgres_wait.h"
#include "collect/publish_tables.h"

#include <libpq-fe.h>

#include <algorithm>
#include <array>
#include <chrono>

namespace ventaro::collect {
namespace {

// Any number that is ours alone; only publishers of this program take it.
constexpr int64_t kSchemaLockKey = 0x76656e7461726f;

// Connecting gives up sooner than a statement: a server that does not
// answer a login is not going to take a batch.
constexpr int kConnectSeconds = 10;
// Past the server's own time-outs, so that its reason comes first when it can.
constexpr auto kAnswerGrace = std::chrono::seconds(2);

// Version 1, as it was first made.
constexpr char kFirstSchema[] = R"sql(
CREATE TABLE ventaro_schema (version integer NOT NULL);
INSERT INTO ventaro_schema VALUES (1);
CREATE TABLE downloads (
  station text NOT NULL,
  downloaded timestamptz NOT NULL,
  raw_file text NOT NULL,
  PRIMARY KEY (station, downloaded)
);
CREATE TABLE record_values (
  station text NOT NULL,
  downloaded timestamptz NOT NULL,
  record integer NOT NULL,
  field text NOT NULL,
  value double precision,
  PRIMARY KEY (station, field, downloaded, record)
);
CREATE TABLE published (
  station text NOT NULL,
  table_start timestamptz NOT NULL,
  bytes bigint NOT NULL,
  records bigint NOT NULL,
  published_at timestamptz NOT NULL,
  PRIMARY KEY (station, table_start)
);
)sql";

// Version 2: the archives. The rows there are become archive 1 of their station.
constexpr char kArchivesSchema[] = R"sql(
CREATE TABLE archives (
  station text NOT NULL,
  archive integer NOT NULL,
  identity text,
  joined_at timestamptz NOT NULL,
  PRIMARY KEY (station, archive),
  UNIQUE (station, identity)
);
INSERT INTO archives
  SELECT station, 1, NULL, now()
  FROM (SELECT station FROM published UNION SELECT station FROM downloads) AS named;
ALTER TABLE downloads ADD COLUMN archive integer NOT NULL DEFAULT 1;
ALTER TABLE downloads ALTER COLUMN archive DROP DEFAULT;
ALTER TABLE downloads DROP CONSTRAINT downloads_pkey,
  ADD PRIMARY KEY (station, archive, downloaded);
ALTER TABLE record_values ADD COLUMN archive integer NOT NULL DEFAULT 1;
ALTER TABLE record_values ALTER COLUMN archive DROP DEFAULT;
ALTER TABLE record_values DROP CONSTRAINT record_values_pkey,
  ADD PRIMARY KEY (station, field, downloaded, record, archive);
ALTER TABLE published ADD COLUMN archive integer NOT NULL DEFAULT 1;
ALTER TABLE published ALTER COLUMN archive DROP DEFAULT;
ALTER TABLE published DROP CONSTRAINT published_pkey,
  ADD PRIMARY KEY (station, archive, table_start);
UPDATE ventaro_schema SET version = 2;
)sql";

// The step from each version to the next.
constexpr std::array<const char*, kSchemaVersion> kUpgrades = {kFirstSchema, kArchivesSchema};

// Owns one PGresult and clears it when it goes away. A null result is allowed: PQclear ignores it
// and PQresultStatus reports it as PGRES_FATAL_ERROR, so every status check below treats a send
// that never happened as a failure.
class Result {
  public:
    explicit Result(PGresult* result) : result_(result) {}
    ~Result() { PQclear(result_); }
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;
    PGresult* get() const { return result_; }
    ExecStatusType status() const { return PQresultStatus(result_); }

  private:
    PGresult* result_;
};

// COPY's text form: a backslash, a tab and the line ends are escaped.
void appendCopyText(std::string* line, const std::string& text) {
    for (char c : text) {
        switch (c) {
            case '\\':
                *line += "\\\\";
                break;
            case '\t':
                *line += "\\t";
                break;
            case '\n':
                *line += "\\n";
                break;
            case '\r':
                *line += "\\r";
                break;
            // Every other byte, UTF-8 included, goes through unchanged.
            default:
                *line += c;
        }
    }
}

std::string trimmed(const char* message) {
    std::string text = message != nullptr ? message : "";
    // libpq ends its messages with a newline; stripping it keeps the reason on the message's one
    // line.
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

class PostgresDatabase : public PublishDatabase {
  public:
    // The bound is converted once. It sets the server's time-outs and, with kAnswerGrace, every
    // client-side wait.
    PostgresDatabase(std::string url, double waitSeconds)
        : url_(std::move(url)), waitMs_(waitMilliseconds(waitSeconds)) {}
    ~PostgresDatabase() override { PQfinish(conn_); }
    PostgresDatabase(const PostgresDatabase&) = delete;
    PostgresDatabase& operator=(const PostgresDatabase&) = delete;

    bool open(DbError* error) override {
        // Ours first: what the URL itself says overrides them. The keepalives
        // and tcp_user_timeout find a peer that vanished from the network
        // within the bound, also while nothing is being waited for.
        const std::string connect =
            std::to_string(std::clamp(waitMs_ / 1000 + 1, 2, kConnectSeconds));
        // Keepalive idle time is a third of the bound and the interval a sixth, each at least one
        // second. With 3 probes, a silent peer is noticed after idle + 3 × interval: 20 + 3 × 10 =
        // 50 s for 60000 ms.
        const std::string idle = std::to_string(std::max(1, waitMs_ / 3000));
        const std::string interval = std::to_string(std::max(1, waitMs_ / 6000));
        const std::string userTimeout = std::to_string(waitMs_);
        // connect_timeout is the bound in seconds plus one, clamped to 2..kConnectSeconds: 60000
        // ms gives 61, cut to 10. The whole URL goes in as dbname, and the final 1 (expand_dbname)
        // makes libpq read it as connection settings.
        const std::array<const char*, 9> keys = {"connect_timeout",
                                                 "application_name",
                                                 "keepalives",
                                                 "keepalives_idle",
                                                 "keepalives_interval",
                                                 "keepalives_count",
                                                 "tcp_user_timeout",
                                                 "dbname",
                                                 nullptr};
        const std::array<const char*, 9> values = {connect.c_str(),     "ventaro-cli",    "1",
                                                   idle.c_str(),        interval.c_str(), "3",
                                                   userTimeout.c_str(), url_.c_str(),     nullptr};
        // The login itself blocks, bounded by connect_timeout, and non-blocking mode is set only
        // after it. A failed connect still leaves conn_ set, for PQerrorMessage and for the
        // destructor's PQfinish.
        conn_ = PQconnectdbParams(keys.data(), values.data(), 1);
        if (PQstatus(conn_) != CONNECTION_OK || PQsetnonblocking(conn_, 1) != 0) {
            *error = {DbError::Kind::Connect, "Cannot connect to " + shownUrl(url_) + ": " +
                                                  trimmed(PQerrorMessage(conn_))};
            return false;
        }
        // The server's own bounds: a lock held by another publisher, a slow
        // statement, or a transaction of ours left idle (this process stopped)
        // end with its reason instead of holding everyone up.
        const std::string ms = std::to_string(waitMs_);
        // Three SETs go in one string. awaitResult keeps the first failed result, so a SET that
        // fails is what command sees.
        const std::string limits = "SET statement_timeout = " + ms + "; SET lock_timeout = " + ms +
                                   "; SET idle_in_transaction_session_timeout = " + ms;
        if (!command(limits.c_str(), error)) {
            // A failure while setting the limits is reported as a connection problem, not a failed
            // write.
            error->kind = DbError::Kind::Connect;
            return false;
        }
        return settleSchema(error);
    }

    std::string shown() const override { return shownUrl(url_); }

    bool begin(DbError* error) override { return command("BEGIN", error); }

    // Only claims take this lock, each for a moment: two publishers of one
    // new name cannot both find it free.
    bool archives(const std::string& station, std::vector<ArchiveClaim>* archives,
                  DbError* error) override {
        // SHARE ROW EXCLUSIVE conflicts with itself and with inserts but not with plain SELECTs.
        // So a second claimer waits here until the first transaction ends, or lock_timeout ends
        // the wait.
        if (!command("LOCK TABLE archives IN SHARE ROW EXCLUSIVE MODE", error)) {
            return false;
        }
        Result result(
            query("SELECT archive, identity FROM archives WHERE station = $1 ORDER BY archive",
                  {station}));
        if (result.status() != PGRES_TUPLES_OK) {
            return failed(result, "Cannot read the archives", error);
        }
        for (int row = 0; row < PQntuples(result.get()); ++row) {
            // The archive column is NOT NULL. A NULL identity stays nullopt.
            ArchiveClaim archive{std::stoll(PQgetvalue(result.get(), row, 0)), std::nullopt};
            if (PQgetisnull(result.get(), row, 1) == 0) {
                archive.identity = PQgetvalue(result.get(), row, 1);
            }
            archives->push_back(archive);
        }
        return true;
    }

    bool claim(const std::string& station, const ArchiveClaim& archive, DbError* error) override {
        // Inserts the archive. When its number already exists, it sets the identity only where
        // none was held. An archive that already has an identity is left as it is: no row is
        // touched and the count check makes that a failure. A second archive with the same
        // identity breaks the UNIQUE constraint and fails too.
        Result added(
            query("INSERT INTO archives (station, archive, identity, joined_at) VALUES "
                  "($1, $2, $3, now()) ON CONFLICT (station, archive) DO UPDATE SET "
                  "identity = excluded.identity WHERE archives.identity IS NULL",
                  {station, std::to_string(archive.archive), archive.identity.value_or("")}));
        // PQcmdTuples gives the affected row count as text; anything but exactly one row is an
        // error.
        if (added.status() != PGRES_COMMAND_OK || std::string(PQcmdTuples(added.get())) != "1") {
            return failed(added, "Cannot add the archive", error);
        }
        return true;
    }

    bool position(const Source& source, const std::string& table,
                  std::optional<TablePosition>* position, DbError* error) override {
        // FOR UPDATE holds the row until the transaction ends, so a second publisher of the same
        // table waits here. When the row does not exist yet, nothing is locked.
        Result result(
            query("SELECT bytes, records FROM published WHERE station = $1 AND "
                  "archive = $2 AND table_start = $3 FOR UPDATE",
                  {source.station, std::to_string(source.archive), table}));
        if (result.status() != PGRES_TUPLES_OK) {
            return failed(result, "Cannot read the published position", error);
        }
        position->reset();
        // The primary key (station, archive, table_start) allows at most one row.
        if (PQntuples(result.get()) == 1) {
            *position = TablePosition{std::stoll(PQgetvalue(result.get(), 0, 0)),
                                      std::stoll(PQgetvalue(result.get(), 0, 1))};
        }
        return true;
    }

    bool holds(const Source& source, const std::string& field, const std::string& downloaded,
               int record, bool* held, DbError* error) override {
        // All five primary key columns are given, so this is a lookup of one row.
        Result result(
            query("SELECT 1 FROM record_values WHERE station = $1 AND field = $2 AND "
                  "downloaded = $3 AND record = $4 AND archive = $5",
                  {source.station, field, downloaded, std::to_string(record),
                   std::to_string(source.archive)}));
        if (result.status() != PGRES_TUPLES_OK) {
            return failed(result, "Cannot look for a record", error);
        }
        *held = PQntuples(result.get()) > 0;
        return true;
    }

    bool write(const Source& source, const PublishBatch& batch, DbError* error) override {
        const std::string archive = std::to_string(source.archive);
        // A downloads row is inserted whenever the downloaded text differs from the previous
        // row's, so a run of rows from one download costs one insert. ON CONFLICT DO NOTHING lets
        // a download held from an earlier batch pass.
        const std::string* last = nullptr;
        for (const PublishRow& row : batch.rows) {
            if (last == nullptr || *last != row.downloaded) {
                last = &row.downloaded;
                Result added(
                    query("INSERT INTO downloads (station, downloaded, raw_file, "
                          "archive) VALUES ($1, $2, $3, $4) ON CONFLICT DO NOTHING",
                          {source.station, row.downloaded, rawFileOf(row.downloaded), archive}));
                if (added.status() != PGRES_COMMAND_OK) {
                    return failed(added, "Cannot add a download", error);
                }
            }
        }
        return copyValues(source, batch, error);
    }

    bool setPosition(const Source& source, const std::string& table, const TablePosition& position,
                     bool existed, DbError* error) override {
        // existed, learned from position(), picks UPDATE or INSERT; archive is $5 in both. An
        // UPDATE that finds no row fails the count check, and an INSERT of a key already held
        // fails on the key, so a position is never lost or doubled silently.
        Result set(query(existed ? "UPDATE published SET bytes = $3, records = $4, published_at "
                                   "= now() WHERE station = $1 AND table_start = $2 AND "
                                   "archive = $5"
                                 : "INSERT INTO published (station, table_start, bytes, "
                                   "records, published_at, archive) VALUES ($1, $2, $3, $4, "
                                   "now(), $5)",
                         {source.station, table, std::to_string(position.bytes),
                          std::to_string(position.records), std::to_string(source.archive)}));
        if (set.status() != PGRES_COMMAND_OK || std::string(PQcmdTuples(set.get())) != "1") {
            return failed(set, "Cannot set the published position", error);
        }
        return true;
    }

    // A COMMIT of a transaction that failed answers ROLLBACK, and says so only in its tag.
    bool commit(DbError* error) override {
        Result result(exec("COMMIT"));
        // After a dropped connection the result is null, and the status check fails.
        if (result.status() != PGRES_COMMAND_OK ||
            std::string(PQcmdStatus(result.get())) != "COMMIT") {
            return failed(result, "Cannot commit", error);
        }
        return true;
    }

    void rollback() override {
        // No ROLLBACK is sent when the connection is gone, failed, or outside a transaction, so
        // this can follow a drop or a failed connect; its result is discarded.
        if (conn_ != nullptr && PQstatus(conn_) == CONNECTION_OK &&
            PQtransactionStatus(conn_) != PQTRANS_IDLE) {
            Result ignored(exec("ROLLBACK"));
        }
    }

  private:
    // Parameters go as text, with the server inferring their types; the strings stay alive in
    // params while libpq takes them. A send that libpq refuses gives nullptr, which failed()
    // reports with the connection's message.
    PGresult* query(const char* sql, const std::vector<std::string>& params) {
        std::vector<const char*> values;
        for (const std::string& param : params) {
            values.push_back(param.c_str());
        }
        if (conn_ == nullptr || PQsendQueryParams(conn_, sql, int(values.size()), nullptr,
                                                  values.data(), nullptr, nullptr, 0) == 0) {
            return nullptr;
        }
        return awaited();
    }

    PGresult* exec(const char* sql) {
        return conn_ == nullptr || PQsendQuery(conn_, sql) == 0 ? nullptr : awaited();
    }

    // A time-out closes the connection here. conn_ is then null, and every later query, exec or
    // copy fails at once without touching libpq.
    PGresult* awaited() {
        bool timedOut = false;
        PGresult* result = pg::awaitResult(conn_, bound(), &timedOut);
        if (timedOut) {
            drop();
        }
        return result;
    }

    // The client waits longer than the server's own limit: 60000 ms gives 62 s, so the server's
    // time-out, with its message, normally ends the wait first.
    std::chrono::milliseconds bound() const {
        return std::chrono::milliseconds(waitMs_) + kAnswerGrace;
    }

    // The server stopped answering in the middle of a conversation, which
    // cannot be finished now; it rolls the transaction back when it notices.
    void drop() {
        // 62000 ms is shown as 62 seconds.
        lost_ = "the server gave no answer for " + std::to_string(bound().count() / 1000) +
                " seconds, so the connection was dropped";
        PQfinish(conn_);
        conn_ = nullptr;
    }

    bool putCopy(const std::string& data) {
        bool timedOut = false;
        if (conn_ != nullptr &&
            pg::putCopyData(conn_, data.data(), int(data.size()), bound(), &timedOut)) {
            return true;
        }
        if (timedOut) {
            drop();
        }
        return false;
    }

    bool endCopy(const char* failure) {
        bool timedOut = false;
        if (conn_ != nullptr && pg::putCopyEnd(conn_, failure, bound(), &timedOut)) {
            return true;
        }
        if (timedOut) {
            drop();
        }
        return false;
    }

    // Only PGRES_COMMAND_OK counts, so this suits statements that return no rows; SELECTs go
    // through query and their own checks.
    bool command(const char* sql, DbError* error) {
        Result result(exec(sql));
        return result.status() == PGRES_COMMAND_OK || failed(result, sql, error);
    }

    bool version(std::optional<int64_t>* held, DbError* error) override {
        // The advisory lock lasts until the transaction ends. A second program opening the
        // database waits here until the first has made or upgraded the schema, so the tables are
        // never created twice at once. Both statements run before either result is checked.
        Result lock(query("SELECT pg_advisory_xact_lock($1)", {std::to_string(kSchemaLockKey)}));
        // to_regclass gives NULL for a missing table instead of an error, so a new database is not
        // an aborted transaction.
        Result found(exec("SELECT to_regclass('ventaro_schema') IS NOT NULL"));
        if (lock.status() != PGRES_TUPLES_OK || found.status() != PGRES_TUPLES_OK) {
            return failed(found, "Cannot look for the schema", error);
        }
        held->reset();
        // 't' is PostgreSQL's text form of true.
        if (std::string(PQgetvalue(found.get(), 0, 0)) != "t") {
            return true;
        }
        Result version(exec("SELECT version FROM ventaro_schema"));
        if (version.status() != PGRES_TUPLES_OK || PQntuples(version.get()) != 1) {
            *error = {DbError::Kind::Schema,
                      shownUrl(url_) + ": the ventaro_schema table does not hold one version"};
            return false;
        }
        *held = std::stoll(PQgetvalue(version.get(), 0, 0));
        return true;
    }

    bool upgrade(int from, DbError* error) override {
        // at() throws for a step outside 0..kSchemaVersion-1; settleSchema passes only these.
        return command(kUpgrades.at(size_t(from)), error);
    }

    // One line per value, each tab-separated as station, downloaded, record, field, value (\N for
    // NULL) and archive. For example: S, then the download, then 7, TEMP, 1.5 and 1. Each row's
    // values follow batch.fields in order, and a row may have no more values than there are
    // fields. Station and field names are escaped once, before the loop.
    bool copyValues(const Source& source, const PublishBatch& batch, DbError* error) {
        Result started(
            exec("COPY record_values (station, downloaded, record, field, "
                 "value, archive) FROM STDIN"));
        if (started.status() != PGRES_COPY_IN) {
            return failed(started, "Cannot add the values", error);
        }
        std::string escapedStation;
        appendCopyText(&escapedStation, source.station);
        const std::string archive = '\t' + std::to_string(source.archive) + '\n';
        std::vector<std::string> fields(batch.fields.size());
        for (size_t i = 0; i < fields.size(); ++i) {
            appendCopyText(&fields[i], batch.fields[i]);
        }
        std::string data;
        bool sent = true;
        for (const PublishRow& row : batch.rows) {
            const std::string lead =
                escapedStation + '\t' + row.downloaded + '\t' + std::to_string(row.record) + '\t';
            for (size_t i = 0; i < row.values.size(); ++i) {
                data += lead + fields[i] + '\t' +
                        (row.values[i] ? valueText(*row.values[i]) : std::string("\\N")) + archive;
            }
            // Data is sent whenever it passes 1 MiB (1 << 20 bytes), so memory stays near one
            // chunk. After a failed send, the && skips every later send.
            if (data.size() > (size_t{1} << 20)) {
                sent = sent && putCopy(data);
                data.clear();
            }
        }
        sent = sent && (data.empty() || putCopy(data));
        // Ending with an error message makes the server fail the COPY, and with it the
        // transaction, so no part of the batch is kept.
        const bool ended = endCopy(sent ? nullptr : "the values could not be sent");
        // Every result the copy left, so the connection is ready for the next statement.
        Result finished(conn_ != nullptr ? awaited() : nullptr);
        // Success needs all three: everything sent, the end accepted, and the COPY's own command
        // result.
        if (!sent || !ended || finished.status() != PGRES_COMMAND_OK) {
            return failed(finished, "Cannot add the values", error);
        }
        return true;
    }

    // The server's reason, or the connection's when there is no result. Once
    // the connection was dropped, what follows finds no database to write to.
    bool failed(const Result& result, const std::string& what, DbError* error) {
        // The first failure after a drop is a Write error, since the batch in flight was lost.
        // Every later one is a Connect error, since no database is left.
        if (!lost_.empty()) {
            *error = {lostTold_ ? DbError::Kind::Connect : DbError::Kind::Write,
                      what + ": " + lost_};
            lostTold_ = true;
            return false;
        }
        // When the result carries no message, as with a null result, the connection's message is
        // used.
        std::string reason = trimmed(PQresultErrorMessage(result.get()));
        if (reason.empty()) {
            reason = trimmed(PQerrorMessage(conn_));
        }
        *error = {DbError::Kind::Write, what + ": " + reason};
        return false;
    }

    std::string url_;
    int waitMs_;
    // Null before open() and after drop().
    PGconn* conn_ = nullptr;
    std::string lost_;  // why the connection was dropped
    // Set once the drop has been reported by one failure.
    bool lostTold_ = false;
};

}  // namespace

// Nothing connects until open().
std::unique_ptr<PublishDatabase> makePostgresDatabase(const std::string& url, double waitSeconds) {
    return std::make_unique<PostgresDatabase>(url, waitSeconds);
}

}  // namespace ventaro::collect
