// The table of the engine's commands. Each row is one form of one or more
// command words: the options it reads, its lines in the usage text, one line
// that says what it does, and the body that runs it. The dispatch
// (dispatch.h), the help (help.h) and the manual page (manual_page.h) are all
// made from this table, so that none of them can know a command or an option
// the others do not.
//
// Rows are in the order of the usage text. Where one word has two rows, the
// first whose form condition holds runs, so a form with a condition comes
// before the row without one.
//
// A new command is one row among "the commands added since" in
// command_table.cpp (its lines at most 80 columns, a continuation line
// indented by six blanks), with its body in command_NAME.cpp (commands.h).
//
// Immutable after its first use; safe to read from any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <limits>
#include <string_view>
#include <vector>

#include "engine/cli/args.h"

namespace qf::cli {

// The arguments of a form that are not options (args.h positionals): how
// many it takes and, for a command of sub-words, which the first may be.
struct Operands {
  static constexpr size_t any = std::numeric_limits<size_t>::max();
  size_t min = 0;
  size_t max = 0;
  std::vector<std::string_view> choices = {};  // empty: any word
  std::string_view name = {};                  // as the usage line calls it
};

struct CommandRow {
  std::vector<std::string_view> words = {};
  // When this form applies; empty: always (for its words).
  std::function<bool(const Args&)> form = {};
  // The options the command reads, besides "--state" and "--help", which
  // every command takes.
  std::vector<std::string_view> options = {};
  // Its operands; none unless the row says otherwise.
  Operands operands = {};
  // The options it cannot run without: one of each group at least.
  std::vector<std::vector<std::string_view>> needs = {};
  // Its lines in the usage text, as printed there.
  std::vector<std::string_view> lines = {};
  // What it does, in one line.
  std::string_view help = {};
  // The body (commands.h): the exit status, or it ends the process itself.
  std::function<int(const Args&)> run = {};
};

const std::vector<CommandRow>& commandTable();

// The rows that name `word`, in table order; empty for a word no row holds.
std::vector<const CommandRow*> rowsNaming(std::string_view word);

// The row that runs `args` (not empty): the first that names args[0] and
// whose form holds; nothing for a word the table does not hold.
const CommandRow* rowFor(const Args& args);

}  // namespace qf::cli
