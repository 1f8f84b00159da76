// `publish --to mqtt://...` and `collect --publish mqtt://...`: the
// archive's records to a broker, each at least once and in order, the
// position of what the broker acknowledged kept in the archive (see
// mqtt/station_records.h). The locks and the exit codes are those of a
// database publish (cli/publish.h): 12 when the broker cannot be reached,
// refuses the login or the TLS handshake fails; 13 when it refuses a
// message, the connection ends or an acknowledgement does not come within
// --db-timeout.
#pragma once

#include "cli/arguments.h"
#include "cli/console_view.h"

#include <atomic>
#include <functional>

namespace ventaro::cli {

// giveBackArchive: as for publishCollected(); empty for the publish command.
int publishToBroker(ConsoleView& view, const Options& options, const std::atomic<bool>& interrupted,
                    const std::function<void()>& giveBackArchive);

}  // namespace ventaro::cli
