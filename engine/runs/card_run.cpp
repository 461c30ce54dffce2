#include "engine/runs/card_run.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <tuple>

#include "engine/core/config.h"
#include "engine/core/file_io.h"
#include "engine/core/human_bytes.h"
#include "engine/core/local_time.h"
#include "engine/core/media_scanner.h"
#include "engine/core/real_path.h"
#include "engine/core/state_files.h"
#include "engine/core/state_open.h"
#include "engine/core/test_points.h"
#include "engine/core/utf8.h"
#include "engine/devices/disk_info.h"
#include "engine/devices/trust_files.h"
#include "engine/devices/trusted_cards.h"
#include "engine/importing/importer.h"
#include "engine/importing/mirrors.h"
#include "engine/importing/placement.h"
#include "engine/library/library_marks.h"
#include "engine/platform/notifier.h"
#include "engine/protection/card_verdict.h"
#include "engine/protection/drive_full.h"
#include "engine/protection/records_drive_copies.h"
#include "engine/protection/records_remote_copies.h"
#include "engine/protection/staging.h"
#include "engine/runs/camera_run_support.h"
#include "engine/runs/end_of_run.h"
#include "engine/runs/guarded_step.h"
#include "engine/runs/run_summary.h"

namespace qf::Runner {
namespace {

// The connected watched folder whose root is the source, links resolved.
std::optional<FolderSource> folderFor(const std::vector<FolderSource>& folders,
                                      const std::string& source) {
  const std::string wanted = RealPath::orAsGiven(source);
  for (const FolderSource& f : folders) {
    if (RealPath::orAsGiven(f.root) == wanted) return f;
  }
  return std::nullopt;
}

// A card as the run found it, before any import: its folder's mount, and its
// volume UUID, which a card gone since can no longer tell.
struct FoundCard {
  std::optional<platform::MountMark> mark;
  std::optional<std::string> uuid;
};

std::map<std::string, FoundCard> cardsAsFound(const std::vector<std::string>& sources) {
  std::map<std::string, FoundCard> found;
  for (const std::string& s : sources) {
    if (isCard(s)) found[s] = {platform::mountMark(s), DiskInfo::volumeUUID(s)};
  }
  return found;
}

std::string noCardLine() {
  return Trust::noCardLine("no SD card found");
}

// The sources an automatic run may import: folders, and cards the
// trusted-card list knows. Logs (and notifies) each card left out; a card
// left out because the list is damaged is a failure of the run.
struct Admitted {
  std::vector<std::string> sources;
  bool failed = false;
};
Admitted trustedOnly(StateFiles& state, const Config& config, const std::vector<std::string>& sources) {
  const auto trusted = Trust::cards(state.stateDir());
  const auto damaged = Trust::damage(state.stateDir(), Trust::cardsFile);
  Admitted admitted;
  for (const std::string& s : sources) {
    if (!isCard(s)) {
      admitted.sources.push_back(s);
      continue;
    }
    const auto uuid = DiskInfo::volumeUUID(s);
    const std::string name = fileio::lastComponent(s);
    if (Trust::trustedEntry(trusted, uuid, name)) {
      admitted.sources.push_back(s);
      continue;
    }
    if (damaged && !admitted.failed) {
      state.log("ERROR: " + *damaged +
                " — it trusts no card until a card is approved again (the damaged list is then "
                "kept beside it)");
      admitted.failed = true;
    }
    state.log("skipping unknown card " + s + " (" + Trust::uuidText(uuid) +
              ") — approve it in Quietframe (or run `quietframe-native trust`)");
    if (config.notify) state.notify("Quietframe", "New card '" + name + "' — open Quietframe to import it");
  }
  return admitted;
}

// What this run learned at each offsite destination that the stored
// records do not say, for the lines under its verdicts.
std::map<std::string, std::string> runStates(const OffsiteOutcomes& offsite) {
  std::map<std::string, std::string> states;
  for (const auto& o : offsite) {
    if (o.note) {
      states[o.destId] = *o.note;
    } else if (o.heldElsewhere >= 1 && o.errors == 0 && !o.failure) {
      states[o.destId] = "being sent by another run";
    }
  }
  return states;
}

// Removes this process's progress record when the run ends, on every path.
struct ProgressCleared {
  StateFiles& state;
  ~ProgressCleared() { state.clearProgressIfMine(); }
};

// The sources a run imports, in order: the given ones, else the mounted
// cards and then the connected watched folders.
std::vector<std::string> sourcesToImport(const CardRunOptions& o,
                                         const std::vector<FolderSource>& folders) {
  if (o.sources) return *o.sources;
  const std::vector<std::string> cards = Trust::findCards();
  std::vector<std::string> sources = cards;
  // A watched folder that is one of these cards is imported once, as that
  // card (it keeps the folder's choices: importOptions).
  for (const FolderSource& f : folders) {
    if (std::none_of(cards.begin(), cards.end(), [&](const std::string& c) { return RealPath::sameNode(c, f.root); }))
      sources.push_back(f.root);
  }
  return sources;
}

// A run with no source: an automatic one brings the connected drives up to
// date, then checks the manifest when its check is due; any other one says
// no card was found.
int withoutSources(StateFiles& state, Manifest& manifest, const Config& config, const World& world,
                   const CardRunOptions& o) {
  const auto drives = connectedDrives(state, world);
  if (!o.autoStart || drives.empty()) {
    state.log(noCardLine());
    return 0;
  }
  int64_t copied = 0;
  std::map<std::string, int64_t> noSpace;
  for (const auto& [id, r] : Mirrors::sync(manifest, config.archive, drives)) {
    copied += r.copied;
    noSpace[id] = r.noSpace;
    if (r.replaced >= 1)
      state.log("backup drive '" + id + "': " + std::to_string(r.replaced) + " damaged cop" +
                (r.replaced == 1 ? "y" : "ies") + " replaced by proven copies");
  }
  for (const auto& full : noteFullDrives(manifest, drives, noSpace))
    state.log("WARNING: " + full + " \xE2\x80\x94 " + DriveFull::remedy);
  const bool unrestored = repairArchive(state, manifest, config, world, drives, o.peers) >= 1;
  purgeDeleted(state, manifest, config, world, o.peers);
  evictStaged(state, manifest, config, world);
  if (copied >= 1 && config.notify)
    state.notify("Quietframe", "Backup caught up: " + std::to_string(copied) + " file(s) mirrored");
  const bool sound = StateOpen::runManifestSound(state, manifest);
  return unrestored || !sound ? 1 : 0;
}

// The sources an automatic run goes on with, by the "auto_import" setting
// and the trusted cards; `end` is the run's exit code when none is left.
struct Admission {
  std::vector<std::string> sources;
  bool untrustable = false;  // a card left out because its trust could not be read
  std::optional<int> end;
};
Admission admitSources(StateFiles& state, const Config& config, const CardRunOptions& o,
                       std::vector<std::string> sources) {
  Admission admission;
  if (o.autoStart && config.autoImport == "off") {
    state.log("auto-import is paused (auto_import: off) — skipping");
    admission.end = 0;
    return admission;
  }
  if (o.autoStart && config.autoImport != "all") {
    Admitted admitted = trustedOnly(state, config, sources);
    sources = std::move(admitted.sources);
    admission.untrustable = admitted.failed;
    if (sources.empty()) admission.end = admission.untrustable ? 1 : 0;
  }
  admission.sources = std::move(sources);
  return admission;
}

// One run's settings and what its import steps hand on to the steps after.
struct CardRun {
  const CardRunOptions& o;
  const Config& config;
  const World& world;  // the run's one picture of the drives and keys
  const MediaRules& media;
  StateFiles& state;
  Manifest& manifest;
  const std::vector<FolderSource>& folders;
  std::vector<MirrorSpec> mirrors;  // the connected drives
  bool staging = false;
  ImportResult totals{};
  std::vector<SourceRecord> records{};
  std::vector<std::string> cleanCards{};  // cards imported without error
  bool anyCard = false;
  std::vector<std::string> fullDrives{};  // drives that ran out of space (noteFullDrives)
  std::map<std::string, FoundCard> asFound{};  // the run's cards as it found them
  // Each source's counts as its import last wrote them (sourceCounts), for
  // the progress of the steps after it.
  std::map<std::string, json::Value> importCounts{};
};

// Whether a card is left out for lack of staging room (logged, recorded in
// the manifest for the status, counted as an error).
bool lacksStagingRoom(CardRun& run, const std::string& source, const std::string& name) {
  auto lack = Staging::lacksRoom(source, run.config.archive, run.media, run.manifest);
  if (!lack) return false;
  const std::string message = "Not enough room to stage " + name + ": " + humanBytes(lack->first) +
                              " of new files, " + humanBytes(lack->second) +
                              " free on the archive's disk";
  run.state.log(message + " — skipping it");
  (void)run.manifest.metaSet("staging_no_room", message);
  ++run.totals.errors;
  return true;
}

// The album a card's files go to: its trusted entry's. A damaged trusted
// card list is logged, and the files go to no album.
std::optional<std::string> cardAlbum(CardRun& run, const std::optional<std::string>& uuid,
                                     const std::string& name) {
  const std::string& stateDir = run.state.stateDir();
  if (auto entry = Trust::trustedEntry(Trust::cards(stateDir), uuid, name)) return entry->album;
  if (auto damaged = Trust::damage(stateDir, Trust::cardsFile)) {
    run.state.log("WARNING: " + *damaged + " — the album chosen for " + name +
                  " is not known, so its photos go to no album");
  }
  return std::nullopt;
}

// The importer's options for one source, but `collect`. Its progress is
// written for the window, "new" counting this run's new files as they are
// copied, earlier sources' too, with the source's counts (sourceCounts):
// written at once when they move, so that a run ended by a signal leaves
// counts that hold.
Importer::Options importOptions(CardRun& run, const std::string& source, bool card,
                                const std::optional<int64_t>& sessionId,
                                const std::optional<std::string>& uuid) {
  Importer::Options io;
  io.mirrors = run.mirrors;
  io.sessionId = sessionId;
  io.dryRun = run.o.dryRun;
  if (const auto folder = folderFor(run.folders, source)) {
    // A card is read whole, as any card: the folder's cache would let the
    // import pass over files its verdict must judge.
    if (!card) io.seenSource = "folder:" + folder->id;
    io.dateMode = folder->dateFrom;
    io.album = folder->album;
  }
  if (!io.album && card) io.album = cardAlbum(run, uuid, fileio::lastComponent(source));
  io.thumbsFor = run.state.stateDir();
  io.only = run.o.only;
  io.progress = [&run, source, card, written = std::optional<Importer::Progress>{}](
                    const Importer::Progress& p) mutable {
    json::Value record = {{"active", true}, {"kind", "card"}, {"source", source},
                          {"done", p.position}, {"total", p.total},
                          {"new", run.totals.imported + p.newFiles},
                          {"bytes_new", run.totals.bytes + p.newBytes}};
    json::Value counts = sourceCounts(p);
    record.update(counts);
    run.importCounts[source] = std::move(counts);
    run.state.writeProgress(record, countsMoved(p, written));
    written = p;
    if (card && p.newFiles >= 1) TestPoints::reached(TestPoints::cardImportCopied);
  };
  return io;
}

// Withdraws the card's verdict kept under `key` (CardVerdict::withdraw); one
// that could not be withdrawn is logged.
void withdrawVerdict(CardRun& run, const std::string& source, const std::string& key) {
  if (auto withdrawn = CardVerdict::withdraw(run.manifest, key, localtime::isoTimestamp(now()),
                                                        fileio::lastComponent(source)); !withdrawn)
    run.state.log("WARNING: the earlier verdict on " + source + " could not be withdrawn: " +
                  withdrawn.error().describe());
}

// Records the start of an import from `source` as a session row; a card's
// verdict (under `verdictKey`) is withdrawn in the same transaction, so the
// card is not called safe while the run copies, nor after a run that ends
// before its own verdict. A verdict that could not be withdrawn is logged:
// the status then still compares the card's files with those the verdict
// judged.
std::optional<int64_t> startSession(CardRun& run, const std::string& source, bool card,
                                    const std::optional<std::string>& uuid,
                                    const std::optional<std::string>& verdictKey) {
  const bool own = run.manifest.begin().ok();
  if (verdictKey) withdrawVerdict(run, source, *verdictKey);
  auto made = run.manifest.createSession(card ? "card" : "folder", source, uuid);
  if (own) {
    if (auto committed = run.manifest.commit(); !committed) {
      (void)run.manifest.rollback();
      run.state.log("WARNING: the start of the import from " + source + " could not be recorded: " +
                    committed.error().describe());
      return std::nullopt;
    }
  }
  if (!made.ok()) return std::nullopt;
  return made.value();
}

// The card's volume UUID: as the run found it, else as it tells now.
std::optional<std::string> cardUuid(const CardRun& run, const std::string& source) {
  const auto found = run.asFound.find(source);
  if (found != run.asFound.end() && found->second.uuid) return found->second.uuid;
  return DiskInfo::volumeUUID(source);
}

// Whether the card is gone, or no longer the mount the run found it on, as
// its import is about to begin. Such a card is not read: its record says so
// (its verdict DO NOT FORMAT, stored in place of an earlier one), it is
// logged and it counts as an error.
bool goneBeforeImport(CardRun& run, const std::string& source) {
  const auto found = run.asFound.find(source);
  if (found == run.asFound.end() || !found->second.mark || platform::mountMark(source) == found->second.mark)
    return false;
  run.state.log("ERROR " + source + ": the card went away before it was read");
  ++run.totals.errors;
  SourceRecord record{source, std::nullopt, {}, std::nullopt, 0};
  if (!run.o.dryRun) {
    record.verdictKey = CardVerdict::cardKey(found->second.uuid, fileio::lastComponent(source));
    withdrawVerdict(run, source, *record.verdictKey);
  }
  record.notRead = record.gone = true;
  run.records.push_back(std::move(record));
  return true;
}

// Imports one source under a session of its own and keeps its record for
// the verdict. A pass that failed midway knows only some of the source's
// files: its verdict says its import failed, and nothing is deleted from the
// card.
void importFrom(CardRun& run, const std::string& source) {
  const bool card = isCard(source);
  run.anyCard = run.anyCard || card;
  if (card && goneBeforeImport(run, source)) return;
  if (run.staging && !run.o.dryRun && card && lacksStagingRoom(run, source, fileio::lastComponent(source)))
    return;
  run.state.log("importing from " + source + " ...");
  const std::optional<std::string> uuid = card ? cardUuid(run, source) : std::nullopt;
  std::optional<std::string> verdictKey;
  if (card && !run.o.dryRun) verdictKey = CardVerdict::cardKey(uuid, fileio::lastComponent(source));
  // Read before the run withdraws the verdict it replaces.
  const bool emptiedBefore = verdictKey && CardVerdict::emptied(run.manifest, *verdictKey);
  std::optional<int64_t> sessionId;
  if (!run.o.dryRun) sessionId = startSession(run, source, card, uuid, verdictKey);
  SourceRecord record{source, verdictKey, {}, sessionId, 0};
  record.emptiedBefore = emptiedBefore;
  if (card) record.mount = platform::mountMark(source);
  Importer::Options io = importOptions(run, source, card, sessionId, uuid);
  io.log = [&state = run.state](const std::string& line) { state.logOnly(line); };
  // The files the importer met go to `record`, found again by path when the
  // import did not take one.
  std::map<std::string, size_t> collectedAt;
  io.collect = [&record, &collectedAt](const Importer::SourceFile& f) {
    collectedAt[f.path] = record.keys.size();
    record.keys.push_back({f.key, f.name, ProtectionModel::ListedFacts{f.size, f.mtime}, false, f.path});
  };
  ImportResult r;
  const bool passed = guardedStep(run.state, "importing from " + source, [&] {
    r = Importer::importSource(run.manifest, source, run.config.archive, run.media, io);
    if (run.o.afterImport) run.o.afterImport(source);
  });
  if (!passed) ++r.errors;
  if (sessionId) (void)run.manifest.finishSession(run.staging, *sessionId, sessionCounts(r));
  run.totals.add(r);
  if (!passed) {
    // Judged with the files it met, as one whose import failed: never safe,
    // and nothing leaves it.
    record.importFailed = true;
    run.records.push_back(std::move(record));
    return;
  }
  record.notChosen = r.notChosen;
  record.unread = r.unread;
  record.unread.insert(record.unread.end(), r.unlisted.begin(), r.unlisted.end());
  record.unlisted.insert(r.unlisted.begin(), r.unlisted.end());
  record.notRead = record.unlisted.count(source) >= 1;
  for (const std::string& path : r.differing) {
    if (const auto at = collectedAt.find(path); at != collectedAt.end()) record.keys[at->second].differs = true;
  }
  run.records.push_back(std::move(record));
  if (!run.o.dryRun && r.errors == 0 && card) run.cleanCards.push_back(source);
}

// "last_run.json" with the run's counts so far.
void writeLastRun(const CardRun& run) {
  run.state.writeLastRun(run.anyCard ? "card" : "folder", run.totals.imported, run.totals.skipped,
                         run.totals.errors, run.totals.bytes, {});
}

std::vector<int64_t> sessionIds(const CardRun& run) {
  std::vector<int64_t> ids;
  for (const SourceRecord& r : run.records) {
    if (r.sessionId) ids.push_back(*r.sessionId);
  }
  return ids;
}

// The offsite uploads of the run's own files and of the offsite copies that
// hold the verdicts of its sources back, so a card inserted again after
// failed uploads is retried. The records backup to the remotes waits for
// the verdicts (remoteRecords). An upload step that throws counts as an
// error.
OffsiteOutcomes upload(CardRun& run) {
  const std::vector<int64_t> ids = sessionIds(run);
  OffsiteOutcomes offsite;
  if (!guardedStep(run.state, "uploading", [&] {
        Held held;
        for (const SourceRecord& r : run.records) {
          for (auto& lack :
               ProtectionModel::cardSafety(run.manifest, r.keys, run.config, run.world).lacking) {
            held.push_back(std::move(lack));
          }
        }
        offsite = autoCloud(run.state, run.manifest, run.config, run.world, ids, run.o.peers, held,
                            RemoteRecords::byCaller);
      }))
    ++run.totals.errors;
  return offsite;
}

// The records backup to the remotes that the uploads called for, once the
// verdicts are told: its snapshot reads the whole manifest. A step that
// throws counts as an error.
void remoteRecords(CardRun& run, const OffsiteOutcomes& offsite) {
  if (!remoteRecordsDue(run.manifest, run.world, sessionIds(run), offsite)) return;
  if (!guardedStep(run.state, "records backup",
                   [&] { RecordsBackup::toRemotes(run.manifest, run.world, *run.o.peers.s3); }))
    ++run.totals.errors;
}

// Each card as the run judges it. One gone, or no longer the mount its
// import began on, is marked so. On one still there, the media files found
// now that the import did not meet (by name and listed size and time; files
// the selection left out aside) and the folders that cannot be listed now
// join its unread ones, each logged. Each file or folder added is an error
// of the run, and so is a card gone of which the run has told no file or
// folder it could not read (logged then): the errors are those told, and
// their number is given for the caller to count. Another system's companion
// files on it (MediaScanner: "._NAME") are named as left there at the first
// look (`first`). A card that is also a watched folder is looked at as any
// card: its import read it whole (importOptions).
int64_t lookAgainAtCards(CardRun& run, std::vector<SourceRecord>& records, bool first) {
  int64_t errors = 0;
  for (SourceRecord& r : records) {
    if (!isCard(r.source) || r.gone) continue;  // gone before its import: told then
    if (!r.mount || platform::mountMark(r.source) != r.mount) {
      r.gone = true;
      if (r.unread.empty()) {
        run.state.log("ERROR " + r.source + ": the card went away before it was judged");
        ++errors;
      }
      continue;
    }
    std::vector<MediaScanner::Found> found;
    std::vector<MediaScanner::Unreadable> unreadable;
    std::vector<std::string> companions;
    MediaScanner::walk(r.source, run.media, found, unreadable, &companions, first ? &r.passedOver : nullptr);
    for (const std::string& path : companions) {
      if (first)
        run.state.log("left " + path + " on the card: another system's companion file (AppleDouble), not a photo");
    }
    std::set<std::string> named(r.unread.begin(), r.unread.end());
    const auto add = [&](const std::string& path, const std::string& why, bool folder = false) {
      if (!named.insert(path).second) return;
      run.state.log("ERROR " + path + ": " + why);
      r.unread.push_back(path);
      if (folder) r.unlisted.insert(path);
      ++errors;
    };
    for (const auto& u : unreadable) add(u.path, u.error.describe(), u.folder);
    std::multiset<std::tuple<std::string, int64_t, int64_t>> met;
    for (const auto& f : r.keys) {
      if (f.listed) met.emplace(f.name, f.listed->size, f.listed->mtime.time_since_epoch().count());
      // As the read again before the verdict met it, when that was otherwise.
      if (f.readAgainAs && f.readAgainAs != f.listed)
        met.emplace(f.name, f.readAgainAs->size, f.readAgainAs->mtime.time_since_epoch().count());
    }
    for (const auto& f : found) {
      if (run.o.only && !run.o.only->count(utf8::textOf(Importer::relativePath(f.path, r.source)))) continue;
      const auto at = met.find({fileio::lastComponent(f.path), f.size, f.mtime.time_since_epoch().count()});
      if (at != met.end()) {
        met.erase(at);
      } else {
        add(f.path, "on the card as it is judged, not read by this run");
      }
    }
  }
  return errors;
}

// The card steps (verdicts, delete, eject) over the run's records, each
// card looked at again first; the errors they met count as the run's.
CardStepsResult judgeCards(CardRun& run, const OffsiteOutcomes& offsite) {
  run.totals.errors += lookAgainAtCards(run, run.records, true);
  CardStepsInput input;
  input.runStates = runStates(offsite);
  input.mirrors = run.mirrors;
  input.records = run.records;
  input.cleanCards = run.cleanCards;
  input.only = run.o.only;
  input.eject = run.o.eject;
  // Once more after the read again from the cards, before their verdicts.
  input.lookAgain = [&run](std::vector<SourceRecord>& records) { return lookAgainAtCards(run, records, false); };
  // The window follows the read again and the delete as it follows the
  // import, with what the card's import came to: a record a signal leaves
  // tells that every new photo was imported, and how many were deleted.
  input.progress = [&run](const std::string& card, const char* phase, int64_t done, int64_t total,
                          int64_t deleted, bool force) {
    json::Value record = {{"active", true}, {"kind", "card"}, {"source", card}, {"phase", phase},
                          {"done", done}, {"total", total}, {"deleted", deleted},
                          {"new", run.totals.imported}, {"bytes_new", run.totals.bytes}};
    if (const auto counts = run.importCounts.find(card); counts != run.importCounts.end())
      record.update(counts->second);
    run.state.writeProgress(record, force);
  };
  CardStepsResult steps = cardSteps(run.state, run.manifest, run.config, run.world, input);
  run.totals.errors += steps.errors;
  return steps;
}

// Whether a card this run did not judge has a verdict that stands and does
// not call it safe (CardVerdict::standing): its words must not pass for
// that card's.
bool otherCardNotSafe(const CardRun& run) {
  std::set<std::string> judged;
  for (const SourceRecord& r : run.records)
    if (r.verdictKey) judged.insert(*r.verdictKey);
  return !CardVerdict::standing(run.manifest, run.config, run.world, judged, {}).empty();
}

// The summary line, with the verdicts (summaryVerdicts), the deletes that
// kept files they meant to take and the eject's outcome, logged and
// notified; gives the run's exit code.
int summarize(CardRun& run, const OffsiteOutcomes& offsite, const CardStepsResult& steps,
              std::chrono::steady_clock::time_point start) {
  Summary summary = importSummary(run.totals, run.o.dryRun);
  summary.dryRunPrefix = run.o.dryRun;
  summary.uploadErrors = uploadErrors(offsite);
  summary.fullDrives = run.fullDrives;
  for (const SourceRecord& r : run.records) {
    for (const auto& f : r.keys) {
      if (LibraryMarks::isDeleted(run.manifest, f.key)) ++summary.deletedNotBroughtBack;
    }
  }
  summary.elapsedSeconds = wholeSecondsSince(start);
  std::string line = summaryLine(summary);
  line += summaryVerdicts(steps.verdicts, otherCardNotSafe(run));
  line += deleteTexts(steps);
  if (steps.ejectFailed)
    line += " · ⚠️ couldn't eject — leave the card in for now";
  else if (steps.ejected)
    line += " · ejected — safe to remove";
  return finishRun(run.state, run.config, summary, line, steps.ejected || steps.ejectFailed);
}

// Each card's verdict when the records failed their check before any was
// told: no card is called safe from them, and nothing is deleted.
void tellUnjudged(CardRun& run) {
  for (const SourceRecord& r : run.records) {
    if (isCard(r.source))
      run.state.log("DO NOT FORMAT " + r.source +
                    " — the records failed their check: nothing on it was judged or deleted");
  }
}

// The end of a run whose records failed the check before its verdicts:
// what it imported is told, its cards are not judged (the summary and its
// notification say so), and it fails.
int unjudged(CardRun& run, std::chrono::steady_clock::time_point start) {
  run.state.writeLastRun(run.anyCard ? "card" : "folder", run.totals.imported, run.totals.skipped,
                         run.totals.errors, run.totals.bytes, {});
  tellUnjudged(run);
  Summary summary = importSummary(run.totals, false);
  summary.elapsedSeconds = wholeSecondsSince(start);
  const std::string line = summaryLine(summary) + " · DO NOT FORMAT — the records failed their check";
  (void)finishRun(run.state, run.config, summary, line, true);
  return 1;
}

// The sources of a round and what the run's first look found of its cards.
struct Round {
  std::vector<std::string> sources;
  std::map<std::string, FoundCard> asFound;
};

// What a round came to: its exit code, and whether the records failed a
// check on its way (then no further round reads a card into them).
struct RoundEnd {
  int code = 0;
  bool recordsFailed = false;
};

// One round of the run over `round`'s sources (admitted): their imports,
// verdicts and the steps after, ending with its summary line.
RoundEnd runRound(StateFiles& state, Manifest& manifest, const Config& config, const MediaRules& media,
             const World& world, const std::vector<FolderSource>& folders, const CardRunOptions& o,
             Round round) {
  CardRun run{.o = o,
              .config = config,
              .world = world,
              .media = media,
              .state = state,
              .manifest = manifest,
              .folders = folders,
              .mirrors = connectedDrives(state, world),
              .staging = config.stagingActive(),
              .asFound = std::move(round.asFound)};
  const auto start = std::chrono::steady_clock::now();
  for (const std::string& source : round.sources) importFrom(run, source);
  state.clearProgressIfMine();
  if (!o.dryRun && config.deleteFromCardAfterImport && run.anyCard &&
      !StateOpen::runManifestSoundBeforeVerdicts(state, manifest))
    return {unjudged(run, start), true};
  if (!o.dryRun) run.totals.errors += repairArchive(state, manifest, config, world, run.mirrors, o.peers);
  // Noted before the verdicts, which then name a full drive as full.
  if (!o.dryRun) run.fullDrives = noteFullDrives(manifest, run.mirrors, run.totals.noSpace);

  CardStepsResult steps;
  OffsiteOutcomes offsite;
  if (!o.dryRun) {
    writeLastRun(run);
    offsite = upload(run);
    steps = judgeCards(run, offsite);
    if (steps.damaged && steps.verdicts.empty()) tellUnjudged(run);
    if (!steps.damaged) remoteRecords(run, offsite);
    if (run.totals.errors == 0) (void)manifest.metaSet("staging_no_room", "");
    purgeDeleted(state, manifest, config, world, o.peers);
    evictStaged(state, manifest, config, world);
    // Again, with the errors the uploads and the verdicts added: the count
    // the summary line tells.
    writeLastRun(run);
  }
  const int code = summarize(run, offsite, steps, start);
  if (steps.damaged) return {1, true};
  if (!StateOpen::runManifestSound(state, manifest)) return {1, true};
  return {code, false};
}

// A card as a round met it: its folder and that folder's mount.
using Met = std::pair<std::string, std::optional<platform::MountMark>>;

bool metBefore(const std::vector<Met>& met, const std::string& card) {
  const auto mark = platform::mountMark(card);
  return std::any_of(met.begin(), met.end(), [&](const Met& m) { return m.first == card && m.second == mark; });
}

// Whether a run judged the card mounted at `card` at or after `since`.
bool judgedSince(const Manifest& manifest, const std::string& card, Date since) {
  return CardVerdict::judgedSince(
      manifest, CardVerdict::cardKey(DiskInfo::volumeUUID(card), fileio::lastComponent(card)), since);
}

// Of the cards among `sources`, those a run has judged since `since` (this
// one, or the one this run waited for) are left out, each logged: read
// whole while it was in, its verdict stands.
std::vector<std::string> withoutJudged(StateFiles& state, const Manifest& manifest,
                                       const std::vector<std::string>& sources, Date since) {
  std::vector<std::string> left;
  for (const std::string& s : sources) {
    if (isCard(s) && judgedSince(manifest, s, since)) {
      state.log(s + " was read by the run this one waited for; its verdict stands");
      continue;
    }
    left.push_back(s);
  }
  return left;
}

}  // namespace

int runCards(const std::string& stateDir, const CardRunOptions& o) {
  // A card judged from now on was read whole while it was in.
  const Date since = now();
  std::optional<Config> settings = StateOpen::settings(stateDir);
  if (!settings) return 1;
  Config& config = *settings;
  const MediaRules media = config.media();
  StateFiles state(stateDir, std::make_shared<DesktopNotifier>());
  state.rotateLog();
  const auto holder = o.autoStart ? StateOpen::Holder::automaticRun
                      : o.named    ? StateOpen::Holder::namedRun
                                   : StateOpen::Holder::run;
  const auto lock = StateOpen::holdRunLock(state, holder);
  if (!lock) return lock.exitStatus;
  const std::vector<FolderSource> folders = config.connectedFolders();
  std::vector<std::string> found = sourcesToImport(o, folders);
  std::vector<Met> met;
  for (const std::string& s : found)
    if (isCard(s)) met.emplace_back(s, platform::mountMark(s));
  std::map<std::string, FoundCard> asFound = cardsAsFound(found);
  // Its statements wait for a sync that writes beside it, as the sync's wait
  // for it: a copy row or a claim that met the other's lock would be lost.
  if (StateOpen::runRefusesFailedCheck(state)) return 1;
  auto opened = StateOpen::runManifest(state, StateOpen::Use::toWrite);
  if (!opened) return 1;
  Manifest& manifest = *opened;
  const World world = World::take(config, &manifest);
  const ProgressCleared cleared{state};

  // A run that waited for another leaves it the cards it read meanwhile;
  // when that was all there was, nothing is left to do.
  if (lock.waited && !found.empty()) {
    found = withoutJudged(state, manifest, found, since);
    if (found.empty()) return 0;
  }
  // The manifest's whole check, when due (once a day), reads every page,
  // which at a large library costs far more than the card. A run that
  // deletes nothing runs it at its end: the rows the verdicts read are
  // checked by the reads themselves (runReadsSound). One that may delete
  // from a card runs SQLite's whole check after its imports, before its
  // verdicts: a write another program left half done can leave rows that
  // read as sound apart from their index entries. A check that fails refuses
  // the next run.
  if (found.empty()) return withoutSources(state, manifest, config, world, o);
  const Admission admitted = admitSources(state, config, o, found);
  if (admitted.end) return *admitted.end;
  bool failed = admitted.untrustable;
  RoundEnd end = runRound(state, manifest, config, media, world, folders, o, {admitted.sources, std::move(asFound)});
  int code = end.code;

  // A run that found its cards itself reads every card that came while it
  // ran, before it ends and lets the lock go: the run started for such a
  // card waits for this one, or (a mount agent that starts one run at a
  // time) is never started. Records that failed a check take no more.
  while (!o.sources && !o.dryRun && !end.recordsFailed) {
    std::vector<std::string> arrived;
    for (const std::string& card : Trust::findCards()) {
      if (metBefore(met, card)) continue;
      met.emplace_back(card, platform::mountMark(card));
      if (judgedSince(manifest, card, since)) continue;
      state.log("card " + card + " came while this run was on; reading it");
      arrived.push_back(card);
    }
    if (arrived.empty()) break;
    const Admission more = admitSources(state, config, o, arrived);
    failed = failed || more.untrustable;
    if (more.end) continue;
    end = runRound(state, manifest, config, media, world, folders, o, {more.sources, cardsAsFound(more.sources)});
    code = std::max(code, end.code);
  }
  return failed ? 1 : code;
}

}  // namespace qf::Runner
