/*
 * Builds the closing line of a run from its counts, then logs it, may notify with it and turns the
 * counts into an exit code. The caller builds the line with summaryLine and hands it to finishRun,
 * which uses it as given and looks at the Summary just for its decisions.
 */
#include "engine/runs/run_summary.h"

#include "engine/core/human_bytes.h"
#include "engine/protection/drive_full.h"

namespace qf::Runner {

std::string summaryLine(const Summary& s) {
  std::string line = s.dryRunPrefix ? "DRY RUN: " : "";
  line += std::to_string(s.imported) + " new (" + humanBytes(s.bytes) + ")";
  if (s.imported >= 1 && s.errors == 0 && !s.dryRun) line += ", verified";
  line += ", " + std::to_string(s.skipped) + " already imported";
  if (s.deletedNotBroughtBack >= 1)
    line += " (" + std::to_string(s.deletedNotBroughtBack) + " you deleted, not brought back)";
  if (s.stillWriting >= 1) line += ", " + std::to_string(s.stillWriting) + " still being written";
  if (s.recovered >= 1) line += " · " + std::to_string(s.recovered) + " deleted photo(s) brought back";
  if (s.errors >= 1) line += ", " + std::to_string(s.errors) + " errors";
  if (s.uploadErrors >= 1) line += ", " + std::to_string(s.uploadErrors) + " upload errors";
  // Tests whether a time was given, not its value: a run of 0 seconds still ends in " in 0s".
  if (s.elapsedSeconds) line += " in " + std::to_string(*s.elapsedSeconds) + "s";
  for (const auto& full : s.fullDrives) line += " \xC2\xB7 " + full + " \xE2\x80\x94 " + DriveFull::remedy;
  return line;
}

int finishRun(StateFiles& state, const Config& config, const Summary& summary,
              const std::string& line, bool alsoNotify) {
  state.log(line);
  const bool failed = summary.errors >= 1 || summary.uploadErrors >= 1;
  // alsoNotify stands in for "did something" alone; it overrides neither notifications turned off
  // nor a dry run.
  if (config.notify && !summary.dryRun && (summary.imported >= 1 || failed || alsoNotify)) {
    state.notify("Quietframe", line);
  }
  return failed ? 1 : 0;
}

int64_t wholeSecondsSince(std::chrono::steady_clock::time_point start) {
  // The steady clock does not jump when the system time is set, so a run's length cannot come out
  // negative; 1.9 s gives 1.
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start)
      .count();
}

}  // namespace qf::Runner
