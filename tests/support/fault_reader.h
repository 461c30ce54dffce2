// FaultReader: a card reader that fails on command, for end-to-end tests. It
// runs tests/fakes/fault_reader/fault_reader.py, a FUSE file system that
// passes a folder of the test's own through at a mount point and, as the
// faults say, gives one wrong bit on a chosen read, fails chosen unlinks or
// goes away (that file's head describes the faults and the events). By
// default the kernel keeps a file's pages between opens, as for a card on a
// local file system, so only a read that drops them first reaches the reader
// again. Needs root and /dev/fuse; mount() says why not, so the test can
// skip with that reason. The mount is taken away (as mount_teardown.h
// says), and the reader ended, when the object goes away.
#pragma once

#include <string>
#include <vector>

#include "engine/core/json_text.h"
#include "tests/support/temp_dir.h"

namespace qf::testing {

class FaultReader {
 public:
  FaultReader() = default;
  FaultReader(const FaultReader&) = delete;
  FaultReader& operator=(const FaultReader&) = delete;
  ~FaultReader();

  // Mounts `source` at `mountPoint` (made when missing) and waits up to 30 s
  // for the reader to say it is mounted. Empty when mounted; otherwise why
  // not.
  std::string mount(const std::string& source, const std::string& mountPoint);

  // Replaces the faults (a JSON object), whole, from the next request on.
  void setFaults(const std::string& faultsJson) const;

  // The events so far, in order.
  std::vector<json::Value> events() const;

  // The paths, below the mount with a leading "/", of the events of `op`
  // ("read", "flip", "unlink", "gone") whose "result" is `result` when one
  // is given, in order and with repeats.
  std::vector<std::string> pathsOf(const std::string& op, const std::string& result = "") const;

 private:
  TempDir dir_;
  int pid_ = -1;
  std::string mountPoint_;
};

}  // namespace qf::testing
