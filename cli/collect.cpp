#include "cli/collect.h"

#include "cli/commands.h"
#include "collect/collect_log.h"
#include "collect/station_archive.h"
#include "collect/test_hook.h"
#include "platform/file_names.h"

namespace ventaro::cli {
namespace {

using collect::StationArchive;

QString fromBytes(const std::string& bytes) {
    return plat::pathFromBytes(QByteArray::fromStdString(bytes));
}

class Collection {
  public:
    Collection(ConsoleView& view, const Options& options, const LineChoice& line)
        : view_(view),
          options_(options),
          archive_(plat::pathBytes(options.archiveFolder).toStdString() + '/' +
                   plat::pathBytes(options.station).toStdString()) {
        record_.start = collect::utcNow();
        record_.station = options.station;
        record_.port = line.device();
        record_.csvFile = QString::fromStdString(StationArchive::csvName());
    }

    // Opens and repairs the archive; kExitOk when the download may begin.
    int prepare() {
        std::string error;
        switch (archive_.open(&error)) {
            case StationArchive::Opened::Ready:
                break;
            case StationArchive::Opened::Busy:
                return fail(kExitArchiveBusy, error);
            case StationArchive::Opened::Failed:
                return fail(kExitFile, error);
        }
        std::string note;
        collect::CollectResult finished;
        if (!archive_.recover(&note, &finished, &error)) {
            return fail(kExitFile, error);
        }
        if (!note.empty()) {
            record_.recovered = QString::fromStdString(note);
            if (!finished.rawFile.empty()) {
                record_.recovered +=
                    QStringLiteral(" (%1 records appended)").arg(finished.appended);
            }
            view_.message(QStringLiteral("Archive repaired: %1.").arg(record_.recovered));
        }
        return kExitOk;
    }

    // The dialogs' file: where the download goes first.
    QString downloadPath() {
        time_ = archive_.newDownloadTime();
        return fromBytes(archive_.partPath(time_));
    }

    int onPort(Link& link, ConsoleView& view, TimeoutWatch& stops) {
        collect::killHereForTests("before-download");
        int code = kExitOk;
        QString endText;
        downloadRecords(link, view, stops, &code, &endText);
        if (code != kExitOk) {
            record_.error = endText.isEmpty() ? QStringLiteral("The download failed.") : endText;
            return code;
        }
        collect::killHereForTests("downloaded");
        std::string error;
        if (!archive_.collect(time_, &record_.collection, &error)) {
            return fail(kExitFile, error);
        }
        collect::killHereForTests("committed");
        tellCollection();
        return options_.eraseAfter ? erase(link, view, stops) : kExitOk;
    }

    // The log line; a log that cannot be written fails a run that went well.
    int finish(int code) {
        record_.end = collect::utcNow();
        record_.exitCode = code;
        record_.outcome = code == kExitOk ? QStringLiteral("collected")
                          : code == kExitInterrupted || code == kExitTimeout
                              ? QStringLiteral("interrupted")
                              : QStringLiteral("failed");
        std::string error;
        if (!archive_.appendLog(collect::logLine(record_), &error)) {
            view_.message(QString::fromStdString(error));
            return code == kExitOk ? kExitFile : code;
        }
        return code;
    }

  private:
    int fail(int code, const std::string& error) {
        record_.error = QString::fromStdString(error);
        view_.message(record_.error);
        return code;
    }

    void tellCollection() {
        const collect::CollectResult& c = record_.collection;
        if (!c.closedCsv.empty()) {
            view_.message(QStringLiteral("The records' layout changed: %1 was closed as %2.")
                              .arg(record_.csvFile, QString::fromStdString(c.closedCsv)));
        }
        if (c.newSegment) {
            view_.message(
                QStringLiteral("New segment: %1.").arg(QString::fromStdString(c.segmentReason)));
        }
        if (!options_.quiet) {
            view_.message(QStringLiteral("%1 records downloaded, %2 new appended to %3.")
                              .arg(c.downloaded)
                              .arg(c.appended)
                              .arg(record_.csvFile));
        }
    }

    // Only what the archive holds may go from the instrument, and never on the way out.
    int erase(Link& link, ConsoleView& view, TimeoutWatch& stops) {
        if (link.ending()) {
            return stops.stopCode();
        }
        const int code = eraseRecords(link, view, stops);
        if (code != kExitOk) {
            record_.error = QStringLiteral("The instrument did not confirm the erase.");
            return code;
        }
        record_.erased = true;
        collect::killHereForTests("erased");
        std::string error;
        return archive_.markErased(&error) ? kExitOk : fail(kExitFile, error);
    }

    ConsoleView& view_;
    const Options& options_;
    StationArchive archive_;
    collect::RunRecord record_;
    std::string time_;
};

}  // namespace

int collectStation(ConsoleView& view, const Options& options, const LineChoice& line,
                   RunStops stops) {
    Collection collection(view, options, line);
    int code = collection.prepare();
    if (code == kExitOk) {
        Options download = options;
        download.file = collection.downloadPath();
        code = runOnPort(view, download, line, stops,
                         [&collection](Link& link, ConsoleView& portView, TimeoutWatch& timeout) {
                             return collection.onPort(link, portView, timeout);
                         });
    }
    return collection.finish(code);
}

}  // namespace ventaro::cli
