// Desktop notifications, and the detached child processes that show them.
//
// `DesktopNotifier` implements the engine's Notifier (core/notifier.h) through
// the "notify-send" program.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/core/notifier.h"

namespace qf {

class DesktopNotifier final : public Notifier {
 public:
  // `program` is searched in PATH unless it contains a "/".
  explicit DesktopNotifier(std::string program = "notify-send");

  // Starts `program -- title message` (an argument vector, no shell) and
  // returns without waiting for it; the child is reaped in the background.
  // A program that is missing or cannot be started is ignored. Thread-safe.
  void notify(const std::string& title, const std::string& message) override;

 private:
  std::string program_;
};

// Starts argv[0] (searched in PATH unless it contains a "/") with `argv`, no
// shell. The child starts with an empty signal mask and the default handling
// of SIGINT, SIGTERM and SIGPIPE, whatever this thread blocks or this process
// ignores, and with standard input, output and error on /dev/null (so it never
// holds the engine's output pipes open). Gives the child's pid, which the
// caller must reap, or nothing when the program could not be started (a
// missing program included; no child is left behind then). Thread-safe.
std::optional<pid_t> spawnProgram(const std::vector<std::string>& argv);

// spawnProgram with standard error on `stderrFd` instead of /dev/null when it
// is 0 or more and, with `ownGroup`, in a process group of its own (so that
// whatever it starts can be killed with it). `error` gets the spawn's error
// number, 0 when the child started.
std::optional<pid_t> spawnProgramWith(const std::vector<std::string>& argv, int stderrFd,
                                      bool ownGroup, int& error);

// As spawnProgram, but the child is reaped on a detached thread, so a caller
// that never waits leaves no zombie. Gives the child's pid for information only.
std::optional<pid_t> spawnDetached(const std::vector<std::string>& argv);

}  // namespace qf
