// CpuBound: whether a pool of threads that read and hash files should start
// one thread more. It should while its threads spend most of their time on
// the CPU (hashing, or taking bytes the kernel already holds): the hash is
// then slower than the device reads, and another core hashes another file.
// It should not while they wait for the device, which more threads reading
// at once would only make seek (a spinning disk) or share.
//
// Each thread measures the file it reads (Job) and hands the measure over
// after it; a pool of n threads is judged on the last n files or more.
//
// Not thread-safe: a pool calls oneMore() under a lock of its own. A Job is
// its thread's own.
#pragma once

#include <chrono>
#include <cstddef>

namespace qf {

class CpuBound {
 public:
  // The time one job took on its thread: by the clock, and on the CPU.
  class Job {
   public:
    Job();  // starts the measure
    std::chrono::nanoseconds wall() const;
    std::chrono::nanoseconds cpu() const;

   private:
    std::chrono::steady_clock::time_point wallStart_;
    std::chrono::nanoseconds cpuStart_;
  };

  // A pool that may grow to `most` threads.
  explicit CpuBound(size_t most) : most_(most) {}

  // Adds `job`, just ended on a thread of a pool of `threads` threads;
  // true when the pool should start one thread more: fewer than `most`, and
  // its threads were on the CPU at least three quarters of the time since
  // it last grew (over at least `threads` jobs).
  bool oneMore(const Job& job, size_t threads) { return oneMore(job.wall(), job.cpu(), threads); }
  // The same for a job that took `wall` by the clock and `cpu` on the CPU.
  bool oneMore(std::chrono::nanoseconds wall, std::chrono::nanoseconds cpu, size_t threads);

  // The most threads a pool should have that reads and hashes files of one
  // device: every core.
  static size_t cores();

 private:
  size_t most_;
  size_t jobs_ = 0;
  std::chrono::nanoseconds wall_{0}, cpu_{0};
};

}  // namespace qf
