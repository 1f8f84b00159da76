/*
 * Support code for the publish tests: it runs helper programs, turns query output into a map of
 * values, builds download tables with their expected values, lays out station folders, and runs
 * the command-line tool. Two TestDatabase back ends share one shape. SQLite is a file in a
 * temporary folder, queried through the sqlite3 program. PostgreSQL is one shared server, started
 * once as nobody on a Unix socket in its own temporary folder, with a fresh database for each
 * request. A non-empty problem() means the server cannot be used, and makeTestDatabase checks it
 * before asking for a database. Both back ends feed '|'-separated rows through parseValues, so
 * their results compare as equal maps.
 */
#include "tests/publish/publish_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdio>

namespace ventaro::testing {
namespace {

// One limit of 120 seconds covers every helper process here, both in run and in runProgram.
constexpr int kProcessMs = 120'000;

// Standard output and standard error are merged into the returned text, which is returned even on
// failure so callers can use it as the error. The flag is set only if the process finished in
// time, exited normally and returned 0. A program that cannot start also fails the wait, so it
// reads as not ok. An empty dir keeps the current working directory.
QString run(const QString& program, const QStringList& args, const QString& dir, bool* ok) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (!dir.isEmpty()) {
        process.setWorkingDirectory(dir);
    }
    process.start(program, args);
    *ok = process.waitForFinished(kProcessMs) && process.exitStatus() == QProcess::NormalExit &&
          process.exitCode() == 0;
    return QString::fromLocal8Bit(process.readAll());
}

// ASSERT_* in a void helper records the failure and returns from this helper only, so the caller
// goes on unless it checks for fatal failures itself.
void writeBytes(const QString& path, const std::string& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes.data(), qint64(bytes.size())), qint64(bytes.size()));
}

// Rows of station|downloaded|record|field|value into values; a row twice is an error.
std::optional<Values> parseValues(const std::optional<QStringList>& rows, QString* error) {
    // With no rows, query has already filled in the error, so it is left as it is.
    if (!rows) {
        return std::nullopt;
    }
    Values values;
    for (const QString& row : *rows) {
        const QStringList cells = row.split(QLatin1Char('|'));
        // Each row must split into exactly five cells, so a row such as "north|T|3|temp|1.5"
        // passes and a value holding a '|' fails it.
        if (cells.size() != 5) {
            *error = QStringLiteral("unexpected row: ") + row;
            return std::nullopt;
        }
        // The record goes through toInt, so a cell that is not a number becomes record 0.
        const ValueKey key{cells[0].toStdString(), cells[1].toStdString(), cells[2].toInt(),
                           cells[3].toStdString()};
        // sqlite3 and psql -A both print NULL as an empty cell by default, so an empty cell is
        // read back as a missing value.
        const std::optional<double> value =
            cells[4].isEmpty() ? std::nullopt : std::optional<double>(cells[4].toDouble());
        // emplace keeps the first value and reports false for a repeated key, which is how a
        // duplicate row is caught.
        if (!values.emplace(key, value).second) {
            *error = QStringLiteral("a value twice: ") + row;
            return std::nullopt;
        }
    }
    return values;
}

// The final newline leaves an empty last entry, and any trailing empty entries are dropped.
// "a\nb\n" gives ["a","b"], and empty output gives an empty list. Empty lines in the middle are
// kept.
QStringList lines(const QString& output) {
    QStringList rows = output.split(QLatin1Char('\n'));
    while (!rows.isEmpty() && rows.back().isEmpty()) {
        rows.removeLast();
    }
    return rows;
}

