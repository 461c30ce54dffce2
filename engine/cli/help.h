// The engine's help, made from the command table (command_table.h): the
// usage text, one command's help ("help COMMAND", "COMMAND --help"), and the
// notes on the options that many commands share.
//
// Pure text functions, safe from any thread, except answerHelp and
// commandHelp, which print and end the process.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cli/args.h"

namespace qf::cli {

// Options that many commands read, explained once rather than on every line.
struct OptionNote {
  std::string_view heading;                // "options every command takes:"
  std::vector<std::string_view> options;   // the options it explains
  std::vector<std::string_view> lines;     // as printed under the heading
  bool everyCommand = false;               // shown in every command's help
};
const std::vector<OptionNote>& optionNotes();

// "usage:", every row's lines in table order (broken as below, so that no
// line is wider than 80 columns), then the option notes; no line feed after
// the last line.
std::string usageText();

// A usage line as several: where an older line joined two with a run of
// seven blanks, the second part goes on a line of its own, indented as
// the continuation lines are.
std::vector<std::string> brokenLines(std::string_view line);

// `text` cut at blanks into lines of at most `width` characters (a longer
// word stands alone), each after `indent` blanks and ended by a line feed.
std::string wrapped(std::string_view text, size_t indent, size_t width);

// The help of one command word: "usage:", then for every row that names it
// its lines (broken as above) and what it does, then the notes on the shared
// options those rows read. Nothing for a word no row names.
std::optional<std::string> helpFor(std::string_view word);

// Answers "--help" anywhere and the command "help", then ends the process.
// The topic is the command word, or for "help" and "--help" in its place the
// first positional argument. No topic: the usage text, status 0; a topic the
// table names: its help, status 0; any other word: one line on standard
// error (dispatch.h unknownCommandLine), status 2.
[[noreturn]] void answerHelp(const Args& args);

// The command "help [COMMAND]": answerHelp.
int commandHelp(const Args& args);

}  // namespace qf::cli
