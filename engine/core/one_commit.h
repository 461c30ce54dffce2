// OneCommit: one transaction around a command's many small writes, so that
// marking or tagging thousands of photos commits once instead of once per
// key. Statements that fail inside it are ignored as they would be outside:
// SQLite keeps the transaction open after a failed INSERT or UPDATE.
//
// When "BEGIN" fails (a transaction is already open on the connection, or the
// database is locked past the connection's wait), the statements run as
// before, each committing on its own.
//
// Thread safety: used by the one thread that uses the Manifest.
#pragma once

#include "engine/core/manifest.h"

namespace qf {

class OneCommit {
 public:
  explicit OneCommit(Manifest& manifest) : manifest_(manifest) {
    open_ = manifest_.begin().ok();
  }
  // Commits what the statements wrote; when COMMIT fails, rolls back.
  ~OneCommit() {
    if (!open_) return;
    if (!manifest_.commit().ok()) (void)manifest_.rollback();
  }
  OneCommit(const OneCommit&) = delete;
  OneCommit& operator=(const OneCommit&) = delete;

 private:
  Manifest& manifest_;
  bool open_ = false;
};

}  // namespace qf
