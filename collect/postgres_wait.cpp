#include "collect/postgres_wait.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>

namespace ventaro::collect::pg {
namespace {

using Clock = std::chrono::steady_clock;

// False when the deadline passed first. A connection libpq has closed has
// nothing to wait for: the next call reports why.
bool waitFor(PGconn* conn, short events, Clock::time_point deadline) {
    if (PQsocket(conn) < 0) {
        return true;
    }
    while (true) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd fd{PQsocket(conn), events, 0};
        const int ready = ::poll(&fd, 1, int(std::min<long long>(left.count(), 60'000)));
        if (ready > 0) {
            return true;
        }
        if (ready < 0 && errno != EINTR) {
            return false;
        }
    }
}

// Sends what is queued. Input is taken in meanwhile: a server that has
// something to say may not read until it is read.
bool flushed(PGconn* conn, Clock::time_point deadline, bool* timedOut) {
    int result = 0;
    while ((result = PQflush(conn)) == 1) {
        if (!waitFor(conn, POLLIN | POLLOUT, deadline)) {
            *timedOut = true;
            return false;
        }
        if (PQconsumeInput(conn) == 0) {
            return false;
        }
    }
    return result == 0;
}

bool failedStatus(ExecStatusType status) {
    return status == PGRES_FATAL_ERROR || status == PGRES_BAD_RESPONSE;
}

bool copyStatus(ExecStatusType status) {
    return status == PGRES_COPY_IN || status == PGRES_COPY_OUT || status == PGRES_COPY_BOTH;
}

}  // namespace

PGresult* awaitResult(PGconn* conn, std::chrono::milliseconds bound, bool* timedOut) {
    *timedOut = false;
    const auto deadline = Clock::now() + bound;
    if (!flushed(conn, deadline, timedOut)) {
        return nullptr;
    }
    PGresult* kept = nullptr;
    while (true) {
        // PQgetResult itself blocks while a result is on its way.
        while (PQisBusy(conn) != 0) {
            if (!waitFor(conn, POLLIN, deadline)) {
                *timedOut = true;
                PQclear(kept);
                return nullptr;
            }
            if (PQconsumeInput(conn) == 0) {
                break;  // PQgetResult gives the error as a result
            }
        }
        PGresult* next = PQgetResult(conn);
        if (next == nullptr) {
            return kept;
        }
        const ExecStatusType status = PQresultStatus(next);
        if (kept != nullptr && failedStatus(PQresultStatus(kept))) {
            PQclear(next);
        } else {
            PQclear(kept);
            kept = next;
        }
        if (copyStatus(status)) {
            return kept;  // the copy goes on before anything else comes
        }
    }
}

bool putCopyData(PGconn* conn, const char* data, int size, std::chrono::milliseconds bound,
                 bool* timedOut) {
    *timedOut = false;
    const auto deadline = Clock::now() + bound;
    int result = 0;
    while ((result = PQputCopyData(conn, data, size)) == 0) {
        if (!flushed(conn, deadline, timedOut)) {
            return false;
        }
    }
    // libpq queues without bound: sending it all is what waits for the server.
    return result == 1 && flushed(conn, deadline, timedOut);
}

bool putCopyEnd(PGconn* conn, const char* failure, std::chrono::milliseconds bound,
                bool* timedOut) {
    *timedOut = false;
    const auto deadline = Clock::now() + bound;
    int result = 0;
    while ((result = PQputCopyEnd(conn, failure)) == 0) {
        if (!flushed(conn, deadline, timedOut)) {
            return false;
        }
    }
    return result == 1 && flushed(conn, deadline, timedOut);
}

}  // namespace ventaro::collect::pg
