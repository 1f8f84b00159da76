/*
 * Builds the health report of the stations under the stations' folder: which entries look like
 * stations, how many records each archive holds and how many are not yet published, and how its
 * recent runs went. healthOf reads one station. It counts the line ends of each table, taking the
 * counts already published from the published note and counting only the bytes after it. It then
 * reads collect.jsonl for the last attempt, the last success and the failures since it.
 * healthText, healthJson and healthMetrics turn a list of these into an aligned text table, a JSON
 * array or gauges in the text exposition format; healthOf keeps a station's read error as its
 * problem instead of failing.
 */
#include "collect/station_health.h"

#include "collect/archive_files.h"
#include "collect/publish_station.h"
#include "collect/publish_tables.h"
#include "serial/windows1252.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

namespace ventaro::collect {
namespace {

// Counting reads at most 1 MiB at a time, so a table of any size is counted in bounded memory.
constexpr size_t kCountChunk = size_t{1} << 20;

// Data cells hold numbers only, so a line end is a row end.
bool countRows(const Folder& station, const std::string& file, int64_t from, int64_t end,
               int64_t* rows, std::string* error) {
    *rows = 0;
    std::string bytes;
    // Each pass reads min(end - at, 1 MiB) bytes from at and moves on by what came back; for
    // example, from 0 to 2.5 MiB it reads 1, 1 and 0.5 MiB.
    for (int64_t at = from; at < end; at += int64_t(bytes.size())) {
        const auto length = size_t(std::min<int64_t>(end - at, int64_t(kCountChunk)));
        if (!readRange(station, file, at, length, &bytes, error)) {
            return false;
        }
        *rows += std::count(bytes.begin(), bytes.end(), '\n');
    }
    return true;
}

// What the published note says of one table: how far into its file the publish got, and how many
// records that part held.
struct NotedTable {
    int64_t bytes = 0;
    int64_t records = 0;
};

// Reads the published note into a map keyed by each table's start. A missing, non-file or
// unreadable note, or text that is not a JSON object, gives an empty map, so every row counts as
// unpublished.
std::map<std::string, NotedTable> readNote(const Folder& station) {
    std::map<std::string, NotedTable> noted;
    std::string text;
    std::string error;
    if (entryOf(station, kPublishedNote).kind != Entry::Kind::File ||
        !readWhole(station, kPublishedNote, &text, &error)) {
        return noted;
    }
    const QJsonArray tables =
        QJsonDocument::fromJson(QByteArray::fromStdString(text)).object().value("tables").toArray();
    for (const QJsonValue& table : tables) {
        const QJsonObject object = table.toObject();
        noted[object.value("start").toString().toStdString()] = {
            object.value("bytes").toInteger(), object.value("records").toInteger()};
    }
    return noted;
}

// Adds up every table of the station; any failure to list the tables, read a head or read a range
// stops the count with its error.
bool countRecords(const Folder& station, StationHealth* health, std::string* error) {
    std::vector<ArchiveTable> tables;
    if (!listTables(station, &tables, error)) {
        return false;
    }
    const std::map<std::string, NotedTable> noted = readNote(station);
    for (const ArchiveTable& table : tables) {
        TableHead head;
        if (!readTableHead(station, table, &head, error)) {
            return false;
        }
        // Without a usable note nothing is taken as published: rows are counted from the table's
        // first row byte, and all of them are unpublished.
        NotedTable published{head.rowsStart, 0};
        // A noted length is trusted only between the table's first row and its end; one outside
        // that range is ignored and the whole table is recounted.
        if (const auto found = noted.find(head.key); found != noted.end() &&
                                                     found->second.bytes >= head.rowsStart &&
                                                     found->second.bytes <= table.end) {
            published = found->second;
        }
        int64_t rest = 0;
        if (!countRows(station, table.file, published.bytes, table.end, &rest, error)) {
            return false;
        }
        // For example, rows starting at byte 120, a note of 3000 bytes and 40 records, and 25 line
        // ends between 3000 and the end give 65 collected and 25 unpublished.
        health->collected += published.records + rest;
        health->unpublished += rest;
    }
    return true;
}

// Walks collect.jsonl in order, so the last line with an outcome gives the last attempt and
// outcome. failuresInARow is reset at each "collected" line, so it ends as the count of lines
// after the last one. A missing or unreadable log leaves health as it was.
void readLog(const Folder& station, StationHealth* health) {
    std::string text;
    std::string error;
    if (entryOf(station, "collect.jsonl").kind != Entry::Kind::File ||
        !readWhole(station, "collect.jsonl", &text, &error)) {
        return;
    }
    for (const QByteArray& line : QByteArray::fromStdString(text).split('\n')) {
        const QJsonObject run = QJsonDocument::fromJson(line).object();
        const QString outcome = run.value("outcome").toString();
        if (outcome.isEmpty()) {
            continue;  // not a line of ours: a half-written or edited one
        }
        health->lastAttempt = run.value("end").toString();
        health->lastOutcome = outcome;
        if (outcome == QLatin1String("collected")) {
            health->lastSuccess = health->lastAttempt;
            health->failuresInARow = 0;
        } else {
            ++health->failuresInARow;
        }
    }
}

// An unreadable station shows only that; otherwise failing and stale are joined by a comma, as
// "failing,stale", and "ok" stands when neither holds.
QString statusOf(const StationHealth& station) {
    if (!station.problem.empty()) {
        return QStringLiteral("unreadable");
    }
    QStringList words;
    if (station.failing) {
        words << QStringLiteral("failing");
    }
    if (station.stale) {
        words << QStringLiteral("stale");
    }
    return words.isEmpty() ? QStringLiteral("ok") : words.join(QLatin1Char(','));
}

QString orDash(const QString& text) {
    return text.isEmpty() ? QStringLiteral("-") : text;
}

// A label value: backslash, double quote and line feed are escaped.
std::string labelValue(const std::string& name) {
    std::string escaped;
    for (char c : name) {
        if (c == '\\' || c == '"') {
            escaped += '\\';
        }
        // A line feed becomes the two characters \n, so the name a"b followed by a line feed is
        // written as a\"b\n and the sample stays on one line.
        escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
    }
    return escaped;
}

// A station holds collect.lock; a folder that cannot be looked into might be
// one, and is listed so that its trouble shows. Links are followed here only
// to find out: the station's own reading refuses them, with its reason.
bool mightBeStation(int dirFd, const std::string& name) {
    // The entry itself is looked at without following it: only a folder or a link can be a
    // station.
    struct stat info {};
    if (::fstatat(dirFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        (!S_ISDIR(info.st_mode) && !S_ISLNK(info.st_mode))) {
        return false;
    }
    // Opening follows a link. A link to a non-folder (ENOTDIR) or to nothing (ENOENT) is no
    // station, while any other failure, such as a missing permission, gets the entry listed.
    const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return errno != ENOTDIR && errno != ENOENT;
    }
    // A lock file that cannot be checked for any reason other than its absence also counts, so a
    // folder that cannot be searched is not silently skipped.
    const bool found = ::fstatat(fd, "collect.lock", &info, AT_SYMLINK_NOFOLLOW) == 0;
    const bool unknown = !found && errno != ENOENT;
    ::close(fd);
    return found || unknown;
}

// The file system's own lost+found lives at its root; it is no station.
bool isMountRoot(int dirFd) {
    // The folder is a mount root when its parent is on another device, or when its parent is
    // itself, as at /.
    struct stat self {};
    struct stat parent {};
    return ::fstat(dirFd, &self) == 0 && ::fstatat(dirFd, "..", &parent, 0) == 0 &&
           (self.st_dev != parent.st_dev || self.st_ino == parent.st_ino);
}

// For the text listing: one station, one line. Control characters (a line
// feed in a name) are shown as \x0a, and so a backslash as two.
QString shownText(const std::string& name) {
    QString shown;
    // The name is first passed through utf8Text; C0 controls, DEL and C1 controls are then printed
    // as \x and two hex digits, as \x0a for a line feed.
    for (const QChar c : QString::fromStdString(utf8Text(name))) {
        const char16_t code = c.unicode();
        if (code < 0x20 || code == 0x7f || (code >= 0x80 && code <= 0x9f)) {
            shown += QStringLiteral("\\x%1").arg(int(code), 2, 16, QLatin1Char('0'));
        } else if (c == QLatin1Char('\\')) {
            // Doubling the backslash keeps a name holding the literal text \x0a apart from one
            // holding a line feed.
            shown += QStringLiteral("\\\\");
        } else {
            shown += c;
        }
    }
    return shown;
}

// A folder's name as text: the exposition format and JSON take UTF-8 only.
QString shownName(const StationHealth& station) {
    return QString::fromStdString(utf8Text(station.name));
}

// The log's ISO 8601 time as whole Unix seconds, for the timestamp metrics.
std::string seconds(const QString& time) {
    return std::to_string(QDateTime::fromString(time, Qt::ISODate).toSecsSinceEpoch());
}

}  // namespace

bool openStation(const std::string& dir, const std::string& name, Folder* folder,
                 std::string* error) {
    // lstat does not follow a link, so a name that is not there gets its own message; Folder::open
    // then does the opening and its checks.
    const std::string path = dir + '/' + name;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        *error = errno == ENOENT ? "there is no station folder " + path
                                 : "Cannot look at " + path + ": " + std::strerror(errno);
        return false;
    }
    return folder->open(path, error);
}

