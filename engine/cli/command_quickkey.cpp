/*
 * Prints the quick key of the first operand. The size from stat goes to QuickKey::compute with the
 * path, and a failure of either is told on standard error with status 1.
 */
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "engine/cli/commands.h"
#include "engine/cli/frame.h"
#include "engine/core/quick_key.h"

namespace qf::cli {

int commandQuickKey(const Args& args) {
  const auto operands = positionals(args);
  // usage must not return, since front() needs an element.
  if (operands.empty()) usage();
  const std::string& path = operands.front();
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    std::cerr << "cannot stat " << path << ": " << std::strerror(errno) << '\n' << std::flush;
    return 1;
  }
  auto key = QuickKey::compute(path, static_cast<int64_t>(st.st_size));
  if (!key.ok()) {
    std::cerr << key.error().describe() << '\n' << std::flush;
    return 1;
  }
  std::cout << key.value() << '\n';
  return 0;
}

}  // namespace qf::cli
