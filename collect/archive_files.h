// The file steps the station archive is made of, each one durable when it
// returns true: data and names are on the disk, not only in the page cache.
//
// Every file is named relative to an open folder, and never through a
// symbolic link: whoever may write in a station's folder could otherwise
// point state.json.tmp or records.csv at any file the collecting user can
// write, and a folder swapped for a link after it was opened changes nothing
// either. An entry that is a link, a device or a pipe where a plain file or
// folder belongs is refused with a message that says so.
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

// An open folder of the archive, and its path for the messages.
class Folder {
  public:
    Folder() = default;
    ~Folder();
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    // Makes the folder if it is missing (its parent must be there) and opens
    // it; a link or anything else that is not a folder is refused.
    bool open(const std::string& path, std::string* error);
    // The same for a folder inside this one.
    bool openInside(const Folder& parent, const std::string& name, std::string* error);
    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    std::string pathOf(const std::string& name) const { return path_ + '/' + name; }
    // Makes the folder's entries (a rename, a new or removed file) durable.
    bool sync(std::string* error) const;

  private:
    bool openAt(int parentFd, const std::string& name, std::string* error);

    int fd_ = -1;
    std::string path_;
};

// A folder and its parents, each new one synced into its parent. Links are
// followed: this is for the folder the stations live in, which is the
// administrator's to place.
bool makeFolders(const std::string& path, std::string* error);

// What a name in a folder is, without following a link.
struct Entry {
    enum class Kind { Missing, File, Other } kind = Kind::Missing;
    int64_t size = 0;  // of a File
};
Entry entryOf(const Folder& folder, const std::string& name);
bool exists(const Folder& folder, const std::string& name);
// Says why the entry is no plain file, for a caller that found Kind::Other.
bool notAFile(const Folder& folder, const std::string& name, std::string* error);

// Opens a plain file of the folder with these open(2) flags (never following
// a link); -1 with the reason in *error otherwise.
int openFile(const Folder& folder, const std::string& name, int flags, std::string* error);

// The whole file.
bool readWhole(const Folder& folder, const std::string& name, std::string* bytes,
               std::string* error);
// `count` bytes from `at`; a file that ends sooner is an error.
bool readRange(const Folder& folder, const std::string& name, int64_t at, size_t count,
               std::string* bytes, std::string* error);
// The same from a file opened before (with openFile): it reads what the file
// held even after its name went to another; path words the message.
bool readOpenRange(int fd, const std::string& path, int64_t at, size_t count, std::string* bytes,
                   std::string* error);
// Writes name.tmp (a new file: whatever lay under that name goes first),
// syncs it, renames it over name and syncs the folder: a reader (or a restart
// after a crash) sees the old file or the new one.
bool replaceDurably(const Folder& folder, const std::string& name, std::string_view bytes,
                    std::string* error);
// Renames and syncs both folders; fails rather than replace an existing `to`.
bool renameDurably(const Folder& from, const std::string& fromName, const Folder& to,
                   const std::string& toName, std::string* error);
bool removeDurably(const Folder& folder, const std::string& name, std::string* error);
// Cuts the file back to length and syncs it.
bool truncateDurably(const Folder& folder, const std::string& name, int64_t length,
                     std::string* error);
// Puts bytes after the first `at` bytes of the file (made if missing), cutting
// off whatever lay beyond, syncs it, then reads the bytes back and compares.
bool appendDurably(const Folder& folder, const std::string& name, int64_t at,
                   std::string_view bytes, std::string* error);
// Adds one line at the end with a single write; a write that fails or falls
// short is taken back, so the file never ends in half a line of this run.
bool appendLine(const Folder& folder, const std::string& name, std::string_view line,
                std::string* error);

}  // namespace ventaro::collect