bool stationNames(const std::string& dir, std::vector<std::string>* names, std::string* error) {
    // The stations' folder is opened following links, as it may be a link. fdopendir takes over
    // dirFd when it succeeds, so dirFd is closed by hand only when fdopendir failed.
    const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* folder = dirFd < 0 ? nullptr : ::fdopendir(dirFd);
    if (folder == nullptr) {
        *error = "Cannot list " + dir + ": " + std::strerror(errno);
        if (dirFd >= 0) {
            ::close(dirFd);
        }
        return false;
    }
    // Checked once: lost+found is skipped only in a mount root, where the file system keeps it.
    const bool mountRoot = isMountRoot(dirFd);
    // errno is cleared before each readdir, because a null return means either the end or an
    // error, and only errno tells them apart.
    errno = 0;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        if (name != "." && name != ".." && !(mountRoot && name == "lost+found") &&
            mightBeStation(dirFd, name)) {
            names->push_back(name);
        }
        errno = 0;
    }
    const int listed = errno;
    ::closedir(folder);
    if (listed != 0) {
        *error = "Cannot list " + dir + ": " + std::strerror(listed);
        return false;
    }
    // Sorted, so that every report lists the stations in the same order.
    std::sort(names->begin(), names->end());
    return true;
}

// A station that cannot be opened or counted keeps the error as its problem, and its log is still
// read. It is failing after any failed run since the last success. It is stale when it has no
// parsable last success, or one more than staleSeconds before now.
StationHealth healthOf(const std::string& dir, const std::string& name, const QDateTime& now,
                       double staleSeconds) {
    StationHealth health;
    health.name = name;
    Folder station;
    std::string error;
    if (!openStation(dir, name, &station, &error) || !countRecords(station, &health, &error)) {
        health.problem = error;
    }
    readLog(station, &health);
    health.failing = health.failuresInARow > 0;
    const QDateTime success = QDateTime::fromString(health.lastSuccess, Qt::ISODate);
    health.stale = !success.isValid() || double(success.secsTo(now)) > staleSeconds;
    return health;
}

