// Publishing into a PostgreSQL server, for a fleet: many machines, each
// publishing its own stations, into one database.
//
// Values go in with COPY, the server's bulk path, inside the transaction
// that moves the position. The position row is read FOR UPDATE, so a second
// publisher of the same station waits for the first and then sees its new
// position. The schema is made under an advisory lock, so machines that
// start together do not race to create it. A connection attempt gives up
// after 10 seconds unless the URL says otherwise (connect_timeout).
#pragma once

#include "collect/publish_database.h"

#include <memory>
#include <string>

namespace ventaro::collect {

std::unique_ptr<PublishDatabase> makePostgresDatabase(const std::string& url);

}  // namespace ventaro::collect
