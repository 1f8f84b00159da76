/*
 * Writes the terminal's traffic to a log file through a raw POSIX descriptor. received, sent and
 * note each build one string of finished output and pass it to write, after followName has checked
 * that the path still names the open file. Two members carry state between calls: atLineStart_
 * says whether the next received byte needs a stamp, and pendingSent_ holds a sent line until a
 * CR, a note, received bytes or close ends it. A write failure goes through fail, which closes the
 * descriptor, so every later call returns at once.
 */
#include "session/session_log.h"

#include "platform/file_names.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace ventaro {

namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr char kRemoved[] = "the file was removed";

// The strerror text in the local encoding; it becomes the reason wherever a system call fails.
QString systemReason(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

void appendShown(std::string& out, uint8_t byte) {
    // Printable bytes, and bytes from 0x80 up, pass unchanged; others become hex. For example,
    // 0x18 gives "<0x18>" and 0x7F gives "<0x7F>".
    if (byte >= 0x20 && byte != 0x7F) {
        out += char(byte);
        return;
    }
    static constexpr char kDigits[] = "0123456789ABCDEF";
    out += "<0x";
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0x0F];
    out += '>';
}

// Returns false on any failed stat or read and for an empty file, so only a file whose last byte
// is not LF counts.
bool endsMidLine(int fd) {
    struct stat info {};
    char last = '\n';
    return ::fstat(fd, &info) == 0 && info.st_size > 0 &&
           ::pread(fd, &last, 1, info.st_size - 1) == 1 && last != '\n';
}

}  // namespace

QString logTimestamp(const QDateTime& at) {
    // The offset becomes a sign and HH:MM. 3600 s gives "+01:00"; -19800 s gives 330 minutes,
    // which is "-05:30".
    const int offset = at.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    return at.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) +
           (offset < 0 ? QLatin1Char('-') : QLatin1Char('+')) +
           QStringLiteral("%1:%2")
               .arg(minutes / 60, 2, 10, QLatin1Char('0'))
               .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

SessionLog::SessionLog(Clock clock) : clock_(std::move(clock)) {}

SessionLog::~SessionLog() {
    close();
}

bool SessionLog::open(const SessionLogOptions& options) {
    // Closing first flushes the previous file; its result is dropped because error_ is reset next.
    close();
    error_.clear();
    options_ = options;
    atLineStart_ = true;
    pendingSent_.clear();
    error_ = openPath(options.append ? O_APPEND : O_TRUNC);
    return error_.isEmpty();
}

QString SessionLog::openPath(int mode) {
    // Read access is requested too, because endsMidLine reads the last byte through the same
    // descriptor.
    const QByteArray path = plat::pathBytes(options_.path);
    // Without O_NONBLOCK a FIFO with no reader would keep the open waiting.
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK | mode, 0644);
    if (fd < 0) {
        return systemReason(errno);
    }
    struct stat info {};
    QString failed;
    // A pipe or socket is refused only after opening, which O_NONBLOCK keeps from waiting.
    if (::fstat(fd, &info) != 0) {
        failed = systemReason(errno);
    } else if (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)) {
        failed = QStringLiteral("a pipe or socket, not a file");
    } else if (endsMidLine(fd)) {
        // A log that goes on from the middle of a line starts its own line.
        fd_ = fd;
        failed = writeAll(kLineEnd);
    }
    if (!failed.isEmpty()) {
        ::close(fd);
        fd_ = -1;
        return failed;
    }
    fd_ = fd;
    // The device and inode let followName notice a rename or removal.
    device_ = uint64_t(info.st_dev);
    inode_ = uint64_t(info.st_ino);
    return {};
}

// If the device and inode still match, the path names the open file. If the path is missing or
// names another file, it is opened again.
bool SessionLog::followName() {
    struct stat info {};
    const QByteArray path = plat::pathBytes(options_.path);
    if (::stat(path.constData(), &info) == 0 && uint64_t(info.st_dev) == device_ &&
        uint64_t(info.st_ino) == inode_) {
        return true;
    }
    return reopen();
}

// The old file keeps what was written to it; the new one starts a line of
// its own, stamped, even if that is the rest of a line the old one began.
bool SessionLog::reopen() {
    // The new file is opened, appending and creating it, before the old one is closed.
    const int old = fd_;
    fd_ = -1;
    const QString failed = openPath(O_APPEND);
    const bool closed = ::close(old) == 0;
    if (!failed.isEmpty() || !closed) {
        fail(failed.isEmpty() ? systemReason(errno) : failed);
        return false;
    }
    atLineStart_ = true;
    return true;
}

