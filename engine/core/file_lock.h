// FileLock: an exclusive lock that one engine process holds on a file, so
// that two processes never do the same work at once (two imports into one
// manifest, two runs in one state directory).
//
// The lock is an flock on the file, asked for without waiting (take) or
// waited for (await). It belongs to
// the open descriptor, which is close-on-exec (no child keeps it) and stays
// open until the process ends; a crashed process releases it with its
// descriptors. Thread-safe (no state of its own).
#pragma once

#include <string>

#include "engine/core/result.h"

namespace qf::FileLock {

// Why the lock was not granted: another process holds it, or the file could
// not be opened or locked (the system's error, naming the file).
struct Refusal {
  bool heldElsewhere = false;
  IoError error;
};

// Opens `path` for writing (created with mode 0644 when missing, never
// truncated) and takes the lock. Gives the descriptor that holds it.
Result<int, Refusal> take(const std::string& path);

// The same lock, waited for: for short read-change-write cycles of a small
// file that several processes may change. Gives the descriptor, which holds
// the lock until it is closed, or -1 when the file could not be opened (the
// caller then goes on unguarded).
int await(const std::string& path);

}  // namespace qf::FileLock
