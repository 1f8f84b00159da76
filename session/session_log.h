// The session log: everything the terminal receives, written to a file as it
// arrives, for as long as the user wants it.
//
// How it works:
// - Received bytes go to the file unchanged. With time stamps on, each line
//   starts with the local time of its first byte's arrival, ISO 8601 with
//   milliseconds and the offset from UTC, and one space
//   ("2026-12-13T14:15:00.250+01:00 "). A line ends at LF, so a CR LF line
//   gets one stamp.
// - What the user sends is logged only when asked: it is gathered into one
//   line that starts with ">> " and ends when a CR is sent, when bytes
//   arrive, or at a note. Control bytes show as "<0x18>". The sent line
//   starts on a line of its own, so a received line that was cut by typing
//   continues on a new line with a new stamp.
// - Notes are the program's own lines (a transfer started or ended), "-- "
//   then the text, on a line of their own.
// - Lines end with CR LF, as the instrument's do.
// - The log follows its name, so that it can be rotated without
//   copytruncate: before each write the path is looked up again, and when it
//   names another file than the one open (renamed away, then a new one put
//   in its place) or none (removed), the path is opened again, appending and
//   creating it if missing, and the writing goes on there with a line of its
//   own. Bytes written to a file that lost its last link while they were
//   being written are written again to the file the path names.
// - A FIFO or a socket is refused at the open: a reader that does not read
//   would hold up whoever logs (the window, the monitor's --duration), and a
//   log that drops what it cannot pass on is no log. Opening never waits.
// - Every write is checked. The first failure closes the log and is reported
//   once through the failure handler; later calls do nothing. close()
//   flushes to disk and reports its own failure.
//
// Relies on: calls from one thread at a time (the main thread in the window).
#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace ventaro {

struct SessionLogOptions {
    QString path;
    bool append = true;  // false: a new file in place of an existing one
    bool timestamps = false;
    bool logSent = false;
};

// The stamp put before a line, without its trailing space.
QString logTimestamp(const QDateTime& at);

class SessionLog {
  public:
    using Clock = std::function<QDateTime()>;
    using FailureHandler = std::function<void(const QString& reason)>;

    explicit SessionLog(Clock clock = &QDateTime::currentDateTime);
    ~SessionLog();
    SessionLog(const SessionLog&) = delete;
    SessionLog& operator=(const SessionLog&) = delete;

    // False, with the system's reason in error(), when the file cannot be opened.
    bool open(const SessionLogOptions& options);
    bool isOpen() const { return fd_ >= 0; }
    const SessionLogOptions& options() const { return options_; }
    // Why the log stopped by itself, or why it did not open.
    const QString& error() const { return error_; }
    void setFailureHandler(FailureHandler handler) { onFailure_ = std::move(handler); }

    void received(std::span<const uint8_t> bytes);
    void sent(std::span<const uint8_t> bytes);
    void note(const QString& text);
    // Flushes to disk and closes; false (error() says why) when that failed.
    bool close();

  private:
    void stamp(std::string& out);
    void endSentLine(std::string& out);
    void startOwnLine(std::string& out);
    bool write(const std::string& bytes);
    // Empty, or why the bytes are not all in the file.
    QString writeAll(std::string_view bytes) const;
    // Empty with fd_ open on the file the path names, or why it is not.
    QString openPath(int mode);
    // Opens the path again when it no longer names the open file; false
    // (the log failed) when that did not work.
    bool followName();
    bool reopen();
    void fail(const QString& reason);

    Clock clock_;
    FailureHandler onFailure_;
    SessionLogOptions options_;
    QString error_;
    int fd_ = -1;
    // The open file's identity, to see that the path names another one.
    uint64_t device_ = 0;
    uint64_t inode_ = 0;
    bool atLineStart_ = true;
    std::string pendingSent_;
};

}  // namespace ventaro
