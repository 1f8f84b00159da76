/*
 * Runs one collection of a station into its archive through a Collection whose calls must come in
 * order. prepare opens, locks and repairs the archive; chooseDownloadPath picks the draft file;
 * onPort downloads, commits and may erase while the port is open; finish writes the log line. A
 * RunRecord is filled along the way and logged whatever the outcome, and doubts about doubled or
 * missed records are kept as an exit code of their own. After a run that collected, a publish may
 * follow, given a callback to release the archive early.
 */
#include "cli/collect.h"

#include "cli/commands.h"
#include "cli/publish.h"
#include "collect/collect_log.h"
#include "collect/station_archive.h"
#include "collect/test_hook.h"
#include "device/records_count.h"
#include "platform/file_names.h"

namespace ventaro::cli {
namespace {

using collect::StationArchive;

// Archive paths are held as bytes; this decodes them into a QString path the way file names are
// decoded everywhere in the CLI.
QString fromBytes(const std::string& bytes) {
    return plat::pathFromBytes(QByteArray::fromStdString(bytes));
}

class Collection {
  public:
    // folder_ is declared before archive_, so it is built first and archive_ opens DIR/NAME from
    // it; reordering those members would hand archive_ an empty string.
    Collection(ConsoleView& view, const Options& options, const LineChoice& line)
        : view_(view),
          options_(options),
          folder_(plat::pathBytes(options.archiveFolder).toStdString() + '/' +
                  plat::pathBytes(options.station).toStdString()),
          archive_(folder_) {
        // The start time is taken before the archive is opened, so the logged run spans the repair
        // as well as the download.
        record_.start = collect::utcNow();
        record_.station = options.station;
        record_.port = line.device();
        record_.csvFile = QString::fromStdString(StationArchive::csvName());
    }

    // Opens and repairs the archive; kExitOk when the download may begin.
    int prepare() {
        std::string error;
        // A busy archive gets its own exit code (9) so a script can tell another collect holding
        // it from a file that cannot be opened.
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
        // Repair runs before any port is opened. A nonempty note means something was repaired, and
        // a nonempty rawFile means records from an earlier download were appended during it.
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
            // Doubts found while repairing set doubt_ too, so they still become the run's exit
            // code when the new download goes well.
            tellDoubts(finished);
        }
        return kExitOk;
    }

    // Where the download goes first.
    void chooseDownloadPath() {
        // time_ names both the draft file and, in onPort, the collection committed from it, so it
        // must be chosen before runOnPort starts.
        time_ = archive_.newDownloadTime();
        downloadPath_ = fromBytes(archive_.partPath(time_));
    }

    int onPort(Link& link, ConsoleView& view, TimeoutWatch& stops) {
        collect::killHereForTests("before-download");
        int code = kExitOk;
        QString endText;
        const DownloadResult download =
            downloadForCollect(link, view, stops, downloadPath_, &code, &endText);
        // A failed download is not committed and nothing is erased; record_.error takes the shown
        // end line, or a general one when none was shown, as for a device lost before the download
        // began.
        if (code != kExitOk) {
            record_.error = endText.isEmpty() ? QStringLiteral("The download failed.") : endText;
            return code;
        }
        collect::killHereForTests("downloaded");
        std::string error;
        // The commit fills record_.collection with the counts, segment and overlap results that
        // tellCollection, tellDoubts and the erase check read afterwards.
        if (!archive_.collect(time_, download.payloads, &record_.collection, &error)) {
            return fail(kExitFile, error);
        }
        collect::killHereForTests("committed");
        tellCollection();
        tellDoubts(record_.collection);
        // An erase error outranks a doubt; otherwise the doubt code replaces kExitOk, so a run
        // that kept its records but may have doubled or missed some still ends nonzero.
        const int erased =
            options_.eraseAfter ? erase(link, view, stops, download.expected) : kExitOk;
        return erased != kExitOk ? erased : doubt_;
    }

    // For a publish that has read the tables: the next collection need not wait for it.
    void giveBackArchive() { archive_.unlock(); }

