#include "engine/importing/batch_pipeline.h"

#include "engine/core/file_io.h"
#include "engine/importing/diagnostic.h"
#include "engine/importing/thumbnails.h"

namespace qf::Importer {

BatchPipeline::BatchPipeline(Manifest& manifest, const std::string& archive,
                             const std::vector<MirrorSpec>& drives, const Options& options,
                             ImportResult& result)
    : manifest_(manifest), options_(options), result_(result) {
  settleOptions_.archive = archive;
  settleOptions_.sessionId = options.sessionId;
  settleOptions_.album = options.album;
  settleOptions_.beforeVerify = options.beforeVerify;
  for (const MirrorSpec& drive : drives) {
    auto& rows = driveRows_[drive.id];
    for (const auto& row : manifest.queryRows("SELECT path, quick_key FROM copies WHERE dest_id = ?", {drive.id}))
      if (row[0] && row[1]) rows[*row[0]] = *row[1];
  }
}

BatchPipeline::~BatchPipeline() { finish(); }

void BatchPipeline::add(BatchFile file) {
  keys_.insert(file.key);
  dests_.insert(file.dest);
  filling_.bytes += file.size;
  filling_.files.push_back(std::move(file));
  if (filling_.files.size() >= batchFiles || filling_.bytes >= batchBytes) handOver();
}

void BatchPipeline::finish() {
  handOver();
  recordSettled();
}

void BatchPipeline::handOver() {
  recordSettled();
  if (filling_.files.empty()) return;
  settling_ = std::make_unique<Batch>(std::move(filling_));
  filling_ = Batch{};
  helper_ = std::thread([this, batch = settling_.get()] { settle(*batch, driveRows_, settleOptions_); });
}

void BatchPipeline::recordSettled() {
  if (helper_.joinable()) helper_.join();
  if (!settling_) return;
  std::unique_ptr<Batch> batch = std::move(settling_);

  // Failures of the archive copy first; those files are not recorded.
  for (const BatchFile& f : batch->files) {
    if (f.proven) continue;
    diagnostic(f.error);
    ++result_.errors;
  }

  // One transaction for the batch's rows. Should it not open, each row is
  // still written on its own.
  const bool inTransaction = manifest_.runPublic("BEGIN").ok();
  std::vector<const BatchFile*> recorded;
  for (const BatchFile& f : batch->files) {
    if (!f.proven) continue;
    Manifest::ImportRecord record;
    record.quickKey = f.key;
    record.sha256 = f.sha;
    record.size = f.size;
    record.srcName = f.name;
    record.destPath = f.dest;
    record.importedAt = f.at;
    record.verifiedAt = f.at;
    record.sessionId = options_.sessionId;
    record.album = options_.album;
    if (auto done = manifest_.recordImport(record); !done.ok()) {
      diagnostic("recording " + f.name + ": " + done.error().describe());
      ++result_.errors;
      continue;
    }
    for (const DriveCopy& d : f.drives)
      if (!d.placedAt.empty()) manifest_.recordCopy({f.key, d.drive.id, d.placedAt, f.sha, f.size, f.at});
    if (f.seenFolder && options_.seenSource)
      manifest_.markCameraSeen(*options_.seenSource, *f.seenFolder, fileio::lastComponent(f.source),
                               f.size / 1024, f.at);
    recorded.push_back(&f);
  }
  if (inTransaction) {
    if (auto done = manifest_.runPublic("COMMIT"); !done.ok()) {
      (void)manifest_.runPublic("ROLLBACK");
      for (const BatchFile* f : recorded) {
        diagnostic("recording " + f->name + ": " + done.error().describe());
        ++result_.errors;
      }
      recorded.clear();
    }
  }

  for (const BatchFile& f : batch->files) {
    for (const DriveCopy& d : f.drives) {
      if (!d.warning.empty()) warning(d.warning);
      if (f.proven && !d.partial.error.empty()) {
        diagnostic("copying " + f.source + " to backup drive " + d.drive.id + ": " + d.partial.error);
        ++result_.errors;
      }
    }
  }
  for (const BatchFile* f : recorded) {
    if (options_.thumbsFor) Thumbnails::write(f->dest, f->key, *options_.thumbsFor);
    ++result_.imported;
    result_.bytes += f->size;
  }
  for (const BatchFile& f : batch->files) {
    keys_.erase(f.key);
    dests_.erase(f.dest);
  }
}

}  // namespace qf::Importer
