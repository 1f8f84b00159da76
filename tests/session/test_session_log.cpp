/*
 * Tests SessionLog, which writes the bytes received and sent on the serial line to a file, with
 * optional per-line stamps, marked sent lines and note lines. Each test gets a fresh fixture
 * holding one SessionLog in a temporary folder. The log is driven by a clock that moves 250 ms per
 * reading, so every stamp in an expected text shows how many times the log read the clock. Tests
 * open the log, feed it received, sent and note calls in order, then close it before reading the
 * file back. The failure tests instead install a handler and check that one write error closes the
 * log and is reported once.
 */
#include "session/session_log.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <string>
#include <vector>

namespace ventaro {
namespace {

// Only the three flags are set; the path stays empty so openLog fills in the fixture's file.
SessionLogOptions logOptions(bool append, bool timestamps, bool logSent) {
    SessionLogOptions options;
    options.append = append;
    options.timestamps = timestamps;
    options.logSent = logSent;
    return options;
}

// The span borrows the text's storage without copying. When it is built from a temporary such as
// substr, it is valid only until the end of that full expression, which still covers the call it
// is passed to.
std::span<const uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// A clock that moves 250 ms on each reading, in a zone one hour east of UTC.
class SteppingClock {
  public:
    // Returns start plus 250 ms times the readings so far, then counts this reading. The first
    // call gives 14:15:00.000, the second .250 and the third .500.
    QDateTime operator()() {
        const QDateTime at = start_.addMSecs(250 * readings_++);
        return at;
    }

  private:
    // A fixed +3600 s offset makes every stamp end in +01:00 whatever the machine's own zone is.
    QDateTime start_{QDate(2026, 12, 13), QTime(14, 15), Qt::OffsetFromUTC, 3600};
    int readings_ = 0;
};

class SessionLogTest : public ::testing::Test {
  protected:
    QString path() const { return dir_.filePath(QStringLiteral("session.log")); }
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    // A failed open reads back an empty string, which then shows up as a mismatch.
    std::string contents() const {
        QFile file(path());
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return file.readAll().toStdString();
    }
    // ASSERT in a void helper returns only from this helper; the calling test goes on.
    void writeFile(std::string_view text) const {
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.data(), qint64(text.size()));
    }
    // Reopens the one log_ member, so a second openLog in the same test reuses the same object and
    // the same clock. The log's error text is printed if open fails.
    SessionLog& openLog(SessionLogOptions options) {
        options.path = options.path.isEmpty() ? path() : options.path;
        EXPECT_TRUE(log_.open(options)) << log_.error().toStdString();
        return log_;
    }

