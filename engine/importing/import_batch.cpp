#include "engine/importing/import_batch.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <set>
#include <thread>

#include "engine/core/file_io.h"
#include "engine/core/journal.h"
#include "engine/core/json_text.h"
#include "engine/core/quick_key.h"
#include "engine/importing/drive_spot.h"
#include "engine/importing/mirrors.h"
#include "engine/importing/placement.h"

namespace qf::Importer {
namespace {

constexpr size_t partSuffixLength = 5;  // ".part"

void closeFd(Partial& p) {
  if (p.fd >= 0) ::close(p.fd);
  p.fd = -1;
}

// Renames `from` to `to` only when nothing is at `to`, so a file that
// appeared there since the name was chosen is never replaced.
bool renameFresh(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the no-replace form: check, then rename.
  if (fileio::exists(to)) {
    errno = EEXIST;
    return false;
  }
  return ::rename(from.c_str(), to.c_str()) == 0;
}

// Appends `lines` to the journal below `root` in one write and flushes it.
// Like Journal::append, never fails: a failure drops the lines.
void appendFlushed(const std::string& root, const std::string& lines) {
  if (lines.empty()) return;
  const std::string path = Journal::path(root);
  fileio::makeDirs(fileio::parentPath(path));
  fileio::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  if (fd.get() < 0) return;
  if (fileio::writeAll(fd.get(), lines.data(), lines.size())) ::fdatasync(fd.get());
}

std::string journalLine(const BatchFile& f, const std::string& rel, const SettleOptions& o) {
  json::Value line = {{"type", "file"},   {"quick_key", f.key}, {"sha256", f.sha},
                      {"size", f.size},   {"src_name", f.name}, {"dest", rel},
                      {"imported_at", f.at}, {"verified", true}};
  line["session_id"] = o.sessionId ? json::Value(*o.sessionId) : json::Value(nullptr);
  if (o.album) line["album"] = *o.album;
  return json::compact(line) + "\n";
}

std::string driveLine(const BatchFile& f, const DriveCopy& d, const SettleOptions& o) {
  json::Value line = {{"type", "file"},
                      {"quick_key", f.key},
                      {"sha256", f.sha},
                      {"size", f.size},
                      {"src_name", fileio::lastComponent(f.dest)},
                      {"dest", relativePath(d.placedAt, d.drive.root)},
                      {"imported_at", f.at},
                      {"verified", true},
                      {"mirror_of", "archive"}};
  line["session_id"] = o.sessionId ? json::Value(*o.sessionId) : json::Value(nullptr);
  return json::compact(line) + "\n";
}

// One copy to prove: its partial (nothing for an adopted archive file), the
// path read back, and whether the test seam sees it.
struct Proof {
  Partial* partial;
  const std::string* path;
  const std::string* sha;
  int64_t size;
  bool seam;
  char* proven;
};

// Flushes a partial to the device, drops its cached pages and closes it.
void flush(Partial& p) {
  if (::fdatasync(p.fd) != 0) return fail(p, lastIoError("flush " + p.path));
  ::posix_fadvise(p.fd, 0, 0, POSIX_FADV_DONTNEED);
  const int fd = p.fd;
  p.fd = -1;
  if (::close(fd) != 0) return fail(p, lastIoError("close " + p.path));
}

// Runs job(0) .. job(count - 1) on up to `threads` threads (this one among
// them) and returns when all are done.
void onPool(size_t count, size_t threads, const std::function<void(size_t)>& job) {
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i = next++; i < count; i = next++) job(i);
  };
  std::vector<std::thread> pool;
  for (size_t t = 1; t < std::min(count, threads); ++t) pool.emplace_back(work);
  work();
  for (auto& t : pool) t.join();
}

// Each copy is flushed and then re-read on one of `provers` threads, so the
// flushes of some copies overlap the re-reads of others.
void prove(std::vector<Proof>& proofs, const SettleOptions& o) {
  std::mutex seamLock;
  onPool(proofs.size(), static_cast<size_t>(std::max(1, o.provers)), [&](size_t i) {
    Proof& p = proofs[i];
    if (p.partial) {
      flush(*p.partial);
      if (!p.partial->error.empty()) return;
    }
    if (p.seam && o.beforeVerify) {
      std::lock_guard<std::mutex> hold(seamLock);
      o.beforeVerify(*p.path);
    }
    *p.proven = QuickKey::verify(*p.path, *p.sha, p.size) ? 1 : 0;
  });
}

// Gives a proven drive copy its name, by the rules of the single-file drive
// copy: the first of the drive name and its alternatives that is free, holds
// this file already (the partial is then dropped) or holds this file's own
// damaged copy. False when no name is left.
bool placeOnDrive(const BatchFile& f, DriveCopy& d, DriveRows& driveRows) {
  auto& rows = driveRows[d.drive.id];
  auto namedByOther = [&](const std::string& p) {
    auto it = rows.find(p);
    return it != rows.end() && it->second != f.key;
  };
  auto recordedHere = [&](const std::string& p) {
    auto it = rows.find(p);
    return it != rows.end() && it->second == f.key;
  };
  for (int n = 0; n <= lastAlternative; ++n) {
    const std::string candidate = alternativeName(d.natural, n);
    switch (DriveSpot::inspect(candidate, f.sha, f.size, namedByOther, recordedHere)) {
      case DriveSpot::Spot::sameFile:
        discard(d.partial);
        d.placedAt = candidate;
        rows[candidate] = f.key;
        return true;
      case DriveSpot::Spot::free:
        if (!renameFresh(d.partial.path, candidate)) {
          fail(d.partial, lastIoError("rename " + d.partial.path));
          return true;
        }
        break;
      case DriveSpot::Spot::ours:
        if (::rename(d.partial.path.c_str(), candidate.c_str()) != 0) {
          fail(d.partial, lastIoError("rename " + d.partial.path));
          return true;
        }
        break;
      case DriveSpot::Spot::foreign:
        continue;
    }
    d.placedAt = candidate;
    d.written = true;
    rows[candidate] = f.key;
    if (n > 0)
      d.warning = d.natural + " on backup drive " + d.drive.id +
                  " is not a copy of this file and is kept; the copy goes to " + candidate;
    return true;
  }
  return false;
}

}  // namespace

