// KeysAhead: the quick keys of a pass's files, worked out on a helper thread
// a few files ahead of the one the caller is at, so reading the parts a key
// covers overlaps the caller's copying. A small file is read whole there,
// once, and its bytes come with its key (QuickKey::computeKeeping).
//
// Not thread-safe: one caller thread uses it. The destructor stops and joins
// the helper.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/media_scanner.h"
#include "engine/core/quick_key.h"
#include "engine/core/result.h"

namespace qf::Importer {

class KeysAhead {
 public:
  // `files` must outlive this object. The helper starts at once and stays at
  // most `ahead` files beyond the last one taken; files of at most `keepUpTo`
  // bytes come with their bytes.
  KeysAhead(const std::vector<MediaScanner::Found>& files, size_t ahead, int64_t keepUpTo);
  ~KeysAhead();
  KeysAhead(const KeysAhead&) = delete;
  KeysAhead& operator=(const KeysAhead&) = delete;

  // The key of files[i], as QuickKey::computeKeeping gives it; waits for it
  // when it is not worked out yet. Each i is taken once, in increasing order.
  Result<QuickKey::Keyed> take(size_t i);

 private:
  void work();

  const std::vector<MediaScanner::Found>& files_;
  const size_t ahead_;
  const int64_t keepUpTo_;
  std::vector<std::optional<Result<QuickKey::Keyed>>> keys_;
  std::mutex lock_;
  std::condition_variable changed_;
  size_t done_ = 0;   // keys_[0 .. done_) are worked out
  size_t taken_ = 0;  // the caller is past files[0 .. taken_)
  bool stopping_ = false;
  std::thread helper_;
};

}  // namespace qf::Importer
