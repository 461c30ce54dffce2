// FaultProxy: runs the fault proxy of tests/fakes/fault_proxy on 127.0.0.1 in
// front of a peer for one test (an outage, a lost answer, a status given in
// the peer's place; see fault_proxy.py) and reads what passed through it.
#pragma once

#include <string>
#include <vector>

#include "tests/support/python_peer.h"

namespace qf::testing {

class FaultProxy : public PythonPeer {
 public:
  explicit FaultProxy(int upstreamPort) {
    start("tests/fakes/fault_proxy/fault_proxy.py",
          {"--upstream", std::to_string(upstreamPort), "--dir", dir_.path()});
  }

  // Every request that came, with what happened to it ("outcome").
  std::vector<json::Value> requests() const { return jsonLines("requests.jsonl"); }
  int count(const std::string& outcome) const {
    int n = 0;
    for (const auto& r : requests()) n += r.value("outcome", "") == outcome;
    return n;
  }
};

}  // namespace qf::testing
