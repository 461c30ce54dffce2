#include "engine/runs/card_run.h"

#include <limits.h>
#include <stdlib.h>

#include <chrono>
#include <memory>

#include "engine/core/config.h"
#include "engine/core/file_io.h"
#include "engine/core/human_bytes.h"
#include "engine/core/state_files.h"
#include "engine/core/state_open.h"
#include "engine/devices/disk_info.h"
#include "engine/devices/trust_files.h"
#include "engine/devices/trusted_cards.h"
#include "engine/importing/importer.h"
#include "engine/importing/mirrors.h"
#include "engine/library/library_marks.h"
#include "engine/platform/notifier.h"
#include "engine/platform/volumes.h"
#include "engine/protection/records_drive_copies.h"
#include "engine/protection/staging.h"
#include "engine/runs/camera_run_support.h"
#include "engine/runs/end_of_run.h"
#include "engine/runs/guarded_step.h"
#include "engine/runs/run_summary.h"

namespace qf::Runner {
namespace {

std::string resolvedPath(const std::string& path) {
  char buf[PATH_MAX];
  return ::realpath(path.c_str(), buf) ? std::string(buf) : path;
}

// The connected watched folder whose root is the source, links resolved.
std::optional<FolderSource> folderFor(const std::vector<FolderSource>& folders,
                                      const std::string& source) {
  const std::string wanted = resolvedPath(source);
  for (const FolderSource& f : folders) {
    if (resolvedPath(f.root) == wanted) return f;
  }
  return std::nullopt;
}

std::string noCardLine() {
  return "no SD card found (no " + platform::Volumes::rootsText() + " with a DCIM folder)";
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
    state.log("skipping unknown card " + s + " (uuid=" + uuid.value_or("None") +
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

}  // namespace

int runCards(const std::string& stateDir, const CardRunOptions& o) {
  const std::optional<Config> settings = StateOpen::settings(stateDir);
  if (!settings) return 1;
  const Config& config = *settings;
  const MediaRules media = config.media();
  StateFiles state(stateDir, std::make_shared<DesktopNotifier>());
  state.rotateLog();
  if (!StateOpen::holdRunLock(state, StateOpen::Holder::run)) return 0;
  const std::vector<FolderSource> folders = config.connectedFolders();
  std::vector<std::string> sources;
  if (o.sources) {
    sources = *o.sources;
  } else {
    sources = Trust::findCards();
    for (const FolderSource& f : folders) sources.push_back(f.root);
  }
  // Its statements wait for a sync that writes beside it, as the sync's wait
  // for it: a copy row or a claim that met the other's lock would be lost.
  auto opened = StateOpen::runManifest(state, StateOpen::Use::toWrite);
  if (!opened) return 1;
  Manifest& manifest = *opened;

  // The check reads the whole manifest, so it is left out when the run has
  // nothing to do; everything that imports, judges or deletes waits for it.
  if (sources.empty()) {
    const auto drives = connectedDrives(state, config);
    if (o.autoStart && !drives.empty()) {
      if (!StateOpen::runManifestSound(state, manifest)) return 1;
      int64_t copied = 0;
      for (const auto& [id, r] : Mirrors::sync(manifest, config.archive, drives)) copied += r.copied;
      purgeDeleted(state, manifest, config, o.peers);
      evictStaged(state, manifest, config);
      if (copied >= 1 && config.notify)
        state.notify("Quietframe", "Backup caught up: " + std::to_string(copied) + " file(s) mirrored");
    } else {
      state.log(noCardLine());
    }
    state.clearProgressIfMine();
    return 0;
  }

  bool untrustable = false;  // a card left out because its trust could not be read
  if (o.autoStart) {
    if (config.autoImport == "off") {
      state.log("auto-import is paused (auto_import: off) — skipping");
      state.clearProgressIfMine();
      return 0;
    }
    if (config.autoImport != "all") {
      Admitted admitted = trustedOnly(state, config, sources);
      sources = std::move(admitted.sources);
      untrustable = admitted.failed;
      if (sources.empty()) {
        state.clearProgressIfMine();
        return untrustable ? 1 : 0;
      }
    }
  }

  if (!StateOpen::runManifestSound(state, manifest)) return 1;
  const std::vector<MirrorSpec> mirrors = connectedDrives(state, config);
  const bool staging = config.stagingActive();
  const auto start = std::chrono::steady_clock::now();
  ImportResult totals;
  std::vector<SourceRecord> records;
  std::vector<std::string> cleanCards;
  bool anyCard = false;

  for (const std::string& source : sources) {
    const bool card = isCard(source);
    anyCard = anyCard || card;
    const std::string name = fileio::lastComponent(source);
    if (staging && !o.dryRun && card) {
      if (auto lack = Staging::lacksRoom(source, config.archive, media, manifest)) {
        const std::string message = "Not enough room to stage " + name + ": " +
                                    humanBytes(lack->first) + " of new files, " +
                                    humanBytes(lack->second) + " free on the archive's disk";
        state.log(message + " — skipping it");
        (void)manifest.metaSet("staging_no_room", message);
        ++totals.errors;
        continue;
      }
    }
    state.log("importing from " + source + " ...");
    const std::optional<std::string> uuid = card ? DiskInfo::volumeUUID(source) : std::nullopt;
    std::optional<int64_t> sessionId;
    if (!o.dryRun) {
      auto made = manifest.createSession(card ? "card" : "folder", source, uuid);
      if (made.ok()) sessionId = made.value();
    }
    const auto folder = folderFor(folders, source);
    Importer::Options io;
    io.mirrors = mirrors;
    io.sessionId = sessionId;
    io.dryRun = o.dryRun;
    if (folder) {
      io.seenSource = "folder:" + folder->id;
      io.dateMode = folder->dateFrom;
      io.album = folder->album;
    }
    if (!io.album && card) {
      if (auto entry = Trust::trustedEntry(Trust::cards(stateDir), uuid, name)) {
        io.album = entry->album;
      } else if (auto damaged = Trust::damage(stateDir, Trust::cardsFile)) {
        state.log("WARNING: " + *damaged + " — the album chosen for " + name +
                  " is not known, so its photos go to no album");
      }
    }
    io.thumbsFor = stateDir;
    io.only = o.only;
    SourceRecord record{source, o.dryRun ? std::nullopt : uuid, {}, sessionId, 0};
    io.collect = [&](const std::string& key, const std::string& fileName) {
      record.keys.push_back({key, fileName});
    };
    // "new" counts this run's new files as they are copied, earlier sources' too.
    io.progress = [&](const Importer::Progress& p) {
      state.writeProgress({{"active", true}, {"kind", "card"}, {"source", source}, {"done", p.position},
                           {"total", p.total}, {"new", totals.imported + p.newFiles},
                           {"bytes_new", totals.bytes + p.newBytes}},
                          false);
    };
    ImportResult r;
    const bool passed = guardedStep(state, "importing from " + source, [&] {
      r = Importer::importSource(manifest, source, config.archive, media, io);
    });
    if (!passed) ++r.errors;
    if (sessionId) (void)manifest.finishSession(staging, *sessionId, sessionCounts(r));
    if (!passed) {
      // A pass that stopped midway knows only some of the source's files:
      // it gives no verdict, and nothing is deleted from the card.
      totals.add(r);
      continue;
    }
    record.notChosen = r.notChosen;
    records.push_back(std::move(record));
    totals.add(r);
    if (!o.dryRun && r.errors == 0 && card) cleanCards.push_back(source);
  }
  state.clearProgressIfMine();

  CardStepsResult steps;
  OffsiteOutcomes offsite;
  if (!o.dryRun) {
    state.writeLastRun(anyCard ? "card" : "folder", totals.imported, totals.skipped, totals.errors,
                       totals.bytes, {});
    std::vector<int64_t> sessionIds;
    for (const SourceRecord& r : records) {
      if (r.sessionId) sessionIds.push_back(*r.sessionId);
    }
    // The offsite copies that hold the verdicts back go with the run's own
    // files, so a card inserted again after failed uploads is retried.
    if (!guardedStep(state, "uploading", [&] {
          Held held;
          for (const SourceRecord& r : records) {
            for (auto& lack : ProtectionModel::cardSafety(manifest, r.keys, config).lacking) {
              held.push_back(std::move(lack));
            }
          }
          offsite = autoCloud(state, manifest, config, sessionIds, o.peers, held);
        }))
      ++totals.errors;
    CardStepsInput input;
    input.runStates = runStates(offsite);
    input.mirrors = mirrors;
    input.records = records;
    input.cleanCards = cleanCards;
    input.only = o.only;
    input.eject = o.eject;
    steps = cardSteps(state, manifest, config, input);
    if (totals.errors == 0) (void)manifest.metaSet("staging_no_room", "");
    purgeDeleted(state, manifest, config, o.peers);
    evictStaged(state, manifest, config);
  }

  Summary summary = importSummary(totals, o.dryRun);
  summary.dryRunPrefix = o.dryRun;
  summary.uploadErrors = uploadErrors(offsite);
  for (const SourceRecord& r : records) {
    for (const auto& f : r.keys) {
      if (LibraryMarks::isDeleted(manifest, f.key)) ++summary.deletedNotBroughtBack;
    }
  }
  summary.elapsedSeconds = wholeSecondsSince(start);
  std::string line = summaryLine(summary);
  if (steps.verdicts.size() == 1)
    line += shortVerdict(isCard(steps.verdicts[0].first), steps.verdicts[0].second);
  if (steps.ejectFailed)
    line += " · ⚠️ couldn't eject — leave the card in for now";
  else if (steps.ejected)
    line += " · ejected — safe to remove";
  const int code = finishRun(state, config, summary, line, steps.ejected || steps.ejectFailed);
  state.clearProgressIfMine();
  return untrustable ? 1 : code;
}

}  // namespace qf::Runner
