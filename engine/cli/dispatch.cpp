/*
 * Decides whether a command line may run, then runs it. screen answers help or ends the process on
 * the line refusal builds; refusal has problem check the chosen table row, from value options
 * through operands to needed groups, and the first reason found wins. dispatch picks the row again
 * by the same lookup, so it expects arguments that screen has let through.
 */
#include "engine/cli/dispatch.h"

#include <algorithm>

#include "engine/cli/command_table.h"
#include "engine/cli/frame.h"
#include "engine/cli/help.h"
#include "engine/core/utf8.h"

namespace qf::cli {
namespace {

// "--state" passes for each row without being listed. "--help" needs no such exception, because
// screen answers it before options are checked.
bool reads(const CommandRow& row, std::string_view option) {
  return option == "--state" || std::find(row.options.begin(), row.options.end(), option) != row.options.end();
}

std::string quoted(std::string_view text) { return "\"" + utf8::textOf(std::string(text)) + "\""; }

// The words joined by `between`, the last two by `last`: "a, b or c".
std::string joined(const std::vector<std::string_view>& words, std::string_view between, std::string_view last) {
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    // For three words the first gap gets `between` and the second `last`; for two words only
    // `last` is used.
    if (i > 0) out += i + 1 == words.size() ? last : between;
    out += words[i];
  }
  return out;
}

// Why the options of `row` refuse `args`: one it does not read, or a value
// outside its option's rule.
std::optional<std::string> optionProblem(const Args& args, const CommandRow& row) {
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A bare "--" and words with a single dash are no options here; they are left to the operand
    // check.
    if (arg.rfind("--", 0) != 0 || arg == "--") continue;
    if (!reads(row, arg)) {
      // Looks through the word's other rows only to choose the wording: an option that another
      // form reads is reported as wrong for this form.
      const auto rows = rowsNaming(args[0]);
      const bool otherForm = std::any_of(rows.begin(), rows.end(), [&arg](const CommandRow* r) { return reads(*r, arg); });
      return arg + " is not an option of " + (otherForm ? "this form of " : "") + args[0];
    }
    if (!valueFlags().count(arg)) continue;
    // In range because problem has already refused a value option in the last place.
    const std::string& value = args[i + 1];
    if (auto why = valueRefusal(arg, value)) return arg + " " + *why;
    // Opens the list now, so an unreadable one is refused before the command starts. "--keys -" is
    // left out, since it names no file to open.
    if ((arg == "--keys" && value != "-") || arg == "--only") {
      if (auto read = listFile(arg, value); !read.ok()) return read.error().describe();
    }
    ++i;  // its value, whatever it looks like
  }
  return std::nullopt;
}

// Why the operands of `row` refuse `args`: too few or too many, or a sub-word
// the command does not have.
std::optional<std::string> operandProblem(const Args& args, const CommandRow& row) {
  const Operands& want = row.operands;
  const std::vector<std::string> given = positionals(args);
  // Sub-words are checked before the counts, so a wrong first operand is answered with the choices
  // and not reported as missing or stray.
  const std::string choices = joined(want.choices, "|", "|");
  if (!want.choices.empty() && !given.empty() &&
      std::find(want.choices.begin(), want.choices.end(), given.front()) == want.choices.end())
    return "takes " + choices + ", not " + quoted(given.front());
  if (given.size() < want.min) return "needs " + (want.choices.empty() ? std::string(want.name) : choices);
  // Names the first operand past the limit: with max 1 and operands a and b, that is b.
  if (given.size() > want.max) return "stray argument " + quoted(given[want.max]);
  return std::nullopt;
}

// Each group is met by one of its options; when none is given, the whole group is named, as in
// "needs --archive or --from-snapshot".
std::optional<std::string> missingOption(const Args& args, const CommandRow& row) {
  for (const auto& group : row.needs) {
    if (std::none_of(group.begin(), group.end(), [&args](std::string_view o) { return hasFlag(args, o); }))
      return "needs " + joined(group, ", ", " or ");
  }
  return std::nullopt;
}

// Why the arguments of command `row` are refused, in the words after the
// command word; nothing when they may run.
std::optional<std::string> problem(const Args& args, const CommandRow* row) {
  // Must come before the row checks, which read the argument after a value option without testing
  // that it exists.
  for (size_t i = 1; i < args.size(); ++i) {
    if (!valueFlags().count(args[i])) continue;
    if (i + 1 == args.size()) return args[i] + " takes a value";
    ++i;
  }
  if (!row) return "these arguments make no form of " + args[0];
  if (auto why = optionProblem(args, *row)) return why;
  if (auto why = operandProblem(args, *row)) return why;
  if (auto why = missingOption(args, *row)) return why;
  const auto states = flagValues(args, "--state");
  // Folders are compared as text: "/s" twice passes, but "/s" and "/s/" count as two.
  for (const std::string& state : states) {
    if (state != states.front()) return "--state names two folders, " + quoted(states.front()) + " and " + quoted(state);
  }
  return std::nullopt;
}

}  // namespace

Args withStateAfterWord(const Args& args) {
  Args out(args);
  std::vector<std::string> moved;
  while (!out.empty() && out.front() == "--state") {
    // Returns the untouched arguments, not `out`, which may already have lost earlier pairs.
    if (out.size() < 2) return args;
    moved.insert(moved.end(), out.begin(), out.begin() + 2);
    out.erase(out.begin(), out.begin() + 2);
  }
  if (out.empty()) return args;
  out.insert(out.end(), moved.begin(), moved.end());
  return out;
}

std::string unknownCommandLine(std::string_view word) {
  return "quietframe-native: " + quoted(word) + " is not a command (see quietframe-native help)";
}

std::optional<std::string> refusal(const Args& args) {
  if (rowsNaming(args[0]).empty()) return unknownCommandLine(args[0]);
  if (auto why = problem(args, rowFor(args))) return refusalLine(args[0], *why);
  return std::nullopt;
}

void screen(const Args& args) {
  if (hasFlag(args, "--help")) answerHelp(args);
  if (auto line = refusal(args)) refuseWith(*line);
}

int dispatch(const Args& args) {
  const CommandRow* row = rowFor(args);
  // After screen a row exists; this keeps a direct caller from using a null one.
  if (!row) usage();
  return row->run(args);
}

}  // namespace qf::cli
