// The closing line of an import run and what follows it: the summary line,
// its notification and the exit code. The desktop application shows the last
// output line that contains " new (" as the result of a run, which is this
// line.
//
// Pure text building apart from finishRun; thread safety: any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/config.h"
#include "engine/core/state_files.h"

namespace qf::Runner {

struct Summary {
  int64_t imported = 0;
  int64_t skipped = 0;
  int64_t errors = 0;
  int64_t bytes = 0;
  int64_t recovered = 0;           // deleted photos the import brought back
  int64_t deletedNotBroughtBack = 0;  // skipped files the user deleted in the library
  bool dryRun = false;             // never says ", verified"
  bool dryRunPrefix = false;       // starts with "DRY RUN: "
  std::optional<int64_t> elapsedSeconds{};  // " in <n>s" when given
  int64_t uploadErrors = 0;        // offsite copies that failed (end_of_run.h)
  int64_t stillWriting = 0;        // files left for a later run while being written
  std::vector<std::string> fullDrives{};  // DriveFull::text of each drive that ran out of space
};

// In this order: "DRY RUN: " (dryRunPrefix); "<imported> new (<humanBytes>)";
// ", verified" when imported >= 1, errors is 0 and not dryRun;
// ", <skipped> already imported"; " (<n> you deleted, not brought back)" when
// n >= 1; ", <stillWriting> still being written" when >= 1; " · <recovered> deleted photo(s) brought back" when >= 1;
// ", <errors> errors" when >= 1; ", <uploadErrors> upload errors" when
// >= 1; " in <elapsed>s" when elapsed is given; then for each full drive
// " · <its text> — <DriveFull::remedy>".
// Example: 12 new (45.2 MiB), verified, 3 already imported in 34s
std::string summaryLine(const Summary& summary);

// Logs `line`; then, when notifications are on, the run was not a dry run
// and it imported or failed something (or `alsoNotify` is set, e.g. an eject
// happened), notifies with the title "Quietframe" and the line. Gives the
// run's exit code: 1 when summary.errors or summary.uploadErrors >= 1, else
// 0.
int finishRun(StateFiles& state, const Config& config, const Summary& summary,
              const std::string& line, bool alsoNotify = false);

// The whole seconds since `start`, truncated toward zero.
int64_t wholeSecondsSince(std::chrono::steady_clock::time_point start);

}  // namespace qf::Runner