    QTemporaryDir dir_;
    // Each test gets a new fixture, so the clock's reading count starts at zero in every test.
    SessionLog log_{SessionLog::Clock(SteppingClock())};
};

// Milliseconds are padded to three digits (67 gives .067). The offset is written as ±hh:mm, and
// UTC as +00:00.
TEST(LogTimestamp, IsIsoWithMillisecondsAndTheOffset) {
    const QDateTime east(QDate(2026, 1, 2), QTime(3, 4, 5, 67), Qt::OffsetFromUTC,
                         5 * 3600 + 30 * 60);
    const QDateTime west(QDate(2026, 1, 2), QTime(23, 0), Qt::OffsetFromUTC, -3600);
    const QDateTime utc(QDate(2026, 7, 1), QTime(0, 0), Qt::UTC);
    EXPECT_EQ(logTimestamp(east), QStringLiteral("2026-01-02T03:04:05.067+05:30"));
    EXPECT_EQ(logTimestamp(west), QStringLiteral("2026-01-02T23:00:00.000-01:00"));
    EXPECT_EQ(logTimestamp(utc), QStringLiteral("2026-07-01T00:00:00.000+00:00"));
}

TEST_F(SessionLogTest, WithoutStampsTheFileHoldsTheBytesAsReceived) {
    SessionLog& log = openLog(logOptions(true, false, false));
    // The explicit length keeps the embedded NUL, which would otherwise end the string after the
    // first line. The first chunk stops mid-line, and the unfinished trailing text must still
    // reach the file, since without stamps nothing waits for a line end.
    const std::string bytes("DATA 1\r\n\0\xff\x80 half", 17);
    log.received(bytesOf(bytes.substr(0, 5)));
    log.received(bytesOf(bytes.substr(5)));
    ASSERT_TRUE(log.close());
    EXPECT_EQ(contents(), bytes);
}

// A \r at the end of one chunk and its \n at the start of the next must not give an extra stamp or
// an empty line. Two stamps, .000 and .250, mean the clock was read just twice.
TEST_F(SessionLogTest, StampsEachLineOnceWhateverTheChunks) {
    SessionLog& log = openLog(logOptions(true, true, false));
    log.received(bytesOf("DATA 1\r"));  // the line ends in the next chunk
    log.received(bytesOf("\nDATA"));
    log.received(bytesOf(" 2\r\n"));
    ASSERT_TRUE(log.close());
    EXPECT_EQ(contents(),
              "2026-12-13T14:15:00.000+01:00 DATA 1\r\n"
              "2026-12-13T14:15:00.250+01:00 DATA 2\r\n");
}

// Keys go in one call each, so the sent line is built across calls. Control bytes are shown as
// <0xNN>, and the carriage return ends the line as <0x0D> plus a line break. The half-received
// prompt is closed with \r\n before ">> " starts. After the CR, 'c' opens a new sent line, which
// the later received text closes first.
TEST_F(SessionLogTest, SentBytesAreOneMarkedLineUntilACarriageReturn) {
    SessionLog& log = openLog(logOptions(true, false, true));
    log.received(bytesOf("PROMPT> "));
    for (char key : std::string("ab\x18\r")) {
        log.sent(bytesOf(std::string_view(&key, 1)));
    }
    log.sent(bytesOf("c"));
    log.received(bytesOf("OK\r\n"));
    ASSERT_TRUE(log.close());
    EXPECT_EQ(contents(), "PROMPT> \r\n>> ab<0x18><0x0D>\r\n>> c\r\nOK\r\n");
}

// With logSent off, sent bytes leave no trace in the file, not even a line break.
TEST_F(SessionLogTest, SentBytesAreLeftOutUnlessAskedFor) {
    SessionLog& log = openLog(logOptions(true, false, false));
    log.sent(bytesOf("typed"));
    log.received(bytesOf("OK\r\n"));
    ASSERT_TRUE(log.close());
    EXPECT_EQ(contents(), "OK\r\n");
}

// The note closes the half-received line with \r\n and takes its own stamp, marked "-- ". The next
// received bytes then start a fresh stamped line, so three clock readings are made: .000, .250 and
// .500.
TEST_F(SessionLogTest, NotesAreOwnLinesWithTheirStamp) {
    SessionLog& log = openLog(logOptions(true, true, false));
    log.received(bytesOf("half"));
    log.note(QStringLiteral("Get Records: started"));
    log.received(bytesOf("next\r\n"));
    ASSERT_TRUE(log.close());
    EXPECT_EQ(contents(),
              "2026-12-13T14:15:00.000+01:00 half\r\n"
              "2026-12-13T14:15:00.250+01:00 -- Get Records: started\r\n"
              "2026-12-13T14:15:00.500+01:00 next\r\n");
}

// When appending to old text with no line end, a \r\n is written first so the new stamp starts its
// own line. The second open, with append off, truncates the file to the new bytes alone.
TEST_F(SessionLogTest, AppendKeepsTheOldTextAndANewFileReplacesIt) {
    writeFile("old line, no end");
    openLog(logOptions(true, true, false)).received(bytesOf("new\r\n"));
    ASSERT_TRUE(log_.close());
    EXPECT_EQ(contents(), "old line, no end\r\n2026-12-13T14:15:00.000+01:00 new\r\n");

    openLog(logOptions(false, false, false)).received(bytesOf("only\r\n"));
    ASSERT_TRUE(log_.close());
    EXPECT_EQ(contents(), "only\r\n");
}

// Describes one way to make writes fail. prepare gets the fixture's path, may change the file
// system, and returns the path the log should then write to. reason is the system error text the
// log is expected to report.
struct Failure {
    const char* name;
    std::function<QString(const QString& path)> prepare;  // the log's path, after a change
    const char* reason;
};

class SessionLogFailure : public SessionLogTest, public ::testing::WithParamInterface<Failure> {};

// The log is first opened on the fixture's file. It is reopened only if prepare returned another
// path, so in the folder case the failure must come from the log's own check of its name. The
// second received call must not report again; hence exactly one entry in told.
TEST_P(SessionLogFailure, StopsOnceAndSaysWhy) {
    std::vector<QString> told;
    log_.setFailureHandler([&told](const QString& reason) { told.push_back(reason); });
    SessionLogOptions options;
    options.path = path();
    ASSERT_TRUE(log_.open(options));
    options.path = GetParam().prepare(path());
    if (options.path != path()) {
        ASSERT_TRUE(log_.open(options)) << log_.error().toStdString();
    }
    log_.received(bytesOf("one\r\n"));
    log_.received(bytesOf("two\r\n"));
    EXPECT_FALSE(log_.isOpen());
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], QString::fromLatin1(GetParam().reason));
    EXPECT_EQ(log_.error(), told[0]);
}

