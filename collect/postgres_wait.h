// Waiting on a PostgreSQL server with a bound. libpq's blocking calls wait
// for as long as the server takes: a server that is stopped (SIGSTOP, a
// hung host) or a network that drops packets without a reset holds them for
// ever, and the server's own statement_timeout cannot help when the server
// is what stopped. So the connection runs in libpq's non-blocking mode and
// every wait for it (to send, for an answer) is a poll() against a deadline.
//
// A wait that runs out leaves the connection in the middle of a
// conversation it cannot finish: the caller drops it (PQfinish does not
// block in non-blocking mode) and the server rolls the transaction back once
// it notices.
#pragma once

#include <libpq-fe.h>

#include <chrono>

namespace ventaro::collect::pg {

// Sends what PQsend* queued, then waits for the answer. The last result (the
// first failed one when one failed, or the COPY IN that wants data), or
// nullptr: with *timedOut when the bound ran out, without when libpq could
// not go on (PQerrorMessage says why).
PGresult* awaitResult(PGconn* conn, std::chrono::milliseconds bound, bool* timedOut);

// PQputCopyData / PQputCopyEnd (end: data is the error message or nullptr)
// waiting at most the bound for room to send. False on failure, with
// *timedOut when the bound ran out.
bool putCopyData(PGconn* conn, const char* data, int size, std::chrono::milliseconds bound,
                 bool* timedOut);
bool putCopyEnd(PGconn* conn, const char* failure, std::chrono::milliseconds bound, bool* timedOut);

}  // namespace ventaro::collect::pg
