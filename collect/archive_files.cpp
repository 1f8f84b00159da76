/*
 * Opens, reads and durably changes the archive's files through folder descriptors, so each name is
 * resolved inside a folder already opened. Folder holds a directory descriptor; the free functions
 * take a Folder and a name and open with O_NOFOLLOW. A name that is a link, folder, device or pipe
 * where a plain file belongs is refused with a message saying what stands there. Changes are
 * fsynced to the file, and the folder is synced too where an entry was made, renamed or removed.
 * Failures come back as false or -1, with a sentence in *error carrying the system's reason.
 */
#include "collect/archive_files.h"

#include "collect/test_hook.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace ventaro::collect {
namespace {

// O_NOFOLLOW makes an open fail with ELOOP on a link in the last component. O_CLOEXEC keeps
// descriptors out of child processes. O_NOCTTY stops a terminal opened here from becoming the
// controlling terminal.
constexpr int kNoLink = O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;

// Always returns false, so callers can return it directly. The code is passed in because errno may
// have changed since the failing call.
bool failed(std::string* error, const char* doing, const std::string& path, int code) {
    *error = std::string("Cannot ") + doing + ' ' + path + ": " + std::strerror(code);
    return false;
}

// What a name is that stands where a plain file or folder of ours belongs.
std::string kindText(mode_t mode) {
    if (S_ISLNK(mode)) {
        return "a symbolic link";
    }
    if (S_ISDIR(mode)) {
        return "a folder";
    }
    if (S_ISREG(mode)) {
        return "a file";
    }
    return "a device, pipe or socket";
}

// Returns false like failed(), so callers can return it directly.
bool wrongKind(std::string* error, const std::string& path, mode_t mode, const char* wanted) {
    *error = path + " is " + kindText(mode) + ", not " + wanted +
             " of the archive's own: move it away (nothing is read or written through it)";
    return false;
}

// Closes fd; a close that fails is a failed write (NFS reports errors there).
bool closeChecked(int fd, const std::string& path, std::string* error) {
    if (::close(fd) != 0) {
        return failed(error, "write", path, errno);
    }
    return true;
}

// pwrite at an explicit offset leaves the descriptor's position alone and retries after EINTR
// until every byte is written.
bool writeAllAt(int fd, std::string_view bytes, int64_t at) {
    while (!bytes.empty()) {
        const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), off_t(at));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A write of zero bytes becomes EIO, so the caller always finds an errno and never loops
        // on it.
        if (n <= 0) {
            if (n == 0) {
                errno = EIO;
            }
            return false;
        }
        bytes.remove_prefix(size_t(n));
        at += n;
    }
    return true;
}

// into is resized to count first. On failure it keeps that size, with zero bytes where nothing was
// read, so only the result says whether it is valid.
bool readAllAt(int fd, std::string* into, size_t count, int64_t at) {
    into->resize(count);
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(fd, into->data() + done, count - done, off_t(at + int64_t(done)));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n == 0) {
                errno = EIO;  // shorter than what was just written
            }
            return false;
        }
        done += size_t(n);
    }
    return true;
}

bool syncFd(int fd, const std::string& path, std::string* error) {
    if (::fsync(fd) != 0) {
        return failed(error, "sync the folder", path, errno);
    }
    return true;
}

// Examples: "a/b" gives "a", "/a" gives "/", and "a" gives ".".
std::string folderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Makes a newly created entry in this folder survive a crash.
bool syncFolderPath(const std::string& folder, std::string* error) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return failed(error, "open the folder", folder, errno);
    }
    const bool ok = syncFd(fd, folder, error);
    ::close(fd);  // read-only: nothing of ours can be lost here
    return ok;
}

// Makes a folder in parentFd when it is missing; *made tells whether it was.
bool makeMissing(int parentFd, const std::string& name, const std::string& path, bool* made,
                 std::string* error) {
    *made = ::mkdirat(parentFd, name.c_str(), 0755) == 0;
    // EEXIST counts as success with *made false. The open that follows then catches a file or link
    // of that name.
    if (!*made && errno != EEXIST) {
        return failed(error, "make the folder", path, errno);
    }
    return true;
}

}  // namespace

