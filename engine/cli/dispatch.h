// Dispatch of the command word. Words are compared in a fixed order; the
// first row whose word matches and whose form condition holds runs. Each row
// names the options its command reads ("--state" is every command's); the
// arguments are screened against them before anything runs.
#pragma once

#include "engine/cli/args.h"

namespace qf::cli {

// Ends the process with the usage text when the arguments (args is not
// empty) must not run: "--help" anywhere prints it with status 0; a command
// word that matches no row, or an option ("--" and a word) that the matched
// command does not read, prints it with status 2. The argument after an
// option that takes a value is its value, never screened itself. Returns
// when the command may run; it has touched nothing.
void screen(const Args& args);

// Runs the command named by args[0] (args is not empty). Returns the exit
// status of a command that returns; the others end the process. A word
// that matches nothing prints the usage text (status 2).
int dispatch(const Args& args);

}  // namespace qf::cli
