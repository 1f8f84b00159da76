/*
 * Keeps one station's archive folder: downloads in raw/, the growing records.csv table, state.json
 * with how much of the table is committed and which download is pending, and the collect.jsonl
 * log. open() takes collect.lock exclusively and reads the state; recover() then checks
 * records.csv against the state, finishes or forgets a pending download and removes leftover .part
 * files. collect() writes the payloads, commits the download as pending, gives its files their
 * names and applies it. apply() finds how much of the download the previous one already held,
 * closes records.csv as records-<time>.csv when the layout changes, appends the new rows and
 * commits the new state, so a run killed between steps leaves a state the next recover() can act
 * on.
 */
#include "collect/station_archive.h"

#include "collect/new_records.h"
#include "collect/sent_values.h"
#include "collect/test_hook.h"
#include "viewer/records_csv.h"

#include <QDateTime>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace ventaro::collect {
namespace {

constexpr char kStateName[] = "state.json";
constexpr char kLogName[] = "collect.jsonl";
constexpr char kPartSuffix[] = ".part";
constexpr char kBlocksSuffix[] = ".blocks";
constexpr char kLineEnd[] = "\r\n";
// newDownloadTime() waits this long between tries while the current second's names are taken.
constexpr auto kNextSecondPoll = std::chrono::milliseconds(100);
// A publish reads a few heads and opens the tables under the shared lock: a
// moment. One that holds it much longer is stuck on the disk, not reading.
constexpr auto kReadingPublishWait = std::chrono::seconds(30);
// How long to wait before trying the exclusive lock again while a publish holds it shared.
constexpr auto kLockRetry = std::chrono::milliseconds(20);

std::string timeOfRaw(const std::string& rawName) {
    // Everything before the first dot: the time of "<time>.txt", and also of "<time>.txt.part".
    return rawName.substr(0, rawName.find('.'));
}

// raw/<time>.blocks beside raw/<time>.txt.
std::string blocksOf(const std::string& rawName) {
    return timeOfRaw(rawName) + kBlocksSuffix;
}

std::string csvHeader(const RecordsTable& table) {
    std::string line = "Downloaded (UTC),Record";
    // A table with no columns gets only the two leading columns.
    if (table.columns() > 0) {
        line += ',' + recordsCsvHeader(table);
    }
    return line + kLineEnd;
}

std::string csvRows(const RecordsTable& table, const std::vector<std::vector<float>>& sent,
                    size_t first, const std::string& time) {
    // Record numbers are positions in this download counted from 1, so rows from first on keep
    // them: with 10 rows and first 7, rows 8, 9 and 10 are written.
    const std::string when = isoTime(time);
    std::string rows;
    for (size_t i = first; i < table.rows.size(); ++i) {
        rows += when + ',' + std::to_string(i + 1);
        if (table.columns() > 0) {
            rows += ',' + recordsCsvRow(table, table.rows[i],
                                        i < sent.size() ? sent[i] : std::span<const float>());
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
    // Any length other than 16 comes back unchanged.
    if (compact.size() != 16) {
        return compact;
    }
    return compact.substr(0, 4) + '-' + compact.substr(4, 2) + '-' + compact.substr(6, 2) + 'T' +
           compact.substr(9, 2) + ':' + compact.substr(11, 2) + ':' + compact.substr(13, 2) + 'Z';
}

StationArchive::StationArchive(std::string folder) : folderPath_(std::move(folder)) {}

StationArchive::~StationArchive() {
    if (lockFd_ >= 0) {
        ::close(lockFd_);  // the lock goes with it
    }
}

StationArchive::Opened StationArchive::openFolders(std::string* error) {
    const size_t slash = folderPath_.find_last_of('/');
    // The folder's parent is made first; a path without a slash lives in the current folder.
    const std::string stations = slash == std::string::npos ? "." : folderPath_.substr(0, slash);
    if (!makeFolders(stations, error) || !folder_.open(folderPath_, error) ||
        !raw_.openInside(folder_, "raw", error)) {
        return Opened::Failed;
    }
    // The lock file is created when missing and locked through this descriptor for as long as it
    // stays open.
    lockFd_ = openFile(folder_, "collect.lock", O_RDWR | O_CREAT, error);
    if (lockFd_ < 0) {
        return Opened::Failed;
    }
    return lock(error);
}

StationArchive::Opened StationArchive::lock(std::string* error) {
    const auto deadline = std::chrono::steady_clock::now() + kReadingPublishWait;
    // When the exclusive lock is taken, a shared probe tells a publish (shared holders) from a
    // collection (exclusive): a collection gives Busy at once, publishes are waited for up to
    // kReadingPublishWait. Any error other than EWOULDBLOCK fails.
    while (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) {
            *error = "Cannot lock " + path("collect.lock") + ": " + std::strerror(errno);
            return Opened::Failed;
        }
        // Only a publish takes it shared; a collection holds it exclusive.
        if (::flock(lockFd_, LOCK_SH | LOCK_NB) != 0) {
            *error = "Another collection is running on " + folderPath_;
            return Opened::Busy;
        }
        ::flock(lockFd_, LOCK_UN);
        if (std::chrono::steady_clock::now() >= deadline) {
            *error = "A publish has been reading " + folderPath_ + " for too long";
            return Opened::Busy;
        }
        std::this_thread::sleep_for(kLockRetry);
    }
    return Opened::Ready;
}

void StationArchive::unlock() {
    if (lockFd_ >= 0) {
        ::close(lockFd_);
        // Reset so that the destructor does not close the descriptor a second time.
        lockFd_ = -1;
    }
}

StationArchive::Opened StationArchive::open(std::string* error) {
    const Opened opened = openFolders(error);
    if (opened != Opened::Ready) {
        return opened;
    }
    // The state is read only once the lock is held, so no other collection changes it meanwhile.
    return readState(error) ? Opened::Ready : Opened::Failed;
}

bool StationArchive::readState(std::string* error) {
    // Found before the download, so that a run that could not finish does not begin.
    for (const std::string& name : {std::string(kStateName), csvName(), std::string(kLogName)}) {
        if (entryOf(folder_, name).kind == Entry::Kind::Other) {
            return notAFile(folder_, name, error);
        }
    }
    const std::string statePath = path(kStateName);
    const Entry entry = entryOf(folder_, kStateName);
    // Neither state nor table: a fresh archive begins with the default state.
    if (entry.kind == Entry::Kind::Missing) {
        // A table without the state that says how much of it is whole cannot be appended to.
        if (exists(folder_, csvName())) {
            *error = path(csvName()) + " exists but " + statePath +
                     " does not: move the table away or restore the state";
            return false;
        }
        state_ = {};
        return true;
    }
    std::string text;
    std::string why;
    if (!readWhole(folder_, kStateName, &text, error)) {
        return false;
    }
    auto state = parseState(text, &why);
    if (!state) {
        *error = statePath + " cannot be read: " + why;
        return false;
    }
    state_ = *state;
    return true;
}

bool StationArchive::appendLog(const std::string& line, std::string* error) const {
    if (!folder_.isOpen()) {
        *error = "No line was added to the log: " + folderPath_ + " could not be used";
        return false;
    }
    return appendLine(folder_, kLogName, line, error);
}

bool StationArchive::commitState(std::string* error) {
    return replaceDurably(folder_, kStateName, stateJson(state_), error);
}

bool StationArchive::recover(std::string* note, CollectResult* finished, std::string* error) {
    note->clear();
    // The table is cut back to its committed length before a pending download is applied, and
    // leftover parts are removed last because finishPending() may still rename the pending
    // download's parts.
    if (!checkTable(note, error)) {
        return false;
    }
    if (!state_.pending.empty()) {
        std::string finishing;
        if (!finishPending(&finishing, finished, error)) {
            return false;
        }
        *note += (note->empty() ? "" : "; ") + finishing;
    }
    return removeStaleParts(error);
}

bool StationArchive::finishPending(std::string* note, CollectResult* finished, std::string* error) {
    // Copied because apply() replaces state_, and with it the pending name.
    const std::string name = state_.pending;
    // The state named it only once its bytes were synced: the files are whole.
    if (!exists(raw_, name) && exists(raw_, name + kPartSuffix) && !keepParts(name, error)) {
        return false;
    }
    // Neither the text nor its part exists, so only its payloads are removed and the state drops
    // the pending name.
    if (!exists(raw_, name)) {
        if (!removeDurably(raw_, blocksOf(name), error)) {
            return false;
        }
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

// Before anything is cut or added: the table is the one the state describes.
bool StationArchive::checkTable(std::string* note, std::string* error) {
    const Entry table = entryOf(folder_, csvName());
    if (table.kind == Entry::Kind::Other) {
        return notAFile(folder_, csvName(), error);
    }
    // The closed table matching the committed length means a close was interrupted, which apply()
    // later completes through closeCsv(); any other missing table starts a new one.
    if (table.kind == Entry::Kind::Missing && state_.csvBytes > 0) {
        // A run killed while it closed the table finishes that itself.
        return closedByInterruptedRun() || startNewTable(note, error);
    }
    // A state from before the check: the table is taken as it is now, once.
    if (state_.csvCheck.empty() && table.size >= state_.csvBytes &&
        !csvCheck(state_.csvBytes, &state_.csvCheck, error)) {
        return false;
    }
    // Past the committed length lie rows of a run that did not finish, or
    // someone else's bytes: only a pending collection says which.
    if (!checkCsvIsOurs(!state_.pending.empty(), error)) {
        return false;
    }
    // With a pending download, committed 1000 bytes and a table of 1300, the table is cut back to
    // 1000 before the download is applied again.
    if (table.size > state_.csvBytes) {
        if (!truncateDurably(folder_, csvName(), state_.csvBytes, error)) {
            return false;
        }
        *note = "cut " + csvName() + " back to the length of its last collection";
    }
    return true;
}

bool StationArchive::closedByInterruptedRun() const {
    const Entry closed = entryOf(folder_, "records-" + state_.lastTime + ".csv");
    // Both a pending download and a closed table of exactly the committed length are required.
    return !state_.pending.empty() && closed.kind == Entry::Kind::File &&
           closed.size == state_.csvBytes;
}

// The user moved the table aside: what it held is theirs now, and the next
// rows go to a new one with its own header.
bool StationArchive::startNewTable(std::string* note, std::string* error) {
    state_.csvBytes = 0;
    // With the layout cleared and csvBytes 0, the next append writes a header under the layout of
    // its download.
    state_.layout.reset();
    state_.csvCheck.clear();
    *note = csvName() + " was missing: a new one begins with the records not collected before";
    return commitState(error);
}

bool StationArchive::tableChanged(const std::string& why, std::string* error) const {
    *error = path(csvName()) + " was changed after its last collection (" + why +
             "), so nothing was cut from it or added to it. Put it back as it was, or move it "
             "aside: the next run then begins a new " +
             csvName() + " with the records not collected before";
    return false;
}

bool StationArchive::checkCsvIsOurs(bool extraIsOurs, std::string* error) const {
    const Entry table = entryOf(folder_, csvName());
    if (table.kind == Entry::Kind::Other) {
        return notAFile(folder_, csvName(), error);
    }
    const std::string sizes = "it holds " + std::to_string(table.size) +
                              " bytes, its collections wrote " + std::to_string(state_.csvBytes);
    // A shorter table always counts as changed; a longer one only when the extra bytes are not a
    // pending run's.
    if (table.size < state_.csvBytes || (table.size > state_.csvBytes && !extraIsOurs)) {
        return tableChanged(sizes, error);
    }
    std::string check;
    // No stored check means the table is taken as it is; a stored check that cannot be recomputed
    // fails with the read's error.
    if (state_.csvCheck.empty() || !csvCheck(state_.csvBytes, &check, error)) {
        return state_.csvCheck.empty();
    }
    return check == state_.csvCheck ||
           tableChanged("its first or last rows are not the ones the collections wrote", error);
}

bool StationArchive::csvCheck(int64_t length, std::string* check, std::string* error) const {
    // The head is the first kCsvCheckedEnd bytes and the tail the last kCsvCheckedEnd; when the
    // length is at most twice that, the tail is just what follows the head, so no byte is read
    // twice. Length 0 reads nothing.
    const int64_t head = std::min(length, kCsvCheckedEnd);
    const int64_t tailStart = length <= 2 * kCsvCheckedEnd ? head : length - kCsvCheckedEnd;
    std::string first;
    std::string last;
    if (length > 0 &&
        (!readRange(folder_, csvName(), 0, size_t(head), &first, error) ||
         !readRange(folder_, csvName(), tailStart, size_t(length - tailStart), &last, error))) {
        return false;
    }
    *check = csvCheckOf(length, first, last);
    return true;
}

bool StationArchive::removeStaleParts(std::string* error) const {
    // The listing gets its own descriptor: closedir() closes what it was given.
    const int listed = ::dup(raw_.fd());
    DIR* dir = listed < 0 ? nullptr : ::fdopendir(listed);
    if (dir == nullptr) {
        *error = "Cannot read the folder " + raw_.path() + ": " + std::strerror(errno);
        if (listed >= 0) {
            ::close(listed);
        }
        return false;
    }
    ::rewinddir(dir);
    // Names are gathered while the listing is read and removed only after it is closed.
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
        if (!removeDurably(raw_, name, error)) {
            return false;
        }
    }
    return true;
}

std::string StationArchive::newDownloadTime() const {
    // Times have a resolution of one second, so a name already taken, as raw text or its part, is
    // tried again in the next second.
    while (true) {
        const std::string time = QDateTime::currentDateTimeUtc()
                                     .toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"))
                                     .toStdString();
        const std::string raw = time + ".txt";
        if (!exists(raw_, raw) && !exists(raw_, raw + kPartSuffix)) {
            return time;
        }
        std::this_thread::sleep_for(kNextSecondPoll);
    }
}

std::string StationArchive::partPath(const std::string& time) const {
    return rawPath(time + ".txt" + kPartSuffix);
}

// The payloads go first: once the text has its name, they have theirs.
bool StationArchive::keepParts(const std::string& rawName, std::string* error) const {
    const std::string blocks = blocksOf(rawName);
    // A download without payloads has no blocks part, so only the text is renamed.
    if (exists(raw_, blocks + kPartSuffix) &&
        !renameDurably(raw_, blocks + kPartSuffix, raw_, blocks, error)) {
        return false;
    }
    return renameDurably(raw_, rawName + kPartSuffix, raw_, rawName, error);
}

bool StationArchive::collect(const std::string& time, std::optional<std::string_view> payloads,
                             CollectResult* result, std::string* error) {
    const std::string name = time + ".txt";
    // The payloads are written from offset 0 into their part before the state names the download
    // pending.
    if (payloads && !appendDurably(raw_, blocksOf(name) + kPartSuffix, 0, *payloads, error)) {
        return false;
    }
    state_.pending = name;
    if (!commitState(error)) {
        // The in-memory state is put back to match the state on disk.
        state_.pending.clear();
        return false;
    }
    // From here on, recover() finds the pending name in the state and finishPending() completes
    // the renames and the append.
    killHereForTests("pending");
    if (!keepParts(name, error)) {
        return false;
    }
    killHereForTests("raw");
    return apply(name, result, error);
}

bool StationArchive::markErased(std::string* error) {
    // An erased mark keeps the next apply() from comparing with the last download.
    state_.erased = true;
    return commitState(error);
}

bool StationArchive::readDownload(const std::string& rawName, std::string* bytes,
                                  std::string* error) const {
    return readWhole(raw_, rawName, bytes, error);
}

bool StationArchive::readTable(const std::string& rawName, RecordsTable* table, std::string* error,
                               std::string* text) const {
    std::string bytes;
    if (!readDownload(rawName, &bytes, error)) {
        return false;
    }
    RecordsTextResult parsed = parseRecordsText(bytes);
    if (!parsed.table) {
        *error = rawPath(rawName) + " is not a records file: " + parsed.error.message();
        return false;
    }
    *table = std::move(*parsed.table);
    if (text != nullptr) {
        *text = std::move(bytes);
    }
    return true;
}

// A download kept before its payloads were has the values its text shows.
bool StationArchive::readSent(const std::string& rawName, const std::string& text,
                              const RecordsTable& table, std::vector<std::vector<float>>* sent,
                              std::string* error) const {
    const std::string name = blocksOf(rawName);
    sent->clear();
    // Without payloads, sent stays empty and every row is written as the text shows it.
    if (entryOf(raw_, name).kind == Entry::Kind::Missing) {
        return true;
    }
    std::string payloads;
    if (!readWhole(raw_, name, &payloads, error)) {
        return false;
    }
    std::optional<std::vector<std::vector<float>>> values = sentValues(text, table, payloads);
    if (!values) {
        *error = rawPath(name) + " does not make " + rawPath(rawName) +
                 " (one of them was changed), so nothing was added to " + path(csvName()) +
                 ". Put it back, or move it aside: the values then come from the text alone";
        return false;
    }
    *sent = std::move(*values);
    return true;
}

bool StationArchive::closeCsv(CollectResult* result, std::string* error) {
    // The closed name carries the time of the last download appended to the table.
    const std::string closedName = "records-" + state_.lastTime + ".csv";
    const Entry closed = entryOf(folder_, closedName);
    if (exists(folder_, csvName())) {
        // The rename would not replace it either; this says why in words.
        if (exists(folder_, closedName)) {
            *error =
                "Cannot close " + path(csvName()) + ": " + path(closedName) + " exists already";
            return false;
        }
        // Bytes past the committed length are cut off before the rename, so the closed table holds
        // only committed rows.
        if (!checkCsvIsOurs(true, error) ||
            !truncateDurably(folder_, csvName(), state_.csvBytes, error) ||
            !renameDurably(folder_, csvName(), folder_, closedName, error)) {
            return false;
        }
        killHereForTests("closed");
    } else if (closed.kind != Entry::Kind::File || closed.size != state_.csvBytes) {
        return checkCsvIsOurs(true, error);  // says that records.csv is missing
    }
    // The table closed, the state starts over with an empty records.csv, so the next append writes
    // a new header.
    state_.csvBytes = 0;
    state_.layout.reset();
    state_.csvCheck.clear();
    result->closedCsv = closedName;
    return commitState(error);
}

namespace {

// No record continues the previous download. A memory never holds fewer
// records by dropping its oldest, so fewer means an erase (or another
// instrument); as many or more under the same layout is a full memory that
// dropped all of them, and what it stored in between may be gone.
void judgeBreak(size_t before, size_t now, bool sameLayout, const std::string& lastRaw,
                CollectResult* result) {
    result->newSegment = true;
    // With 500 records before and 500 or more now under the same layout, none matching, a full
    // memory dropped them; with 120 now, it was erased or is another instrument.
    if (sameLayout && now >= before) {
        result->mayBeMissing = true;
        result->segmentReason =
            "the instrument holds " + std::to_string(now) + " records and none of the " +
            std::to_string(before) + " of raw/" + lastRaw +
            ": a full memory dropped them (or it was erased and has filled up since), and "
            "with them any record stored since that is not among these " +
            std::to_string(now) + " (how many, the instrument cannot tell)";
        return;
    }
    result->segmentReason = "no record of this download continues raw/" + lastRaw +
                            " (the instrument was erased, or it is another one)";
}

}  // namespace

bool StationArchive::apply(const std::string& rawName, CollectResult* result, std::string* error) {
    RecordsTable table;
    std::string text;
    std::vector<std::vector<float>> sent;
    if (!readTable(rawName, &table, error, &text) ||
        !readSent(rawName, text, table, &sent, error)) {
        return false;
    }
    result->rawFile = "raw/" + rawName;
    result->downloaded = int(table.rows.size());
    RecordsTable previous;
    // After an erase or without a previous download, previous stays empty: the overlap is 0 and no
    // break is judged.
    const bool comparable = !state_.lastRaw.empty() && !state_.erased;
    if (comparable && !readTable(state_.lastRaw, &previous, error)) {
        return false;
    }
    // The first found.length rows of this download are taken as already in the table and are not
    // appended again.
    const Overlap found = findOverlap(previous.rows, table.rows);
    const size_t overlap = found.length;
    result->ambiguous = found.ambiguous;
    result->overlapFits = found.fits;
    const RecordsLayout layout = layoutOf(table);
    if (overlap == 0 && !previous.rows.empty()) {
        judgeBreak(previous.rows.size(), table.rows.size(), state_.layout == layout, state_.lastRaw,
                   result);
    }
    // The table is closed only when a layout is recorded, differs from this download's, and the
    // table holds bytes.
    if (state_.layout && *state_.layout != layout && state_.csvBytes > 0 &&
        !closeCsv(result, error)) {
        return false;
    }
    const std::string time = timeOfRaw(rawName);
    // After closeCsv() csvBytes is 0, so the header below goes first in the new table.
    std::string bytes = csvRows(table, sent, overlap, time);
    // A header waits for record lines: without them the label rows may be cut wrongly.
    if (state_.csvBytes == 0 && !table.rows.empty()) {
        bytes.insert(0, csvHeader(table));
    }
    // The table is checked again right before the append, which writes at the committed length and
    // so over any uncommitted bytes.
    if (!checkCsvIsOurs(true, error) ||
        !appendDurably(folder_, csvName(), state_.csvBytes, bytes, error)) {
        return false;
    }
    killHereForTests("appended");
    // With 10 rows downloaded and 7 overlapping, 3 are appended.
    result->appended = int(table.rows.size() - overlap);
    const int64_t length = state_.csvBytes + int64_t(bytes.size());
    std::string check;
    if (!csvCheck(length, &check, error)) {
        return false;
    }
    // The layout is kept only when the table holds bytes, so an empty download into an empty table
    // leaves the next one to write its header.
    ArchiveState next{rawName, time, length, length > 0 ? std::optional(layout) : std::nullopt,
                      false,   {},   check};
    // The swap keeps the old state in next, so a failed commit swaps it back and state_ again
    // matches the state on disk.
    std::swap(state_, next);
    if (!commitState(error)) {
        std::swap(state_, next);
        return false;
    }
    return true;
}

}  // namespace ventaro::collect
