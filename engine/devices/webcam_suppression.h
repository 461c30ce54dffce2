// WebcamSuppressor: gets the desktop's camera services out of the way for the
// length of one camera session and puts them back afterwards.
//
// The gvfs camera services hold a USB camera as soon as it appears, so that no
// other program can open a session with it. The suppressor finds their
// processes (those of the current user only), pauses them (SIGSTOP), stops
// them for good when pausing is not enough (SIGKILL), and at the end resumes
// the paused ones (SIGCONT) and has the user's service manager start the
// stopped ones again ("systemctl --user start <unit>", run as an argument
// vector, never through a shell).
//
// The state (paused ids, stopped flag) is process-wide and shared by all camera
// sources. Operations never fail and print nothing. Thread-safe: the state is
// guarded by one lock, and each operation runs as a whole under it.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace qf::WebcamSuppressor {

// The executables' names of the services, in this order.
extern const std::vector<std::string> serviceNames;
// The user units started again by restore() after killAll(), in this order.
extern const std::vector<std::string> agentLabels;

// The running service processes of the current user: for each name of
// serviceNames in order, the matching ids in increasing order.
std::vector<pid_t> pids();

// Sends SIGSTOP to every service process; remembers each id whose signal was
// delivered (an id already remembered is remembered again).
void suspend();

// Sends SIGKILL to every service process, forgets the paused ids (no SIGCONT
// is sent to them) and marks the services as stopped, even when none ran.
void killAll();

// Sends SIGCONT to every remembered id and forgets them; then, when the
// services were stopped, clears the mark and starts each unit of agentLabels
// in order, waiting up to 10 s for each start. A failure to start the program
// is ignored.
void restore();

// For tests: the ids paused and not yet resumed, and the stopped mark.
std::vector<pid_t> suspendedPids();
bool killed();

// For tests: the program run as `program --user start <unit>` by restore()
// ("systemctl" by default, searched in PATH).
void setServiceProgram(const std::string& program);

}  // namespace qf::WebcamSuppressor
