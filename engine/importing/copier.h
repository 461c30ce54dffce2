// Copier: a source file copied to several partial files, read once.
//
// The calling thread reads the source in pieces, into two buffers in turn.
// While it reads the next piece, one crew thread hashes the last piece and
// one crew thread per partial writes it, so reading, hashing and each write
// run side by side and the pass waits only for the slowest of them. Memory is
// the two buffers, whatever the file's size.
//
// Not thread-safe: one thread uses a Copier, one copy at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/local_time.h"
#include "engine/core/result.h"
#include "engine/importing/crew.h"
#include "engine/importing/import_batch.h"

namespace qf::Importer {

class Copier {
 public:
  static constexpr size_t piece = 4 << 20;  // bytes read at a time

  Copier();

  // Reads `source` once, hashing it, and writes its bytes to every partial of
  // `outs` that has no error. A partial whose write fails gets its error and
  // is discarded; the others go on. Each written partial gets `mtime` as its
  // modification time. Gives the source's SHA-256, or the reason the source
  // could not be read whole (exactly `size` bytes); the partials are then
  // left to the caller.
  Result<std::string> copy(const std::string& source, int64_t size, Date mtime,
                           const std::vector<Partial*>& outs);

  // The same for a source already read whole into `bytes`: they are hashed
  // and written as they are, so the bytes proven are the bytes written.
  std::string write(std::string_view bytes, Date mtime, const std::vector<Partial*>& outs);

 private:
  Crew crew_;
  std::unique_ptr<char[]> buffers_[2];  // not zeroed: only what was read is used
};

}  // namespace qf::Importer
