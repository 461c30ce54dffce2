#include "engine/protection/records_drive_copies.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "engine/core/drive_identity.h"
#include "engine/core/file_io.h"
#include "engine/protection/records_layout.h"

namespace qf::RecordsBackup {
namespace {

constexpr std::string_view dbEnding = ".db";

// Copies `src` to `dest` (created or truncated, private to its user: the
// records name every photo), gives it `mtime` as its modification time and
// flushes it to the device. A failure may leave a partial `dest`; callers
// write to temporary names only.
Status<> copyFlushed(const std::string& src, const std::string& dest, Date mtime) {
  fileio::UniqueFd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return lastIoError("open " + src);
  fileio::UniqueFd out(
      ::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (out.get() < 0) return lastIoError("create " + dest);
  // A file left under the name keeps its mode through O_TRUNC; a file
  // system without modes (FAT, exFAT) refuses, and its files keep the
  // mount's.
  (void)::fchmod(out.get(), 0600);
  std::vector<char> buf(1 << 20);
  for (;;) {
    ssize_t n = fileio::readUpTo(in.get(), buf.data(), buf.size());
    if (n < 0) return lastIoError("read " + src);
    if (n == 0) break;
    if (!fileio::writeAll(out.get(), buf.data(), static_cast<size_t>(n)))
      return lastIoError("write " + dest);
  }
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1] = toTimespec(mtime);
  if (::futimens(out.get(), times) != 0) return lastIoError("set modification time " + dest);
  if (::fdatasync(out.get()) != 0) return lastIoError("flush " + dest);
  if (!out.reset()) return lastIoError("close " + dest);
  return Done{};
}

// Puts the current copy `latest` (saved at `savedAt`) into the history as
// `name`: a hard link to it, or where the drive's file system has none (FAT,
// exFAT) a flushed copy, under a hidden temporary name in the folder, then
// renamed over any earlier file of that name. A link costs no write of the
// file: the current copy is only ever replaced by a rename, never rewritten,
// so the history keeps the earlier bytes.
Status<> copyIntoHistory(const std::string& latest, Date savedAt, const std::string& history,
                         const std::string& name, const DriveCalls& calls) {
  std::string dest = fileio::join(history, name);
  std::string tmp = fileio::join(history, "." + name + ".tmp");
  ::unlink(tmp.c_str());
  if (calls.link(latest.c_str(), tmp.c_str()) != 0) {
    auto copied = copyFlushed(latest, tmp, savedAt);
    if (!copied) {
      ::unlink(tmp.c_str());
      return copied.error();
    }
  }
  if (calls.rename(tmp.c_str(), dest.c_str()) != 0) {
    IoError err = lastIoError("rename " + tmp);
    ::unlink(tmp.c_str());
    return err;
  }
  fileio::syncDirectory(history);
  return Done{};
}

// The names of the history folder's ".db" files without their ending; empty
// when the folder cannot be listed.
std::vector<std::string> historyNames(const std::string& history) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(history.c_str());
  if (!dir) return names;
  while (struct dirent* ent = ::readdir(dir)) {
    std::string_view name = ent->d_name;
    if (name.size() > dbEnding.size() && name.ends_with(dbEnding))
      names.emplace_back(name.substr(0, name.size() - dbEnding.size()));
  }
  ::closedir(dir);
  return names;
}

void applyRetention(const std::string& history) {
  for (const std::string& name : prunable(historyNames(history))) {
    std::string file = fileio::join(history, name + std::string(dbEnding));
    ::unlink(file.c_str());
  }
}

// Whether the drive's current copy is already `prepared`: its ledger entry
// says the last good copy had this digest and no attempt failed since, and
// the file there has the snapshot's size. Reads nothing of either file.
bool holdsAlready(const std::string& driveRoot, const std::optional<Ledger::Entry>& entry,
                  const Prepared& prepared) {
  if (!entry || entry->error || entry->sha256 != prepared.sha256) return false;
  struct stat there {}, here {};
  return ::stat(latestFile(driveRoot).c_str(), &there) == 0 && S_ISREG(there.st_mode) &&
         ::stat(prepared.file.c_str(), &here) == 0 && there.st_size == here.st_size;
}

// The current copy of the drive, when it reads.
std::optional<Records::Copy> currentCopy(const std::string& driveRoot, const std::string& label) {
  std::string latest = latestFile(driveRoot);
  if (!fileio::exists(latest)) return std::nullopt;
  return Records::inspect(latest, label);
}

Outcome writeOver(const Prepared& prepared, const std::string& root, Date now,
                  const std::optional<Records::Copy>& previous, const DriveCalls& calls) {
  Decision decision = decide(prepared.files, previous ? std::optional(previous->files) : std::nullopt);
  if (decision == Decision::refuse) return Outcome::refused();
  const bool keep = decision == Decision::writeKeepingPrevious;

  const std::string latest = latestFile(root);
  const std::string temporary = temporaryFile(root);
  const std::string history = historyDir(root);

  auto fail = [&](const IoError& err) {
    ::unlink(temporary.c_str());
    return Outcome::failed(err.describe());
  };

  if (!fileio::isDirectory(root))
    return Outcome::failed("the drive folder " + root + " is not there");
  if (!fileio::makeDirs(history)) return fail(lastIoError("create folder " + history));

  ::unlink(temporary.c_str());
  if (auto copied = copyFlushed(prepared.file, temporary, now); !copied) return fail(copied.error());

  if (previous) {
    const std::string prevDay = dayText(previous->savedAt);
    if (keep) {
      auto kept = copyIntoHistory(latest, previous->savedAt, history,
                                  prevDay + std::string(beforeDropSuffix) + std::string(dbEnding), calls);
      if (!kept) return fail(kept.error());
    }
    if (prevDay != dayText(now)) {
      auto dated =
          copyIntoHistory(latest, previous->savedAt, history, prevDay + std::string(dbEnding), calls);
      if (!dated) return fail(dated.error());
    }
  }

  // Renamed over the current copy: the drive holds the old copy or the new
  // one at every moment, and a failure here leaves the old one.
  if (calls.rename(temporary.c_str(), latest.c_str()) != 0)
    return fail(lastIoError("rename " + temporary));
  fileio::syncDirectory(fileio::parentPath(latest));

  applyRetention(history);
  return keep ? Outcome::writtenKeepingPrevious() : Outcome::written();
}

}  // namespace

