// RunLockFailure: why the last automatic run ("run --auto", which the mount
// agent starts with no one watching) could not take the state directory's
// run lock for a reason other than another run holding it (a lock file that
// belongs to another user, a state folder that cannot be written), kept in
// "run_lock_failure.json" so that "status" can tell it:
//   {"at": engine time stamp, "reason": "open /home/u/.quietframe/lock: Permission denied"}
// or, when the run waited for another run's lock until its wait's deadline,
//   {"at": ..., "reason": the words it logged, "waited_out": true}
// The next automatic run that gets the lock removes it.
//
// Writing and removing never fail for the caller: the folder that cannot be
// written may well be the one the record would go into (status then finds
// the lock as unusable as the run did). Stateless; thread-safe.
#pragma once

#include <optional>
#include <string>

#include "engine/core/local_time.h"

namespace qf::RunLockFailure {

inline constexpr const char* fileName = "run_lock_failure.json";

// Replaces the record with `reason` (the system's words, naming the lock
// file) at `at`; a write that fails is left out.
void keep(const std::string& stateDir, const std::string& reason, Date at, bool waitedOut = false);

// Removes the record (failure ignored).
void clear(const std::string& stateDir);

struct Kept {
  std::string at;      // engine time stamp
  std::string reason;  // as kept
  bool waitedOut = false;  // the lock was held by another run past the wait's deadline
};

// The record; nothing when there is none or it is not an object with a text
// "reason".
std::optional<Kept> read(const std::string& stateDir);

}  // namespace qf::RunLockFailure
