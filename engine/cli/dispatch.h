// Dispatch of the command word through the command table (command_table.h):
// the first row that names the word and whose form condition holds runs.
// Each row names the options its command reads ("--state" and "--help" are
// every command's); the arguments are screened against them before anything
// runs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/cli/args.h"

namespace qf::cli {

// The arguments with "--state DIR" pairs that come before the command word
// moved behind the rest, where every command looks for them; unchanged when
// no command word follows them or a "--state" there lacks its value.
Args withStateAfterWord(const Args& args);

// "quietframe-native: \"WORD\" is not a command (see quietframe-native help)".
std::string unknownCommandLine(std::string_view word);

// The one line that refuses the arguments (args is not empty), or nothing
// when they may run. In this order: a command word that no row names
// (unknownCommandLine); an option that takes a value in the last place ("--db
// takes a value"); an option ("--" and a word) that the row that runs does
// not read ("--auto is not an option of status", "... of this form of run"
// when another row of the word reads it); a value outside its option's rule
// (args.h valueRefusal: "--view takes photos|hidden|deleted|removed, not
// \"bogus\""); a sub-word the command does not have, too few operands or a
// stray one (command_table.h Operands); an option group the row needs; a
// "--state" naming two folders. Every line but the first is refusalLine
// (frame.h) of the command word. The argument after an option that takes a
// value is its value, never screened as an option itself. Touches nothing.
std::optional<std::string> refusal(const Args& args);

// Ends the process when the arguments (args is not empty) must not run:
// "--help" anywhere answers with the help (help.h answerHelp); a refusal is
// written to standard error with status 2 (frame.h refuseWith). Returns when
// the command may run; it has touched nothing.
void screen(const Args& args);

// Runs the command named by args[0] (args is not empty). Returns the exit
// status of a command that returns; the others end the process.
int dispatch(const Args& args);

}  // namespace qf::cli
