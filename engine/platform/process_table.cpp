/*
 * Finds and identifies processes by reading a proc tree under the root the caller passes. Nothing
 * is cached, so a process may end between two reads, and the lookups then give nothing for it.
 * identity() joins boot id, pid and start time into a string that running() later takes apart and
 * compares with a fresh one, which tells a process from a later one with the same pid.
 */
#include "engine/platform/process_table.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "engine/core/file_io.h"

namespace qf::platform::ProcessTable {
namespace {

// Takes digits only, so entries such as "self" are refused. The limit is checked after each digit,
// before the value can grow far: "2147483648" gives nothing.
std::optional<pid_t> parsePid(const char* text) {
  if (*text == '\0') return std::nullopt;
  long value = 0;
  for (const char* p = text; *p; ++p) {
    if (!std::isdigit(static_cast<unsigned char>(*p))) return std::nullopt;
    value = value * 10 + (*p - '0');
    if (value > 0x7fffffff) return std::nullopt;
  }
  return static_cast<pid_t>(value);
}

// Linux adds " (deleted)" to the exe link once the program file is removed, as an upgrade does:
// "/opt/tool (deleted)" gives "tool".
std::string baseName(std::string path) {
  const std::string deleted = " (deleted)";
  if (path.size() > deleted.size() && path.ends_with(deleted)) path.resize(path.size() - deleted.size());
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::optional<std::string> executableName(pid_t pid, const std::string& procRoot) {
  const std::string dir = procRoot + "/" + std::to_string(pid);
  char buf[4096];
  // readlink() writes no terminating zero, so the name is built from the returned length.
  const ssize_t n = ::readlink((dir + "/exe").c_str(), buf, sizeof buf - 1);
  if (n > 0) return baseName(std::string(buf, static_cast<size_t>(n)));
  // Kernel threads and other users' processes: the command line's first word.
  auto cmdline = fileio::readFile(dir + "/cmdline");
  if (!cmdline || cmdline->empty()) return std::nullopt;
  return baseName(cmdline->substr(0, cmdline->find('\0')));
}

std::vector<pid_t> findByName(const std::string& name, uid_t uid, const std::string& procRoot) {
  std::vector<pid_t> found;
  DIR* dir = ::opendir(procRoot.c_str());
  if (dir == nullptr) return found;
  while (const dirent* e = ::readdir(dir)) {
    const auto pid = parsePid(e->d_name);
    if (!pid) continue;
    struct stat st {};
    // A process that ended since readdir() fails the stat and is skipped.
    if (::stat((procRoot + "/" + e->d_name).c_str(), &st) != 0 || st.st_uid != uid) continue;
    if (executableName(*pid, procRoot) == name) found.push_back(*pid);
  }
  ::closedir(dir);
  std::sort(found.begin(), found.end());
  return found;
}

std::optional<char> state(pid_t pid, const std::string& procRoot) {
  auto stat = fileio::readFile(procRoot + "/" + std::to_string(pid) + "/stat");
  if (!stat) return std::nullopt;
  // "pid (comm) S ...": comm may hold blanks and parentheses; the state
  // follows the last ')'.
  const auto close = stat->rfind(')');
  // In "7 (a) b) S 1" the last ')' is followed by a blank, then the state, hence the offset of 2.
  if (close == std::string::npos || close + 2 >= stat->size()) return std::nullopt;
  return (*stat)[close + 2];
}

std::optional<std::string> identity(pid_t pid, const std::string& procRoot) {
  auto boot = fileio::readFile(procRoot + "/sys/kernel/random/boot_id");
  auto stat = fileio::readFile(procRoot + "/" + std::to_string(pid) + "/stat");
  if (!boot || !stat) return std::nullopt;
  while (!boot->empty() && std::isspace(static_cast<unsigned char>(boot->back()))) boot->pop_back();
  // The start time is the 22nd field, the 20th after the state that follows
  // the last ')'.
  const auto close = stat->rfind(')');
  if (boot->empty() || close == std::string::npos) return std::nullopt;
  std::string rest = stat->substr(close + 1);
  size_t at = 0;
  std::string field;
  // Round 0 reads the state and round 19 the start time. A line that ends early leaves `at` at
  // npos, so the next search fails and gives nothing.
  for (int i = 0; i < 20; ++i) {
    at = rest.find_first_not_of(' ', at);
    if (at == std::string::npos) return std::nullopt;
    const size_t end = rest.find(' ', at);
    field = rest.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end;
  }
  if (field.empty() || field.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return *boot + "/" + std::to_string(pid) + "/" + field;
}

bool running(const std::string& id, const std::string& procRoot) {
  const auto first = id.find('/');
  const auto second = first == std::string::npos ? first : id.find('/', first + 1);
  if (second == std::string::npos) return false;
  // For "b1/42/9000" the slashes are at 2 and 5, which leaves "42".
  const auto pid = parsePid(id.substr(first + 1, second - first - 1).c_str());
  // A zombie keeps its pid and start time, so its identity would still match; the state has to
  // rule it out first.
  if (!pid || state(*pid, procRoot) == 'Z') return false;
  return identity(*pid, procRoot) == id;
}

}  // namespace qf::platform::ProcessTable
