/*
 * Passes work from other threads to the thread that calls serve, through one queue under one
 * mutex. Blocks run in the order they were posted.
 */
#include "engine/cli/main_queue.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace qf::cli::MainQueue {
namespace {

std::mutex mu;
std::condition_variable cv;
std::deque<std::function<void()>> blocks;

}  // namespace

void post(std::function<void()> block) {
  {
    std::lock_guard lock(mu);
    blocks.push_back(std::move(block));
  }
  cv.notify_one();
}

void serve(std::chrono::milliseconds slice) {
  auto deadline = std::chrono::steady_clock::now() + slice;
  std::unique_lock lock(mu);
  for (;;) {
    while (!blocks.empty()) {
      auto block = std::move(blocks.front());
      blocks.pop_front();
      // Unlocked while the block runs, so it and other threads can post without a deadlock.
      lock.unlock();
      block();
      lock.lock();
    }
    // A block that arrives just at the deadline is still run, and a long block can carry serve
    // past its slice.
    if (cv.wait_until(lock, deadline) == std::cv_status::timeout && blocks.empty()) return;
  }
}

}  // namespace qf::cli::MainQueue