std::string healthText(const std::vector<StationHealth>& stations) {
    QList<QStringList> rows{{"STATION", "LAST SUCCESS", "LAST ATTEMPT", "OUTCOME", "FAILURES",
                             "COLLECTED", "UNPUBLISHED", "STATUS"}};
    for (const StationHealth& s : stations) {
        rows.append({shownText(s.name), orDash(s.lastSuccess), orDash(s.lastAttempt),
                     orDash(s.lastOutcome), QString::number(s.failuresInARow),
                     QString::number(s.collected), QString::number(s.unpublished), statusOf(s)});
    }
    // Each column is as wide as its widest cell, the header included. Every column but the last is
    // padded to that width plus two spaces, so the lines carry no trailing blanks.
    std::vector<qsizetype> widths(rows[0].size(), 0);
    for (const QStringList& row : rows) {
        for (qsizetype i = 0; i < row.size(); ++i) {
            widths[size_t(i)] = std::max(widths[size_t(i)], row[i].size());
        }
    }
    QString text;
    for (const QStringList& row : rows) {
        QString line;
        for (qsizetype i = 0; i < row.size(); ++i) {
            line += i + 1 < row.size() ? row[i].leftJustified(widths[size_t(i)] + 2) : row[i];
        }
        text += line + QLatin1Char('\n');
    }
    // Problems follow the table, one line each, escaped the way names are, so a line feed in an
    // error cannot break the listing.
    for (const StationHealth& s : stations) {
        if (!s.problem.empty()) {
            text += QStringLiteral("%1: %2\n").arg(shownText(s.name), shownText(s.problem));
        }
    }
    return text.toStdString();
}

