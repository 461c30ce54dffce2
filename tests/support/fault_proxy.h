// FaultProxy: runs the fault proxy of tests/fakes/fault_proxy on 127.0.0.1 in
// front of a peer for one test (an outage, a lost answer, a status given in
// the peer's place; see fault_proxy.py) and reads what passed through it.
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

class FaultProxy {
 public:
  explicit FaultProxy(int upstreamPort) {
    const std::string portFile = dir_ / "port";
    pid_ = startProcess({"/usr/bin/python3",
                         std::string(QUIETFRAME_SOURCE_DIR) + "/tests/fakes/fault_proxy/fault_proxy.py",
                         "--upstream", std::to_string(upstreamPort), "--dir", dir_.path()},
                        {}, "", dir_ / "stderr");
    for (int i = 0; i < 600 && port_ == 0; ++i) {
      if (auto text = fileio::readFile(portFile)) {
        port_ = std::stoi(*text);
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
  }
  ~FaultProxy() {
    ::kill(pid_, SIGTERM);
    waitProcess(pid_);
  }
  FaultProxy(const FaultProxy&) = delete;
  FaultProxy& operator=(const FaultProxy&) = delete;

  int port() const { return port_; }
  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Replaces the faults (a JSON object; see fault_proxy.py).
  void setFaults(const std::string& faultsJson) const {
    dir_.write("faults.json.tmp", faultsJson);
    ::rename((dir_ / "faults.json.tmp").c_str(), (dir_ / "faults.json").c_str());
  }

  // Every request that came, with what happened to it ("outcome").
  std::vector<json::Value> requests() const {
    std::vector<json::Value> out;
    std::istringstream lines(fileio::readFile(dir_ / "requests.jsonl").value_or(""));
    for (std::string line; std::getline(lines, line);) out.push_back(json::Value::parse(line));
    return out;
  }
  int count(const std::string& outcome) const {
    int n = 0;
    for (const auto& r : requests()) n += r.value("outcome", "") == outcome;
    return n;
  }

 private:
  TempDir dir_;
  int pid_ = -1;
  int port_ = 0;
};

}  // namespace qf::testing
