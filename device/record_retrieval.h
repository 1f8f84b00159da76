// Get Records: probe the instrument, receive every stored record and write
// the records text file. The file is chosen before the download starts (by
// the window's dialog or the command line); the download itself is a job on
// the link's I/O thread.
#pragma once

#include "device/record_protocol.h"
#include "device/transfer.h"
#include "serial/link.h"

#include <QString>

#include <functional>
#include <optional>
#include <string>

namespace ventaro {

struct DownloadResult {
    TransferOutcome outcome = TransferOutcome::Done;
    int records = 0;   // record lines written
    int expected = 0;  // records the instrument announced
    QString path;      // the records file, once one was written
    // Where the records received are when the download ended early (its
    // partial file), else empty.
    QString partialPath;
    QString error;           // the system's reason for a failed write
    bool replacing = false;  // a file of the chosen name was there before
    // The records text as it was written, for whoever makes more of it
    // without reading the file back.
    std::string text;
    // The payloads of the accepted blocks, 128 bytes each in the order of
    // acceptance: the values as sent, where the text shows asterisks.
    std::string payloads;
};

// What became of the records of a download that ended early, for a message.
QString keptRecordsText(const DownloadResult& result);
// What tellDownloadEnd() says of a download that did not end whole; empty for one that did.
QString downloadEndText(const DownloadResult& result);
// Window's thread: the window's word on a download that did not end with a
// whole file: a terminal line for a stop, and a message saying what was kept
// and where.
void tellDownloadEnd(Link& link, const DownloadResult& result);

// Window's thread: the file dialog, then the check that the file can be
// written; nullopt (the user told where there is something to tell) with
// *outcome saying why when the download must not start.
std::optional<QString> chooseRecordsFile(Link& link, TransferOutcome* outcome);
// I/O thread: the whole download into path.
DownloadResult downloadRecords(Link& link, const QString& path);
// Window's thread: the download as a transfer of the link, waiting for its end.
DownloadResult downloadRecordsAndWait(Link& link, const QString& path);

// How the loop around a records session ended.
enum class RecordsLoopEnd {
    Finished,     // the session has no deadline left: it is done, or settled for the probe
    Interrupted,  // Stop, or the program is ending
    WriteFailed,  // `failed` said so
    DeviceLost,
};

// I/O thread: what a session's step asks of the port (dropping input, then its bytes).
void writeStep(Link& link, const RecordsStep& step);
// I/O thread: drives `session` on the link's port while it has a deadline: reads up to what it
// wants until its deadline, feeds what came, ticks when the deadline has come, writes what each
// step says and hands its events to onEvent. Stop, or `failed` turning true, cancels the session
// and lets the tail of a block pass; a program that is ending leaves at once.
RecordsLoopEnd driveRecordsSession(Link& link, RecordsSession& session,
                                   const std::function<void(const RecordsEvent&)>& onEvent,
                                   const std::function<bool()>& failed = {});

}  // namespace ventaro
