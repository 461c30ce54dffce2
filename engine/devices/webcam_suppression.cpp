/*
 * Each operation works on one shared state under its mutex. suspend() and killAll() look the
 * processes up afresh through pids(), signal them, and leave in the state what restore() needs to
 * undo their work. restore() empties that state as it goes, so a second call sends no signal and
 * starts no unit.
 */
#include "engine/devices/webcam_suppression.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <mutex>

#include "engine/platform/child_process.h"
#include "engine/platform/process_table.h"

namespace qf::WebcamSuppressor {

const std::vector<std::string> serviceNames = {"gvfsd-gphoto2", "gvfs-gphoto2-volume-monitor"};
const std::vector<std::string> agentLabels = {"gvfs-gphoto2-volume-monitor.service"};

namespace {

struct State {
  std::mutex lock;
  std::vector<pid_t> suspended;
  bool killed = false;
  std::string program = "systemctl";
};

State& state() {
  static State s;
  return s;
}

}  // namespace

// Takes no lock itself, which lets suspend() and killAll() call it while they hold the mutex; one
// thread cannot lock a std::mutex twice.
std::vector<pid_t> pids() {
  std::vector<pid_t> all;
  for (const auto& name : serviceNames) {
    auto found = platform::ProcessTable::findByName(name, ::getuid());
    all.insert(all.end(), found.begin(), found.end());
  }
  return all;
}

void suspend() {
  State& s = state();
  std::lock_guard guard(s.lock);
  for (pid_t pid : pids()) {
    if (::kill(pid, SIGSTOP) == 0) s.suspended.push_back(pid);
  }
}

void killAll() {
  State& s = state();
  std::lock_guard guard(s.lock);
  for (pid_t pid : pids()) ::kill(pid, SIGKILL);
  // SIGKILL ends a paused process without a SIGCONT first. The ids are dropped because the system
  // may give them to other processes, which restore() would then signal.
  s.suspended.clear();
  s.killed = true;
}

void restore() {
  State& s = state();
  std::lock_guard guard(s.lock);
  for (pid_t pid : s.suspended) ::kill(pid, SIGCONT);
  s.suspended.clear();
  if (!s.killed) return;
  s.killed = false;
  for (const auto& unit : agentLabels) {
    platform::runChild({s.program, "--user", "start", unit},
                       std::chrono::steady_clock::now() + std::chrono::seconds(10));
  }
}

std::vector<pid_t> suspendedPids() {
  State& s = state();
  std::lock_guard guard(s.lock);
  return s.suspended;
}

bool killed() {
  State& s = state();
  std::lock_guard guard(s.lock);
  return s.killed;
}

void setServiceProgram(const std::string& program) {
  State& s = state();
  std::lock_guard guard(s.lock);
  s.program = program;
}

}  // namespace qf::WebcamSuppressor