class SqliteTestDatabase : public TestDatabase {
  public:
    SqliteTestDatabase() : path_(dir_.path() + QStringLiteral("/stations.db")) {}
    QString url() const override { return QStringLiteral("sqlite://") + path_; }
    std::optional<Values> values(QString* error) const override {
        return parseValues(
            query(QStringLiteral("SELECT station, downloaded, record, field, value FROM "
                                 "record_values"),
                  error),
            error);
    }
    // sqlite3 runs in batch mode with '|' between columns. Its default list mode matches the
    // five-cell rows that parseValues expects.
    std::optional<QStringList> query(const QString& sql, QString* error) const override {
        bool ok = false;
        const QString output = run(QStringLiteral("sqlite3"),
                                   {QStringLiteral("-batch"), QStringLiteral("-separator"),
                                    QStringLiteral("|"), path_, sql},
                                   {}, &ok);
        if (!ok) {
            *error = output;
            return std::nullopt;
        }
        return lines(output);
    }

  private:
    QTemporaryDir dir_;
    QString path_;
};

// Each instance names one database on the shared server, and that database is never dropped here.
class PostgresTestDatabase : public TestDatabase {
  public:
    explicit PostgresTestDatabase(QString name) : name_(std::move(name)) {}
    QString url() const override { return PostgresServer::shared().url(name_); }
    // The download time is formatted as UTC text ending in Z, so its keys compare with the text
    // that SQLite stores.
    std::optional<Values> values(QString* error) const override {
        return parseValues(
            query(QStringLiteral("SELECT station, to_char(downloaded AT TIME ZONE 'UTC', "
                                 "'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"'), record, field, value FROM "
                                 "record_values"),
                  error),
            error);
    }
    std::optional<QStringList> query(const QString& sql, QString* error) const override {
        return PostgresServer::shared().query(name_, sql, error);
    }

  private:
    QString name_;
};

}  // namespace

// Each cell is record*0.25 + field*10 - 3, printed with two decimals. For example, record 4, field
// 2 gives 1 + 20 - 3 = 18.00. Field 1 is left empty whenever the record is a multiple of 7, record
// 0 included, so missing values are exercised.
std::vector<TableRow> downloadRows(const std::string& downloaded, int first, int count,
                                   int fields) {
    std::vector<TableRow> rows;
    for (int record = first; record < first + count; ++record) {
        TableRow row{downloaded, record, {}};
        for (int field = 0; field < fields; ++field) {
            char text[32];
            std::snprintf(text, sizeof text, "%.2f", record * 0.25 + field * 10 - 3);
            row.cells.emplace_back(field == 1 && record % 7 == 0 ? "" : text);
        }
        rows.push_back(row);
    }
    return rows;
}

// The header comes first, then one line per row. Every line ends in CR LF, the final one included.
std::string tableText(const std::vector<std::string>& fields, const std::vector<TableRow>& rows) {
    std::string text = "Downloaded (UTC),Record";
    for (const std::string& field : fields) {
        text += ',' + field;
    }
    text += "\r\n";
    for (const TableRow& row : rows) {
        text += row.downloaded + ',' + std::to_string(row.record);
        for (const std::string& cell : row.cells) {
            text += ',' + cell;
        }
        text += "\r\n";
    }
    return text;
}

// Cells are parsed with stod, and an empty cell becomes a missing value. Existing keys are
// overwritten. Each row needs at least as many cells as there are fields.
void addExpected(Values* values, const std::string& station, const std::vector<std::string>& fields,
                 const std::vector<TableRow>& rows) {
    for (const TableRow& row : rows) {
        for (size_t i = 0; i < fields.size(); ++i) {
            const std::string& cell = row.cells[i];
            (*values)[{station, row.downloaded, row.record, fields[i]}] =
                cell.empty() ? std::nullopt : std::optional<double>(std::stod(cell));
        }
    }
}

// mkpath also creates the station folder above raw. An empty collect.lock is written alongside.
TestStation::TestStation(const QString& dir, const std::string& name)
    : folder_(dir + QLatin1Char('/') + QString::fromStdString(name)) {
    QDir().mkpath(folder_ + QStringLiteral("/raw"));
    writeBytes(path(QStringLiteral("collect.lock")), "");
}

