// Publishing one station's archive: every row of its tables that the
// database does not hold yet, in batches of whole rows, each batch in one
// transaction with the table's new position (see publish_database.h).
//
// The archive is only read. The caller holds the station's collect.lock, so
// no collection changes the tables meanwhile; records.csv is read only up
// to the length state.json commits.
//
// After a publish that went through, published.json in the station's folder
// notes how far each table is published, for `ventaro-cli stations`. It is
// only a note: the database's position is the one that counts, and a note
// that lags behind (a kill between the commit and the note) only shows more
// records as unpublished than there are, until the next publish.
#pragma once

#include "collect/archive_files.h"
#include "collect/publish_database.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace ventaro::collect {

struct PublishFailure {
    enum class Kind { Archive, Connect, Write, Schema, Stopped } kind = Kind::Archive;
    std::string message;
};

class StationPublisher {
  public:
    // stop: once set, the run ends after the batch under way (a whole one).
    // batchBytes: how much of a table one transaction takes at most.
    // name: the station folder's, as the file system has it.
    StationPublisher(const Folder& station, const std::string& name, PublishDatabase& db,
                     const std::atomic<bool>* stop = nullptr, size_t batchBytes = size_t{4} << 20);
    // *records: how many were published by this run (also when it failed later).
    bool run(int64_t* records, PublishFailure* failure);

  private:
    struct Table;
    bool publishTable(Table& table, int64_t* records, PublishFailure* failure);
    bool publishBatch(Table& table, bool* done, int64_t* records, PublishFailure* failure);
    bool readBatch(const Table& table, int64_t from, PublishBatch* batch, int64_t* taken,
                   PublishFailure* failure);
    bool writeNote(const std::string& note, PublishFailure* failure);

    const Folder& station_;
    std::string name_;
    PublishDatabase& db_;
    const std::atomic<bool>* stop_;
    size_t batchBytes_;
};

// The note's file name in the station's folder.
inline constexpr char kPublishedNote[] = "published.json";

}  // namespace ventaro::collect