    // The log line; a log that cannot be written fails a run that went well.
    int finish(int code) {
        record_.end = collect::utcNow();
        record_.exitCode = code;
        // Ambiguous and may-be-missing runs count as collected because the records were kept;
        // interrupt and timeout log as interrupted, and every other code as failed.
        const bool collected =
            code == kExitOk || code == kExitAmbiguous || code == kExitMayBeMissing;
        record_.outcome = collected ? QStringLiteral("collected")
                          : code == kExitInterrupted || code == kExitTimeout
                              ? QStringLiteral("interrupted")
                              : QStringLiteral("failed");
        std::string error;
        if (!archive_.appendLog(collect::logLine(record_), &error)) {
            view_.message(QString::fromStdString(error));
            // A failed run keeps its own code even when the log cannot be written, so the first
            // cause is not hidden behind kExitFile.
            return collected ? kExitFile : code;
        }
        return code;
    }

  private:
    // Stores the error for the log line and shows it, returning code so callers can return
    // fail(...) in one step.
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
        if (c.newSegment && !c.mayBeMissing) {  // that one is told as a doubt
            view_.message(
                QStringLiteral("New segment: %1.").arg(QString::fromStdString(c.segmentReason)));
        }
        // Only the counts line yields to --quiet; a closed CSV and a new segment are always shown.
        if (!options_.quiet) {
            view_.message(QStringLiteral("%1 records downloaded, %2 new appended to %3.")
                              .arg(c.downloaded)
                              .arg(c.appended)
                              .arg(record_.csvFile));
        }
    }

    // A collection that went well but may have doubled or missed records ends
    // with a code of its own, so a script notices; the records are kept either way.
    void tellDoubts(const collect::CollectResult& c) {
        // front() and back() are read, so an ambiguous result must carry at least one fit.
        // Example: fits {5, 3, 1} read "5, 3 or 1", 1 is taken, and up to 5 - 1 = 4 records may be
        // doubled.
        if (c.ambiguous) {
            QString fits = QString::number(c.overlapFits.front());
            for (size_t i = 1; i < c.overlapFits.size(); ++i) {
                fits +=
                    (i + 1 < c.overlapFits.size() ? QStringLiteral(", ") : QStringLiteral(" or ")) +
                    QString::number(c.overlapFits[i]);
            }
            const size_t taken = c.overlapFits.back();
            view_.message(QStringLiteral("Ambiguous: the values repeat, and the last %1 records "
                                         "of the last download each match the start of this "
                                         "one; only %2 were taken as collected, so up to %3 "
                                         "records may be in %4 twice.")
                              .arg(fits)
                              .arg(taken)
                              .arg(c.overlapFits.front() - taken)
                              .arg(record_.csvFile));
            doubt_ = kExitAmbiguous;
        }
        // When both doubts hold, kExitMayBeMissing is the code kept, because it is set last.
        if (c.mayBeMissing) {
            view_.message(QStringLiteral("Records may be missing: %1.")
                              .arg(QString::fromStdString(c.segmentReason)));
            doubt_ = kExitMayBeMissing;
        }
    }

    // Only what the archive holds may go from the instrument, and never on the way out.
    int erase(Link& link, ConsoleView& view, TimeoutWatch& stops, int downloaded) {
        // The stop is checked before asking the instrument and again in somethingCameIn after the
        // query, since an interrupt or timeout can arrive while it runs.
        if (link.ending()) {
            return stops.stopCode();
        }
        if (const std::optional<int> end = somethingCameIn(link, stops, downloaded)) {
            return *end;
        }
        // Any code but kExitOk means no confirmed erase, and record_.erased stays false in the
        // log.
        const int code = eraseRecords(link, view, stops);
        if (code != kExitOk) {
            record_.error = QStringLiteral("The instrument did not confirm the erase.");
            return code;
        }
        record_.erased = true;
        collect::killHereForTests("erased");
        std::string error;
        // The archive notes the erase only after the instrument confirmed it.
        return archive_.markErased(&error) ? kExitOk : fail(kExitFile, error);
    }