QString TestStation::path(const QString& file) const {
    return folder_ + QLatin1Char('/') + file;
}

// committed defaults to the whole table's length. A smaller value makes state.json claim only that
// many bytes, which leaves the rest of records.csv beyond the committed length.
void TestStation::writeCurrent(const std::string& table, std::optional<int64_t> committed) {
    writeBytes(path(QStringLiteral("records.csv")), table);
    const int64_t length = committed.value_or(int64_t(table.size()));
    writeBytes(path(QStringLiteral("state.json")),
               "{\"lastRaw\":\"\",\"lastTime\":\"\",\"csvBytes\":" + std::to_string(length) +
                   ",\"erased\":false,\"pending\":\"\"}");
}

// A closed table is named records-<compactTime>.csv beside the current one.
void TestStation::writeClosed(const std::string& compactTime, const std::string& table) {
    writeBytes(path(QString::fromStdString("records-" + compactTime + ".csv")), table);
}

// The lines are joined with newlines, and one more newline ends the last line.
void TestStation::writeLog(const QStringList& lines) {
    writeBytes(path(QStringLiteral("collect.jsonl")),
               (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toStdString());
}

// As a function-local static, the server is built on the first call and destroyed at program exit,
// and its destructor stops it.
PostgresServer& PostgresServer::shared() {
    static PostgresServer server;
    return server;
}

// The newest install is taken as the last directory in entryList's name order. Any failed step
// sets problem_ and returns early, which leaves the server unstarted.
PostgresServer::PostgresServer() {
    const QStringList versions =
        QDir(QStringLiteral("/usr/lib/postgresql")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    if (versions.isEmpty() || !dir_.isValid()) {
        problem_ =
            QStringLiteral("no PostgreSQL server in /usr/lib/postgresql (package postgresql)");
        return;
    }
    binDir_ = QStringLiteral("/usr/lib/postgresql/") + versions.back() + QStringLiteral("/bin/");
    bool ok = false;
    // initdb and the server run as nobody, so the temporary folder must belong to nobody first.
    // This chown only succeeds as root.
    run(QStringLiteral("chown"), {QStringLiteral("nobody:nogroup"), dir_.path()}, {}, &ok);
    QFile password(dir_.path() + QStringLiteral("/password"));
    // The password line must be written whole, and 7 is its full length.
    if (!ok || !password.open(QIODevice::WriteOnly) || password.write("secret\n") != 7) {
        problem_ = QStringLiteral("cannot prepare ") + dir_.path() + QStringLiteral(" for nobody");
        return;
    }
    password.close();
    QString output;
    // initdb creates the ventaro superuser with SCRAM authentication and the password from the
    // file. -N skips syncing to disk.
    if (!asServer({bin(QStringLiteral("initdb")), QStringLiteral("-D"),
                   dir_.path() + QStringLiteral("/data"), QStringLiteral("-U"),
                   QStringLiteral("ventaro"), QStringLiteral("--auth=scram-sha-256"),
                   QStringLiteral("--pwfile=") + password.fileName(), QStringLiteral("-N"),
                   QStringLiteral("-E"), QStringLiteral("UTF8"), QStringLiteral("--locale=C")},
                  &output)) {
        problem_ = QStringLiteral("initdb failed: ") + output;
        return;
    }
    // When start fails, problem_ carries the server log so the cause shows in the skip or failure
    // message.
    if (!start()) {
        problem_ = QStringLiteral("the server did not start: ") + QString::fromLocal8Bit([this] {
                       QFile log(dir_.path() + QStringLiteral("/server.log"));
                       return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
                   }());
    }
}

// stop does nothing if the server never started.
PostgresServer::~PostgresServer() {
    stop();
}

const QString& PostgresServer::problem() {
    return problem_;
}

QString PostgresServer::bin(const QString& name) const {
    return binDir_ + name;
}

// setpriv drops to nobody with no supplementary groups. The working directory is the server
// folder, which nobody owns.
bool PostgresServer::asServer(const QStringList& command, QString* output) const {
    bool ok = false;
    *output = run(QStringLiteral("setpriv"),
                  QStringList{QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                              QStringLiteral("--clear-groups")} +
                      command,
                  dir_.path(), &ok);
    return ok;
}

// -k puts the socket in the server folder, and an empty listen_addresses opens no TCP port. -w
// with -t 120 waits up to 120 seconds for start-up, and running_ follows the result.
bool PostgresServer::start() {
    QString output;
    running_ = asServer(
        {bin(QStringLiteral("pg_ctl")), QStringLiteral("-D"), dir_.path() + QStringLiteral("/data"),
         QStringLiteral("-l"), dir_.path() + QStringLiteral("/server.log"), QStringLiteral("-o"),
         QStringLiteral("-k ") + dir_.path() + QStringLiteral(" -c listen_addresses=''"),
         QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("120"),
         QStringLiteral("start")},
        &output);
    return running_;
}

// Immediate mode stops without a clean shutdown. If the stop fails, running_ stays true. A server
// that is not running counts as stopped.
bool PostgresServer::stop() {
    if (!running_) {
        return true;
    }
    QString output;
    running_ =
        !asServer({bin(QStringLiteral("pg_ctl")), QStringLiteral("-D"),
                   dir_.path() + QStringLiteral("/data"), QStringLiteral("-m"),
                   QStringLiteral("immediate"), QStringLiteral("-w"), QStringLiteral("stop")},
                  &output);
    return !running_;
}

// SIGSTOP pauses the postmaster and its direct children, which lets tests simulate a server that
// hangs. thaw resumes them.
bool PostgresServer::freeze() {
    return signalAll(SIGSTOP);
}

bool PostgresServer::thaw() {
    return signalAll(SIGCONT);
}

// The postmaster's process id is the first line of its pid file; each of its
// children leads a process group of its own, so each is signalled by its id.
bool PostgresServer::signalAll(int signal) const {
    // Without a running server or its pid file, nothing is signalled.
    QFile pidFile(dir_.path() + QStringLiteral("/data/postmaster.pid"));
    if (!running_ || !pidFile.open(QIODevice::ReadOnly)) {
        return false;
    }
    const pid_t postmaster = pid_t(pidFile.readLine().trimmed().toLong());
    // toLong gives 0 for unreadable text, and kill(0, …) would signal this test's own process
    // group. Values of 1 or less are therefore refused.
    if (postmaster <= 1 || ::kill(postmaster, signal) != 0) {
        return false;
    }
    // Every numeric /proc entry is a process. Those whose parent is the postmaster are its direct
    // children.
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const pid_t pid = pid_t(entry.toLong(&number));
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!number || !stat.open(QIODevice::ReadOnly)) {
            continue;
        }
        // "pid (name) state ppid ...": the name may hold blanks, not a ')'.
        const QByteArray text = stat.readAll();
        // Skipping past the last ')' and the blank leaves the text starting at the state. For
        // example, "123 (postgres: x) S 100 …" becomes "S 100 …", and fields[1] = "100" is the
        // parent pid.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        // Errors from signalling a child are ignored. The result reports only whether the
        // postmaster itself was signalled.
        if (fields.size() > 1 && pid_t(fields[1].toLong()) == postmaster) {
            ::kill(pid, signal);
        }
    }
    return true;
}

