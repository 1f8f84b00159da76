// The commands of ventaro-cli, each a thin wrapper around the windowed
// program's own handler code: the same download loop, capture, send and
// command primitives run here, and only the outcome is turned into an exit
// code and a line of explanation.
//
// They rely on the session (cli/session.h) having installed the console
// view and services and opened the port. A capture ends on the receive
// thread, so waiting for one runs the event loop; so does the quiet period
// after a one-key command. Every wait stops early once an interrupt or
// --timeout (cli/timeout.h) has told the link to end.
#pragma once

#include "cli/arguments.h"
#include "cli/console_view.h"
#include "cli/timeout.h"
#include "device/record_retrieval.h"
#include "serial/link.h"

namespace ventaro::cli {

enum ExitCode : int {
    kExitOk = 0,
    kExitRefused = 1,  // the instrument refused, was silent, or the user's answer was No
    kExitUsage = 2,
    kExitPort = 3,  // the port could not be opened, or its device went away
    kExitFile = 4,  // a file could not be opened, read or written
    kExitGaveUp = 5,
    kExitTimeout = 6,      // --timeout ran out; the command ended as an interrupt ends it
    kExitIncomplete = 7,   // the instrument ended a records download before its last record
    kExitPartlySent = 8,   // a zero byte in the program file kept the rest from being sent
    kExitArchiveBusy = 9,  // another collect holds the station's archive
    kExitAmbiguous = 10,   // collected, but some records may be in the archive twice
    kExitMayBeMissing =
        11,               // collected, but a full memory may have dropped records never collected
    kExitDbConnect = 12,  // the database could not be reached or refused the login
    kExitDbWrite = 13,    // the database refused or lost a write; nothing of it was kept
    kExitDbSchema = 14,   // the database holds a schema of another version
    kExitStationsAlarm = 15,  // stations: a station is failing or stale
    kExitDbMismatch = 16,     // the database's rows of a station are another archive's, or moved
    kExitInterrupted = 130,
};

// A command that talks to the instrument; the port is open.
int runInstrumentCommand(Link& link, ConsoleView& view, TimeoutWatch& stops,
                         const Options& options);
// Get Records into path, as get-records runs it. *code is its exit code; the
// line about a download that did not end cleanly has been shown and is in
// *endText.
DownloadResult downloadForCollect(Link& link, ConsoleView& view, TimeoutWatch& stops,
                                  const QString& path, int* code, QString* endText);
// erase-records as that command runs it; the exit code.
int eraseRecords(Link& link, ConsoleView& view, TimeoutWatch& stops);

// Needs no port: the names, their devices and the machine's serial devices.
int listPorts(const Sink& out, const LineChoice& line);

}  // namespace ventaro::cli