    // Records stored since the download would go with an erase: ask again
    // what there is, as late as can be. The run's exit code when the erase
    // must not go ahead; nothing when the instrument holds what was downloaded.
    std::optional<int> somethingCameIn(Link& link, TimeoutWatch& stops, int downloaded) {
        // The held count is asked for as a link transfer, as late as possible before erasing; an
        // empty result means the instrument gave no usable answer.
        const std::optional<RecordsHeld> held =
            link.runTransfer<std::optional<RecordsHeld>>([&link] { return recordsHeldNow(link); });
        if (link.ending()) {
            return stops.stopCode();
        }
        if (!held) {
            return fail(kExitRefused,
                        "The instrument did not say which records it holds: nothing was erased.");
        }
        // Example: 120 downloaded but 123 held means 3 records came in since, and erasing would
        // lose them, so the erase is skipped with kExitOk.
        if (held->records != downloaded) {
            return skipErase(QStringLiteral("the instrument holds %1 records, not the %2 "
                                            "downloaded: records came in since the download")
                                 .arg(held->records)
                                 .arg(downloaded));
        }
        std::string error;
        std::string downloadText;
        // The committed raw file path is taken to begin with "raw/"; dropping those four
        // characters gives the name readDownload expects.
        const std::string rawName = record_.collection.rawFile.substr(std::string("raw/").size());
        if (!archive_.readDownload(rawName, &downloadText, &error)) {
            return fail(kExitFile, error);
        }
        // Equal counts are not enough: a full memory can drop its oldest records for new ones and
        // keep the same count, so the instrument's current text must still begin what was
        // downloaded.
        if (!downloadText.starts_with(held->text)) {
            return skipErase(
                QStringLiteral("the instrument's first records are no longer those "
                               "downloaded: its full memory dropped them for records "
                               "that came in since the download"));
        }
        return std::nullopt;
    }

    // The records are safe in the archive either way; the newcomers wait on
    // the instrument for the next run.
    int skipErase(const QString& why) {
        // The reason is logged and shown, and the run still ends kExitOk because its records were
        // collected.
        record_.eraseSkipped = why + QStringLiteral("; the next run collects them");
        view_.message(QStringLiteral("Not erased: %1.").arg(record_.eraseSkipped));
        return kExitOk;
    }

    ConsoleView& view_;
    const Options& options_;
    std::string folder_;  // DIR/NAME
    StationArchive archive_;
    collect::RunRecord record_;
    std::string time_;
    QString downloadPath_;
    // Holds the last doubt code seen, from repair or collection, and becomes onPort's result when
    // nothing later failed.
    int doubt_ = kExitOk;
};

}  // namespace

int collectStation(ConsoleView& view, const Options& options, const LineChoice& line,
                   RunStops stops) {
    Collection collection(view, options, line);
    int code = collection.prepare();
    if (code == kExitOk) {
        collection.chooseDownloadPath();
        code = runOnPort(view, options, line, stops,
                         [&collection](Link& link, ConsoleView& portView, TimeoutWatch& timeout) {
                             return collection.onPort(link, portView, timeout);
                         });
    }
    // finish runs on every path, even when prepare failed, so each run attempts its log line.
    code = collection.finish(code);
    // The records are safe in the archive whatever the publish does; its
    // failure says so with its own code when the collection had nothing to say.
    if (!options.publishUrl.isEmpty() &&
        (code == kExitOk || code == kExitAmbiguous || code == kExitMayBeMissing)) {
        // The publish starts after the log line is written; publishCollected receives
        // giveBackArchive so it can release the archive lock once it has read the tables.
        const int published = publishCollected(view, options, stops.interrupted,
                                               [&collection] { collection.giveBackArchive(); });
        // A publish failure replaces only kExitOk: for example, an ambiguous collection with a
        // failed publish still ends 10.
        code = code == kExitOk ? published : code;
    }
    return code;
}

}  // namespace ventaro::cli