Outcome writeToDrive(const Prepared& prepared, const std::string& driveRoot, Date now,
                     const DriveCalls& calls) {
  return writeOver(prepared, driveRoot, now, currentCopy(driveRoot, ""), calls);
}

std::optional<DestinationResult> DriveDestination::write(const Prepared& prepared,
                                                         const std::optional<Ledger::Entry>& entry,
                                                         Date now) {
  // A drive pulled during the run leaves its bare mount point behind: the
  // records never go there.
  if (auto gone = DriveIdentity::notHeld(mirror_))
    return DestinationResult{Outcome::failed(mirror_.root + ": " + *gone), std::nullopt, std::nullopt};
  if (holdsAlready(mirror_.root, entry, prepared)) {
    // A copy an earlier version left readable to all is made private.
    (void)::chmod(latestFile(mirror_.root).c_str(), 0600);
    return DestinationResult{Outcome::unchanged(), entry->files, std::nullopt};
  }
  auto previous = currentCopy(mirror_.root, mirror_.id);
  DestinationResult result{writeOver(prepared, mirror_.root, now, previous, DriveCalls{}),
                           previous ? std::optional(previous->files) : std::nullopt,
                           std::nullopt};
  return result;
}

void toDrivesWithClock(const Manifest& manifest, const std::vector<MirrorSpec>& mirrors,
                       const PassClock& clock) {
  std::vector<std::unique_ptr<RecordsDestination>> drives;
  for (const MirrorSpec& m : mirrors) drives.push_back(std::make_unique<DriveDestination>(m));
  backUp(manifest, drives, LedgerWrites::oncePerPass, clock);
}

void toDrives(const Manifest& manifest, const std::vector<MirrorSpec>& mirrors) {
  toDrivesWithClock(manifest, mirrors, {});
}

}  // namespace qf::RecordsBackup
