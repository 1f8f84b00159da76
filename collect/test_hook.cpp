/*
 * Kills the process with SIGKILL when VENTARO_TEST_KILL_AT equals the given step name, and
 * otherwise returns doing nothing.
 */
#include "collect/test_hook.h"

#include <csignal>
#include <cstdlib>
#include <cstring>

namespace ventaro::collect {

void killHereForTests(const char* step) {
    const char* wanted = std::getenv("VENTARO_TEST_KILL_AT");
    if (wanted != nullptr && std::strcmp(wanted, step) == 0) {
        std::raise(SIGKILL);
    }
}

}  // namespace ventaro::collect
