// A test hook: the process kills itself (SIGKILL) at a named step of a
// collection, so the tests can stop it exactly between two durable steps.
//
// It does nothing unless the environment variable VENTARO_TEST_KILL_AT names
// the step; no installed configuration sets it.
#pragma once

namespace ventaro::collect {

void killHereForTests(const char* step);

}  // namespace ventaro::collect
