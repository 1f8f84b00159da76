// The file steps the station archive is made of, each one durable when it
// returns true: data and names are on the disk, not only in the page cache.
//
// Paths are byte strings, as the file system has them. Every write, sync,
// rename, truncate and close is checked; a failure returns false with
// "Cannot <do> <path>: <system's reason>" in *error, and the caller reports
// it as it is. Nothing here retries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ventaro::collect {

// A folder and its parents, each new one synced into its parent.
bool makeFolders(const std::string& path, std::string* error);
// Makes the folder's entries (a rename, a new or removed file) durable.
bool syncFolder(const std::string& folder, std::string* error);
// The folder part of a path ("." when there is none).
std::string folderOf(const std::string& path);

// The size of a regular file, or nothing when there is no such file.
std::optional<int64_t> fileSize(const std::string& path);
bool exists(const std::string& path);
// The whole file.
bool readWhole(const std::string& path, std::string* bytes, std::string* error);
// Writes path.tmp, syncs it, renames it over path and syncs the folder: a
// reader (or a restart after a crash) sees the old file or the new one.
bool replaceDurably(const std::string& path, std::string_view bytes, std::string* error);
bool renameDurably(const std::string& from, const std::string& to, std::string* error);
bool removeDurably(const std::string& path, std::string* error);
// Cuts the file back to length and syncs it.
bool truncateDurably(const std::string& path, int64_t length, std::string* error);
// Puts bytes after the first `at` bytes of the file (made if missing), cutting
// off whatever lay beyond, syncs it, then reads the bytes back and compares.
bool appendDurably(const std::string& path, int64_t at, std::string_view bytes, std::string* error);
// Adds one line at the end with a single write; a write that fails or falls
// short is taken back, so the file never ends in half a line of this run.
bool appendLine(const std::string& path, std::string_view line, std::string* error);

}  // namespace ventaro::collect
