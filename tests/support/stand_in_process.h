// Stand-in processes for tests of code that looks processes up by name: a
// copy of a program started under the name to look for.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "engine/platform/process_table.h"

namespace qf::testing {

// Starts the program at `path` with the argument "600" (as under /bin/sleep),
// as user `uid` when one is given (root only), and waits (bounded) until the
// child runs it rather than the test program.
inline pid_t startStandIn(const std::string& path, std::optional<uid_t> uid = std::nullopt) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (uid && ::setuid(*uid) != 0) ::_exit(127);
    ::execl(path.c_str(), path.c_str(), "600", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const std::string name = std::filesystem::path(path).filename();
  for (int i = 0; i < 2000 && platform::ProcessTable::executableName(pid) != name; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pid;
}

// Kills and reaps a stand-in.
inline void stopStandIn(pid_t pid) {
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// Waits (bounded) until the process shows state `want`; the last state seen.
inline std::optional<char> awaitState(pid_t pid, char want) {
  std::optional<char> s;
  for (int i = 0; i < 2000; ++i) {
    s = platform::ProcessTable::state(pid);
    if (s == want) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return s;
}

}  // namespace qf::testing
