#include "engine/runs/card_steps.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <thread>

#include "engine/core/device_cache.h"
#include "engine/core/file_digests.h"
#include "engine/core/file_io.h"
#include "engine/core/in_order.h"
#include "engine/core/json_text.h"
#include "engine/core/local_time.h"
#include "engine/core/media_scanner.h"
#include "engine/core/quick_key.h"
#include "engine/core/state_open.h"
#include "engine/core/test_points.h"
#include "engine/core/utf8.h"
#include "engine/devices/disk_info.h"
#include "engine/devices/failure_domains.h"
#include "engine/importing/importer.h"
#include "engine/importing/mirrors.h"
#include "engine/importing/placement.h"
#include "engine/platform/volumes.h"
#include "engine/protection/card_verdict.h"
#include "engine/protection/copy_rule.h"
#include "engine/protection/records_drive_copies.h"
#include "engine/protection/shortfall.h"
#include "engine/runs/camera_run_support.h"
#include "engine/runs/source_checks.h"

namespace qf::Runner {
namespace {

using ProtectionModel::CardSafety;

// A verdict that cannot be stored leaves the card unjudged (its verdict was
// withdrawn as the run began): logged, so the user learns why.
void storeVerdict(StateFiles& state, Manifest& manifest, const SourceRecord& r, const CardSafety& safety) {
  json::Value verdict = safety.json();
  verdict["checked_at"] = localtime::isoTimestamp(now());
  verdict["card"] = fileio::lastComponent(r.source);
  if (auto stored = CardVerdict::store(manifest, *r.verdictKey, r.keys, r.notChosen, verdict); !stored)
    state.log("WARNING: the verdict on " + r.source + " could not be stored: " + stored.error().describe());
}

// Whether the run chose the file at `path` of `r`'s source.
bool chosen(const SourceRecord& r, const std::string& path, const std::optional<std::set<std::string>>& only) {
  return !only || only->count(utf8::textOf(Importer::relativePath(path, r.source)));
}

// The size of the file at `path` as stat gives it, or why it cannot be had.
Result<int64_t> sizeNow(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return lastIoError("stat " + path);
  return static_cast<int64_t>(st.st_size);
}

// What a card a delete emptied is called when a later run finds it so.
constexpr const char* emptiedText = "emptied by Quietframe: its photos are protected";

// What the user can do about a file that is not the file its copies hold,
// for its reason.
std::string differingRemedy(const std::string& why, bool card) {
  const std::string keep = card ? "keep the card until then" : "keep the file until then";
  if (why == ProtectionModel::readAgainReason)
    return std::string("import the ") + (card ? "card" : "folder") +
           " again: when a second read agrees, its bytes become its copies; " + keep;
  if (why == ProtectionModel::changedReason || why == ProtectionModel::changedAfterVerdictReason)
    return std::string("import the ") + (card ? "card" : "folder") + " again to copy it as it is now; " + keep;
  return card ? "keep the card" : "keep the file";
}

// Marks `file` as not the file its copies hold, for `why`.
void markDiffers(ProtectionModel::CardFile& file, const std::string& why) {
  file.differs = true;
  file.differsWhy = why;
}

// What the read again of one card file found: its size and time, taken
// just before its bytes were read from the card, and both its digests.
struct ReadAgain {
  Result<int64_t> size;
  std::optional<Date> mtime;
  std::optional<Result<FileDigests::Digests>> read;  // none when its size could not be had
};

// Reads the card file at `path` again as provenWhole asks, on a thread of
// the reads' own. Its pages are kept for the check at its unlink, which reads
// its quick key again: they are the bytes just proven, and a write to the
// card since would show in them.
ReadAgain readAgain(const std::string& path) {
  ReadAgain out{sizeNow(path), std::nullopt, std::nullopt};
  if (!out.size.ok()) return out;
  out.mtime = Importer::modificationTime(path);
  out.read = FileDigests::readFromDevice(path, out.size.value(), FileDigests::AfterRead::keepPages);
  return out;
}

// Before the verdict on a card the delete may clear: each file the delete
// may take (chosen, protected, met at its path) is read whole again from
// the card with its cached pages dropped (FileDigests::readFromDevice), also
// when this run's import read it, so that one read that gave a wrong bit is
// never the only word on the bytes the copies hold. Gives the indices in
// `r.keys` of the files whose quick key and SHA-256, read so, are those
// recorded. A file read with another key or other bytes is an error (its
// copies do not hold its bytes): said so, counted in `errors`, and marked as
// differing in `r` (readAgainReason: the verdict names it and is not safe).
// One that cannot be read is kept, said so, counted among the card's unread
// files (the verdict is not safe either) and in `errors`. One whose bytes are
// its copies' but whose size or time is no longer the proven one, or whose
// record has no digest, is kept and said so.
std::vector<size_t> provenWhole(StateFiles& state, Manifest& manifest, const ProtectionModel::Rule& rule,
                                SourceRecord& r, const std::optional<std::set<std::string>>& only,
                                const std::vector<std::string>& away, int64_t& errors,
                                const StepProgress& progress) {
  // Asked again as each answer is taken: a file found differing before it
  // with the same key is no longer protected.
  const auto mayGo = [&](const ProtectionModel::CardFile& file) {
    return !file.differs && !file.path.empty() && chosen(r, file.path, only) &&
           rule.protects(manifest, file.key, file.name, away);
  };
  // Several files are read side by side; their answers are taken, told and
  // counted one by one in the card's order.
  std::vector<size_t> asked;
  std::vector<std::function<ReadAgain()>> jobs;
  for (size_t i = 0; i < r.keys.size(); ++i) {
    if (!mayGo(r.keys[i])) continue;
    asked.push_back(i);
    jobs.emplace_back([path = r.keys[i].path] { return readAgain(path); });
  }
  InOrder<ReadAgain> reads(std::move(jobs), readersOfOneDevice(), 2 * CpuBound::cores(), CpuBound::cores());
  std::vector<size_t> proven;
  const auto total = static_cast<int64_t>(asked.size());
  int64_t done = 0;
  const auto tell = [&](bool force) {
    if (progress && total >= 1) progress(r.source, readingAgainPhase, done, total, 0, force);
  };
  tell(true);
  for (const size_t i : asked) {
    tell(false);
    const ReadAgain again = reads.next();
    ++done;
    auto& file = r.keys[i];
    if (!mayGo(file)) continue;
    const auto unreadable = [&](const IoError& e) {
      state.log("kept " + file.name + ": it could not be read again: " + e.describe());
      r.unreadAgain.push_back(file.path);
      ++errors;
    };
    const auto& size = again.size;
    if (!size.ok()) {
      unreadable(size.error());
      continue;
    }
    // A file whose size or time is no longer the proven one is still read:
    // its verdict must not rest on a quick key whose bytes past the key's
    // reach may have changed.
    const auto& mtime = again.mtime;
    const auto changed = whyKept(manifest, file.key, size.value(), mtime);
    const auto& read = *again.read;
    if (!read.ok()) {
      unreadable(read.error());
      continue;
    }
    // The last look before the verdict meets it as it was read now.
    if (mtime) file.readAgainAs = ProtectionModel::ListedFacts{size.value(), *mtime};
    std::optional<std::string> why = read.value().quickKey != file.key
                                         ? bytesDiffer
                                         : whyKeptBytes(manifest, file.key, read.value().sha256);
    if (!why) why = changed;
    if (why && *why == bytesDiffer) {
      state.log("ERROR " + file.path + ": " + ProtectionModel::readAgainReason + " — it stays on the card");
      markDiffers(file, ProtectionModel::readAgainReason);
      // The file proven at its import, read other now: kept in the records.
      // One whose size or time changed is another file, not a wrong read.
      if (!changed) keepDiffering(state, manifest, file.key, read.value().sha256, file.path);
      ++errors;
      continue;
    }
    if (why) {
      state.log("kept " + file.name + ": " + *why);
      continue;
    }
    proven.push_back(i);
  }
  done = total;
  tell(true);
  return proven;
}

// What one card's delete did.
struct Deletion {
  int64_t deleted = 0;          // unlinks that succeeded
  int64_t kept = 0;             // proven files it kept, each named with its reason
  std::vector<size_t> changed;  // of those, the ones no longer the file judged (in r.keys)
  int64_t lostCopies = 0;       // of those, the ones whose copies no longer meet the rule
  int64_t failed = 0;           // of those, the ones that could not be read or deleted
};

// Removes the files of one card whose bytes were proven before its verdict
// (`proven`, provenWhole), each checked again at the moment of its unlink:
// it must still have every copy the protection rule asks of it, by the
// card's own verdict's rule (no copy on an `away` drive counts), and its
// size, modification time and quick key, read again, must be those judged. A file kept is named with its reason ("kept NAME: REASON"):
// one that is no longer the file judged is among `changed`.
Deletion deleteFromCard(StateFiles& state, Manifest& manifest, const ProtectionModel::Rule& rule,
                        const SourceRecord& r, const std::vector<std::string>& away,
                        const std::vector<size_t>& proven, const StepProgress& progress) {
  Deletion out;
  const auto keep = [&](const std::string& name, const std::string& why) {
    state.log("kept " + name + ": " + why);
    ++out.kept;
  };
  const auto fail = [&](const std::string& name, const std::string& why) {
    keep(name, why);
    ++out.failed;
  };
  const auto total = static_cast<int64_t>(proven.size());
  int64_t done = 0;
  const auto tell = [&](bool force) {
    if (progress && total >= 1) progress(r.source, deletingPhase, done, total, out.deleted, force);
  };
  tell(true);
  for (const size_t i : proven) {
    tell(false);
    ++done;
    const auto& file = r.keys[i];
    if (!rule.protects(manifest, file.key, file.name, away)) {
      keep(file.name, "it no longer has the copies the protection rule asks (a backup drive went away)");
      ++out.lostCopies;
      continue;
    }
    const auto size = sizeNow(file.path);
    if (!size.ok()) {
      fail(file.name, "it could not be read before its delete: " + size.error().describe());
      continue;
    }
    const auto mtime = Importer::modificationTime(file.path);
    if (!mtime) {
      fail(file.name, "its modification time could not be read before its delete");
      continue;
    }
    if (whyKept(manifest, file.key, size.value(), mtime)) {
      keep(file.name, "it is no longer the file its verdict judged (its size or time changed)");
      out.changed.push_back(i);
      continue;
    }
    const auto key = QuickKey::compute(file.path, size.value());
    if (!key.ok()) {
      fail(file.name, "it could not be read before its delete: " + key.error().describe());
      continue;
    }
    if (key.value() != file.key) {
      keep(file.name, "it is no longer the file its verdict judged (its quick key changed)");
      out.changed.push_back(i);
      continue;
    }
    // Its reads met a damaged page: nothing more goes (the caller says why).
    if (manifest.damage()) return out;
    if (::unlink(file.path.c_str()) != 0) {
      fail(file.name, "it could not be deleted: " + lastIoError("unlink " + file.path).describe());
      continue;
    }
    ++out.deleted;
    tell(true);
    if (out.deleted == 1) TestPoints::reached(TestPoints::cardDeletedOne);
  }
  done = total;
  tell(true);
  return out;
}

// The drives of the settings whose copies a verdict or a delete may not
// lean on now: those the run did not find, and those of `found` whose folder
// no longer holds the drive (pulled since the run found it).
std::vector<std::string> awayNow(const Config& config, const std::vector<MirrorSpec>& found) {
  std::vector<MirrorSpec> reachable;
  for (const MirrorSpec& drive : found) {
    if (!Mirrors::unusableRoot(drive)) reachable.push_back(drive);
  }
  return ProtectionModel::awayDrives(config, reachable);
}

// Why the delete leaves a card of the run alone, whatever its files; null
// when it may clear the card.
const char* whyNothingDeleted(const SourceRecord& r, const std::set<std::string>& clean) {
  if (!clean.count(r.source)) return "its import had errors";
  if (r.gone) return "the card went away before it was judged";
  if (!r.unread.empty()) return "files on it could not be read";
  if (!r.unreadAgain.empty()) return "files on it could not be read again";
  if (!r.notReadAgain.empty()) return "it could not be read again from the card itself";
  return nullptr;
}

}  // namespace

bool isCard(const std::string& source) { return platform::Volumes::isDirectlyInVolumes(source); }

std::vector<std::string> onOwnDisk(const std::string& archive, const std::vector<MirrorSpec>& drives,
                                   const std::set<std::string>& leanedOn) {
  std::vector<std::string> out;
  for (const MirrorSpec& drive : drives) {
    if (!leanedOn.count(drive.id) || std::find(out.begin(), out.end(), drive.id) != out.end()) continue;
    if (FailureDomain::sameDevice(drive.root, archive) || FailureDomain::sameDevice(drive.root, "/"))
      out.push_back(drive.id);
  }
  return out;
}

std::vector<FailureDomain::OneDevice> onOneDevice(const std::vector<MirrorSpec>& drives,
                                                  const std::set<std::string>& leanedOn,
                                                  const std::vector<std::string>& ownDisk) {
  std::vector<MirrorSpec> apart;
  for (const MirrorSpec& drive : drives) {
    if (leanedOn.count(drive.id) && std::find(ownDisk.begin(), ownDisk.end(), drive.id) == ownDisk.end())
      apart.push_back(drive);
  }
  return FailureDomain::drivesOnOneDevice(apart);
}

namespace {

// "backup 'a'", "backups 'a' and 'b'", "backups 'a', 'b' and 'c'".
std::string backupsNamed(const std::vector<std::string>& ids) {
  std::string named;
  for (size_t i = 0; i < ids.size(); ++i) {
    named += (i == 0 ? "" : i + 1 == ids.size() ? " and " : ", ") + ("'" + ids[i] + "'");
  }
  return std::string("backup") + (ids.size() == 1 ? " " : "s ") + named;
}

// " · the copies on backup 'a' (and 'b') lie on this computer's own disk, ..."
std::string ownDiskClause(const std::vector<std::string>& ids) {
  if (ids.empty()) return "";
  return " · the copies on " + backupsNamed(ids) + " lie on this computer's own disk, not on a drive of " +
         (ids.size() == 1 ? "its" : "their") + " own";
}

// " · the copies on backups 'a' and 'b' lie on one disk (/dev/sdb), ..."
std::string oneDeviceClause(const std::vector<FailureDomain::OneDevice>& groups) {
  std::string out;
  for (const auto& group : groups) {
    const bool disk = group.device && group.device->rfind("/dev/", 0) == 0;
    out += " · the copies on " + backupsNamed(group.ids) + " lie on one " + (disk ? "disk" : "device") +
           (group.device ? " (" + *group.device + ")" : "") + ", not on drives of their own";
  }
  return out;
}

// "1 photo", "3 photos".
std::string counted(int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The words of a card whose read before the delete could not come from the
// card itself, for `why`.
std::string notReadAgainText(const std::string& why) {
  return "nothing on it was deleted, as it could not be read again from the card itself: " + why +
         " (run clear-card as a user who may read the card's device: root, or a member of its group)";
}

// What a source's run could not read: "the card's import failed: its
// photos may not all have been imported", "the card went away before it was
// read: its photos were not imported", "3 photos could not be read, the
// folder DCIM/101 could not be listed"; nothing when it read everything. The
// question "(was the card removed?)" ends it only for a card gone when it
// was judged.
std::optional<std::string> unreadText(bool card, const CardSafety& safety) {
  if (safety.importFailed)
    return std::string(card ? "the card's" : "the folder's") +
           " import failed: its photos may not all have been imported";
  if (safety.notRead) {
    return std::string(card ? "the card" : "the folder") +
           (safety.cardGone ? " went away before it was read" : " could not be read") +
           ": its photos were not imported";
  }
  std::string text;
  if (safety.unread >= 1) text = counted(safety.unread, "photo", "photos") + " could not be read";
  if (!safety.unlisted.empty()) {
    const bool named = safety.unlisted.size() == 1 && !safety.unlisted[0].empty();
    text += (text.empty() ? "" : ", ") +
            (named ? "the folder " + safety.unlisted[0]
                   : counted(static_cast<int64_t>(safety.unlisted.size()), "folder", "folders")) +
            " could not be listed";
  }
  if (safety.unreadAgain >= 1)
    text += (text.empty() ? "" : ", ") + counted(safety.unreadAgain, "photo", "photos") +
            " could not be read again \xE2\x80\x94 they were imported, nothing was deleted";
  if (text.empty() && safety.cardGone) text = "the card went away before it was judged";
  if (text.empty() && !safety.notReadAgain.empty()) return notReadAgainText(safety.notReadAgain);
  if (text.empty() && safety.keptByClear >= 1)
    return "its last clear kept " + counted(safety.keptByClear, "file", "files") + ", named in its log";
  if (text.empty()) return std::nullopt;
  return text + (card && safety.cardGone ? " (was the card removed?)" : "");
}

// `safety`, cardSafety's verdict over the record's files, with what its run
// could not read: its unread files, its unlisted folders by their path in
// the source, whether it read nothing of it, whether the card was gone, and
// whether its import failed.
CardSafety withWhatWasNotRead(CardSafety safety, const SourceRecord& r) {
  safety.unread = std::count_if(r.unread.begin(), r.unread.end(),
                                [&r](const std::string& path) { return !r.unlisted.count(path); });
  for (const std::string& folder : r.unlisted) {
    // The source's own folder is told as the source not read, or by its name
    // when only the look before the verdict could not list it.
    if (folder == r.source && r.notRead) continue;
    safety.unlisted.push_back(folder == r.source ? fileio::lastComponent(folder)
                                                 : utf8::textOf(Importer::relativePath(folder, r.source)));
  }
  safety.notRead = r.notRead;
  safety.cardGone = r.gone;
  safety.importFailed = r.importFailed;
  safety.notReadAgain = r.notReadAgain;
  safety.passedOver = r.passedOver;
  safety.unreadAgain = static_cast<int64_t>(r.unreadAgain.size());
  return safety;
}

// The safety of one source as the run judges it.
CardSafety judged(const Manifest& manifest, const ProtectionModel::Rule& rule,
                  const std::vector<std::string>& away, const SourceRecord& r) {
  CardSafety safety = withWhatWasNotRead(ProtectionModel::cardSafety(manifest, r.keys, rule, away), r);
  safety.notImported = r.notChosen;
  // Found empty after a delete took all it held: told so, not as a card
  // that holds nothing to check.
  safety.emptied = r.emptiedBefore && safety.files == 0 && safety.notImported == 0;
  return safety;
}

}  // namespace

std::optional<std::string> passedOverText(const std::vector<MediaScanner::PassedOver>& folders) {
  if (folders.empty()) return std::nullopt;
  int64_t files = 0;
  std::string list;
  for (const auto& f : folders) {
    files += f.files;
    list += (list.empty() ? "" : ", ") + f.folder + " (" + std::to_string(f.files) +
            (f.trash ? ", the system's trash of deleted files" : "") + ")";
  }
  return files == 1 && folders.size() == 1
             ? "1 photo in a folder that is never read is left on the card: " + list + " — it goes with a format"
             : counted(files, "photo", "photos") + " in folders that are never read " +
                   (files == 1 ? "is" : "are") + " left on the card: " + list + " — they go with a format";
}

std::optional<std::string> tellPassedOver(StateFiles& state, const std::string& card, const MediaRules& rules) {
  if (!isCard(card)) return std::nullopt;
  const auto left = passedOverText(MediaScanner::passedOver(card, rules));
  if (left) state.log("left on " + card + ": " + *left);
  return left;
}

namespace {

std::optional<std::string> bareVerdictLine(const std::string& source, bool card, const CardSafety& safety,
                                           int64_t requiredCopies, const std::function<int64_t()>& unsupported) {
  const int64_t files = safety.files;
  const int64_t u = static_cast<int64_t>(safety.unprotected.size());
  const int64_t k = safety.notImported;
  const std::string head = card ? "DO NOT FORMAT" : "NOT ALL MEDIA PROTECTED in";
  if (!safety.withdrawn.empty()) {
    std::string line = head + " " + source + " — its verdict is withdrawn: " + safety.withdrawn;
    if (u >= 1) line += ", " + std::to_string(u) + " of " + std::to_string(files) + " files not yet protected";
    return line;
  }
  if (const auto unread = unreadText(card, safety)) {
    std::string line = head + " " + source + " — " + *unread;
    if (u >= 1) line += ", " + std::to_string(u) + " not yet protected";
    return line;
  }
  if (k >= 1) {
    std::string line = head + " " + source + " — " + std::to_string(k) +
                       " photo(s) weren't imported (your choice)";
    if (u >= 1) line += ", " + std::to_string(u) + " not yet protected";
    return line;
  }
  if (files == 0 && safety.emptied) return source + " — " + emptiedText;
  if (files == 0) return std::nullopt;
  if (u >= 1) {
    return head + " " + source + " — " + std::to_string(u) + " of " + std::to_string(files) +
           " files not yet protected";
  }
  const int64_t n = unsupported ? unsupported() : 0;
  if (!card) {
    std::string line = "ALL DISCOVERED MEDIA PROTECTED in " + source + " — " + std::to_string(files) +
                       " file(s) verified";
    if (n >= 1) line += " · " + std::to_string(n) + " other file(s) not imported — review before deleting";
    return line;
  }
  const int64_t c = safety.fewestCopies.value_or(requiredCopies);
  std::string line = "SAFE TO FORMAT " + source + " — all " + std::to_string(files) + " files have " +
                     std::to_string(c) + " verified cop" +
                     (c == 1 ? "y · a single copy: if it's lost, so are these photos" : "ies");
  if (n >= 1) line += " · " + std::to_string(n) + " unsupported file(s) not archived";
  return line;
}

}  // namespace

std::optional<std::string> verdictLine(const std::string& source, bool card, const CardSafety& safety,
                                       int64_t requiredCopies, const std::function<int64_t()>& unsupported,
                                       const std::vector<std::string>& ownDisk,
                                       const std::vector<FailureDomain::OneDevice>& oneDevice) {
  auto line = bareVerdictLine(source, card, safety, requiredCopies, unsupported);
  if (line) *line += ownDiskClause(ownDisk) + oneDeviceClause(oneDevice);
  if (const auto left = card ? passedOverText(safety.passedOver) : std::nullopt)
    line = line ? *line + " · " + *left : "DO NOT FORMAT " + source + " — " + *left;
  return line;
}

std::optional<std::string> missingLine(const Manifest& manifest, const Config& config,
                                       const World& world,
                                       const std::vector<ProtectionModel::Lack>& lacking,
                                       const std::map<std::string, std::string>& runStates) {
  if (lacking.empty()) return std::nullopt;
  // A file the records do not hold never reached the archive (its copy
  // failed, as the import's errors say): that is what it lacks first, and no
  // drive can have it before the archive does.
  std::set<std::string> notArchived;
  for (const auto& lack : lacking)
    for (const auto& key : lack.keys)
      if (!manifest.knows(key)) notArchived.insert(key);
  std::string line = "  missing copies: ";
  std::string between;
  if (!notArchived.empty()) {
    line += "the archive (" + std::to_string(notArchived.size()) + "): not copied, see the errors above";
    between = " · ";
  }
  for (const auto& lack : lacking) {
    const auto held = std::count_if(lack.keys.begin(), lack.keys.end(),
                                    [&](const std::string& key) { return !notArchived.count(key); });
    if (held == 0) continue;
    const auto run = runStates.find(lack.destId);
    const auto note = ProtectionModel::lackNote(
        manifest, config, world, lack.destId,
        run == runStates.end() ? std::nullopt : std::optional<std::string>(run->second));
    line += between + note.destination + " (" + std::to_string(held) + "): " + note.state;
    between = " · ";
  }
  return line;
}

std::string shortVerdict(bool card, const CardSafety& safety) {
  const std::string words = bareShortVerdict(card, safety);
  const auto left = card ? passedOverText(safety.passedOver) : std::nullopt;
  if (!left) return words;
  return (words.empty() ? " · DO NOT FORMAT" : words) + " · " + *left;
}

std::string bareShortVerdict(bool card, const CardSafety& safety) {
  // The delete's words (deleteTexts) tell a withdrawn verdict, naming its card.
  if (!safety.withdrawn.empty()) return "";
  if (const auto unread = unreadText(card, safety)) return (card ? " · DO NOT FORMAT — " : " · ") + *unread;
  if (safety.notImported >= 1)
    return " · " + std::to_string(safety.notImported) + " photo(s) weren't imported (your choice)";
  if (safety.files == 0) return safety.emptied ? std::string(" · ") + emptiedText : "";
  if (!safety.notAsImported.empty()) {
    const auto& [name, why] = safety.notAsImported.front();
    const auto more = static_cast<int64_t>(safety.notAsImported.size()) - 1;
    return std::string(card ? " · DO NOT FORMAT — " : " · ") + name + ": " + why +
           (more >= 1 ? " (and " + counted(more, "other file", "other files") + ")" : "") + " — " +
           differingRemedy(why, card);
  }
  if (!safety.unprotected.empty())
    return " · " + std::to_string(safety.unprotected.size()) + " file(s) not yet protected";
  return card ? " · Safe to format this card" : " · All discovered media protected";
}

std::string summaryVerdicts(const std::vector<std::pair<std::string, CardSafety>>& verdicts, bool nameCards) {
  if (verdicts.size() == 1 && !(nameCards && isCard(verdicts[0].first)))
    return shortVerdict(isCard(verdicts[0].first), verdicts[0].second);
  static const std::string separator = " · ";
  std::string out;
  for (const auto& [source, safety] : verdicts) {
    if (!isCard(source)) continue;
    const std::string words = bareShortVerdict(true, safety);
    const auto left = passedOverText(safety.passedOver);
    if (words.empty() && !left) continue;
    out += separator + fileio::lastComponent(source) + ": " +
           (safety.safe() ? "Safe to format" : words.empty() ? "DO NOT FORMAT" : words.substr(separator.size()));
    if (left) out += separator + *left;
  }
  return out;
}

namespace {

// Stores a card's verdict (with a volume key) and logs it: its line, the
// files that are not the ones their copies hold, and where copies lack.
void tellVerdict(StateFiles& state, Manifest& manifest, const Config& config, const World& world,
                 const CardStepsInput& input, const SourceRecord& r, const CardSafety& safety) {
  const bool card = isCard(r.source);
  if (card && r.verdictKey) storeVerdict(state, manifest, r, safety);
  const auto ownDisk = onOwnDisk(config.archive, input.mirrors, safety.leanedOn);
  const auto line = verdictLine(
      r.source, card, safety, config.requiredCopies,
      [&] { return MediaScanner::countUnsupported(r.source, config.media()); }, ownDisk,
      onOneDevice(input.mirrors, safety.leanedOn, ownDisk));
  if (line) state.log(*line);
  for (const auto& [name, why] : safety.notAsImported) state.log("  " + name + ": " + why);
  if (auto missing = missingLine(manifest, config, world, safety.lacking, input.runStates)) {
    state.log(*missing);
  }
}

}  // namespace

std::string deleteTexts(const CardStepsResult& steps) {
  std::string text;
  for (const auto& d : steps.deletes) {
    const std::string name = fileio::lastComponent(d.card);
    text += " · deleted " + std::to_string(d.deleted) +
            (d.deleted == d.meant ? "" : " of " + std::to_string(d.meant)) + " protected file(s) from " + name;
    if (!d.withdrawn.empty()) text += " · DO NOT FORMAT " + name + " — its verdict is withdrawn: " + d.withdrawn;
  }
  return text;
}

std::string withdrawnReason(const std::vector<std::string>& lostDrives, int64_t lostCopies, int64_t changed,
                            int64_t failed) {
  std::vector<std::string> parts;
  if (lostCopies >= 1) {
    if (lostDrives.empty()) {
      parts.push_back(std::to_string(lostCopies) + " file(s) lost copies the protection rule asks");
    } else {
      std::string names;
      for (size_t i = 0; i < lostDrives.size(); ++i)
        names += (i == 0 ? "'" : i + 1 == lostDrives.size() ? "' and '" : "', '") + lostDrives[i];
      parts.push_back((lostDrives.size() == 1 ? "backup drive " : "backup drives ") + names + "' went away");
    }
  }
  if (changed >= 1) parts.push_back(std::to_string(changed) + " file(s) changed after it");
  if (failed >= 1) parts.push_back(std::to_string(failed) + " file(s) could not be deleted");
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : ", ") + p;
  return out;
}

CardStepsResult cardSteps(StateFiles& state, Manifest& manifest, const Config& config,
                          const World& world, const CardStepsInput& input) {
  CardStepsResult out;
  std::vector<std::string> keys;
  for (const SourceRecord& r : input.records)
    for (const auto& file : r.keys) keys.push_back(file.key);
  recheckDriveCopies(state, manifest, config.archive, input.mirrors, keys);
  std::vector<std::string> away = awayNow(config, input.mirrors);
  const ProtectionModel::Rule rule(manifest, config, world);
  const std::set<std::string> clean(input.cleanCards.begin(), input.cleanCards.end());

  // The records as judged: each file the delete would take is read whole
  // again first, so one whose bytes are not those of its copies makes its
  // card's verdict not safe. A card the delete leaves alone is not read.
  std::vector<SourceRecord> records = input.records;
  std::vector<std::vector<size_t>> proven(records.size());
  for (size_t i = 0; i < records.size() && config.deleteFromCardAfterImport; ++i) {
    SourceRecord& r = records[i];
    if (!isCard(r.source) || whyNothingDeleted(r, clean)) continue;
    // A read that cannot come from the card proves nothing: nothing on it
    // is read again, nor deleted, and its verdict says why.
    if (auto why = DeviceCache::whyNotReached(r.source)) {
      state.log("ERROR " + r.source + ": nothing on it will be deleted: it could not be read again from the card "
                "itself: " + *why);
      r.notReadAgain = *why;
      ++out.errors;
      continue;
    }
    TestPoints::reached(TestPoints::cardReadAgain);
    proven[i] = provenWhole(state, manifest, rule, r, input.only, away, out.errors, input.progress);
  }

  // The last look before the words, after the read again (a run that
  // deletes): files that came on a card meanwhile, and the drives that are
  // still there. A drive gone by now counts in no verdict.
  if (config.deleteFromCardAfterImport) {
    if (input.lookAgain) out.errors += input.lookAgain(records);
    away = awayNow(config, input.mirrors);
  }

  // Every verdict is read before any is told: rows a damaged page hid would
  // make a card look safer than it is, so a read that met one ends the steps.
  std::vector<CardSafety> safeties;
  for (const SourceRecord& r : records) safeties.push_back(judged(manifest, rule, away, r));
  if (!StateOpen::runReadsSound(state, manifest)) {
    out.damaged = true;
    return out;
  }

  std::set<std::string> safePaths;
  for (size_t i = 0; i < records.size(); ++i) {
    out.verdicts.emplace_back(records[i].source, safeties[i]);
    if (safeties[i].safe()) safePaths.insert(records[i].source);
    tellVerdict(state, manifest, config, world, input, records[i], safeties[i]);
  }

  Mirrors::replicateState(manifest, config.archive, input.mirrors, RecordsBackup::toDrives);

  if (config.deleteFromCardAfterImport) {
    for (size_t i = 0; i < records.size(); ++i) {
      SourceRecord& r = records[i];
      if (!isCard(r.source)) continue;
      if (const auto why = whyNothingDeleted(r, clean)) {
        state.log("deleting nothing from " + r.source + ": " + why);
        continue;
      }
      TestPoints::reached(TestPoints::cardDelete);
      // Asked again on purpose just before the delete (drivesStillHeld).
      const std::vector<std::string> awayAtDelete =
          ProtectionModel::awayDrives(config, drivesStillHeld(input.mirrors));
      const Deletion d = deleteFromCard(state, manifest, rule, r, awayAtDelete, proven[i], input.progress);
      CardStepsResult::Delete told{r.source, d.deleted + d.kept, d.deleted};
      if (d.kept >= 1) {
        state.log("deleted " + std::to_string(d.deleted) + " of " + std::to_string(d.deleted + d.kept) +
                  " protected file(s) from " + r.source + ", " + std::to_string(d.kept) + " kept (named above)");
        out.errors += d.kept;
      } else if (d.deleted >= 1) {
        state.log("deleted " + std::to_string(d.deleted) + " protected file(s) from " + r.source);
      }
      // A file kept because it is no longer the one judged, its copies went
      // away, or it could not be deleted withdraws the card's verdict: told
      // again with the reason, stored again, and the card is not ejected.
      std::vector<std::string> lostDrives;
      for (const std::string& id : awayAtDelete)
        if (std::find(away.begin(), away.end(), id) == away.end()) lostDrives.push_back(id);
      told.withdrawn = withdrawnReason(lostDrives, d.lostCopies, static_cast<int64_t>(d.changed.size()), d.failed);
      CardSafety& verdict = out.verdicts[i].second;
      if (!told.withdrawn.empty()) {
        for (const size_t k : d.changed) markDiffers(r.keys[k], ProtectionModel::changedAfterVerdictReason);
        verdict = judged(manifest, rule, awayAtDelete, r);
        verdict.withdrawn = told.withdrawn;
        verdict.deleted = d.deleted;
        safePaths.erase(r.source);
        state.log("the verdict on " + r.source + " above is withdrawn:");
        tellVerdict(state, manifest, config, world, input, r, verdict);
      } else if (d.deleted >= 1) {
        // What it deleted is kept with the verdict; a delete that took every
        // photo leaves a card a later run is told was emptied.
        verdict.deleted = d.deleted;
        verdict.emptied = d.deleted == verdict.files && verdict.notImported == 0;
        if (r.verdictKey) storeVerdict(state, manifest, r, verdict);
      }
      if (d.deleted >= 1 || d.kept >= 1) out.deletes.push_back(told);
      if (!StateOpen::runReadsSound(state, manifest)) {
        out.damaged = true;
        return out;
      }
    }
  }

  if (config.ejectAfterImport) {
    auto eject = input.eject ? input.eject : [](const std::string& card) {
      return DiskInfo::eject(card, 30);
    };
    for (const std::string& card : input.cleanCards) {
      if (!safePaths.count(card)) {
        state.log("not ejecting " + card + " — card is not fully protected");
        continue;
      }
      for (int attempt = 1; attempt <= 4; ++attempt) {
        const auto failure = eject(card);
        if (!failure) {
          state.log("ejected " + card);
          out.ejected = true;
          break;
        }
        state.log("eject attempt " + std::to_string(attempt) + " failed for " + card + ": " + *failure);
        if (attempt == 4) {
          state.log("eject failed for " + card + " — still mounted, do not remove");
          out.ejectFailed = true;
        } else {
          std::this_thread::sleep_for(input.ejectPause);
        }
      }
    }
  }
  return out;
}

}  // namespace qf::Runner
