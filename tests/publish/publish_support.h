// What the publish tests share: station archives written by the test itself
// (not by the collection code), the two real databases, and runs of the
// real ventaro-cli.
//
// PostgreSQL is started once per test executable, from Debian's own
// programs, in a temporary folder: initdb and pg_ctl run as `nobody` (the
// tests run as root, and the server refuses root), the server listens only
// on a Unix socket in that folder, and every login needs a password. Each
// test gets a database of its own. A server that cannot start fails the
// test that wanted it, with initdb's or the server's own words.
#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace ventaro::testing {

// The fields of the tables these tests publish.
inline const std::vector<std::string> kFields = {"HOUR HH", "TEMP DEG C", "RH PCT"};

// One row of a table: the download's UTC time, the record's number, the cells.
struct TableRow {
    std::string downloaded;
    int record = 0;
    std::vector<std::string> cells;
};

// `count` records of a download, numbered from `first`, with `fields` cells
// each; every seventh record's second cell is empty, as for a value the
// instrument could not show.
std::vector<TableRow> downloadRows(const std::string& downloaded, int first, int count, int fields);
// A table as the archive writes it: header, then rows, CR LF.
std::string tableText(const std::vector<std::string>& fields, const std::vector<TableRow>& rows);

// station|downloaded|record|field -> value ("" for none), as the database should hold them.
using ValueKey = std::tuple<std::string, std::string, int, std::string>;
using Values = std::map<ValueKey, std::optional<double>>;
void addExpected(Values* values, const std::string& station, const std::vector<std::string>& fields,
                 const std::vector<TableRow>& rows);

// A station's folder under a collection folder, as a collection leaves it.
class TestStation {
  public:
    TestStation(const QString& dir, const std::string& name);
    QString path(const QString& file) const;
    // records.csv and a state.json that commits `committed` bytes of it (all of it by default).
    void writeCurrent(const std::string& table, std::optional<int64_t> committed = std::nullopt);
    void writeClosed(const std::string& compactTime, const std::string& table);
    void writeLog(const QStringList& lines);

  private:
    QString folder_;
};

class PostgresServer {
  public:
    static PostgresServer& shared();
    ~PostgresServer();
    // "" once running, why not otherwise.
    const QString& problem();
    // A new, empty database; its URL (with the password).
    QString newDatabase();
    QString url(const QString& database, const QString& password = QStringLiteral("secret")) const;
    // psql -At: rows of '|'-separated cells; nothing (and *error) on failure.
    std::optional<QStringList> query(const QString& database, const QString& sql,
                                     QString* error = nullptr) const;
    // Stops at once, as a crash or a power cut would ("immediate"), or starts again.
    bool stop();
    bool start();
    // Freezes every process of the server (SIGSTOP), as a hung host would
    // look: connections stay open and nothing answers. Or thaws it. No query
    // may be made while it is frozen.
    bool freeze();
    bool thaw();

  private:
    PostgresServer();
    bool asServer(const QStringList& command, QString* output) const;
    bool signalAll(int signal) const;
    QString bin(const QString& name) const;

    QTemporaryDir dir_;
    QString binDir_;
    QString problem_;
    int databases_ = 0;
    bool running_ = false;
};

// One of the two kinds, as a test sees it.
class TestDatabase {
  public:
    virtual ~TestDatabase() = default;
    virtual QString url() const = 0;
    // Every value, read back with the engine's own client.
    virtual std::optional<Values> values(QString* error) const = 0;
    // The engine's client on one statement; its rows.
    virtual std::optional<QStringList> query(const QString& sql, QString* error) const = 0;
};

// "sqlite" or "postgresql"; nothing, with the reason, when it cannot be had.
std::unique_ptr<TestDatabase> makeTestDatabase(const std::string& kind, QString* error);

struct CliRun {
    int exitCode = -1;
    bool crashed = false;  // ended by a signal
    QString err;
    QByteArray out;
};
// ventaro-cli with these arguments; env adds to the environment.
CliRun runCli(const QStringList& args, const QProcessEnvironment& env = {});
// The same as a user who is not root (nobody), for whom file permissions
// hold: the tests run as root, who may open any folder. The folders it
// needs must be open to that user.
CliRun runCliAsUser(const QStringList& args);
// Makes path and everything in it nobody's (a user's own files).
bool giveToUser(const QString& path);

}  // namespace ventaro::testing
