// Where a records transfer's time beyond the line time went, as both records benches print it.
#pragma once

#include "sim/simulator.h"

#include <cstdio>

// Cycles over 2 ms are mostly the machine not running a thread at all (this VM stalls even
// real-time threads that often), but a slow receiver shows there too.
inline void printTransferTiming(const brenvix::Simulator& sim) {
    const brenvix::TransferTiming t = sim.transferTiming();
    std::printf(
        "  per block (medians): %.0f us beyond its line time; its last byte %.1f us late, the "
        "answer %.0f us after it (90th percentile %.0f us; its own character takes %.0f us); "
        "%d cycles over 2 ms, %.1f ms in all\n",
        t.cycleOverUs, t.lateUs, t.answerUs, t.answerP90Us, t.charUs, t.slowCycles, t.slowMs);
}
