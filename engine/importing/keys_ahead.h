// KeysAhead: the quick keys of a pass's files, worked out on a helper thread
// a few files ahead of the one the caller is at, so reading the parts a key
// covers overlaps the caller's copying.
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
#include "engine/core/result.h"

namespace qf::Importer {

class KeysAhead {
 public:
  // `files` must outlive this object. The helper starts at once and stays at
  // most `ahead` files beyond the last one taken.
  KeysAhead(const std::vector<MediaScanner::Found>& files, size_t ahead);
  ~KeysAhead();
  KeysAhead(const KeysAhead&) = delete;
  KeysAhead& operator=(const KeysAhead&) = delete;

  // The key of files[i], as QuickKey::compute gives it; waits for it when it
  // is not worked out yet. Each i is taken once, in increasing order.
  Result<std::string> take(size_t i);

 private:
  void work();

  const std::vector<MediaScanner::Found>& files_;
  const size_t ahead_;
  std::vector<std::optional<Result<std::string>>> keys_;
  std::mutex lock_;
  std::condition_variable changed_;
  size_t done_ = 0;   // keys_[0 .. done_) are worked out
  size_t taken_ = 0;  // the caller is past files[0 .. taken_)
  bool stopping_ = false;
  std::thread helper_;
};

}  // namespace qf::Importer
