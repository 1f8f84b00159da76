// Publishing into a PostgreSQL server, for a fleet: many machines, each
// publishing its own stations, into one database.
//
// Values go in with COPY, the server's bulk path, inside the transaction
// that moves the position. The position row is read FOR UPDATE, so a second
// publisher of the same station waits for the first and then sees its new
// position. The schema is made under an advisory lock, so machines that
// start together do not race to create it.
//
// No wait lasts for ever (see postgres_wait.h): a connection attempt gives
// up after 10 seconds or the wait bound, whichever is shorter, unless the URL
// says otherwise (connect_timeout); statements, locks and a transaction left
// idle are bounded on the server (statement_timeout, lock_timeout,
// idle_in_transaction_session_timeout), and every answer is waited for at
// most a moment longer on this side, for a server that stopped answering.
#pragma once

#include "collect/publish_database.h"

#include <memory>
#include <string>

namespace ventaro::collect {

std::unique_ptr<PublishDatabase> makePostgresDatabase(const std::string& url, double waitSeconds);

}  // namespace ventaro::collect
