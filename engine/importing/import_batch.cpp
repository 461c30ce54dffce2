#include "engine/importing/import_batch.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/vfs.h>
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

using fileio::renameFresh;

// Creates `path` for writing and reading back, never taking an existing file.
int createFresh(const std::string& path) {
  return ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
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
  QuickKey::ReadBack* back;  // what its read-back found
};

// Closes a partial whose proof is over; a close that fails fails the copy.
void closeProven(Partial& p) {
  const int fd = p.fd;
  p.fd = -1;
  if (::close(fd) != 0) fail(p, lastIoError("close " + p.path));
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

// Whether `path` still names the file `p` wrote: a file put in its place
// since is not the one proven.
bool stillNamed(const Partial& p, const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && st.st_dev == p.device && st.st_ino == p.inode;
}

// Copies of at most this many bytes on average are flushed together.
constexpr int64_t smallCopy = 1 << 20;

// Whether a flush of the whole file system holding `fd` puts its files on
// the device. For the local block file systems below, syncfs writes every
// dirty file back and commits as fdatasync does. A FUSE file system (an
// exFAT card or drive through exfat-fuse) or a network one may answer
// syncfs without asking its server to flush: its copies are flushed one by
// one, each with the flush that file system does carry out.
bool flushedWithItsFileSystem(int fd) {
  struct statfs fs;
  if (::fstatfs(fd, &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case EXT4_SUPER_MAGIC:  // also ext2 and ext3
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case MSDOS_SUPER_MAGIC:
    case EXFAT_SUPER_MAGIC:
      return true;
    default:
      return false;
  }
}

// Notes the device and inode of each partial. When the batch's copies are
// small, flushes them one local file system at a time (syncfs): one flush of
// the file system for all the copies there, where a flush of each copy costs a
// device flush per copy. Large copies are flushed one by one, each on the
// thread that then re-reads it, so that one copy's flush overlaps another's
// re-read, and no flush waits for what others write to the file system.
// syncfs reports a write-back error met on that file system since the
// descriptor it is given was opened; that of the first partial there is
// older than every copy's bytes. The partials of a file system whose flush
// fails are left to be flushed one by one, so that the failure is told of
// the copies it hit. `flushed[i]` is set for proofs[i]
// when its copy is on the device.
void flushByFileSystem(std::vector<Proof>& proofs, std::vector<char>& flushed) {
  std::map<dev_t, std::vector<size_t>> byDevice;
  int64_t bytes = 0, copies = 0;
  for (size_t i = 0; i < proofs.size(); ++i) {
    Partial* p = proofs[i].partial;
    if (!p) continue;
    struct stat st;
    if (::fstat(p->fd, &st) != 0) {
      fail(*p, lastIoError("look at " + p->path));
      continue;
    }
    p->device = st.st_dev;
    p->inode = st.st_ino;
    byDevice[st.st_dev].push_back(i);
    bytes += proofs[i].size;
    ++copies;
  }
  if (bytes > copies * smallCopy) return;
  for (const auto& [device, members] : byDevice) {
    const int fd = proofs[members.front()].partial->fd;
    if (!flushedWithItsFileSystem(fd) || ::syncfs(fd) != 0) continue;
    for (size_t i : members) flushed[i] = 1;
  }
}

// Each copy is re-read on one of `provers` threads, after the flush of its
// file system (or its own), so the flushes of some copies overlap the
// re-reads of others. A partial is read back through the descriptor it was
// written by, its cached pages dropped.
void prove(std::vector<Proof>& proofs, const SettleOptions& o) {
  std::vector<char> flushed(proofs.size(), 0);
  flushByFileSystem(proofs, flushed);
  std::mutex seamLock;
  onPool(proofs.size(), static_cast<size_t>(std::max(1, o.provers)), [&](size_t i) {
    Proof& p = proofs[i];
    if (p.partial && !p.partial->error.empty()) return;
    if (p.partial && !flushed[i] && ::fdatasync(p.partial->fd) != 0)
      return fail(*p.partial, lastIoError("flush " + p.partial->path));
    if (p.seam && o.beforeVerify) {
      std::lock_guard<std::mutex> hold(seamLock);
      o.beforeVerify(*p.path);
    }
    if (!p.partial) {
      *p.back = QuickKey::readBack(*p.path, *p.sha, p.size);
      return;
    }
    *p.back = QuickKey::readBackWritten(p.partial->fd, *p.path, *p.sha, p.size);
    p.back->sound = p.back->sound && stillNamed(*p.partial, *p.path);
    closeProven(*p.partial);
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
    // A name no row holds is most often free: the rename, which never
    // replaces anything, finds out without a look first.
    bool renamed = false;
    if (!namedByOther(candidate)) {
      renamed = renameFresh(d.partial.path, candidate);
      if (!renamed && errno != EEXIST) {
        fail(d.partial, lastIoError("rename " + d.partial.path));
        return true;
      }
    }
    if (!renamed) switch (DriveSpot::inspect(candidate, f.sha, f.size, namedByOther, recordedHere)) {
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
  // Names cut to fit may meet another copy's partial file of this process:
  // the next variant (".name~1.<pid>.part", ...) is tried; it keeps the
  // process id where the stale-partial cleanup reads it.
  const std::string first = partialPath(dest);
  const size_t pidDot = first.rfind('.', first.size() - partSuffixLength - 1);
  for (int variant = 0; variant < 16; ++variant) {
    p.path = variant == 0 ? first
                          : first.substr(0, pidDot) + "~" + std::to_string(variant) + first.substr(pidDot);
    p.fd = createFresh(p.path);
    if (p.fd < 0 && errno == ENOENT) {
      // The folder is made on the first copy into it.
      const std::string folder = fileio::parentPath(dest);
      if (!fileio::makeDirs(folder)) {
        p.path.clear();
        fail(p, lastIoError("create folder " + folder));
        return p;
      }
      p.fd = createFresh(p.path);
    }
    if (p.fd >= 0 || errno != EEXIST) break;
  }
  if (p.fd < 0) {
    const IoError why = lastIoError("create " + p.path);
    p.path.clear();  // not ours: never removed
    fail(p, why);
  }
  return p;
}

void discard(Partial& partial) {
  closeFd(partial);
  if (!partial.path.empty()) ::unlink(partial.path.c_str());
}

bool wantOfSpace(int code) { return code == ENOSPC || code == EDQUOT; }

void fail(Partial& partial, const IoError& why) {
  if (partial.error.empty()) {
    partial.error = why.describe();
    partial.noSpace = wantOfSpace(why.code);
  }
  discard(partial);
}

void settle(Batch& batch, DriveRows& driveRows, const SettleOptions& o) {
  std::vector<Proof> proofs;
  std::vector<QuickKey::ReadBack> archiveBack(batch.files.size());
  std::vector<std::vector<QuickKey::ReadBack>> driveBack(batch.files.size());
  for (size_t i = 0; i < batch.files.size(); ++i) {
    BatchFile& f = batch.files[i];
    QuickKey::ReadBack* back = &archiveBack[i];
    if (f.adopted) proofs.push_back({nullptr, &f.dest, &f.sha, f.size, true, back});
    else proofs.push_back({&f.archive, &f.archive.path, &f.sha, f.size, true, back});
    driveBack[i].resize(f.drives.size());
    for (size_t k = 0; k < f.drives.size(); ++k) {
      DriveCopy& d = f.drives[k];
      if (d.partial.error.empty())
        proofs.push_back({&d.partial, &d.partial.path, &f.sha, f.size, false, &driveBack[i][k]});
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
  std::map<std::string, std::optional<std::string>> gone;  // by drive id: why it is unusable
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
    if (!archiveBack[i].sound) {
      f.error = Importer::failedProof(f.dest, archiveBack[i].notReached);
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
      if (!driveBack[i][k].sound) {
        d.partial.error = Importer::failedProof(d.natural, driveBack[i][k].notReached);
        discard(d.partial);
        continue;
      }
      // A drive pulled since the copy began leaves its bare mount point: what
      // was written there is on the computer's own disk and is removed. Each
      // drive is checked once per batch, after the proofs of all its copies
      // and before the first of them is named; the batch's records are
      // written after that.
      auto checked = gone.find(d.drive.id);
      if (checked == gone.end()) checked = gone.emplace(d.drive.id, Mirrors::unusableRoot(d.drive)).first;
      if (const auto& why = checked->second) {
        fail(d.partial, IoError{ENOENT, "backup drive folder " + d.drive.root + ": " + *why});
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
