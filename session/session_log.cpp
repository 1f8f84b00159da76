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

QString systemReason(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

void appendShown(std::string& out, uint8_t byte) {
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

bool endsMidLine(int fd) {
    struct stat info {};
    char last = '\n';
    return ::fstat(fd, &info) == 0 && info.st_size > 0 &&
           ::pread(fd, &last, 1, info.st_size - 1) == 1 && last != '\n';
}

}  // namespace

QString logTimestamp(const QDateTime& at) {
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
    close();
    error_.clear();
    options_ = options;
    const int mode = options.append ? O_APPEND : O_TRUNC;
    const QByteArray path = plat::pathBytes(options.path);
    fd_ = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | mode, 0644);
    if (fd_ < 0) {
        error_ = systemReason(errno);
        return false;
    }
    atLineStart_ = true;
    pendingSent_.clear();
    // A log that goes on from the middle of a line starts its own line.
    const QString failed = endsMidLine(fd_) ? writeAll(kLineEnd) : QString();
    if (!failed.isEmpty()) {
        ::close(fd_);
        fd_ = -1;
        error_ = failed;
        return false;
    }
    return true;
}

void SessionLog::received(std::span<const uint8_t> bytes) {
    if (!isOpen() || bytes.empty()) {
        return;
    }
    std::string out;
    out.reserve(bytes.size() + 64);
    endSentLine(out);
    for (const uint8_t byte : bytes) {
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
    if (!isOpen() || !options_.logSent) {
        return;
    }
    std::string out;
    for (const uint8_t byte : bytes) {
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
    if (!out.empty()) {
        write(out);
    }
}

void SessionLog::note(const QString& text) {
    if (!isOpen()) {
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
    if (!isOpen()) {
        return error_.isEmpty();
    }
    std::string out;
    endSentLine(out);
    if (!out.empty() && !write(out)) {
        return false;
    }
    const int fd = fd_;
    fd_ = -1;
    const bool synced = ::fsync(fd) == 0;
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
    const QString failed = writeAll(bytes);
    if (!failed.isEmpty()) {
        fail(failed);
    }
    return failed.isEmpty();
}

QString SessionLog::writeAll(std::string_view bytes) const {
    const char* at = bytes.data();
    size_t left = bytes.size();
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
    if (::fstat(fd_, &info) != 0 || info.st_nlink == 0) {
        return QStringLiteral("the file was removed");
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
