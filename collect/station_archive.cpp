#include "collect/station_archive.h"

#include "collect/archive_files.h"
#include "collect/new_records.h"
#include "collect/test_hook.h"
#include "viewer/records_csv.h"

#include <QDateTime>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace ventaro::collect {
namespace {

constexpr char kStateName[] = "state.json";
constexpr char kPartSuffix[] = ".part";
constexpr char kLineEnd[] = "\r\n";
constexpr auto kNextSecondPoll = std::chrono::milliseconds(100);

std::string timeOfRaw(const std::string& rawName) {
    return rawName.substr(0, rawName.find('.'));
}

std::string csvHeader(const RecordsTable& table) {
    std::string line = "Downloaded (UTC),Record";
    if (table.columns() > 0) {
        line += ',' + recordsCsvHeader(table);
    }
    return line + kLineEnd;
}

std::string csvRows(const RecordsTable& table, size_t first, const std::string& time) {
    const std::string when = isoTime(time);
    std::string rows;
    for (size_t i = first; i < table.rows.size(); ++i) {
        rows += when + ',' + std::to_string(i + 1);
        if (table.columns() > 0) {
            rows += ',' + recordsCsvRow(table, table.rows[i]);
        }
        rows += kLineEnd;
    }
    return rows;
}

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

std::string isoTime(const std::string& compact) {
    if (compact.size() != 16) {
        return compact;
    }
    return compact.substr(0, 4) + '-' + compact.substr(4, 2) + '-' + compact.substr(6, 2) + 'T' +
           compact.substr(9, 2) + ':' + compact.substr(11, 2) + ':' + compact.substr(13, 2) + 'Z';
}

StationArchive::StationArchive(std::string folder) : folder_(std::move(folder)) {}

StationArchive::~StationArchive() {
    if (lockFd_ >= 0) {
        ::close(lockFd_);  // the lock goes with it
    }
}

StationArchive::Opened StationArchive::open(std::string* error) {
    if (!makeFolders(folder_ + "/raw", error)) {
        return Opened::Failed;
    }
    const std::string lock = path("collect.lock");
    lockFd_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lockFd_ < 0) {
        *error = "Cannot open " + lock + ": " + std::strerror(errno);
        return Opened::Failed;
    }
    if (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
        *error = "Another collection is running on " + folder_;
        return errno == EWOULDBLOCK ? Opened::Busy : Opened::Failed;
    }
    const std::string statePath = path(kStateName);
    if (!exists(statePath)) {
        // A table without the state that says how much of it is whole cannot be appended to.
        if (exists(path(csvName()))) {
            *error = path(csvName()) + " exists but " + statePath +
                     " does not: move the table away or restore the state";
            return Opened::Failed;
        }
        state_ = {};
        return Opened::Ready;
    }
    std::string text;
    std::string why;
    if (!readWhole(statePath, &text, error)) {
        return Opened::Failed;
    }
    auto state = parseState(text, &why);
    if (!state) {
        *error = statePath + " cannot be read: " + why;
        return Opened::Failed;
    }
    state_ = *state;
    return Opened::Ready;
}

bool StationArchive::commitState(std::string* error) {
    return replaceDurably(path(kStateName), stateJson(state_), error);
}

bool StationArchive::recover(std::string* note, CollectResult* finished, std::string* error) {
    note->clear();
    if (!state_.pending.empty()) {
        if (!finishPending(note, finished, error)) {
            return false;
        }
    } else if (auto size = fileSize(path(csvName())); size && *size > state_.csvBytes) {
        if (!truncateDurably(path(csvName()), state_.csvBytes, error)) {
            return false;
        }
        *note = "cut " + csvName() + " back to the length of its last collection";
    }
    return checkCsvLength(error) && removeStaleParts(error);
}

bool StationArchive::finishPending(std::string* note, CollectResult* finished, std::string* error) {
    const std::string name = state_.pending;
    const std::string raw = rawPath(name);
    // The state named it only once its bytes were synced: the file is whole.
    if (!exists(raw) && exists(raw + kPartSuffix) &&
        !renameDurably(raw + kPartSuffix, raw, error)) {
        return false;
    }
    if (!exists(raw)) {
        state_.pending.clear();
        *note = "forgot the download raw/" + name + " that an interrupted run did not keep";
        return commitState(error);
    }
    if (!apply(name, finished, error)) {
        return false;
    }
    *note = "finished the collection of raw/" + name + " that an interrupted run left";
    return true;
}

bool StationArchive::checkCsvLength(std::string* error) const {
    const int64_t size = fileSize(path(csvName())).value_or(0);
    if (size < state_.csvBytes) {
        *error = path(csvName()) + " holds " + std::to_string(size) + " bytes, fewer than the " +
                 std::to_string(state_.csvBytes) +
                 " its collections wrote: it was changed by something else";
        return false;
    }
    return true;
}

