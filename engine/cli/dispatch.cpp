#include "engine/cli/dispatch.h"

#include <algorithm>

#include "engine/cli/command_table.h"
#include "engine/cli/frame.h"
#include "engine/cli/help.h"

namespace qf::cli {
namespace {

// "--state" names one folder: not an empty one (that would be the current
// folder), and not two different ones.
bool stateNamedOnce(const Args& args) {
  const auto values = flagValues(args, "--state");
  for (const std::string& value : values) {
    if (value.empty() || value != values.front()) return false;
  }
  return true;
}

}  // namespace

Args withStateAfterWord(const Args& args) {
  Args out(args);
  std::vector<std::string> moved;
  while (!out.empty() && out.front() == "--state") {
    if (out.size() < 2) return args;
    moved.insert(moved.end(), out.begin(), out.begin() + 2);
    out.erase(out.begin(), out.begin() + 2);
  }
  if (out.empty()) return args;
  out.insert(out.end(), moved.begin(), moved.end());
  return out;
}

void screen(const Args& args) {
  if (hasFlag(args, "--help")) answerHelp(args);
  const CommandRow* row = rowFor(args);
  if (!row) usage();
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.rfind("--", 0) != 0 || arg == "--") continue;
    if (arg != "--state" && std::find(row->options.begin(), row->options.end(), arg) == row->options.end())
      usage();
    if (valueFlags().count(arg)) ++i;  // its value, whatever it looks like
  }
  if (!args.empty() && args.back() == "--state") usage();
  if (!stateNamedOnce(args)) usage();
}

int dispatch(const Args& args) {
  const CommandRow* row = rowFor(args);
  if (!row) usage();
  return row->run(args);
}

}  // namespace qf::cli