// Closing fd_ also drops a flock held only through this descriptor.
Folder::~Folder() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool Folder::openAt(int parentFd, const std::string& name, std::string* error) {
    struct stat info {};
    if (::fstatat(parentFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        !S_ISDIR(info.st_mode)) {
        return wrongKind(error, path_, info.st_mode, "a folder");
    }
    // The check above only words the message: O_NOFOLLOW is what holds if
    // the name is swapped for a link in between.
    fd_ = ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | kNoLink);
    if (fd_ < 0) {
        // ELOOP here comes from O_NOFOLLOW: a link stands in the folder's place.
        return errno == ELOOP ? wrongKind(error, path_, S_IFLNK, "a folder")
                              : failed(error, "open the folder", path_, errno);
    }
    return true;
}

// path_ is set first so every message, even a failed make, names it.
bool Folder::open(const std::string& path, std::string* error) {
    path_ = path;
    bool made = false;
    if (!makeMissing(AT_FDCWD, path, path, &made, error) || !openAt(AT_FDCWD, path, error)) {
        return false;
    }
    // The parent is synced only when the folder was made here. Example: a missing "data/archive"
    // is made, opened, and then "data" is synced.
    return !made || syncFolderPath(folderOf(path), error);
}

bool Folder::openInside(const Folder& parent, const std::string& name, std::string* error) {
    path_ = parent.pathOf(name);
    bool made = false;
    if (!makeMissing(parent.fd(), name, path_, &made, error) || !openAt(parent.fd(), name, error)) {
        return false;
    }
    return !made || parent.sync(error);
}

bool Folder::sync(std::string* error) const {
    return syncFd(fd_, path_, error);
}

// Makes every missing level from the top down, syncing each new folder's parent. stat follows
// links, so a link to a folder counts as a folder here.
bool makeFolders(const std::string& path, std::string* error) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        if (!S_ISDIR(info.st_mode)) {
            return failed(error, "use the folder", path, ENOTDIR);
        }
        return true;
    }
    const std::string parent = folderOf(path);
    // Recursion ends where folderOf returns the path itself, as for "/", or where stat finds an
    // existing level, as "." always is.
    if (parent != path && !makeFolders(parent, error)) {
        return false;
    }
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
        return failed(error, "make the folder", path, errno);
    }
    return syncFolderPath(parent, error);
}