bool StationArchive::removeStaleParts(std::string* error) const {
    DIR* dir = ::opendir((folder_ + "/raw").c_str());
    if (dir == nullptr) {
        *error = "Cannot read the folder " + folder_ + "/raw: " + std::strerror(errno);
        return false;
    }
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(dir)) {
        // A download cut short stops before its .part is made, in the .partial beside it.
        if (endsWith(entry->d_name, kPartSuffix) ||
            endsWith(entry->d_name, std::string(kPartSuffix) + ".partial")) {
            stale.emplace_back(entry->d_name);
        }
    }
    ::closedir(dir);
    for (const std::string& name : stale) {
        if (!removeDurably(rawPath(name), error)) {
            return false;
        }
    }
    return true;
}

std::string StationArchive::newDownloadTime() const {
    while (true) {
        const std::string time = QDateTime::currentDateTimeUtc()
                                     .toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"))
                                     .toStdString();
        const std::string raw = rawPath(time + ".txt");
        if (!exists(raw) && !exists(raw + kPartSuffix)) {
            return time;
        }
        std::this_thread::sleep_for(kNextSecondPoll);
    }
}

std::string StationArchive::partPath(const std::string& time) const {
    return rawPath(time + ".txt" + kPartSuffix);
}

bool StationArchive::collect(const std::string& time, CollectResult* result, std::string* error) {
    const std::string name = time + ".txt";
    state_.pending = name;
    if (!commitState(error)) {
        state_.pending.clear();
        return false;
    }
    killHereForTests("pending");
    if (!renameDurably(partPath(time), rawPath(name), error)) {
        return false;
    }
    killHereForTests("raw");
    return apply(name, result, error);
}

bool StationArchive::markErased(std::string* error) {
    state_.erased = true;
    return commitState(error);
}

bool StationArchive::readTable(const std::string& rawName, RecordsTable* table,
                               std::string* error) const {
    std::string bytes;
    if (!readWhole(rawPath(rawName), &bytes, error)) {
        return false;
    }
    RecordsTextResult parsed = parseRecordsText(bytes);
    if (!parsed.table) {
        *error = rawPath(rawName) + " is not a records file: " + parsed.error.message();
        return false;
    }
    *table = std::move(*parsed.table);
    return true;
}

bool StationArchive::closeCsv(CollectResult* result, std::string* error) {
    const std::string closedName = "records-" + state_.lastTime + ".csv";
    const std::string current = path(csvName());
    const std::string closed = path(closedName);
    if (exists(current)) {
        // The target is checked first: a rename would replace it without a word.
        if (exists(closed)) {
            *error = "Cannot close " + current + ": " + closed + " exists already";
            return false;
        }
        if (!checkCsvLength(error) || !truncateDurably(current, state_.csvBytes, error) ||
            !renameDurably(current, closed, error)) {
            return false;
        }
        killHereForTests("closed");
    } else if (fileSize(closed).value_or(-1) != state_.csvBytes) {
        return checkCsvLength(error);  // says that records.csv is missing
    }
    state_.csvBytes = 0;
    state_.layout.reset();
    result->closedCsv = closedName;
    return commitState(error);
}

bool StationArchive::apply(const std::string& rawName, CollectResult* result, std::string* error) {
    RecordsTable table;
    if (!readTable(rawName, &table, error)) {
        return false;
    }
    result->rawFile = "raw/" + rawName;
    result->downloaded = int(table.rows.size());
    RecordsTable previous;
    const bool comparable = !state_.lastRaw.empty() && !state_.erased;
    if (comparable && !readTable(state_.lastRaw, &previous, error)) {
        return false;
    }
    const size_t overlap = overlapLength(previous.rows, table.rows);
    if (overlap == 0 && !previous.rows.empty()) {
        result->newSegment = true;
        result->segmentReason = "no record of this download continues raw/" + state_.lastRaw +
                                " (the instrument was erased, or it is another one)";
    }
    const RecordsLayout layout = layoutOf(table);
    if (state_.layout && *state_.layout != layout && state_.csvBytes > 0 &&
        !closeCsv(result, error)) {
        return false;
    }
    const std::string time = timeOfRaw(rawName);
    std::string bytes = csvRows(table, overlap, time);
    // A header waits for record lines: without them the label rows may be cut wrongly.
    if (state_.csvBytes == 0 && !table.rows.empty()) {
        bytes.insert(0, csvHeader(table));
    }
    if (!checkCsvLength(error) || !appendDurably(path(csvName()), state_.csvBytes, bytes, error)) {
        return false;
    }
    killHereForTests("appended");
    result->appended = int(table.rows.size() - overlap);
    const int64_t length = state_.csvBytes + int64_t(bytes.size());
    ArchiveState next{rawName, time, length, length > 0 ? std::optional(layout) : std::nullopt,
                      false,   {}};
    std::swap(state_, next);
    if (!commitState(error)) {
        std::swap(state_, next);
        return false;
    }
    return true;
}

}  // namespace ventaro::collect
