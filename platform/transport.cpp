/*
 * Builds the line-settings text and holds the owner check that debug builds run on each transport
 * call.
 */
#include "platform/transport.h"

#include <cstdio>
#include <cstdlib>

namespace ventaro::plat {

std::string modeText(const LineSettings& settings) {
    return std::to_string(settings.baud) + ',' + settings.parity + ',' +
           std::to_string(settings.dataBits) + ',' + std::to_string(settings.stopBits);
}

void Transport::checkOwnerNow() const {
    const std::thread::id owner = owner_.load();
    // A default id means unclaimed, so any thread may call.
    if (owner != std::thread::id() && owner != std::this_thread::get_id()) {
        std::fputs("A port was used off the thread that owns it.\n", stderr);
        std::abort();
    }
}

}  // namespace ventaro::plat
