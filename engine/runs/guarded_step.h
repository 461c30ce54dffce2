// A step of a run that must not end the run: whatever it throws is logged as
// one line, "ERROR <what>: <reason>", and the run goes on with its other
// sources and its end steps (the verdicts, the records backups). The caller
// counts the failure. Runs the step on the caller's thread.
#pragma once

#include <functional>
#include <string>

#include "engine/core/state_files.h"

namespace qf::Runner {

// True when `step` returned; false when it threw (the line is then logged).
bool guardedStep(StateFiles& state, const std::string& what, const std::function<void()>& step);

}  // namespace qf::Runner