void SessionLog::received(std::span<const uint8_t> bytes) {
    if (!isOpen() || bytes.empty() || !followName()) {
        return;
    }
    std::string out;
    out.reserve(bytes.size() + 64);
    // A gathered sent line is written first, so received bytes never land inside it.
    endSentLine(out);
    for (const uint8_t byte : bytes) {
        // Example with stamps: "A\r\nB" gives a stamp, A, CR, LF, another stamp and B. The next
        // call continues B's line without a stamp.
        if (atLineStart_) {
            stamp(out);
            atLineStart_ = false;
        }
        out += char(byte);
        atLineStart_ = byte == '\n';
    }
    write(out);
}

void SessionLog::sent(std::span<const uint8_t> bytes) {
    if (!isOpen() || !options_.logSent || !followName()) {
        return;
    }
    std::string out;
    for (const uint8_t byte : bytes) {
        // The first byte of a new sent line ends any cut received line. It then opens the line in
        // pendingSent_ with its stamp and ">> ".
        if (pendingSent_.empty()) {
            startOwnLine(out);
            stamp(pendingSent_);
            pendingSent_ += ">> ";
        }
        appendShown(pendingSent_, byte);
        if (byte == '\r') {
            endSentLine(out);
        }
    }
    // Without a CR nothing is written yet; the line waits in pendingSent_.
    if (!out.empty()) {
        write(out);
    }
}

void SessionLog::note(const QString& text) {
    if (!isOpen() || !followName()) {
        return;
    }
    std::string out;
    endSentLine(out);
    startOwnLine(out);
    stamp(out);
    out += "-- ";
    out += text.toStdString();
    out += kLineEnd;
    write(out);
}

bool SessionLog::close() {
    // Already closed: the result is true unless an earlier failure or open left a reason.
    if (!isOpen()) {
        return error_.isEmpty();
    }
    std::string out;
    endSentLine(out);
    // A failed write has already closed the log through fail.
    if (!out.empty() && !write(out)) {
        return false;
    }
    const int fd = fd_;
    fd_ = -1;
    const bool synced = ::fsync(fd) == 0;
    // errno is saved here because close may overwrite it.
    const int syncError = errno;
    const bool closed = ::close(fd) == 0;
    if (!synced || !closed) {
        error_ = systemReason(synced ? errno : syncError);
        return false;
    }
    return true;
}

void SessionLog::stamp(std::string& out) {
    if (options_.timestamps) {
        out += logTimestamp(clock_()).toStdString();
        out += ' ';
    }
}

void SessionLog::endSentLine(std::string& out) {
    if (pendingSent_.empty()) {
        return;
    }
    out += pendingSent_;
    out += kLineEnd;
    pendingSent_.clear();
    atLineStart_ = true;
}

void SessionLog::startOwnLine(std::string& out) {
    if (!atLineStart_) {
        out += kLineEnd;
        atLineStart_ = true;
    }
}

bool SessionLog::write(const std::string& bytes) {
    QString failed = writeAll(bytes);
    // Removed between the look at the path and the write (a rotation's
    // compress step): the bytes go again where the path now leads.
    if (failed == QLatin1String(kRemoved)) {
        if (!reopen()) {
            return false;
        }
        // There is only one retry; a second removal is reported as a failure.
        failed = writeAll(bytes);
    }
    if (!failed.isEmpty()) {
        fail(failed);
    }
    return failed.isEmpty();
}

QString SessionLog::writeAll(std::string_view bytes) const {
    const char* at = bytes.data();
    size_t left = bytes.size();
    // Partial writes continue from where they stopped. EINTR retries the write, and a write of
    // zero bytes counts as EIO.
    while (left > 0) {
        const ssize_t n = ::write(fd_, at, left);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return systemReason(n < 0 ? errno : EIO);
        }
        at += n;
        left -= size_t(n);
    }
    struct stat info {};
    // A link count of zero means the file was unlinked while open. The fixed reason tells write to
    // try again at the path.
    if (::fstat(fd_, &info) != 0 || info.st_nlink == 0) {
        return QLatin1String(kRemoved);
    }
    return {};
}

void SessionLog::fail(const QString& reason) {
    ::close(fd_);
    fd_ = -1;
    pendingSent_.clear();
    error_ = reason;
    if (onFailure_) {
        onFailure_(reason);
    }
}

}  // namespace ventaro
