// VerifyPipeline: full verifications (QuickKey::readBack) of many files, run
// beside their caller. Each device has a lane: a few threads that take its
// files in the order they were given, each reading and hashing a file of its
// own. One core's SHA-256 is slower than a fast device reads, and while one
// thread hashes, the others' reads keep the device busy; a lane whose threads
// are busy on the CPU starts one more, up to every core (CpuBound). Copies on
// different devices are read side by side, and no device waits for the
// hashing.
//
// Memory stays bounded: each thread holds one 128 KiB piece and one open
// file; what the kernel reads ahead lives in its page cache. The caller
// bounds how many files it has handed over and not yet collected.
//
// Thread safety: `add` and `take` are called from one thread (the caller's);
// the pipeline's own threads touch nothing but the files. Destroying the
// pipeline stops its threads after the file each is hashing; verdicts not yet
// taken are dropped.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/cpu_bound.h"
#include "engine/core/quick_key.h"

namespace qf::Maintenance {

class VerifyPipeline {
 public:
  VerifyPipeline() = default;
  ~VerifyPipeline();
  VerifyPipeline(const VerifyPipeline&) = delete;
  VerifyPipeline& operator=(const VerifyPipeline&) = delete;

  // Hands over a file on `device` (its st_dev) to be verified against
  // `sha256` and `size`; returns the ticket its verdict is taken with.
  int64_t add(dev_t device, std::string path, std::string sha256, int64_t size);

  // Waits for the verdict of `ticket` (QuickKey::readBack's answer) and
  // forgets it. Each ticket is taken once.
  QuickKey::ReadBack take(int64_t ticket);

 private:
  struct Task {
    int64_t ticket;
    std::string path, sha256;
    int64_t size;
  };
  struct Lane {
    std::deque<Task> queue;
    std::vector<std::thread> threads;  // grown under mutex_ until stopping_
    CpuBound growth{CpuBound::cores()};
  };
  void work(Lane& lane);

  static constexpr size_t kLanes = 8;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  int64_t next_ = 0;
  std::map<dev_t, size_t> laneOf_;
  std::vector<std::unique_ptr<Lane>> lanes_;
  std::map<int64_t, QuickKey::ReadBack> verdicts_;
};

}  // namespace qf::Maintenance
