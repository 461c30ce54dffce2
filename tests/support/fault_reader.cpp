/*
 * Runs a Python FUSE process over a source folder and exchanges files with it in one working
 * folder. mount starts the process and waits for its "ready" file, setFaults hands it faults.json,
 * and events and pathsOf read back events.jsonl. The destructor unmounts before it ends the
 * process.
 */
#include "tests/support/fault_reader.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <thread>

#include "engine/core/file_io.h"
#include "tests/support/loop_volume.h"
#include "tests/support/mount_teardown.h"
#include "tests/support/run_process.h"

namespace qf::testing {

// Gives an empty string once mounted, otherwise the reason it could not mount.
std::string FaultReader::mount(const std::string& source, const std::string& mountPoint) {
  if (::geteuid() != 0) return "a FUSE mount of the test's own needs root here";
  if (!fileio::exists("/dev/fuse")) return "no FUSE device (/dev/fuse missing)";
  if (::access("/usr/lib/python3/dist-packages/fusepy.py", R_OK) != 0)
    return "python3-fusepy is not installed";
  fileio::makeDirs(mountPoint);
  pid_ = startProcess({"/usr/bin/python3", std::string(QUIETFRAME_SOURCE_DIR) + "/tests/fakes/fault_reader/fault_reader.py",
                       source, mountPoint, dir_.path()},
                      {}, "", dir_ / "stderr");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!fileio::exists(dir_ / "ready")) {
    if (std::chrono::steady_clock::now() > deadline || ::kill(pid_, 0) != 0)
      return "the fault reader did not mount: " + fileio::readFile(dir_ / "stderr").value_or("");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Set only after "ready" appears, so after a failed start the destructor skips the unmount but
  // still ends the process through pid_.
  mountPoint_ = mountPoint;
  return "";
}

FaultReader::~FaultReader() {
  Teardown t;
  if (!mountPoint_.empty()) unmountForGood(mountPoint_, kTeardownPatience, t);
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    // Killed, and named on standard error, when it does not end.
    waitProcess(pid_, std::chrono::seconds(30));
  }
  reportTeardown(t, "the fault reader at " + mountPoint_);
}

void FaultReader::setFaults(const std::string& faultsJson) const {
  // Written under another name and then renamed over the old file, so a reader finds either the
  // old faults or the new ones, not half a file.
  dir_.write("faults.json.tmp", faultsJson);
  std::rename((dir_ / "faults.json.tmp").c_str(), (dir_ / "faults.json").c_str());
}

std::vector<json::Value> FaultReader::events() const {
  std::vector<json::Value> out;
  std::istringstream lines(fileio::readFile(dir_ / "events.jsonl").value_or(""));
  for (std::string line; std::getline(lines, line);) {
    json::Value event = json::parse(line);
    // A line that does not parse, such as one still being written, is left out.
    if (!event.is_discarded()) out.push_back(std::move(event));
  }
  return out;
}

// An empty `result` matches every outcome. Paths stay in log order, and one with several matching
// events is repeated.
std::vector<std::string> FaultReader::pathsOf(const std::string& op, const std::string& result) const {
  std::vector<std::string> out;
  for (const json::Value& e : events()) {
    if (e.value("op", "") != op) continue;
    if (!result.empty() && e.value("result", "") != result) continue;
    out.push_back(e.value("path", ""));
  }
  return out;
}

}  // namespace qf::testing
