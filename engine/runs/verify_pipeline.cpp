#include "engine/runs/verify_pipeline.h"

#include <algorithm>
#include <utility>

#include "engine/core/quick_key.h"

namespace qf::Maintenance {
namespace {

// How many files a lane prepares ahead of the one it hashes, and how much of
// each it asks the device for at once.
constexpr size_t kPrepared = 8;
constexpr int64_t kFirstBytes = 4 << 20;

}  // namespace

VerifyPipeline::~VerifyPipeline() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  for (auto& lane : lanes_) lane->thread.join();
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
      lane.thread = std::thread([this, &lane] { work(lane); });
    }
  }
  const int64_t ticket = next_++;
  lanes_[found->second]->queue.push_back({ticket, std::move(path), std::move(sha256), size});
  changed_.notify_all();
  return ticket;
}

bool VerifyPipeline::take(int64_t ticket) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return verdicts_.count(ticket) > 0; });
  const bool verdict = verdicts_[ticket];
  verdicts_.erase(ticket);
  return verdict;
}

void VerifyPipeline::work(Lane& lane) {
  struct Prepared {
    Task task;
    fileio::UniqueFd fd;
  };
  std::deque<Prepared> prepared;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      // With nothing prepared, wait for work; else take what is queued.
      if (prepared.empty()) {
        changed_.wait(lock, [&] { return stopping_ || !lane.queue.empty(); });
      }
      if (stopping_) return;
      while (prepared.size() < kPrepared && !lane.queue.empty()) {
        Task task = std::move(lane.queue.front());
        lane.queue.pop_front();
        lock.unlock();
        fileio::UniqueFd fd = QuickKey::prepareVerify(task.path, std::min(task.size, kFirstBytes));
        prepared.push_back({std::move(task), std::move(fd)});
        lock.lock();
      }
    }
    Prepared next = std::move(prepared.front());
    prepared.pop_front();
    bool verdict = false;
    try {
      verdict = QuickKey::finishVerify(std::move(next.fd), next.task.path, next.task.sha256,
                                       next.task.size);
    } catch (...) {
      // A verification that could not finish proves nothing: not verified.
      verdict = false;
    }
    {
      std::lock_guard lock(mutex_);
      verdicts_[next.task.ticket] = verdict;
    }
    changed_.notify_all();
  }
}

}  // namespace qf::Maintenance
