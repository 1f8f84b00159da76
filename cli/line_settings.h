// The port and line settings a run of ventaro-cli uses.
//
// They start as the windowed program stored them: section [Ventaro] of the
// settings file, keys "Port", "Baud", "Bits" and "Parity", each an index
// into the tables of serial/line_choice.h. A missing key, a value that is not
// an integer, or an index outside its table gives that table's default, as
// in the windowed program; so do all four when the settings file is not a
// regular file (see platform/config_file.h). The command line's choices go over them; a
// device path given with --port stands for the selected port name in this
// process only, and the settings file is never written.
#pragma once

#include "cli/arguments.h"
#include "serial/line_choice.h"

namespace ventaro::cli {

LineChoice storedLineChoice();
// The stored choice with the command line's over it.
LineChoice chosenLine(const Options& options);
// The port as the user named it, for messages: the device path given with
// --port, else the port's name.
QString portLabel(const LineChoice& line);

}  // namespace ventaro::cli
