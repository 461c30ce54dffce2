#include "engine/runs/verify_pipeline.h"

#include <algorithm>
#include <utility>

#include "engine/core/in_order.h"
#include "engine/core/quick_key.h"

namespace qf::Maintenance {

VerifyPipeline::~VerifyPipeline() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  for (auto& lane : lanes_) {
    for (std::thread& thread : lane->threads) thread.join();
  }
}

int64_t VerifyPipeline::add(dev_t device, std::string path, std::string sha256, int64_t size) {
  std::lock_guard lock(mutex_);
  auto found = laneOf_.find(device);
  if (found == laneOf_.end()) {
    // Beyond kLanes devices, devices share lanes.
    const size_t index = laneOf_.size() < kLanes ? laneOf_.size() : laneOf_.size() % kLanes;
    found = laneOf_.emplace(device, index).first;
    if (index == lanes_.size()) {
      lanes_.push_back(std::make_unique<Lane>());
      Lane& lane = *lanes_.back();
      for (size_t i = 0, n = readersOfOneDevice(); i < n; ++i) {
        lane.threads.emplace_back([this, &lane] { work(lane); });
      }
    }
  }
  const int64_t ticket = next_++;
  lanes_[found->second]->queue.push_back({ticket, std::move(path), std::move(sha256), size});
  changed_.notify_all();
  return ticket;
}

QuickKey::ReadBack VerifyPipeline::take(int64_t ticket) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return verdicts_.count(ticket) > 0; });
  QuickKey::ReadBack verdict = std::move(verdicts_[ticket]);
  verdicts_.erase(ticket);
  return verdict;
}

void VerifyPipeline::work(Lane& lane) {
  for (;;) {
    Task task;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return stopping_ || !lane.queue.empty(); });
      if (stopping_) return;
      task = std::move(lane.queue.front());
      lane.queue.pop_front();
    }
    // The lane's threads read side by side, so that the device always has
    // the next reads queued; the kernel's read-ahead keeps each file coming.
    const CpuBound::Job measure;
    QuickKey::ReadBack verdict;
    try {
      verdict = QuickKey::readBack(task.path, task.sha256, task.size);
    } catch (...) {
      // A verification that could not finish proves nothing: not verified.
      verdict = {};
    }
    {
      std::lock_guard lock(mutex_);
      verdicts_[task.ticket] = std::move(verdict);
      // A lane whose threads are busy hashing gets one more, while it has files waiting.
      if (!stopping_ && !lane.queue.empty() && lane.growth.oneMore(measure, lane.threads.size()))
        lane.threads.emplace_back([this, &lane] { work(lane); });
    }
    changed_.notify_all();
  }
}

}  // namespace qf::Maintenance
