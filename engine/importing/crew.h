// Crew: a few long-lived threads that each run one job per round.
//
// start() hands jobs[i] to thread i (threads are created as needed) and
// returns at once; wait() returns when every job of the round is done, and
// waitFor() then or after `limit`, telling which. A
// round is started only after the previous one was waited for. The jobs must
// not throw.
//
// Not thread-safe: one owner thread calls start() and wait(). The destructor
// waits for the round in flight and stops the threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qf::Importer {

class Crew {
 public:
  Crew() = default;
  ~Crew();
  Crew(const Crew&) = delete;
  Crew& operator=(const Crew&) = delete;

  void start(std::vector<std::function<void()>> jobs);
  void wait();
  bool waitFor(std::chrono::milliseconds limit);

 private:
  void lane(size_t index);

  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::thread> threads_;
  std::vector<std::function<void()>> jobs_;  // this round's, by thread
  uint64_t round_ = 0;
  size_t pending_ = 0;
  bool stopping_ = false;
};

}  // namespace qf::Importer
