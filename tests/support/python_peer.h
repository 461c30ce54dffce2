// PythonPeer: a fake peer of the tests (tests/fakes), a Python program on
// 127.0.0.1 run for one test in a folder of its own. The program writes the
// port it listens on to "port" in that folder, reads its faults from
// "faults.json" there before every request and logs each request as a JSON
// line. It is stopped (SIGTERM) when this goes away.
#pragma once

#include <signal.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/file_io.h"
#include "engine/core/json_text.h"
#include "tests/support/run_process.h"
#include "tests/support/temp_dir.h"

namespace qf::testing {

class PythonPeer {
 public:
  static constexpr const char* python = "/usr/bin/python3";

  PythonPeer(const PythonPeer&) = delete;
  PythonPeer& operator=(const PythonPeer&) = delete;

  // 0 when the program did not say its port within half a minute.
  int port() const { return port_; }
  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Replaces the faults (a JSON object), whole, for the next request on.
  void setFaults(const std::string& faultsJson) const {
    dir_.write("faults.json.tmp", faultsJson);
    ::rename((dir_ / "faults.json.tmp").c_str(), (dir_ / "faults.json").c_str());
  }

 protected:
  PythonPeer() = default;
  ~PythonPeer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      waitProcess(pid_);
    }
  }

  // Starts `script` (a path below the source tree) with `args`, its errors
  // in "stderr", and waits for its port.
  void start(const std::string& script, std::vector<std::string> args) {
    args.insert(args.begin(), {python, std::string(QUIETFRAME_SOURCE_DIR) + "/" + script});
    pid_ = startProcess(args, {}, "", dir_ / "stderr");
    for (int i = 0; i < 600 && port_ == 0; ++i) {
      if (auto text = fileio::readFile(dir_ / "port")) {
        port_ = std::stoi(*text);
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
  }

  // The JSON lines of a log in the folder, in order.
  std::vector<json::Value> jsonLines(const std::string& name) const {
    std::vector<json::Value> out;
    std::istringstream lines(fileio::readFile(dir_ / name).value_or(""));
    for (std::string line; std::getline(lines, line);) out.push_back(json::Value::parse(line));
    return out;
  }

  TempDir dir_;

 private:
  int pid_ = -1;
  int port_ = 0;
};

}  // namespace qf::testing
