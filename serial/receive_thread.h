// The receive thread of a link, and the terminal display of what it reads.
//
// Principles of operation:
// - The thread reads the port in blocks of up to 1600 bytes whenever the
//   port is shared. In terminal mode a read sleeps until bytes come (a quiet
//   line costs no wake-ups); a hold, a stop or the start of a capture cuts it
//   short through the port's abortReads(). It parks itself before every read
//   while a hold is in force.
// - In terminal mode each block becomes display text that the main thread
//   inserts into the terminal (the thread never touches a widget itself: it
//   hands the work over and waits for it to be done).
// - In a capture the text goes to the capture buffer instead, and reads last
//   50 ms; a run of empty ones means the instrument has finished, and the
//   file is written. Only a read that waited its whole time counts.
// - A read that fails at once (the device has gone) is followed by a pause,
//   so a vanished adapter costs no CPU.
#pragma once

#include "platform/thread.h"
#include "serial/link.h"

#include <QObject>

#include <cstddef>

namespace ventaro {

class ReceiveThread : public plat::Thread {
  public:
    // held: parked until the link first gives the port.
    ReceiveThread(Link& link, bool held);

  protected:
    void execute() override;

  private:
    void handleRead(size_t count, int& emptyReads, bool wholeWait);
    void filterReceived(size_t count);
    void finishCapture(CaptureEnd how);

    Link& link_;
    QObject wakeTarget_;
};

// Empty reads in a row that end a capture.
int captureIdleLimit(CaptureKind kind, size_t capturedLength);

}  // namespace ventaro
