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
// - Every write is checked, and so is the file itself: a file that was
//   removed while it was written (no links left) counts as a failure, since
//   nothing written to it after that can be found again. The first failure
//   closes the log and is reported once through the failure handler; later
//   calls do nothing. close() flushes to disk and reports its own failure.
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
    void fail(const QString& reason);

    Clock clock_;
    FailureHandler onFailure_;
    SessionLogOptions options_;
    QString error_;
    int fd_ = -1;
    bool atLineStart_ = true;
    std::string pendingSent_;
};

}  // namespace ventaro
