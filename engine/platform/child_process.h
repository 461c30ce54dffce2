// Running a helper program to completion, with a deadline.
//
// runChild starts argv[0] (searched in PATH unless it contains a "/") with an
// argument vector, never a shell, in a process group of its own, with standard
// input and output on /dev/null and standard error captured, and the default
// signal mask and dispositions (as spawnProgram in notifier.h). It waits until
// the program ends or the deadline passes; past the deadline it kills the
// whole process group with SIGKILL and reaps the program. Thread-safe.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace qf::platform {

struct ChildOutcome {
  enum class End { NotStarted, Exited, Signalled, TimedOut };
  End end = End::NotStarted;
  int code = 0;             // exit status (-1 when it cannot be known), signal number,
                            // or the errno of a failed start
  std::string errorOutput;  // the first 4096 bytes the program wrote to standard error
};

ChildOutcome runChild(const std::vector<std::string>& argv,
                      std::chrono::steady_clock::time_point deadline);

}  // namespace qf::platform
