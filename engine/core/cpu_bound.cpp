/*
 * Sums the wall and CPU time of ended jobs and judges them together once a round has as many jobs
 * as the pool has threads.
 */
#include "engine/core/cpu_bound.h"

#include <time.h>

#include <algorithm>
#include <thread>

namespace qf {
namespace {

std::chrono::nanoseconds threadCpu() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

}  // namespace

CpuBound::Job::Job() : wallStart_(std::chrono::steady_clock::now()), cpuStart_(threadCpu()) {}

std::chrono::nanoseconds CpuBound::Job::wall() const { return std::chrono::steady_clock::now() - wallStart_; }

// Call it on the thread that built the Job: the clock counts only the calling thread.
std::chrono::nanoseconds CpuBound::Job::cpu() const { return threadCpu() - cpuStart_; }

bool CpuBound::oneMore(std::chrono::nanoseconds wall, std::chrono::nanoseconds cpu, size_t threads) {
  if (threads >= most_) return false;
  wall_ += wall;
  cpu_ += cpu;
  if (++jobs_ < threads) return false;
  // Multiplied out, so a zero wall needs no division: 170 ms of 200 gives 680 >= 600, true.
  const bool busy = cpu_ * 4 >= wall_ * 3;
  jobs_ = 0;
  wall_ = cpu_ = std::chrono::nanoseconds{0};
  return busy;
}

size_t CpuBound::cores() { return std::max<size_t>(std::thread::hardware_concurrency(), 1); }

}  // namespace qf
