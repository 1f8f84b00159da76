// The broker connection the options describe, for the commands that send
// to one.
#pragma once

#include "cli/arguments.h"
#include "cli/console_view.h"
#include "mqtt/broker_client.h"

namespace ventaro::cli {

// url: the broker URL given (--mqtt, --to or --publish). kExitOk, or the
// exit code with its message shown: 2 for a URL that is no broker's, 4 for
// a password file that cannot be read.
int brokerSettings(ConsoleView& view, const Options& options, const QString& url,
                   mqtt::BrokerSettings* settings);

}  // namespace ventaro::cli
