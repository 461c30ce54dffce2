// BatchPipeline: the importer's new files on their way from copy to record.
//
// Files are gathered into batches of at most `batchCopies` copies,
// `batchFiles` files or `batchBytes` bytes. A full batch goes to a helper
// thread that settles it (ImportBatch's settle) while the caller copies the
// next one; a settled batch goes on to a second helper thread that records
// it: its proven files in one manifest transaction (the archive row, the
// drive copy rows and the watched-folder entry of each), then their
// thumbnails. So one batch is recorded while the next one settles and the
// one after it is copied. Before a settled batch is passed on, the caller
// takes the report of the one recorded before it: its "ERROR ..." and
// "WARNING: ..." lines are written to standard error and its counts added to
// the pass's result. So rows lag the copies by at most two batches.
//
// Not thread-safe: one caller thread uses it. The manifest is shared with
// the recording thread through lockManifest(): that thread holds the lock
// while it records, and the caller holds it whenever it uses the manifest
// while the pipeline lives. The destructor finishes whatever is in flight.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/manifest.h"
#include "engine/importing/crew.h"
#include "engine/importing/import_batch.h"
#include "engine/importing/import_result.h"
#include "engine/importing/importer.h"

namespace qf::Importer {

class BatchPipeline {
 public:
  // A batch is full at batchCopies partial files (each open until settled,
  // and two batches at most are open at once: the one copied and the one
  // settling), batchFiles files or batchBytes bytes. Each batch costs one
  // flush of each file system, of each touched folder and of each journal,
  // and one transaction.
  static constexpr size_t batchCopies = 256;
  static constexpr size_t batchFiles = 256;
  static constexpr int64_t batchBytes = 256 << 20;

  // The copy rows of `drives` are loaded from `manifest` here. `options`
  // gives the session, album, thumbnail folder and test seam; `result` gets
  // the counts; all must outlive the pipeline.
  BatchPipeline(Manifest& manifest, const std::string& archive, const std::vector<MirrorSpec>& drives,
                const Options& options, ImportResult& result);
  ~BatchPipeline();
  BatchPipeline(const BatchPipeline&) = delete;
  BatchPipeline& operator=(const BatchPipeline&) = delete;

  // Held by the caller around its own use of the manifest. Never held across
  // add() or finish(): they may wait for the helper, which needs it.
  std::unique_lock<std::mutex> lockManifest() { return std::unique_lock<std::mutex>(manifestLock_); }

  // Whether a file with this quick key, or one going to this archive path, is
  // on its way and its report not yet taken.
  bool holdsKey(const std::string& key) const { return keys_.count(key) > 0; }
  bool holdsDest(const std::string& dest) const { return dests_.count(dest) > 0; }

  // How many batches were handed over so far: the batch being filled is
  // number handedOver().
  size_t handedOver() const { return handedOver_; }

  // How many files the recording thread has recorded so far (committed),
  // their reports taken or not.
  int64_t recorded() const { return recorded_.load(); }

  // Called on the caller's thread about once a second while it waits for a
  // helper, so the pass can show it is alive.
  void whileWaiting(std::function<void()> tick) { tick_ = std::move(tick); }

  // Takes one copied file; hands the batch over when it is full.
  void add(BatchFile file);

  // Settles and records everything taken so far and takes the reports;
  // nothing is on its way after.
  void finish();

 private:
  // What a settled batch tells the pass, in the order it is told.
  struct Report {
    std::vector<std::pair<bool, std::string>> lines;  // (is an error, text)
    // (drive id, text) of each drive copy that failed for want of space:
    // counted by ImportResult::countNoSpace, only a drive's first told.
    std::vector<std::pair<std::string, std::string>> noSpace;
    int64_t imported = 0, bytes = 0, errors = 0;
    std::vector<std::string> readWhole;  // the sources of the files recorded
  };

  void handOver();
  void passOn();
  void waitFor(Crew& helper);
  void loadDriveRows(const Batch& batch);
  void takeReport();
  void record(const Batch& batch, Report& report);  // on the recording thread

  Manifest& manifest_;
  const Options& options_;
  ImportResult& result_;
  SettleOptions settleOptions_;
  DriveRows driveRows_;  // the settling thread's while a batch settles
  std::set<std::pair<std::string, std::string>> loadedFolders_;  // (drive id, folder) read into driveRows_
  Batch filling_;
  size_t fillingCopies_ = 0;  // partial files open in filling_
  size_t handedOver_ = 0;
  std::atomic<int64_t> recorded_{0};
  std::unique_ptr<Batch> settling_;   // on settler_
  std::unique_ptr<Batch> recording_;  // on recorder_, or recorded and its report not taken
  Report report_;  // of recording_, written by the recorder
  std::set<std::string> keys_, dests_;
  std::function<void()> tick_;
  std::mutex manifestLock_;
  // Declared last: they finish before the members above go.
  Crew settler_;
  Crew recorder_;
};

}  // namespace qf::Importer
