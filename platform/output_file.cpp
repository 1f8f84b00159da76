#include "platform/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ventaro::plat {

std::string partialPathFor(const std::string& target) {
    return target + ".partial";
}

OutputFile::~OutputFile() {
    if (file_) {
        abandon();
    }
}

bool OutputFile::open(const std::string& path) {
    target_ = path;
    error_.clear();
    struct stat existing {};
    const bool exists = ::stat(path.c_str(), &existing) == 0;
    replacing_ = exists && S_ISREG(existing.st_mode);
    // A device or a pipe has no whole result to wait for, and renaming over it would be wrong.
    inPlace_ = exists && !replacing_;
    writing_ = inPlace_ ? path : partialPathFor(path);
    // The partial file is ours: a link planted under its name (a station's
    // raw/ folder is writable by more than this program) must not send the
    // bytes to whatever it points at.
    const int fd =
        ::open(writing_.c_str(),
               O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (inPlace_ ? 0 : O_NOFOLLOW), 0666);
    file_ = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
    if (!file_) {
        fail(errno);
        if (fd >= 0) {
            ::close(fd);
        }
        return false;
    }
    if (replacing_) {
        // The new file takes the old one's place, so it keeps its permissions.
        ::fchmod(::fileno(file_), existing.st_mode & 07777);
    }
    return true;
}

void OutputFile::fail(int error) {
    if (error_.empty()) {
        error_ = std::strerror(error != 0 ? error : EIO);
    }
}

bool OutputFile::write(std::string_view bytes) {
    if (!file_ || failed()) {
        return false;
    }
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
        fail(errno);
        return false;
    }
    return true;
}

bool OutputFile::close() {
    if (!file_) {
        return !failed();
    }
    if (std::fflush(file_) != 0) {
        fail(errno);
    }
    if (std::fclose(file_) != 0) {
        fail(errno);
    }
    file_ = nullptr;
    return !failed();
}

bool OutputFile::commit() {
    if (!file_) {
        return false;
    }
    if (std::fflush(file_) != 0 || ::fsync(::fileno(file_)) != 0) {
        fail(errno);
    }
    if (!close()) {
        return false;
    }
    if (!inPlace_ && std::rename(writing_.c_str(), target_.c_str()) != 0) {
        fail(errno);
        return false;
    }
    return true;
}

std::string OutputFile::abandon() {
    close();
    return writing_;
}

void OutputFile::discard() {
    close();
    if (!inPlace_ && !writing_.empty()) {
        // Nothing to do when it was never created (a read-only folder).
        static_cast<void>(::unlink(writing_.c_str()));
    }
}

}  // namespace ventaro::plat