Partial openPartial(const std::string& dest) {
  Partial p;
  const std::string folder = fileio::parentPath(dest);
  if (!fileio::makeDirs(folder)) {
    p.error = lastIoError("create folder " + folder).describe();
    return p;
  }
  // Names cut to fit may meet another copy's partial file of this process:
  // the next variant (".name~1.<pid>.part", ...) is tried; it keeps the
  // process id where the stale-partial cleanup reads it.
  const std::string first = partialPath(dest);
  const size_t pidDot = first.rfind('.', first.size() - partSuffixLength - 1);
  for (int variant = 0; variant < 16; ++variant) {
    p.path = variant == 0 ? first
                          : first.substr(0, pidDot) + "~" + std::to_string(variant) + first.substr(pidDot);
    p.fd = ::open(p.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (p.fd >= 0 || errno != EEXIST) break;
  }
  if (p.fd < 0) {
    p.error = lastIoError("create " + p.path).describe();
    p.path.clear();  // not ours: never removed
  }
  return p;
}

void discard(Partial& partial) {
  closeFd(partial);
  if (!partial.path.empty()) ::unlink(partial.path.c_str());
}

void fail(Partial& partial, const IoError& why) {
  if (partial.error.empty()) partial.error = why.describe();
  discard(partial);
}

void settle(Batch& batch, DriveRows& driveRows, const SettleOptions& o) {
  std::vector<Proof> proofs;
  std::vector<char> archiveProven(batch.files.size(), 0);
  std::vector<std::vector<char>> driveProven(batch.files.size());
  for (size_t i = 0; i < batch.files.size(); ++i) {
    BatchFile& f = batch.files[i];
    char* ok = &archiveProven[i];
    if (f.adopted) proofs.push_back({nullptr, &f.dest, &f.sha, f.size, true, ok});
    else proofs.push_back({&f.archive, &f.archive.path, &f.sha, f.size, true, ok});
    driveProven[i].assign(f.drives.size(), 0);
    for (size_t k = 0; k < f.drives.size(); ++k) {
      DriveCopy& d = f.drives[k];
      if (d.partial.error.empty())
        proofs.push_back({&d.partial, &d.partial.path, &f.sha, f.size, false,
                          &driveProven[i][k]});
    }
  }
  prove(proofs, o);

  std::set<std::string> folders;
  std::string journal;
  struct DriveJournal {
    const MirrorSpec* drive = nullptr;
    std::string lines;
  };
  std::map<std::string, DriveJournal> driveJournals;  // by root
  for (size_t i = 0; i < batch.files.size(); ++i) {
    BatchFile& f = batch.files[i];
    auto dropDrives = [&] {
      for (DriveCopy& d : f.drives) discard(d.partial);
    };
    if (!f.adopted && !f.archive.error.empty()) {
      f.error = "copying " + f.source + ": " + f.archive.error;
      dropDrives();
      continue;
    }
    if (!archiveProven[i]) {
      f.error = "verification failed for " + f.dest;
      // Only a copy this pass wrote is removed; an adopted file stays.
      if (!f.adopted) discard(f.archive);
      dropDrives();
      continue;
    }
    if (!f.adopted) {
      if (!renameFresh(f.archive.path, f.dest)) {
        f.error = "copying " + f.source + ": " + lastIoError("rename " + f.archive.path + " to " + f.dest).describe();
        discard(f.archive);
        dropDrives();
        continue;
      }
      folders.insert(fileio::parentPath(f.dest));
    }
    f.proven = true;
    f.at = isoTimestamp(now());
    journal += journalLine(f, relativePath(f.dest, o.archive), o);

    for (size_t k = 0; k < f.drives.size(); ++k) {
      DriveCopy& d = f.drives[k];
      if (!d.partial.error.empty()) continue;
      if (!driveProven[i][k]) {
        d.partial.error = "verification failed for " + d.natural;
        discard(d.partial);
        continue;
      }
      // A drive pulled since the copy began leaves its bare mount point: what
      // was written there is on the computer's own disk and is removed.
      if (auto gone = Mirrors::unusableRoot(d.drive)) {
        fail(d.partial, IoError{ENOENT, "backup drive folder " + d.drive.root + ": " + *gone});
        continue;
      }
      if (!placeOnDrive(f, d, driveRows)) {
        fail(d.partial, IoError{EEXIST, "no free name left for " + d.natural});
        continue;
      }
      if (!d.written) continue;
      folders.insert(fileio::parentPath(d.placedAt));
      DriveJournal& lines = driveJournals[d.drive.root];
      lines.drive = &d.drive;
      lines.lines += driveLine(f, d, o);
    }
  }
  for (const std::string& folder : folders) fileio::syncDirectory(folder);
  appendFlushed(o.archive, journal);
  for (const auto& [root, journal] : driveJournals) {
    // The lines go nowhere rather than into a pulled drive's bare mount point.
    if (!Mirrors::unusableRoot(*journal.drive)) appendFlushed(root, journal.lines);
  }
}

}  // namespace qf::Importer
