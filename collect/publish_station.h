// Publishing one station's archive: every row of its tables that the
// database does not hold yet, in batches of whole rows, each batch in one
// transaction with the table's new position (see publish_database.h).
//
// The archive is only read, in two steps. readArchive() lists the tables,
// reads their heads and opens each one, while the caller holds the station's
// collect.lock: that takes a moment, and no collection changes the tables
// meanwhile. The database part that follows (which may wait on a slow
// server) reads through those descriptors with the lock given back, so a
// collection may run beside it: it only appends past the committed length
// that was read, or renames records.csv, and a descriptor follows the file,
// not its name. records.csv is read only up to the length state.json commits.
//
// After a publish that went through, published.json in the station's folder
// notes how far each table is published, for `ventaro-cli stations`. It is
// only a note: the database's position is the one that counts, and a note
// that lags behind (a kill between the commit and the note, or a folder that
// cannot be written) only shows more records as unpublished than there are,
// until a publish can write it. So a note that cannot be written does not
// fail the publish; noteProblem() says why it was not written.
//
// Before its tables, a run makes sure the station's name in the database
// is this archive's (archive_identity.h): the first archive to publish a
// name keeps it, and another one is refused (Kind::Mismatch) unless it is
// told to join it as the same station. The rows of a version 1 database,
// published before archives were told apart, go to the first archive that
// publishes their station and holds one of their tables.
//
// A stored position is checked against the archive before it is trusted,
// once a run: it must count the table's rows before it, and the database
// must hold the row before it and not the one after. A position moved by
// hand is refused (Kind::Mismatch) as the database's change, and nothing of
// that table is published.
#pragma once

#include "collect/archive_files.h"
#include "collect/publish_database.h"
#include "collect/publish_tables.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ventaro::collect {

struct PublishFailure {
    enum class Kind {
        Archive,
        Connect,
        Write,
        Schema,
        Mismatch,  // the database's rows of the station are not this archive's
        Stopped,
    } kind = Kind::Archive;
    std::string message;
};

class StationPublisher {
  public:
    // stop: once set, the run ends after the batch under way (a whole one).
    // join: the station name may belong to other archives already; this one
    // joins them as the same station.
    // batchBytes: how much of a table one transaction takes at most.
    // name: the station folder's, as the file system has it.
    StationPublisher(const Folder& station, const std::string& name, PublishDatabase& db,
                     const std::atomic<bool>* stop = nullptr, bool join = false,
                     size_t batchBytes = size_t{4} << 20);
    ~StationPublisher();
    StationPublisher(const StationPublisher&) = delete;
    StationPublisher& operator=(const StationPublisher&) = delete;
    // The tables as they are now, opened; run() does it when it was not done.
    bool readArchive(PublishFailure* failure);
    // *records: how many were published by this run (also when it failed later).
    bool run(int64_t* records, PublishFailure* failure);
    // Why published.json was not written after a run that went through; "" when it was.
    const std::string& noteProblem() const { return noteProblem_; }

  private:
    struct Table;
    bool claim(const std::vector<Table>& tables, PublishFailure* failure);
    bool claimIn(const std::vector<ArchiveClaim>& known, const std::string& identity,
                 const std::vector<Table>& tables, PublishFailure* failure);
    bool checkPosition(const Table& table, const TablePosition& from, PublishFailure* failure);
    bool rowAround(const Table& table, int64_t at, bool before, TableRow* row,
                   PublishFailure* failure);
    bool holds(const Table& table, const TableRow& row, bool* held, PublishFailure* failure);
    bool rowsBefore(const Table& table, int64_t at, int64_t* rows, PublishFailure* failure);
    bool mismatch(const Table& table, const TablePosition& from, const std::string& why,
                  PublishFailure* failure);
    bool publishTable(Table& table, int64_t* records, PublishFailure* failure);
    bool publishBatch(Table& table, bool* done, int64_t* records, PublishFailure* failure);
    bool readBatch(const Table& table, int64_t from, PublishBatch* batch, int64_t* taken,
                   PublishFailure* failure);

    const Folder& station_;
    std::string name_;
    PublishDatabase& db_;
    const std::atomic<bool>* stop_;
    bool join_;
    size_t batchBytes_;
    bool read_ = false;
    std::vector<Table> tables_;
    std::string noteProblem_;
    Source source_;
};

// The note's file name in the station's folder.
inline constexpr char kPublishedNote[] = "published.json";

}  // namespace ventaro::collect
