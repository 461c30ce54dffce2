/*
 * Calls the step inside two handlers: a std::exception supplies its own text for the log, other
 * thrown objects get fixed wording.
 */
#include "engine/runs/guarded_step.h"

#include <exception>

namespace qf::Runner {

bool guardedStep(StateFiles& state, const std::string& what, const std::function<void()>& step) {
  try {
    step();
    return true;
  } catch (const std::exception& e) {
    state.log("ERROR " + what + ": " + e.what());
  } catch (...) {
    state.log("ERROR " + what + ": unknown exception");
  }
  return false;
}

}  // namespace qf::Runner
