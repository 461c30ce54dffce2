// InOrder: jobs run side by side on a few threads of its own, their answers
// taken back one by one in the order the jobs were given. For the loops that
// read and hash file after file from one device (the read of a source's files
// again before they are deleted, the archive's files read for a rebuild):
// one core's SHA-256 is slower than a device reads, and while one thread
// hashes, the others' reads keep the device busy; the caller still looks at,
// tells and counts each file's answer in the order it always did.
//
// Memory stays bounded: a job starts only while fewer than `ahead` answers
// are started and not yet taken, so at most `ahead` answers wait for the
// caller, however many jobs there are and whichever finish first. A job holds
// what it holds while it runs (a file read a piece at a time: one piece).
//
// It starts with `threads` threads and, given `most` above them, starts one
// more whenever its threads were busy on the CPU (CpuBound): the hash, not the
// device, is then what the reads wait for.
//
// The jobs are given at construction and start at once, in their order. A job
// that throws gives its exception to next(), which throws it for that job.
//
// Thread safety: one thread (the owner's) calls next(); the jobs run on the
// pool's threads and must touch nothing the owner uses meanwhile. Destroying
// it starts no job more and waits for those running; answers not taken are
// dropped.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "engine/core/cpu_bound.h"

namespace qf {

// How many files of one device are read at once to begin with: at least two,
// so that the device reads the next file while the one before it is hashed;
// at most four, since each reads a file of its own and a spinning disk would
// seek between more; half the cores between, two devices busy being the
// common case (a source and the archive, the archive and one drive). More
// follow only while the hash is the slower (CpuBound).
inline size_t readersOfOneDevice() {
  return std::clamp<size_t>(std::thread::hardware_concurrency() / 2, 2, 4);
}

template <class T>
class InOrder {
 public:
  // Starts `jobs` on `threads` threads (at least one, no more than the jobs),
  // growing to `most` threads while they are busy on the CPU, at most `ahead`
  // (at least one) answers started and not yet taken.
  InOrder(std::vector<std::function<T()>> jobs, size_t threads, size_t ahead, size_t most = 0)
      : jobs_(std::move(jobs)),
        answers_(jobs_.size()),
        ahead_(std::max<size_t>(ahead, 1)),
        growth_(std::min(std::max(most, threads), jobs_.size())) {
    std::lock_guard lock(mutex_);
    const size_t n = std::min(std::max<size_t>(threads, 1), jobs_.size());
    for (size_t i = 0; i < n; ++i) threads_.emplace_back([this] { work(); });
  }

  ~InOrder() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }

  InOrder(const InOrder&) = delete;
  InOrder& operator=(const InOrder&) = delete;

  // Whether a job's answer is still to be taken.
  bool more() const { return taken_ < jobs_.size(); }

  // Waits for the answer of the first job not yet taken and gives it (or
  // throws what that job threw). Only while more().
  T next() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return answers_[taken_].done; });
    Answer answer = std::move(answers_[taken_]);
    answers_[taken_] = Answer{};
    ++taken_;
    lock.unlock();
    changed_.notify_all();  // a thread held back by `ahead` may start the next job
    if (answer.failure) std::rethrow_exception(answer.failure);
    return std::move(*answer.value);
  }

 private:
  struct Answer {
    bool done = false;
    std::optional<T> value;
    std::exception_ptr failure;
  };

  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return stopping_ || started_ == jobs_.size() || started_ < taken_ + ahead_; });
      if (stopping_ || started_ == jobs_.size()) return;
      const size_t index = started_++;
      std::function<T()> job = std::move(jobs_[index]);
      lock.unlock();
      const CpuBound::Job measure;
      Answer answer;
      try {
        answer.value.emplace(job());
      } catch (...) {
        answer.failure = std::current_exception();
      }
      answer.done = true;
      lock.lock();
      answers_[index] = std::move(answer);
      if (!stopping_ && started_ < jobs_.size() && growth_.oneMore(measure, threads_.size()))
        threads_.emplace_back([this] { work(); });
      changed_.notify_all();
    }
  }

  std::vector<std::function<T()>> jobs_;
  std::vector<Answer> answers_;  // by job; filled as each finishes, emptied as taken
  const size_t ahead_;
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t started_ = 0;  // jobs handed to a thread so far (under mutex_)
  size_t taken_ = 0;    // answers taken by next() so far (written under mutex_)
  bool stopping_ = false;
  CpuBound growth_;                   // under mutex_
  std::vector<std::thread> threads_;  // grown under mutex_; last: they stop before the members above go
};

}  // namespace qf
