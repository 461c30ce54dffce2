#include "engine/runs/maintenance.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <vector>

#include "engine/core/file_io.h"
#include "engine/core/local_time.h"
#include "engine/core/manifest.h"
#include "engine/core/manifest_snapshots.h"
#include "engine/core/real_path.h"
#include "engine/core/state_open.h"
#include "engine/core/utf8.h"
#include "engine/importing/placement.h"
#include "engine/protection/records_layout.h"

namespace qf::Maintenance {
namespace {

// SQLite's files beside a database. A "-journal" or "-wal" holds writes that
// belong to the database it lies beside; a "-shm" is only an index that
// SQLite rebuilds.
// The journal's owner record (ManifestSideFiles) goes wherever its journal goes.
constexpr std::array<const char*, 4> sideSuffixes = {"-journal", "-journal-owner", "-wal", "-shm"};
constexpr std::array<const char*, 3> dataSuffixes = {"-journal", "-journal-owner", "-wal"};

void removeQuietly(const std::string& path) { ::unlink(path.c_str()); }

void removeWithSideFiles(const std::string& path) {
  removeQuietly(path);
  for (const char* suffix : sideSuffixes) removeQuietly(path + suffix);
}

// Copies `from` into a new file `to` (mode 0600, which must not exist yet)
// and flushes it to the device. On failure no file is left at `to`.
Status<> copyPrivate(const std::string& from, const std::string& to) {
  // Without blocking, and judged by what was opened: a FIFO put in the
  // file's place since it was looked at is refused, not waited on.
  fileio::UniqueFd in(::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (in.get() < 0) return lastIoError("open " + from);
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return lastIoError("read " + from);
  if (!S_ISREG(st.st_mode)) return IoError{EINVAL, "read " + from + ": not a plain file"};
  const int flags = ::fcntl(in.get(), F_GETFL);
  if (flags < 0 || ::fcntl(in.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return lastIoError("read " + from);
  fileio::UniqueFd out(
      ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.get() < 0) return lastIoError("create " + to);
  std::vector<char> buf(1 << 20);
  for (;;) {
    ssize_t n = fileio::readUpTo(in.get(), buf.data(), buf.size());
    if (n < 0) {
      IoError err = lastIoError("read " + from);
      removeQuietly(to);
      return err;
    }
    if (n == 0) break;
    if (!fileio::writeAll(out.get(), buf.data(), static_cast<size_t>(n))) {
      IoError err = lastIoError("write " + to);
      removeQuietly(to);
      return err;
    }
  }
  if (::fsync(out.get()) != 0 || !out.reset()) {
    IoError err = lastIoError("write " + to);
    removeQuietly(to);
    return err;
  }
  return Done{};
}

// Makes `bak` a second name of the manifest at `db` (a copy where the file
// system has no hard links); the manifest itself stays where it is.
Status<> keepAsBackup(const std::string& db, const std::string& bak) {
  if (::link(db.c_str(), bak.c_str()) == 0) return Done{};
  return copyPrivate(db, bak);
}

// What a node that is not a plain file is, for the refusal.
std::string kindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  return "something else";
}

// Moves the manifest's pending writes ("-journal", "-wal") to the backup's
// names so that they stay with the database they belong to and can never be
// applied to the snapshot put in its place. Gives the moves made, for undo.
Result<std::vector<const char*>> moveDataFiles(const std::string& db, const std::string& bak) {
  std::vector<const char*> moved;
  for (const char* suffix : dataSuffixes) {
    if (!fileio::exists(db + suffix)) continue;
    if (::rename((db + suffix).c_str(), (bak + suffix).c_str()) != 0) {
      IoError err = lastIoError("rename " + db + suffix);
      for (const char* back : moved) ::rename((bak + back).c_str(), (db + back).c_str());
      return err;
    }
    moved.push_back(suffix);
  }
  return moved;
}

}  // namespace

std::string RebuildError::describe() const {
  switch (kind) {
    case Kind::filesLeftStaging:
      return std::to_string(count) +
             " file(s) have left the staging area, so the"
             " archive no longer holds everything \u2014 rebuilding"
             " from it would forget them. Restore a backup"
             " drive's copy instead: quietframe-native rebuild --from-snapshot"
             " <drive>/.quietframe/manifest.snapshot.db --db <file>";
    case Kind::soundRecords:
      return "the records in place are sound " +
             (path.empty() ? std::string("(this copy holds all they hold)") : "and hold " + path + " that this copy lacks") +
             " \u2014 nothing was replaced; to replace them anyway (they are then kept aside), run " + what +
             " again with --replace";
    case Kind::notPlainFile:
      return path + " is " + what +
             ", not a plain file \u2014 records are only read from and written to plain files; nothing was "
             "changed";
    case Kind::unreadableSnapshot:
      break;
  }
  return path + " is not a readable Quietframe manifest";
}

std::string describe(const Error& error) {
  return std::visit([](const auto& e) { return e.describe(); }, error);
}

Result<std::string, Error> plainFile(const std::string& path, bool mayBeMissing) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT && !mayBeMissing) return Error(lastIoError("open " + path));
    return path;
  }
  if (S_ISREG(st.st_mode)) return path;
  if (!S_ISLNK(st.st_mode)) return Error(RebuildError::notPlainFile(path, kindOf(st.st_mode)));
  // A link: what it leads to, by its full path, so that the file replaced
  // is that one and the link stays as it was.
  const auto leadsTo = RealPath::of(path);
  if (leadsTo && ::stat(leadsTo.value().c_str(), &st) == 0 && S_ISREG(st.st_mode)) return leadsTo.value();
  return Error(RebuildError::notPlainFile(path, "a symbolic link that leads to no plain file"));
}