// With an empty host part, libpq reads the host query parameter, which here is the socket folder.
QString PostgresServer::url(const QString& database, const QString& password) const {
    return QStringLiteral("postgresql://ventaro:%1@/%2?host=%3")
        .arg(password, database, dir_.path());
}

// -X skips psqlrc and -At prints unaligned rows without headers, separated by '|' through -F.
// ON_ERROR_STOP=1 makes a failing statement exit non-zero. error may be null.
std::optional<QStringList> PostgresServer::query(const QString& database, const QString& sql,
                                                 QString* error) const {
    bool ok = false;
    const QString output = run(
        QStringLiteral("psql"),
        {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-At"), QStringLiteral("-F"),
         QStringLiteral("|"), QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"),
         QStringLiteral("-d"), url(database), QStringLiteral("-c"), sql},
        {}, &ok);
    if (!ok) {
        if (error != nullptr) {
            *error = output;
        }
        return std::nullopt;
    }
    return lines(output);
}

// Names run test1, test2, … on this server. A failed CREATE adds a test failure but still returns
// the name.
QString PostgresServer::newDatabase() {
    const QString name = QStringLiteral("test%1").arg(++databases_);
    QString error;
    if (!query(QStringLiteral("postgres"), QStringLiteral("CREATE DATABASE ") + name, &error)) {
        ADD_FAILURE() << "cannot create a database: " << error.toStdString();
    }
    return name;
}

