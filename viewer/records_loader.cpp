/*
 * Opens a records file on the caller's thread and loads it on a QThread. openRecordsFile returns a
 * descriptor only for a regular file, or else a translated refusal. RecordsLoader owns that
 * descriptor: it reads it in chunks up to one byte past the matching parser's limit, closes it,
 * and parses the bytes into a RecordsSheet through a SheetSink. Progress runs from 0 to 50 while
 * reading and from 50 to 100 while parsing, and each report also checks the cancel flag.
 * Afterwards sheet_ or failure_ is set; a run stopped by cancel() sets neither.
 */
#include "viewer/records_loader.h"

#include "viewer/records_csv_reader.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ventaro {

namespace {

// Each read asks for at most 1 MiB, so progress and the cancel flag are checked between chunks.
constexpr size_t kChunk = size_t{1} << 20;

QString tr(const char* text) {
    return QCoreApplication::translate("RecordsLoader", text);
}

QString systemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// What a thing that is not a regular file is, for the refusal.
QString kindOf(mode_t mode) {
    if (S_ISDIR(mode)) {
        return tr("a folder");
    }
    if (S_ISFIFO(mode)) {
        return tr("a named pipe");
    }
    if (S_ISSOCK(mode)) {
        return tr("a socket");
    }
    return tr("a device");
}

QString notAFile(const QString& path, mode_t mode) {
    return tr("%1 is not a records file.\r\nIt is %2, not a regular file.")
        .arg(QFileInfo(path).fileName(), kindOf(mode));
}

QString couldNotOpen(const QString& path, int error) {
    return tr("Could not open\r\n%1: %2").arg(path, systemError(error));
}

}  // namespace

RecordsFileHandle openRecordsFile(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    struct stat before {};
    // Because stat comes first, a folder, device or pipe is refused without ever being opened.
    if (::stat(name.constData(), &before) != 0) {
        return {-1, 0, couldNotOpen(path, errno)};
    }
    if (!S_ISREG(before.st_mode)) {
        return {-1, 0, notAFile(path, before.st_mode)};
    }
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return {-1, 0, couldNotOpen(path, errno)};
    }
    struct stat opened {};
    // The path may have been swapped between stat and open, so the descriptor is checked again;
    // errno is saved before close() can change it.
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        const int error = errno;
        ::close(fd);
        return {
            -1, 0,
            S_ISREG(opened.st_mode) ? couldNotOpen(path, error) : notAFile(path, opened.st_mode)};
    }
    return {fd, qint64(opened.st_size), {}};
}

RecordsLoader::RecordsLoader(const QString& path, RecordsFileHandle file)
    : path_(path), fd_(file.fd), size_(std::max<qint64>(file.size, 1)) {}

RecordsLoader::~RecordsLoader() {
    // Only a loader that never ran still holds its descriptor.
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool RecordsLoader::report(int percent) {
    // Emits only on a change, so a percent that stays the same across chunks or rows sends no
    // signal.
    if (percent != percent_) {
        percent_ = percent;
        emit progressed(percent);
    }
    return !cancelled_;
}

bool RecordsLoader::readAll(std::string& bytes) {
    const bool csv = path_.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive);
    // One byte past the limit is enough for the parser to refuse a larger file.
    const size_t limit = (csv ? kMaxRecordsCsvSize : kMaxRecordsTextSize) + 1;
    // Reserves the expected size but never past the limit, so a large reported size cannot reserve
    // more than the parser would accept.
    bytes.reserve(std::min(size_t(size_), limit));
    while (bytes.size() < limit) {
        const size_t want = std::min(kChunk, limit - bytes.size());
        const size_t at = bytes.size();
        // Grows the string first and reads straight into it, then shrinks back to what was really
        // read; a failed read (-1) adds nothing.
        bytes.resize(at + want);
        const ssize_t got = ::read(fd_, bytes.data() + at, want);
        bytes.resize(at + size_t(std::max<ssize_t>(got, 0)));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            failure_ = tr("Could not read\r\n%1: %2").arg(path_, systemError(errno));
            return false;
        }
        // Reading is the first half of the work, parsing the second.
        if (got == 0 || !report(int(std::min<qint64>(50, qint64(bytes.size()) * 50 / size_)))) {
            break;
        }
    }
    // A file that hit the limit still returns true; the parser then refuses it by its size.
    return !cancelled_;
}

void RecordsLoader::run() {
    std::string bytes;
    const bool read = readAll(bytes);
    ::close(fd_);
    fd_ = -1;
    if (!read) {
        return;
    }
    auto sheet = std::make_shared<RecordsSheet>();
    // At least 1 so an empty file cannot divide by zero; for example, 1000 of 2000 bytes parsed
    // gives 75.
    const auto total = qint64(std::max<size_t>(bytes.size(), 1));
    SheetSink sink(sheet->rows, [this, total](size_t parsed) {
        return report(50 + int(qint64(parsed) * 50 / total));
    });
    const bool csv = path_.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive);
    // A sink that returns false, on cancel or on a row that no longer fits CompactRows' 32-bit
    // offsets, makes the parser return an error.
    RecordsTextResult parsed = csv ? parseRecordsCsv(bytes, &sink) : parseRecordsText(bytes, &sink);
    std::string().swap(bytes);  // the file's bytes are not needed past here
    // Checked before the result so a cancelled load ends with no failure text, although the parser
    // reports the stop as an error.
    if (cancelled_) {
        return;
    }
    if (!parsed.table) {
        failure_ =
            tr("%1 is not a records file.\r\n%2")
                .arg(QFileInfo(path_).fileName(), QString::fromStdString(parsed.error.message()));
        return;
    }
    // With a sink the parser kept no rows itself, so only the layout is moved in.
    sheet->layout = std::move(*parsed.table);
    sheet->rows.shrinkToFit();
    // Must come after the last row, because it scans the rows to mark the columns that hold a
    // number.
    sheet->findNumericColumns();
    sheet_ = std::move(sheet);
    report(100);
}

}  // namespace ventaro
