// Runs a program with an argument vector (no shell) and collects what it
// printed. For end-to-end tests.
//
// Every wait has a deadline: a program still running when it passes is
// killed (SIGKILL), its status is then 128 + 9, and a line naming it goes to
// the test's standard error and to the end of what it printed, so that a
// stuck program fails its test in minutes and is named, rather than holding
// the whole suite until ctest ends it. A program that ended while one it
// started still holds its output keeps its own status; the line then says so.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qf::testing {

struct ProcessResult {
  int status = -1;     // exit status, or 128 + signal when killed
  std::string out;     // standard output
  std::string err;     // standard error
};

struct ProcessOptions {
  std::map<std::string, std::optional<std::string>> env;  // set (value) or unset (nullopt)
  std::string cwd;                                        // empty: inherit
  std::string input;                                      // standard input
  std::chrono::seconds deadline{300};                     // see above
};

ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessOptions& opts = {});

// Starts a program without waiting; returns its pid. Output goes to the files
// named (empty: /dev/null); standard input is opts.input (at most a pipe's
// buffer), else /dev/null.
int startProcess(const std::vector<std::string>& argv, const ProcessOptions& opts,
                 const std::string& outFile = "", const std::string& errFile = "");
// Waits for a started program; its exit status or 128 + signal.
int waitProcess(int pid, std::chrono::seconds deadline = std::chrono::seconds(300));

}  // namespace qf::testing
