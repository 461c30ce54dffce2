#include "engine/runs/verify_pipeline.h"

#include <algorithm>
#include <utility>

#include "engine/core/quick_key.h"

namespace qf::Maintenance {

size_t VerifyPipeline::hashersPerLane() {
  // Half the cores per device, two devices busy being the common case (the
  // archive and one drive). At least two, so that the device reads the next
  // file while the one before it is hashed; at most four, since each reads a
  // file of its own and a spinning disk would seek between more.
  return std::clamp<size_t>(std::thread::hardware_concurrency() / 2, 2, 4);
}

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
      for (size_t i = 0, n = hashersPerLane(); i < n; ++i) {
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
    }
    changed_.notify_all();
  }
}

}  // namespace qf::Maintenance
