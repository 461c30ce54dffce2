// ImportPass: the file-by-file part of one Importer::importSource pass
// (importer.h says what a pass does and reports). Given the files listed
// below the source and the drives that can be used, run() takes each file in
// order: checks it (the watched folder's cache, its quick key, the chosen
// files), skips it when it is known (copying it to a drive that lacks it;
// proving it first when its size and time were not proven),
// places it in the archive, copies it once to the archive and every drive,
// and hands it to the batch pipeline. A file whose photo is already on its
// way is taken again once that one is settled. run() returns when every file
// is settled and recorded.
//
// Not thread-safe: one caller thread, that of importSource. The manifest is
// shared with the pipeline's recording thread through the pipeline's lock.
// A new file's lookups are asked on a second, read-only connection of the
// pass's own, so that a batch being recorded does not hold them up.
// Everything given to the constructor must outlive the pass.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/core/manifest.h"
#include "engine/core/manifest_lookups.h"
#include "engine/core/media_scanner.h"
#include "engine/core/mirror_spec.h"
#include "engine/importing/batch_pipeline.h"
#include "engine/importing/copier.h"
#include "engine/importing/import_result.h"
#include "engine/importing/importer.h"
#include "engine/importing/keys_ahead.h"

namespace qf::Importer {

class Lookups;

class ImportPass {
 public:
  ImportPass(Manifest& manifest, const std::string& source, const std::string& archive,
             const Options& options, const std::vector<MirrorSpec>& drives,
             const std::vector<MediaScanner::Found>& found, ImportResult& result);
  ImportPass(const ImportPass&) = delete;
  ImportPass& operator=(const ImportPass&) = delete;

  void run();

 private:
  // A file that passed the checks before its copy.
  struct Pending {
    const MediaScanner::Found* f;
    std::string key;
    std::optional<std::string> seenFolder;  // watched folders only
    std::optional<std::string> bytes;       // a small file's bytes, read with its key
  };
  // Whether the manifest knows a file, and proved its size and time.
  enum class Known { no, proven, unproven };
  // Where a new file goes; `sha` is set when the file there is adopted.
  struct Placed {
    std::string dest;
    std::optional<std::string> sha;
  };

  // The checks of found[i] before anything is copied; nothing when the file
  // is done with (skipped, not chosen, not ready or failed).
  std::optional<Pending> check(size_t i);
  bool seenOrStillWriting(Pending& p, const std::string& name);
  bool chosen(const Pending& p, const std::string& name);
  void recoverMarks(const std::string& key);

  // The copy of one checked file; see run().
  void importOne(const Pending& p);
  void importWaiting();
  Known knownAs(const Manifest& m, const Pending& p) const;
  void skipKnown(const Pending& p, Known known);
  bool proveKnown(const Pending& p);
  bool unreadable(const MediaScanner::Found& f, const IoError& e);
  bool differing(const MediaScanner::Found& f);
  bool takeTrueBytes(const Pending& p, const ManifestLookups::FileFacts& imported, const std::string& sha);
  std::string naturalPath(const Pending& p) const;
  void wouldImport(const MediaScanner::Found& f, const std::string& natural);
  std::optional<Placed> placeNew(Lookups& lookups, const Pending& p, const std::string& natural);
  bool openCopies(BatchFile& b);
  bool copyBytes(BatchFile& b, const Pending& p, const std::optional<std::string>& adoptedSha);

  void completeDrives(const MediaScanner::Found& f, const std::string& key);
  void markSeen(const Pending& p);
  Partial openCopy(const std::string& dest);
  std::optional<std::string> driveUnusable(const MirrorSpec& drive);
  // Counts a failed drive copy and tells it; one that failed for want of
  // space (noSpace) is told only as the drive's first (countNoSpace).
  void copyFailed(const std::string& path, const MirrorSpec& drive, const std::string& why,
                  bool noSpace = false);
  void readAheadKeyParts(size_t i);
  // Hands the progress, with what the records hold now, to the caller's callback.
  void tell();

  Manifest& manifest_;
  const std::string& source_;
  const std::string& archive_;
  const Options& o_;
  const std::vector<MirrorSpec>& drives_;
  const std::vector<MediaScanner::Found>& found_;
  ImportResult& result_;
  // The new files' lookups read here when it could be opened (none in a dry
  // run): it sees what the pipeline's batches committed.
  std::unique_ptr<Manifest> reader_;
  BatchPipeline pipeline_;
  const std::string resolvedSource_;
  const bool byImportDay_;
  Progress progress_;
  std::optional<KeysAhead> keysAhead_;
  std::set<std::string> cleaned_;  // folders cleared of stale partial files
  Copier copier_;
  std::vector<Pending> later_;     // waiting for a twin on its way
  size_t hinted_ = 0;              // files whose quick-key parts are being read ahead
  // Each drive's last check (driveUnusable), by drive id.
  struct DriveCheck {
    std::optional<std::string> why;
    size_t batch = 0;
    std::chrono::steady_clock::time_point at;
  };
  std::map<std::string, DriveCheck> driveChecks_;
};

}  // namespace qf::Importer
