/*
 * A helper thread fills one slot per file in list order, and take() waits on the same condition
 * variable until its slot is done. lock_ guards slots and counters; the file reading runs outside
 * it.
 */
#include "engine/importing/keys_ahead.h"

namespace qf::Importer {

KeysAhead::KeysAhead(const std::vector<MediaScanner::Found>& files, size_t ahead, int64_t keepUpTo)
    : files_(files), ahead_(ahead), keepUpTo_(keepUpTo), keys_(files.size()), helper_([this] { work(); }) {}

KeysAhead::~KeysAhead() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
  }
  changed_.notify_all();
  helper_.join();
}

Result<QuickKey::Keyed> KeysAhead::take(size_t i) {
  std::unique_lock<std::mutex> hold(lock_);
  // Raised before waiting: with ahead_ at 0 the helper starts file i only once taken_ is i + 1, so
  // the reverse order would deadlock.
  taken_ = i + 1;
  changed_.notify_all();
  changed_.wait(hold, [&] { return done_ > i; });
  return std::move(*keys_[i]);
}

void KeysAhead::work() {
  for (size_t j = 0; j < files_.size(); ++j) {
    {
      std::unique_lock<std::mutex> hold(lock_);
      changed_.wait(hold, [&] { return stopping_ || j < taken_ + ahead_; });
      if (stopping_) return;
    }
    auto key = QuickKey::computeKeeping(files_[j].path, files_[j].size, keepUpTo_);
    std::lock_guard<std::mutex> hold(lock_);
    keys_[j] = std::move(key);
    done_ = j + 1;
    changed_.notify_all();
  }
}

}  // namespace qf::Importer