std::string healthJson(const std::vector<StationHealth>& stations) {
    QJsonArray list;
    for (const StationHealth& s : stations) {
        // Empty times and outcomes become JSON null, not empty strings.
        const auto orNull = [](const QString& text) {
            return text.isEmpty() ? QJsonValue() : QJsonValue(text);
        };
        QJsonObject object{{"station", shownName(s)},
                           {"lastSuccess", orNull(s.lastSuccess)},
                           {"lastAttempt", orNull(s.lastAttempt)},
                           {"lastOutcome", orNull(s.lastOutcome)},
                           {"failuresInARow", s.failuresInARow},
                           {"recordsCollected", qint64(s.collected)},
                           {"recordsUnpublished", qint64(s.unpublished)},
                           {"stale", s.stale},
                           {"failing", s.failing},
                           {"status", statusOf(s)}};
        if (!s.problem.empty()) {
            object.insert("problem", QString::fromStdString(s.problem));
        }
        list.append(object);
    }
    return QJsonDocument(list).toJson(QJsonDocument::Indented).toStdString();
}

// Writes the text exposition format: each metric's HELP and TYPE once, then one gauge sample per
// station labelled by its UTF-8 name. Grouping by metric, not by station, keeps each family's
// samples together.
std::string healthMetrics(const std::vector<StationHealth>& stations) {
    struct Metric {
        const char* name;
        const char* help;
        std::optional<std::string> (*value)(const StationHealth&);
    };
    const Metric metrics[] = {
        {"ventaro_station_last_success_timestamp_seconds",
         "Unix time of the station's last successful collection.",
         [](const StationHealth& s) {
             // A station that never succeeded gets no sample at all, not a zero time.
             return s.lastSuccess.isEmpty() ? std::nullopt
                                            : std::optional<std::string>(seconds(s.lastSuccess));
         }},
        {"ventaro_station_last_attempt_timestamp_seconds",
         "Unix time of the end of the station's last collection run.",
         [](const StationHealth& s) {
             return s.lastAttempt.isEmpty() ? std::nullopt
                                            : std::optional<std::string>(seconds(s.lastAttempt));
         }},
        {"ventaro_station_failures_in_a_row", "Collection runs that failed since the last success.",
         [](const StationHealth& s) {
             return std::optional<std::string>(std::to_string(s.failuresInARow));
         }},
        {"ventaro_station_records_collected", "Records in the station's archive.",
         [](const StationHealth& s) {
             return std::optional<std::string>(std::to_string(s.collected));
         }},
        {"ventaro_station_records_unpublished", "Archived records not yet published.",
         [](const StationHealth& s) {
             return std::optional<std::string>(std::to_string(s.unpublished));
         }},
        {"ventaro_station_stale", "1 when the station has not collected for too long.",
         [](const StationHealth& s) { return std::optional<std::string>(s.stale ? "1" : "0"); }},
        {"ventaro_station_failing", "1 when the station's last collection run failed.",
         [](const StationHealth& s) { return std::optional<std::string>(s.failing ? "1" : "0"); }},
        {"ventaro_station_unreadable", "1 when the station's archive cannot be read.",
         [](const StationHealth& s) {
             return std::optional<std::string>(s.problem.empty() ? "0" : "1");
         }},
    };
    std::string text;
    for (const Metric& metric : metrics) {
        text += std::string("# HELP ") + metric.name + ' ' + metric.help + '\n';
        text += std::string("# TYPE ") + metric.name + " gauge\n";
        for (const StationHealth& s : stations) {
            // A nullopt value leaves the station out of that metric.
            if (const std::optional<std::string> value = metric.value(s)) {
                text += std::string(metric.name) + "{station=\"" + labelValue(utf8Text(s.name)) +
                        "\"} " + *value + '\n';
            }
        }
    }
    return text;
}

}  // namespace ventaro::collect
