// Taking a test's mounts and loop devices away for good, for the test
// helpers that make them (loop_volume.h, fault_reader.h).
//
// A mount that is busy when its test ends (a file still open in the engine,
// or in a child it left) is tried again for a while, then unmounted lazily;
// a loop device is detached (the kernel frees one still open once its last
// holder closes it) and waited for until it is gone. What is still there
// then is a leak: the helper names it on standard error and fails the
// running test, so that it is seen in the test that made it, not in the runs
// after it that find no free loop device.
//
// The mount table is read through a program of its own: an application test
// process may not read the kernel's (tests/support/world_guard.cpp).
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace qf::testing {

// How long a busy mount is tried again, and a loop device waited for.
inline constexpr std::chrono::milliseconds kTeardownPatience{10000};

// What taking mounts away took beyond a plain unmount and detach, and what
// of them is still there, each in words that name it.
struct Teardown {
  std::vector<std::string> steps;  // "umount X: busy (held by 123 sleep); unmounted lazily after 10 s"
  std::vector<std::string> left;   // "/dev/loop3 is still attached (...)"
};

// Whether anything is mounted at `mountPoint` (the kernel's table, read by
// cat). True when the table cannot be read: then nothing is known gone.
bool mountedAt(const std::string& mountPoint);

// Unmounts `mountPoint`: tried again while it fails, for `patience`, then
// lazily. What it took goes to `t`; the mount point when it is still
// mounted. True when it is gone.
bool unmountForGood(const std::string& mountPoint, std::chrono::milliseconds patience, Teardown& t);

// The kernel's number of the disk the loop device `device` ("/dev/loop3")
// holds now, which a later attach of the device changes; empty when the
// kernel tells none.
std::string diskSequence(const std::string& device);

// Whether `device` still holds the disk it held when diskSequence() gave
// `sequence` (any disk when that was empty).
bool stillAttached(const std::string& device, const std::string& sequence);

// Detaches the loop device `device` attached as `sequence` and waits, for
// `patience`, until it is gone. What it took goes to `t`; the device, with
// the processes that hold it open, when it is still attached. True when it
// is gone.
bool detachForGood(const std::string& device, const std::string& sequence, std::chrono::milliseconds patience,
                   Teardown& t);

// Says on standard error what `t` took, and when something is left, names
// it there and fails the running test. `what` names the helper ("the loop
// volume at X").
void reportTeardown(const Teardown& t, const std::string& what);

}  // namespace qf::testing
