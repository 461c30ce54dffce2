// Dispatch of the command word through the command table (command_table.h):
// the first row that names the word and whose form condition holds runs.
// Each row names the options its command reads ("--state" and "--help" are
// every command's); the arguments are screened against them before anything
// runs.
#pragma once

#include "engine/cli/args.h"

namespace qf::cli {

// The arguments with "--state DIR" pairs that come before the command word
// moved behind the rest, where every command looks for them; unchanged when
// no command word follows them or a "--state" there lacks its value.
Args withStateAfterWord(const Args& args);

// Ends the process when the arguments (args is not empty) must not run:
// "--help" anywhere answers with the help (help.h answerHelp); a command word that matches no row, an option ("--" and a
// word) that the matched command does not read, a "--state" without its
// value, with an empty one or naming two folders print the usage text with
// status 2. The argument after an option that takes a value is its value,
// never screened itself. Returns when the command may run; it has touched
// nothing.
void screen(const Args& args);

// Runs the command named by args[0] (args is not empty). Returns the exit
// status of a command that returns; the others end the process. A word
// that matches nothing prints the usage text (status 2).
int dispatch(const Args& args);

}  // namespace qf::cli
