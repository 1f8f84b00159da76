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

bool failed(std::string* error, const char* doing, const std::string& path, int code) {
    *error = std::string("Cannot ") + doing + ' ' + path + ": " + std::strerror(code);
    return false;
}

// Closes fd; a close that fails is a failed write (NFS reports errors there).
bool closeChecked(int fd, const std::string& path, std::string* error) {
    if (::close(fd) != 0) {
        return failed(error, "write", path, errno);
    }
    return true;
}

bool writeAllAt(int fd, std::string_view bytes, int64_t at) {
    while (!bytes.empty()) {
        const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), off_t(at));
        if (n < 0 && errno == EINTR) {
            continue;
        }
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

}  // namespace

std::string folderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool syncFolder(const std::string& folder, std::string* error) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return failed(error, "open the folder", folder, errno);
    }
    if (::fsync(fd) != 0) {
        const int code = errno;
        ::close(fd);
        return failed(error, "sync the folder", folder, code);
    }
    ::close(fd);  // read-only: nothing of ours can be lost here
    return true;
}

bool makeFolders(const std::string& path, std::string* error) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        if (!S_ISDIR(info.st_mode)) {
            return failed(error, "use the folder", path, ENOTDIR);
        }
        return true;
    }
    const std::string parent = folderOf(path);
    if (parent != path && !makeFolders(parent, error)) {
        return false;
    }
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
        return failed(error, "make the folder", path, errno);
    }
    return syncFolder(parent, error);
}

std::optional<int64_t> fileSize(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    return int64_t(info.st_size);
}

bool exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

bool readWhole(const std::string& path, std::string* bytes, std::string* error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return failed(error, "read", path, errno);
    }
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

bool replaceDurably(const std::string& path, std::string_view bytes, std::string* error) {
    const std::string temporary = path + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return failed(error, "write", temporary, errno);
    }
    if (!writeAllAt(fd, bytes, 0) || ::fsync(fd) != 0) {
        const int code = errno;
        ::close(fd);
        ::unlink(temporary.c_str());
        return failed(error, "write", temporary, code);
    }
    if (!closeChecked(fd, temporary, error)) {
        ::unlink(temporary.c_str());
        return false;
    }
    return renameDurably(temporary, path, error);
}

bool renameDurably(const std::string& from, const std::string& to, std::string* error) {
    if (std::rename(from.c_str(), to.c_str()) != 0) {
        return failed(error, "rename", from + " to " + to, errno);
    }
    return syncFolder(folderOf(to), error) &&
           (folderOf(from) == folderOf(to) || syncFolder(folderOf(from), error));
}

bool removeDurably(const std::string& path, std::string* error) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        return failed(error, "remove", path, errno);
    }
    return syncFolder(folderOf(path), error);
}

bool truncateDurably(const std::string& path, int64_t length, std::string* error) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return failed(error, "open", path, errno);
    }
    if (::ftruncate(fd, off_t(length)) != 0 || ::fsync(fd) != 0) {
        const int code = errno;
        ::close(fd);
        return failed(error, "cut back", path, code);
    }
    return closeChecked(fd, path, error);
}

bool appendDurably(const std::string& path, int64_t at, std::string_view bytes,
                   std::string* error) {
    const bool made = !fileSize(path).has_value();
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        return failed(error, "open", path, errno);
    }
    // Two writes with a sync between: the test hook can stop a run with half
    // of the rows on the disk, as a crash might.
    const size_t half = bytes.size() / 2;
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
    return !made || syncFolder(folderOf(path), error);
}

bool appendLine(const std::string& path, std::string_view line, std::string* error) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        return failed(error, "open", path, errno);
    }
    struct stat info {};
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
