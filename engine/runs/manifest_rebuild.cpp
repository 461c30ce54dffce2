#include "engine/runs/manifest_rebuild.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <functional>
#include <vector>

#include "engine/core/file_digests.h"
#include "engine/core/file_io.h"
#include "engine/core/in_order.h"
#include "engine/core/manifest_archive.h"
#include "engine/core/manifest_health.h"
#include "engine/core/manifest.h"
#include "engine/core/media_scanner.h"
#include "engine/core/state_open.h"

namespace qf::Maintenance {
namespace {

// `path` made absolute against the working folder, without "." and "..".
std::string absolute(const std::string& path) {
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(path, ec);
  return fileio::standardize(ec ? path : abs.string());
}

// The archive must be a folder that can be listed: a rebuild from nothing
// would forget every photo.
Status<> checkFolder(const std::string& folder) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return lastIoError("open " + folder);
  return Done{};
}

// Copies the manifest to `bak` (a fresh 0600 file) with SQLite's online
// backup, which is consistent whatever journal the database keeps.
Status<Error> backUp(const Manifest& manifest, const std::string& bak) {
  fileio::UniqueFd fd(::open(bak.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return Error(lastIoError("create " + bak));
  fd.reset();
  if (auto copied = manifest.snapshot(bak); !copied) {
    ::unlink(bak.c_str());
    return Error(copied.error());
  }
  return Done{};
}

// The row of one archive file, both its digests from one reading of it.
Result<Manifest::ImportRecord> recordOf(const MediaScanner::Found& file, const std::string& root,
                                        const std::map<std::string, Journal::Entry>& journal) {
  auto digests = FileDigests::read(file.path, file.size);
  if (!digests) return digests.error();
  return archiveFileRecord(file, root, journal, std::move(digests.value().quickKey),
                           std::move(digests.value().sha256));
}

// The rows of every file of `found`, in its order, several files read and
// hashed side by side (InOrder: one core's SHA-256 is slower than a disk
// reads; while one thread hashes, the others' reads keep the disk busy, and
// more threads start while the hash is the slower); the first failure (in
// that order) when any file cannot be read, no file read after it.
Result<std::vector<Manifest::ImportRecord>> recordsOf(const std::vector<MediaScanner::Found>& found,
                                                      const std::string& root,
                                                      const std::map<std::string, Journal::Entry>& journal) {
  std::vector<std::function<Result<Manifest::ImportRecord>()>> jobs;
  jobs.reserve(found.size());
  for (const MediaScanner::Found& file : found)
    jobs.emplace_back([&file, &root, &journal] { return recordOf(file, root, journal); });
  InOrder<Result<Manifest::ImportRecord>> rows(std::move(jobs), readersOfOneDevice(), 2 * CpuBound::cores(),
                                               CpuBound::cores());
  std::vector<Manifest::ImportRecord> records;
  records.reserve(found.size());
  while (rows.more()) {
    auto row = rows.next();
    if (!row) return row.error();
    records.push_back(std::move(row).value());
  }
  return records;
}

// Replaces the archive's rows with `records` in one transaction; the rows of
// photos deleted from the library stay.
Status<Error> replaceArchiveRows(Manifest& manifest,
                                 const std::vector<Manifest::ImportRecord>& records) {
  if (auto begun = manifest.beginImmediate(); !begun) return Error(begun.error());
  auto write = [&]() -> Status<ManifestError> {
    auto done = ManifestArchive::clearArchiveRowsForRebuild(manifest);
    if (!done) return done;
    for (const auto& r : records) {
      if (done = manifest.recordImport(r); !done) return done;
    }
    return manifest.commit();
  };
  if (auto written = write(); !written) {
    (void)manifest.rollback();
    return Error(written.error());
  }
  return Done{};
}

}  // namespace

Result<int64_t, Error> rebuild(const std::string& givenDb, const std::string& archive,
                               const MediaRules& media) {
  const auto target = plainFile(givenDb, true);
  if (!target) return target.error();
  const std::string& dbPath = target.value();
  const std::string root = absolute(archive);
  if (auto listed = checkFolder(root); !listed) return Error(listed.error());

  const bool existed = fileio::exists(dbPath);
  // Its statements wait for a reader's lock (a "status" run beside it).
  auto opened = StateOpen::openAt(dbPath, StateOpen::Use::toWrite);
  if (!opened) return Error(IoError{0, opened.error()});
  Manifest& manifest = *opened.value();
  if (existed) {
    const int64_t evicted = ManifestArchive::evictedCount(manifest);
    if (evicted > 0) return Error(RebuildError::filesLeftStaging(evicted));
    if (auto kept = backUp(manifest, keptAsideName(dbPath)); !kept) return kept.error();
  }

  const auto journal = journalIndex(root);
  std::vector<MediaScanner::Found> found;
  MediaScanner::walk(root, media, found);
  auto read = recordsOf(found, root, journal);
  if (!read) return Error(read.error());
  const std::vector<Manifest::ImportRecord>& records = read.value();
  if (auto replaced = replaceArchiveRows(manifest, records); !replaced) return replaced.error();
  return static_cast<int64_t>(records.size());
}

}  // namespace qf::Maintenance