INSTANTIATE_TEST_SUITE_P(Writes, SessionLogFailure,
                         ::testing::Values(Failure{"FullDisk",
                                                   [](const QString&) {
                                                       // Opening /dev/full succeeds, but every write to it
                                                       // fails with ENOSPC.
                                                       return QStringLiteral("/dev/full");
                                                   },
                                                   "No space left on device"},
                                           Failure{"FolderInItsPlace",
                                                   [](const QString& path) {
                                                       // Removes the log's file and puts a folder under the
                                                       // same name. The open log is left as it is, so the
                                                       // error appears only when the log looks at its name
                                                       // again.
                                                       const QByteArray name = path.toLocal8Bit();
                                                       ::unlink(name.constData());
                                                       ::mkdir(name.constData(), 0700);
                                                       return path;
                                                   },
                                                   "Is a directory"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Rotated while a line was half written: the old file keeps its half, the
// new one gets the rest as a stamped line of its own.
TEST_F(SessionLogTest, FollowsItsNameToANewFile) {
    SessionLog& log = openLog(logOptions(true, true, false));
    log.received(bytesOf("DATA 1\r\nDA"));
    const QString old = path() + QStringLiteral(".1");
    ASSERT_EQ(::rename(QFile::encodeName(path()).constData(), QFile::encodeName(old).constData()),
              0);
    // After the rename, the log writes to a new file at its path. The rest of the half line is not
    // joined to the old "DA": it gets a fresh stamp (.500) in the new file.
    log.received(bytesOf("TA 2\r\n"));
    ASSERT_TRUE(log.close()) << log.error().toStdString();
    EXPECT_EQ(contents(), "2026-12-13T14:15:00.500+01:00 TA 2\r\n");
    QFile rotated(old);
    ASSERT_TRUE(rotated.open(QIODevice::ReadOnly));
    EXPECT_EQ(rotated.readAll().toStdString(),
              "2026-12-13T14:15:00.000+01:00 DATA 1\r\n2026-12-13T14:15:00.250+01:00 DA");
}

TEST_F(SessionLogTest, AFifoIsRefused) {
    // The FIFO sits at the log's path before open is tried.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path()).constData(), 0600), 0);
    SessionLogOptions options;
    options.path = path();
    EXPECT_FALSE(log_.open(options));
    EXPECT_EQ(log_.error(), QStringLiteral("a pipe or socket, not a file"));
    EXPECT_FALSE(log_.isOpen());
}

TEST_F(SessionLogTest, AFileThatCannotBeOpenedSaysWhy) {
    SessionLogOptions options;
    // The parent folders do not exist, so open fails, and the error is the system's text for that.
    options.path = dir_.filePath(QStringLiteral("no/such/folder/log"));
    EXPECT_FALSE(log_.open(options));
    EXPECT_EQ(log_.error(), QStringLiteral("No such file or directory"));
    EXPECT_FALSE(log_.isOpen());
}

}  // namespace
}  // namespace ventaro
