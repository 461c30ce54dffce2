// Dispatch of the command word. Words are compared in a fixed order; the
// first row whose word matches and whose form condition holds runs. A word
// that matches nothing prints the usage text (status 2).
#pragma once

#include "engine/cli/args.h"

namespace qf::cli {

// Runs the command named by args[0] (args is not empty). Returns the exit
// status of a synchronous command; asynchronous ones end the process.
int dispatch(const Args& args);

}  // namespace qf::cli
