/*
 * Parks threads between rounds on one condition variable, which also wakes the owner when the last
 * job ends. A round is published under the lock by raising its number; each lane then runs its own
 * job unlocked and counts it off.
 */
#include "engine/importing/crew.h"

namespace qf::Importer {

Crew::~Crew() {
  // A lane that sees stopping_ returns without taking its job, so the round must finish first.
  wait();
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
  }
  changed_.notify_all();
  for (auto& t : threads_) t.join();
}

void Crew::start(std::vector<std::function<void()>> jobs) {
  std::unique_lock<std::mutex> hold(lock_);
  jobs_ = std::move(jobs);
  // Padded with empty jobs, so every existing thread finds a slot at its index.
  jobs_.resize(std::max(jobs_.size(), threads_.size()));
  while (threads_.size() < jobs_.size()) {
    const size_t index = threads_.size();
    threads_.emplace_back([this, index] { lane(index); });
  }
  pending_ = 0;
  for (const auto& job : jobs_)
    if (job) ++pending_;
  ++round_;
  hold.unlock();
  changed_.notify_all();
}

void Crew::wait() {
  std::unique_lock<std::mutex> hold(lock_);
  changed_.wait(hold, [this] { return pending_ == 0; });
}

bool Crew::waitFor(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> hold(lock_);
  return changed_.wait_for(hold, limit, [this] { return pending_ == 0; });
}

void Crew::lane(size_t index) {
  uint64_t seen = 0;
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    changed_.wait(hold, [&] { return stopping_ || round_ != seen; });
    if (stopping_) return;
    seen = round_;
    std::function<void()> job = std::move(jobs_[index]);
    if (!job) continue;
    hold.unlock();
    job();
    hold.lock();
    if (--pending_ == 0) changed_.notify_all();
  }
}

}  // namespace qf::Importer