// Any kind other than "sqlite" means PostgreSQL. If the shared server has a problem, nullptr is
// returned and the problem is copied into error.
std::unique_ptr<TestDatabase> makeTestDatabase(const std::string& kind, QString* error) {
    if (kind == "sqlite") {
        return std::make_unique<SqliteTestDatabase>();
    }
    PostgresServer& server = PostgresServer::shared();
    if (!server.problem().isEmpty()) {
        *error = server.problem();
        return nullptr;
    }
    return std::make_unique<PostgresTestDatabase>(server.newDatabase());
}

namespace {

// XDG_CONFIG_HOME is inserted before the caller's environment, so env can override it. Output and
// errors are kept apart. On timeout the process is killed and only err is set. A crash gives exit
// code -1.
CliRun runProgram(const QString& program, const QStringList& args, const QString& home,
                  const QProcessEnvironment& env) {
    QProcessEnvironment all = QProcessEnvironment::systemEnvironment();
    all.insert(QStringLiteral("XDG_CONFIG_HOME"), home);
    all.insert(env);
    QProcess process;
    process.setProcessEnvironment(all);
    process.start(program, args);
    CliRun result;
    if (!process.waitForFinished(kProcessMs)) {
        process.kill();
        process.waitForFinished();
        result.err = QStringLiteral("did not finish");
        return result;
    }
    result.crashed = process.exitStatus() != QProcess::NormalExit;
    result.exitCode = result.crashed ? -1 : process.exitCode();
    result.err = QString::fromLocal8Bit(process.readAllStandardError());
    result.out = process.readAllStandardOutput();
    return result;
}

}  // namespace

// The temporary config folder is removed on return, which happens only after the process has
// ended.
CliRun runCli(const QStringList& args, const QProcessEnvironment& env) {
    QTemporaryDir home;
    return runProgram(QStringLiteral(VENTARO_CLI_EXE), args, home.path(), env);
}

// Without root, files made by this process already belong to the current user, so nothing is
// changed.
bool giveToUser(const QString& path) {
    if (::geteuid() != 0) {
        return true;  // already a user's
    }
    bool ok = false;
    run(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("nobody:nogroup"), path}, {},
        &ok);
    return ok;
}

// As root, the tool runs through setpriv as nobody with no supplementary groups, in a config
// folder handed to nobody first. Without root, it runs as the current user.
CliRun runCliAsUser(const QStringList& args) {
    QTemporaryDir home;
    if (!giveToUser(home.path())) {
        return {-1, false, QStringLiteral("cannot give ") + home.path() + " to nobody", {}};
    }
    if (::geteuid() != 0) {
        return runProgram(QStringLiteral(VENTARO_CLI_EXE), args, home.path(), {});
    }
    return runProgram(
        QStringLiteral("setpriv"),
        QStringList{QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                    QStringLiteral("--clear-groups"), QStringLiteral(VENTARO_CLI_EXE)} +
            args,
        home.path(), {});
}

}  // namespace ventaro::testing
