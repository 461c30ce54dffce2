// BatchPipeline: the importer's new files on their way from copy to record.
//
// Files are gathered into batches of at most `batchFiles` files or
// `batchBytes` bytes. A full batch is settled (ImportBatch's settle) on a
// helper thread while the importer copies the next one; before the next
// batch is handed over, the settled one is recorded on the caller's thread:
// its proven files in one manifest transaction (the archive row, the drive
// copy rows and the watched-folder entry of each), then their thumbnails.
// Failures are written to standard error as "ERROR ..." lines and counted in
// the pass's result, like the importer's own. So rows lag the copies by at
// most one batch.
//
// Not thread-safe: one caller thread uses it, and the manifest only on that
// thread (the helper thread never touches the manifest). The destructor
// finishes whatever is in flight.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/manifest.h"
#include "engine/importing/import_batch.h"
#include "engine/importing/import_result.h"
#include "engine/importing/importer.h"

namespace qf::Importer {

class BatchPipeline {
 public:
  static constexpr size_t batchFiles = 32;
  static constexpr int64_t batchBytes = 256 << 20;

  // The copy rows of `drives` are loaded from `manifest` here. `options`
  // gives the session, album, thumbnail folder and test seam; `result` gets
  // the counts; all must outlive the pipeline.
  BatchPipeline(Manifest& manifest, const std::string& archive, const std::vector<MirrorSpec>& drives,
                const Options& options, ImportResult& result);
  ~BatchPipeline();
  BatchPipeline(const BatchPipeline&) = delete;
  BatchPipeline& operator=(const BatchPipeline&) = delete;

  // Whether a file with this quick key, or one going to this archive path, is
  // on its way and not yet recorded.
  bool holdsKey(const std::string& key) const { return keys_.count(key) > 0; }
  bool holdsDest(const std::string& dest) const { return dests_.count(dest) > 0; }

  // Takes one copied file; hands the batch over when it is full.
  void add(BatchFile file);

  // Settles and records everything taken so far; nothing is on its way after.
  void finish();

 private:
  void handOver();
  void recordSettled();

  Manifest& manifest_;
  const Options& options_;
  ImportResult& result_;
  SettleOptions settleOptions_;
  DriveRows driveRows_;
  Batch filling_;
  std::unique_ptr<Batch> settling_;
  std::thread helper_;
  std::set<std::string> keys_, dests_;
};

}  // namespace qf::Importer
