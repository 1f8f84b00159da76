// Send Pgm: the file is read (and a very large one confirmed) before
// anything is sent; then, in one job on the link's I/O thread, the
// handshake, Ctrl-D, and the file's text one byte at a time at a fixed pace.
// The pace does not depend on the line rate: every byte first waits for the
// output queue to drain, then the waits of the table below.
#pragma once

#include "device/transfer.h"
#include "serial/link.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ventaro {

// Window's thread: the file dialog, then readProgramFile(); nullopt with
// *outcome saying why when the send must not start.
std::optional<std::vector<uint8_t>> chooseProgramFile(Link& link, TransferOutcome* outcome);
// The whole file with a zero after it; nullopt (the user told, *outcome
// set) when it cannot be read or the user does not want a huge one sent.
std::optional<std::vector<uint8_t>> readProgramFile(plat::UiServices& ui, const QString& path,
                                                    TransferOutcome* outcome);
// I/O thread: the handshake and the send of text (ending in its zero).
TransferOutcome sendProgram(Link& link, const std::vector<uint8_t>& text);
// Window's thread: sendProgram() as a transfer of the link, waiting for its end.
TransferOutcome sendProgramAndWait(Link& link, const std::vector<uint8_t>& text);

struct SendStep {
    std::string bytes;  // what goes on the line for one byte of the file
    int waitBeforeMs = 0;
    int waitAfterEachMs = 0;
    bool transmitAhead = false;  // sent as a single transmitted character
};

SendStep sendStepFor(uint8_t byte);
// Percentage of the file handled, truncated.
uint32_t sendProgress(uint64_t handled, uint64_t length);

// Keeps each byte at least its spacing after the byte written before it. The
// spacing is what lets the instrument keep up with its input, so it is
// counted from the moment the previous byte was actually written: a late
// wake-up delays what follows and never shortens the next gap. Work done
// between two bytes (echo, status) counts toward the gap.
class Pacer {
  public:
    using Clock = std::chrono::steady_clock;
    struct Timing {
        std::function<Clock::time_point()> now;
        std::function<void(Clock::time_point)> sleepUntil;
    };
    // On the clock's time; the clock must outlive the pacer.
    explicit Pacer(const plat::Clock& clock);
    explicit Pacer(Timing timing);
    // The next byte must wait `ms` more since the last write.
    void owe(int ms);
    // Sleeps until everything owed since the last write has passed.
    void waitUntilDue();
    // A byte is going out now: the next spacing counts from here.
    void written();

  private:
    Timing timing_;
    Clock::time_point lastWrite_;
    std::chrono::milliseconds owed_{0};
};

// Sends one byte of a program through `write` (the byte, and whether it goes
// ahead of queued output), with its waits.
void paceByte(uint8_t byte, Pacer& pacer, const std::function<void(uint8_t, bool)>& write);

// The terminal echo of one byte: a CR LF pair is one line break.
class SendEcho {
  public:
    // The text to insert for this byte (may be empty).
    std::string next(uint8_t byte);

  private:
    bool afterCr_ = false;
};

}  // namespace ventaro