Entry entryOf(const Folder& folder, const std::string& name) {
    struct stat info {};
    if (::fstatat(folder.fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return {};  // an entry that cannot be looked at is found by the open that follows
    }
    // fstatat does not follow links, so a link, like anything else that is not a regular file, is
    // Other with size 0.
    if (!S_ISREG(info.st_mode)) {
        return {Entry::Kind::Other, 0};
    }
    return {Entry::Kind::File, int64_t(info.st_size)};
}

// True for any kind of entry, a link or folder included.
bool exists(const Folder& folder, const std::string& name) {
    struct stat info {};
    return ::fstatat(folder.fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

// Called once an open has failed with ELOOP, ENXIO or EISDIR, to say what stands there. If this
// look fails too, its own errno is reported instead.
bool notAFile(const Folder& folder, const std::string& name, std::string* error) {
    struct stat info {};
    const std::string path = folder.pathOf(name);
    if (::fstatat(folder.fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return failed(error, "look at", path, errno);
    }
    return wrongKind(error, path, info.st_mode, "a plain file");
}

int openFile(const Folder& folder, const std::string& name, int flags, std::string* error) {
    const std::string path = folder.pathOf(name);
    // O_NONBLOCK: a pipe put in a file's place must not hold the run forever.
    const int fd = ::openat(folder.fd(), name.c_str(), flags | kNoLink | O_NONBLOCK, 0644);
    if (fd < 0) {
        // ELOOP is a link, ENXIO a socket or a pipe opened for writing with no reader, EISDIR a
        // folder opened for writing.
        if (errno == ELOOP || errno == ENXIO || errno == EISDIR) {
            notAFile(folder, name, error);
        } else {
            failed(error, "open", path, errno);
        }
        return -1;
    }
    struct stat info {};
    // Catches what opens without error but is not a file: a folder or device opened read-only, or
    // a pipe opened for reading. O_NONBLOCK has no effect on a regular file, so it can stay on the
    // returned descriptor.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        const int code = errno;
        ::close(fd);
        // st_mode stays 0 only when fstat itself failed, since info was zero-initialised; then
        // fstat's errno is reported.
        if (info.st_mode == 0) {
            failed(error, "look at", path, code);
        } else {
            wrongKind(error, path, info.st_mode, "a plain file");
        }
        return -1;
    }
    return fd;
}

bool readWhole(const Folder& folder, const std::string& name, std::string* bytes,
               std::string* error) {
    const std::string path = folder.pathOf(name);
    const int fd = openFile(folder, name, O_RDONLY, error);
    if (fd < 0) {
        return false;
    }
    // Cleared only after a successful open, so a failed open leaves *bytes untouched. The file is
    // read in 64 KiB chunks until end of file, whatever its size.
    bytes->clear();
    char chunk[65536];
    while (true) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            const int code = errno;
            ::close(fd);
            return failed(error, "read", path, code);
        }
        if (n == 0) {
            break;
        }
        bytes->append(chunk, size_t(n));
    }
    ::close(fd);
    return true;
}

bool readRange(const Folder& folder, const std::string& name, int64_t at, size_t count,
               std::string* bytes, std::string* error) {
    const int fd = openFile(folder, name, O_RDONLY, error);
    if (fd < 0) {
        return false;
    }
    // Reads exactly count bytes from offset at, or fails with EIO if the file ends first.
    const bool ok = readAllAt(fd, bytes, count, at);
    // Saved before close, which can change errno.
    const int code = errno;
    ::close(fd);
    return ok || failed(error, "read", folder.pathOf(name), code);
}

bool readOpenRange(int fd, const std::string& path, int64_t at, size_t count, std::string* bytes,
                   std::string* error) {
    // Same as readRange, but on a descriptor the caller keeps open.
    return readAllAt(fd, bytes, count, at) || failed(error, "read", path, errno);
}

bool replaceDurably(const Folder& folder, const std::string& name, std::string_view bytes,
                    std::string* error) {
    // The sequence is write name.tmp, fsync, checked close, rename over name, sync the folder. A
    // crash therefore leaves either the old or the new content under name, never a mix.
    const std::string temporary = name + ".tmp";
    const std::string shown = folder.pathOf(temporary);
    // A leftover of a killed run, or a link someone put there: either way
    // the name is ours, and only a file made new here is written.
    if (::unlinkat(folder.fd(), temporary.c_str(), 0) != 0 && errno != ENOENT) {
        return failed(error, "remove", shown, errno);
    }
    // O_EXCL makes the open fail, rather than write through it, if anything reappears under the
    // temporary name after the unlink.
    const int fd = openFile(folder, temporary, O_WRONLY | O_CREAT | O_EXCL, error);
    if (fd < 0) {
        return false;
    }
    if (!writeAllAt(fd, bytes, 0) || ::fsync(fd) != 0) {
        const int code = errno;
        ::close(fd);
        ::unlinkat(folder.fd(), temporary.c_str(), 0);
        return failed(error, "write", shown, code);
    }
    if (!closeChecked(fd, shown, error)) {
        ::unlinkat(folder.fd(), temporary.c_str(), 0);
        return false;
    }
    // If the rename fails, the temporary file stays; the next call removes it first.
    if (::renameat(folder.fd(), temporary.c_str(), folder.fd(), name.c_str()) != 0) {
        return failed(error, "rename", shown + " to " + folder.pathOf(name), errno);
    }
    return folder.sync(error);
}

bool renameDurably(const Folder& from, const std::string& fromName, const Folder& to,
                   const std::string& toName, std::string* error) {
    // RENAME_NOREPLACE fails with EEXIST instead of overwriting toName.
    if (::renameat2(from.fd(), fromName.c_str(), to.fd(), toName.c_str(), RENAME_NOREPLACE) != 0) {
        return failed(error, "rename", from.pathOf(fromName) + " to " + to.pathOf(toName), errno);
    }
    // Both folders changed, so both are synced; only one sync is needed when they share a
    // descriptor.
    return to.sync(error) && (from.fd() == to.fd() || from.sync(error));
}

bool removeDurably(const Folder& folder, const std::string& name, std::string* error) {
    // ENOENT counts as removed, so a repeated call still succeeds and syncs the folder.
    if (::unlinkat(folder.fd(), name.c_str(), 0) != 0 && errno != ENOENT) {
        return failed(error, "remove", folder.pathOf(name), errno);
    }
    return folder.sync(error);
}

bool truncateDurably(const Folder& folder, const std::string& name, int64_t length,
                     std::string* error) {
    const std::string path = folder.pathOf(name);
    const int fd = openFile(folder, name, O_WRONLY, error);
    if (fd < 0) {
        return false;
    }
    // ftruncate extends with zeros when length is past the end. The sync comes before the checked
    // close.
    if (::ftruncate(fd, off_t(length)) != 0 || ::fsync(fd) != 0) {
        const int code = errno;
        ::close(fd);
        return failed(error, "cut back", path, code);
    }
    return closeChecked(fd, path, error);
}

bool appendDurably(const Folder& folder, const std::string& name, int64_t at,
                   std::string_view bytes, std::string* error) {
    const std::string path = folder.pathOf(name);
    // Looked at before the open, since O_CREAT does not say whether it made the file.
    const bool made = !exists(folder, name);
    const int fd = openFile(folder, name, O_RDWR | O_CREAT, error);
    if (fd < 0) {
        return false;
    }
    // Two writes with a sync between: the test hook can stop a run with half
    // of the rows on the disk, as a crash might.
    const size_t half = bytes.size() / 2;
    // Everything past at is cut first, so bytes replace any tail beyond it. Example: a 100-byte
    // file, at 80, 30 bytes: cut to 80, write 15 at 80, sync, write 15 at 95, sync; the file ends
    // at 110 bytes.
    bool ok = ::ftruncate(fd, off_t(at)) == 0 && writeAllAt(fd, bytes.substr(0, half), at) &&
              ::fsync(fd) == 0;
    if (ok) {
        killHereForTests("half-appended");
        ok = writeAllAt(fd, bytes.substr(half), at + int64_t(half)) && ::fsync(fd) == 0;
    }
    if (!ok) {
        const int code = errno;
        // Leave the committed part only; the next run would cut it back anyway.
        [[maybe_unused]] const int ignored = ::ftruncate(fd, off_t(at));
        ::close(fd);
        return failed(error, "write", path, code);
    }
    std::string back;
    // Reads the range back through the same descriptor. A mismatch is an error even though every
    // write and sync succeeded.
    if (!readAllAt(fd, &back, bytes.size(), at)) {
        const int code = errno;
        ::close(fd);
        return failed(error, "read back", path, code);
    }
    if (!closeChecked(fd, path, error)) {
        return false;
    }
    if (back != bytes) {
        *error = "What was written to " + path + " does not read back the same";
        return false;
    }
    // The folder is synced only when the file was created here.
    return !made || folder.sync(error);
}

bool appendLine(const Folder& folder, const std::string& name, std::string_view line,
                std::string* error) {
    const std::string path = folder.pathOf(name);
    // O_APPEND makes each write land at the current end. An empty line writes nothing and is only
    // synced.
    const int fd = openFile(folder, name, O_WRONLY | O_CREAT | O_APPEND, error);
    if (fd < 0) {
        return false;
    }
    struct stat info {};
    // The size before writing lets a failed write or sync cut the file back to it. If fstat
    // failed, nothing is cut.
    const bool sized = ::fstat(fd, &info) == 0;
    int code = 0;
    for (size_t done = 0; done < line.size() && code == 0;) {
        const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            code = n < 0 ? errno : EIO;
        } else {
            done += size_t(n);
        }
    }
    if (code == 0 && ::fsync(fd) != 0) {
        code = errno;
    }
    if (code != 0) {
        if (sized) {
            [[maybe_unused]] const int ignored = ::ftruncate(fd, info.st_size);
        }
        ::close(fd);
        return failed(error, "write", path, code);
    }
    return closeChecked(fd, path, error);
}

}  // namespace ventaro::collect