std::string keptAsideName(const std::string& dbPath) {
  for (int n = 1;; ++n) {
    const std::string name = dbPath + ".bak" + (n == 1 ? "" : "." + std::to_string(n));
    struct stat st {};
    bool taken = false;
    for (const char* suffix : {"", "-journal", "-journal-owner", "-wal", "-shm"}) taken = taken || ::lstat((name + suffix).c_str(), &st) == 0;
    if (!taken) return name;
  }
}

Result<Installed, Error> restoreSnapshot(const std::string& givenDb, const std::string& givenSnapshot,
                                         const Guard& beforeReplacing) {
  const auto target = plainFile(givenDb, true);
  if (!target) return target.error();
  const auto source = plainFile(givenSnapshot, false);
  if (!source) return source.error();
  const std::string& dbPath = target.value();
  const std::string& snapshot = source.value();
  // Nothing is put in the place of records whose side file is not their
  // own: that file may be another program's unfinished write of them, which
  // only that program rolls back. (Side files of no records are stale.)
  if (auto stray = fileio::exists(dbPath) ? StateOpen::refusedSideFile(dbPath) : std::nullopt)
    return Error(IoError{0, ManifestSideFiles::refusalLine(dbPath, *stray)});
  const std::string restore = dbPath + ".restore";

  // A leftover journal beside the restore name would be played back into the
  // fresh copy when it is opened for writing; it goes with the old file.
  removeWithSideFiles(restore);
  if (auto copied = copyPrivate(snapshot, restore); !copied) return Error(copied.error());

  Installed installed;
  {
    std::unique_ptr<Manifest> manifest;
    if (Records::inspect(restore, "")) {
      if (auto opened = Manifest::open(restore)) manifest = std::move(opened).value();
    }
    if (!manifest) {
      removeWithSideFiles(restore);
      return Error(RebuildError::unreadableSnapshot(snapshot));
    }
    (void)ManifestSnapshots::dropSettings(*manifest);
    installed.files = manifest->stats().files;
  }  // closed here
  if (beforeReplacing) {
    if (auto stop = beforeReplacing(restore)) {
      removeWithSideFiles(restore);
      return *stop;
    }
  }

  std::vector<const char*> moved;
  std::string bak;
  if (fileio::exists(dbPath)) {
    // Records kept aside are never removed: each restore keeps its own.
    bak = keptAsideName(dbPath);
    if (auto kept = keepAsBackup(dbPath, bak); !kept) {
      removeWithSideFiles(restore);
      return Error(kept.error());
    }
    auto movedData = moveDataFiles(dbPath, bak);
    if (!movedData) {
      removeQuietly(bak);
      removeWithSideFiles(restore);
      return Error(movedData.error());
    }
    moved = movedData.value();
    removeQuietly(dbPath + "-shm");
    installed.keptAs = bak;
  } else {
    for (const char* suffix : sideSuffixes) removeQuietly(dbPath + suffix);
  }

  if (::rename(restore.c_str(), dbPath.c_str()) != 0) {
    IoError err = lastIoError("rename " + restore);
    for (const char* back : moved) ::rename((bak + back).c_str(), (dbPath + back).c_str());
    if (!bak.empty()) removeQuietly(bak);
    removeWithSideFiles(restore);
    return Error(err);
  }
  fileio::syncDirectory(fileio::parentPath(dbPath));
  return installed;
}

std::map<std::string, Journal::Entry> journalIndex(const std::string& archive) {
  return Journal::read(archive);
}

Manifest::ImportRecord archiveFileRecord(const MediaScanner::Found& file,
                                         const std::string& archive,
                                         const std::map<std::string, Journal::Entry>& journal,
                                         std::string quickKey, std::string sha256) {
  Manifest::ImportRecord r;
  r.quickKey = std::move(quickKey);
  r.sha256 = std::move(sha256);
  r.size = file.size;
  r.destPath = file.path;
  r.verifiedAt = localtime::isoTimestamp(now());
  // The journal holds names as their text (utf8::textOf).
  Journal::Entry entry;
  if (auto it = journal.find(utf8::textOf(Importer::relativePath(file.path, archive)));
      it != journal.end()) {
    entry = it->second;
  }
  r.importedAt = entry.importedAt.empty() ? localtime::isoTimestamp(file.mtime) : entry.importedAt;
  const std::string ownName = fileio::lastComponent(file.path);
  if (entry.srcName.empty() || entry.srcName == utf8::textOf(ownName)) r.srcName = ownName;
  else r.srcName = utf8::bytesOf(entry.srcName);
  return r;
}

}  // namespace qf::Maintenance
