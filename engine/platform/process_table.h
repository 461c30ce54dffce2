// ProcessTable: the running processes as /proc shows them.
//
// A process is named by its executable's file name (the last component of
// /proc/<pid>/exe, else of the first word of its command line), not by the
// "comm" field, which the kernel cuts to 15 characters. Processes that end
// while they are being read are passed over. Every function is thread-safe and
// never fails: an unreadable entry is simply not reported.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace qf::platform::ProcessTable {

// The ids of the processes owned by `uid` whose executable is named exactly
// `name`, in increasing id order. `procRoot` is the proc file system's mount.
std::vector<pid_t> findByName(const std::string& name, uid_t uid,
                              const std::string& procRoot = "/proc");

// The executable's file name of one process; nothing when it is gone or
// cannot be read.
std::optional<std::string> executableName(pid_t pid, const std::string& procRoot = "/proc");

// The one-letter state of /proc/<pid>/stat ('R', 'S', 'T' for stopped, 'Z'...);
// nothing when the process is gone.
std::optional<char> state(pid_t pid, const std::string& procRoot = "/proc");

// A name of one process that no other process of any time shares:
// "<boot id>/<pid>/<start time>", the kernel's id of this boot and the
// process's start in clock ticks since boot (/proc/<pid>/stat). Nothing when
// the process is gone or /proc cannot be read.
std::optional<std::string> identity(pid_t pid, const std::string& procRoot = "/proc");

// Whether the process an identity names still runs: this boot, a process of
// that id started at that time, not a zombie. False for a text that is no
// identity.
bool running(const std::string& identity, const std::string& procRoot = "/proc");

}  // namespace qf::platform::ProcessTable
