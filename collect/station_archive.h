// One station's archive: DIR/NAME/ with raw/, records.csv, state.json and
// collect.jsonl, grown by one collection at a time.
//
// Durable order. A collection goes through these steps; each ends with its
// data and its folder entry synced, so after a crash (SIGKILL, power) at any
// point the disk holds the state of one step boundary:
//   1. The download is written to raw/<time>.txt.part.partial, synced, and
//      renamed raw/<time>.txt.part once it is whole; the payloads of the
//      blocks it accepted are written to raw/<time>.blocks.part and synced.
//   2. state.json names it as pending (state.json is only ever replaced whole).
//   3. raw/<time>.blocks.part is renamed to raw/<time>.blocks, then
//      raw/<time>.txt.part to raw/<time>.txt.
//   4. On a layout change, records.csv, cut back to its committed length, is
//      renamed records-<time of its last collection>.csv, and the state says
//      the new records.csv is empty.
//   5. The new rows are written to records.csv after its committed length,
//      synced and read back.
//   6. state.json names the download as the last one, with records.csv's new
//      length, and nothing pending. Only now may the instrument be erased;
//      then state.json says that it was.
// A run first repairs what an interrupted one left, always from state.json:
// a pending download still under its .part names (steps 2-3) is renamed, and a
// pending download is collected again from step 4 on; records.csv is cut
// back to the committed length before any append, which drops half-written
// rows; a pending name with no file (a crash before step 3's file was
// complete) is forgotten. Steps 4 to 6 depend only on state.json and the two
// raw files, so doing them twice gives what doing them once gives: no record
// is lost, none is written twice. A full disk fails a step, the state stays as
// it was, and the next run picks up from it.
//
// raw/<time>.blocks keeps what the text cannot: a value too wide for its
// column is asterisks there, and records.csv gets the number from the
// payloads (see sent_values.h). A download kept without them (by an older
// version) has the values its text shows; payloads that do not make their
// text refuse the collection, as a changed table does.
//
// New records are found against the previous raw download (see
// new_records.h): records.csv is never read, only cut and appended to, so a
// collection costs the same with a thousand records archived or a million.
//
// A table that is not what the collections wrote (its length or its checked
// ends differ, see archive_state.h) is refused before anything is cut or
// added; moving it aside is the way out, as the next run then begins a new
// records.csv with only what was not collected before.
//
// Every file is opened through the station folder's descriptor and never
// through a link (see archive_files.h). The station folder and raw/ must be
// real folders; the folder of all the stations may be a link the
// administrator set up.
//
// One collection at a time: a run holds an exclusive lock on collect.lock. A
// publish takes it shared, only while it reads the tables (see
// cli/publish.h); a run that finds it so waits that moment out, and one that
// finds it held exclusive knows another collection is running.
#pragma once

#include "collect/archive_files.h"
#include "collect/archive_state.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ventaro::collect {

// What one collection did, for the run's log line.
struct CollectResult {
    int downloaded = 0;  // records in the download
    int appended = 0;    // of them, new to the archive
    bool newSegment = false;
    std::string segmentReason;
    std::string closedCsv;  // the file a layout change closed, "" if none
    std::string rawFile;    // relative to the archive: raw/<time>.txt
    // Several tails of the previous download fit its start: the shortest was
    // taken, so some records may be in the archive twice. The lengths that fit.
    bool ambiguous = false;
    std::vector<size_t> overlapFits;
    // A full memory dropped every record of the previous download: records
    // stored since, before the ones downloaded, were never collected.
    bool mayBeMissing = false;
};

class StationArchive {
  public:
    // folder: DIR/NAME.
    explicit StationArchive(std::string folder);
    ~StationArchive();
    StationArchive(const StationArchive&) = delete;
    StationArchive& operator=(const StationArchive&) = delete;

    enum class Opened { Ready, Busy, Failed };
    // Makes the folders, takes the lock and reads the state.
    Opened open(std::string* error);
    // Gives the lock back; nothing may be changed after this.
    void unlock();
    // Finishes or undoes what an interrupted run left. *note says what was
    // done ("" when nothing was); *finished tells about a collection finished.
    bool recover(std::string* note, CollectResult* finished, std::string* error);

    // A UTC time (20261212T141500Z) that names no download yet.
    std::string newDownloadTime() const;
    // Where step 1 writes the download of that time.
    std::string partPath(const std::string& time) const;
    // Steps 1 (the payloads, when there are any to keep) to 6 for the
    // download in partPath(time).
    bool collect(const std::string& time, std::optional<std::string_view> payloads,
                 CollectResult* result, std::string* error);
    bool markErased(std::string* error);
    // The bytes of a download in raw/, named by its file name there.
    bool readDownload(const std::string& rawName, std::string* bytes, std::string* error) const;

    // Adds the run's line to collect.jsonl.
    bool appendLog(const std::string& line, std::string* error) const;
    // The name of the current CSV, relative to the archive.
    static std::string csvName() { return "records.csv"; }
    const ArchiveState& state() const { return state_; }

  private:
    std::string path(const std::string& name) const { return folder_.pathOf(name); }
    std::string rawPath(const std::string& name) const { return raw_.pathOf(name); }
    Opened openFolders(std::string* error);
    Opened lock(std::string* error);
    bool readState(std::string* error);
    bool commitState(std::string* error);
    bool finishPending(std::string* note, CollectResult* finished, std::string* error);
    bool apply(const std::string& rawName, CollectResult* result, std::string* error);
    bool readTable(const std::string& rawName, RecordsTable* table, std::string* error,
                   std::string* text = nullptr) const;
    bool readSent(const std::string& rawName, const std::string& text, const RecordsTable& table,
                  std::vector<std::vector<float>>* sent, std::string* error) const;
    bool keepParts(const std::string& rawName, std::string* error) const;
    bool closeCsv(CollectResult* result, std::string* error);
    bool checkTable(std::string* note, std::string* error);
    bool closedByInterruptedRun() const;
    bool startNewTable(std::string* note, std::string* error);
    bool checkCsvIsOurs(bool extraIsOurs, std::string* error) const;
    bool tableChanged(const std::string& why, std::string* error) const;
    bool csvCheck(int64_t length, std::string* check, std::string* error) const;
    bool removeStaleParts(std::string* error) const;

    std::string folderPath_;
    Folder folder_;
    Folder raw_;
    int lockFd_ = -1;
    ArchiveState state_;
};

// "20261212T141500Z" as "2026-12-12T14:15:00Z".
std::string isoTime(const std::string& compact);

}  // namespace ventaro::collect
