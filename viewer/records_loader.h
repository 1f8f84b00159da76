// Reading a records file for the Records window, away from the window's thread.
//
// How it works: openRecordsFile() runs on the caller's thread and only looks: it stats the path
// first, so that a device or a folder is never opened, then opens it with O_NONBLOCK and checks
// the descriptor again, so that a named pipe put there in between can never block. The loader
// thread then reads the descriptor in chunks and parses it into a RecordsSheet; between chunks
// and after every row it looks at its cancel flag, and it reports its progress as a percentage.
// The window hears progressed() and QThread::finished() queued on its own thread and then takes
// the sheet or the failure's text; the thread never touches a widget.
//
// Relies on: the parsers' size limits (records_text.h, records_csv_reader.h); a loader that is
// let go while running deleting itself when it ends (the window connects finished to
// deleteLater).
#pragma once

#include "viewer/records_sheet.h"

#include <QString>
#include <QThread>

#include <atomic>
#include <memory>

namespace ventaro {

struct RecordsFileHandle {
    int fd = -1;
    qint64 size = 0;
    QString refusal;  // why it was not opened, for the user
};

// A regular file opened for reading, or the reason there is none.
RecordsFileHandle openRecordsFile(const QString& path);

class RecordsLoader : public QThread {
    Q_OBJECT
  public:
    // Takes the descriptor. A name ending in .csv is read as a CSV.
    RecordsLoader(const QString& path, RecordsFileHandle file);
    ~RecordsLoader() override;
    RecordsLoader(const RecordsLoader&) = delete;
    RecordsLoader& operator=(const RecordsLoader&) = delete;

    void cancel() { cancelled_ = true; }
    // Once finished: the sheet, or nothing and failure() says why (empty when cancelled).
    std::shared_ptr<const RecordsSheet> takeSheet() { return std::move(sheet_); }
    const QString& failure() const { return failure_; }

  signals:
    void progressed(int percent);

  protected:
    void run() override;

  private:
    bool readAll(std::string& bytes);
    // False once cancelled.
    bool report(int percent);

    QString path_;
    int fd_;
    qint64 size_;
    std::atomic<bool> cancelled_{false};
    int percent_ = -1;
    std::shared_ptr<RecordsSheet> sheet_;
    QString failure_;
};

}  // namespace ventaro
