#include "engine/importing/batch_pipeline.h"

#include "engine/core/file_io.h"
#include "engine/core/manifest_lookups.h"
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
  for (const MirrorSpec& drive : drives) driveRows_[drive.id];
}

BatchPipeline::~BatchPipeline() { finish(); }

void BatchPipeline::add(BatchFile file) {
  keys_.insert(file.key);
  dests_.insert(file.dest);
  filling_.bytes += file.size;
  fillingCopies_ += (file.adopted ? 0 : 1) + file.drives.size();
  filling_.files.push_back(std::move(file));
  if (fillingCopies_ >= batchCopies || filling_.files.size() >= batchFiles || filling_.bytes >= batchBytes)
    handOver();
}

void BatchPipeline::finish() {
  handOver();
  passOn();
  takeReport();
}

void BatchPipeline::handOver() {
  passOn();
  if (filling_.files.empty()) return;
  loadDriveRows(filling_);
  settling_ = std::make_unique<Batch>(std::move(filling_));
  filling_ = Batch{};
  fillingCopies_ = 0;
  ++handedOver_;
  settler_.start({[this, batch = settling_.get()] { settle(*batch, driveRows_, settleOptions_); }});
}

// Once the batch on the settling thread is settled and the one before it
// recorded (its report taken), the settled batch goes to be recorded.
void BatchPipeline::passOn() {
  waitFor(settler_);
  takeReport();
  if (!settling_) return;
  recording_ = std::move(settling_);
  recorder_.start({[this, batch = recording_.get()] { record(*batch, report_); }});
}

void BatchPipeline::waitFor(Crew& helper) {
  while (!helper.waitFor(std::chrono::seconds(1)))
    if (tick_) tick_();
}

// A drive copy is named from the rows of its own folder only (its name and
// the alternatives tried stay there): those of each folder the batch writes
// to are read once, on this thread, while no batch is settling. A batch
// being recorded meanwhile adds no row settle did not already put there.
void BatchPipeline::loadDriveRows(const Batch& batch) {
  for (const BatchFile& f : batch.files) {
    for (const DriveCopy& d : f.drives) {
      const std::string folder = fileio::parentPath(d.natural);
      if (!loadedFolders_.insert({d.drive.id, folder}).second) continue;
      auto& rows = driveRows_[d.drive.id];
      auto hold = lockManifest();
      for (auto& [path, key] : ManifestLookups::copiesInFolder(manifest_, d.drive.id, folder))
        rows.try_emplace(std::move(path), std::move(key));
    }
  }
}

void BatchPipeline::takeReport() {
  waitFor(recorder_);
  if (!recording_) return;
  for (const auto& [isError, text] : report_.lines) {
    if (isError) diagnostic(options_.log, text);
    else warning(options_.log, text);
  }
  for (const auto& [drive, text] : report_.noSpace)
    if (result_.countNoSpace(drive)) diagnostic(options_.log, text);
  result_.errors += report_.errors;
  result_.imported += report_.imported;
  result_.bytes += report_.bytes;
  result_.readWhole.insert(result_.readWhole.end(), report_.readWhole.begin(), report_.readWhole.end());
  for (const BatchFile& f : recording_->files) {
    keys_.erase(f.key);
    dests_.erase(f.dest);
  }
  recording_.reset();
  report_ = Report{};
}

void BatchPipeline::record(const Batch& batch, Report& report) {
  auto fails = [&](std::string text) {
    report.lines.emplace_back(true, std::move(text));
    ++report.errors;
  };
  // Failures of the archive copy first; those files are not recorded.
  for (const BatchFile& f : batch.files)
    if (!f.proven) fails(f.error);

  std::vector<const BatchFile*> recorded;
  {
    std::lock_guard<std::mutex> hold(manifestLock_);
    // One transaction for the batch's rows. Should it not open, each row is
    // still written on its own.
    const bool inTransaction = manifest_.begin().ok();
    for (const BatchFile& f : batch.files) {
      if (!f.proven) continue;
      Manifest::ImportRecord row;
      row.quickKey = f.key;
      row.sha256 = f.sha;
      row.size = f.size;
      row.srcName = f.name;
      row.destPath = f.dest;
      row.importedAt = f.at;
      row.verifiedAt = f.at;
      row.sessionId = options_.sessionId;
      row.album = options_.album;
      if (auto done = manifest_.recordImport(row); !done.ok()) {
        fails("recording " + f.name + ": " + done.error().describe());
        continue;
      }
      // What a later verdict and delete check the source file against.
      // Without this row the file is kept there and nobody would know why.
      if (auto done = manifest_.recordProvenSource(f.key, f.size, f.mtime.time_since_epoch().count()); !done.ok())
        fails("recording the size and time of " + f.name + ": " + done.error().describe());
      for (const DriveCopy& d : f.drives) {
        if (d.placedAt.empty()) continue;
        if (auto done = manifest_.recordCopy({f.key, d.drive.id, d.placedAt, f.sha, f.size, f.at}); !done.ok())
          fails("recording " + f.name + " on backup drive " + d.drive.id + ": " + done.error().describe());
      }
      if (f.seenFolder && options_.seenSource)
        manifest_.markCameraSeen(*options_.seenSource, *f.seenFolder, fileio::lastComponent(f.source),
                                 f.size / 1024, f.at);
      recorded.push_back(&f);
    }
    if (inTransaction) {
      if (auto done = manifest_.commit(); !done.ok()) {
        (void)manifest_.rollback();
        for (const BatchFile* f : recorded) fails("recording " + f->name + ": " + done.error().describe());
        recorded.clear();
      }
    }
    recorded_ += static_cast<int64_t>(recorded.size());
  }

  for (const BatchFile& f : batch.files) {
    for (const DriveCopy& d : f.drives) {
      if (!d.warning.empty()) report.lines.emplace_back(false, d.warning);
      if (!f.proven || d.partial.error.empty()) continue;
      std::string text = "copying " + f.source + " to backup drive " + d.drive.id + ": " + d.partial.error;
      if (d.partial.noSpace) report.noSpace.emplace_back(d.drive.id, std::move(text));
      else fails(std::move(text));
    }
  }
  for (const BatchFile* f : recorded) {
    if (options_.thumbsFor) Thumbnails::write(f->dest, f->key, *options_.thumbsFor);
    ++report.imported;
    report.bytes += f->size;
    report.readWhole.push_back(f->source);
  }
}

}  // namespace qf::Importer
