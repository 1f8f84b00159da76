// brenvix-sim: a Brenvix instrument on the far end of a pseudo-terminal (or a real port).
//
// How it works
// - The protocol lives in Instrument (sim/instrument.h), which only sees bytes and times. This
//   class is the runner around it: one thread that poll()s the master side with a short
//   time-out, feeds what it reads to the instrument with the time it arrived, lets time pass,
//   and writes the bytes the instrument has scheduled once they are due.
// - Pacing: with a baud rate set, no byte goes out before the end of its own character time (10
//   bits per character), so a 132-byte block takes 1.1 s at 1200 baud as on a real line. A
//   pseudo-terminal ignores its baud rate, so this is the only place line speed exists in tests.
//   The last one before the line goes quiet goes out on time to within a few microseconds.
// - OpenPty keeps the slave side open as well, in raw mode. Without an open slave, reads on the
//   master fail with EIO, and an application that opens the slave later would find it cooked.
// - Every change (bytes in, bytes out) wakes the waiters, so tests wait on conditions instead of
//   sleeping.
// - Time is the clock's it is given (the system's unless told): the pacing, the instrument's
//   delays and every recorded time (arrival times, transfer statistics) are in it, so a test
//   that shares one scaled clock with the program compares like with like. Waiters' time-outs
//   are wall time.
//
// Typical use in a test:
//   brenvix::Simulator sim(cfg);
//   std::string dev = sim.openPty();   // point the application's port at dev
//   sim.start();
//   sim.waitForReceived(1, 5s);
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "sim/config.h"
#include "sim/records.h"

namespace brenvix {

struct RxByte {
    uint8_t byte;
    std::chrono::steady_clock::time_point at;
};

class Simulator {
  public:
    explicit Simulator(SimConfig cfg = {});
    // On the given clock, which must outlive the simulator.
    Simulator(SimConfig cfg, const ventaro::plat::Clock& clock);
    ~Simulator();  // stops, closes everything
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // openpty; the slave is put in raw mode and kept open by the simulator. Returns the slave's
    // path, or "" on failure.
    std::string openPty();
    // Uses an existing device (a real serial port) instead: raw, 8N1, at cfg.baud (9600 if 0).
    bool attach(const std::string& device);
    void start();  // runs on its own thread
    void stop();   // returns promptly; bytes not yet written stay unsent
    // The device vanishes: stops the thread and closes master and slave, so the other side's
    // reads fail (EOF or EIO, POLLHUP). What was received stays available. A kept link is
    // removed, as udev removes an unplugged adapter's name.
    void hangup();
    // Keeps a symbolic link at linkPath pointing at the current pseudo-terminal, as
    // /dev/serial/by-id/... points at a USB adapter's ttyUSBn. False if it cannot be made.
    bool keepLink(const std::string& linkPath);
    // The device comes back under a new name: after a hangup (made here if not yet), a new
    // pseudo-terminal, the kept link pointed at it, and the thread running. Returns the new
    // slave path, or "" on failure.
    std::string replug();

    std::vector<uint8_t> receivedBytes() const;  // everything received, in order
    std::vector<RxByte> received() const;        // with arrival times
    bool waitForReceived(size_t count, std::chrono::milliseconds timeout) const;
    // Waits until pred() holds: re-checked at every change and at least every 20 ms (pred may
    // look at things the simulator does not know about). pred may call this object's methods.
    bool waitFor(std::function<bool()> pred, std::chrono::milliseconds timeout) const;
    // Puts bytes on the line now (paced if baud > 0), after nothing else that is due. Before
    // Start they wait for the thread.
    void send(std::span<const uint8_t> bytes);
    std::vector<uint8_t> storedProgram() const;  // what it received after Ctrl-D
    uint64_t bytesSent() const;                  // bytes written to the line so far
    bool operateMode() const;

    // Records-transfer statistics for tests and benchmarks (see TransferStats in sim/config.h).
    using TransferStats = brenvix::TransferStats;
    TransferStats transfer() const;
    // The last transfer's time, for benchmarks (needs a baud rate).
    TransferTiming transferTiming() const;

    // Additions beyond the basic interface.
    bool running() const;
    std::string devicePath() const;  // the slave path or the attached device, "" if none
    uint16_t programChecksum() const;
    // The instrument measures count more records between downloads (see Instrument::addRecords).
    void addRecords(int count);
    int recordsHeld() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace brenvix
