/*
 * Supplies the building blocks of a camera-like run: finding its sources and drives, keeping the
 * records of drive copies true, and turning import totals into a summary, session counts and
 * progress JSON. Nothing is kept here between calls, so what one step learns reaches the next
 * through arguments, the log or the Manifest. Around a delete the order matters: drivesStillHeld
 * narrows the drives, recheckDriveCopies corrects their recorded copies, and protectedForClear
 * judges a file by those records.
 */
#include "engine/runs/camera_run_support.h"

#include "engine/core/file_io.h"
#include "engine/core/local_time.h"
#include "engine/core/manifest_health.h"
#include "engine/devices/camera_discovery.h"
#include "engine/devices/trust.h"
#include "engine/importing/camera_importer.h"
#include "engine/importing/mirrors.h"
#include "engine/platform/mount_table.h"
#include "engine/protection/drive_full.h"

namespace qf::Runner {

Sources discoverCameras(std::chrono::milliseconds timeout) {
  Sources found;
  for (auto& camera : CameraDiscovery::discover(timeout)) found.push_back(std::move(camera));
  return found;
}

std::vector<MirrorSpec> connectedDrives(StateFiles& state, const World& world) {
  std::vector<MirrorSpec> connected;
  for (auto& found : world.drives) {
    // An absent "away" reason means connected. A drive that is away and has no folder at its root
    // is left out without a log line.
    if (!found.away) {
      connected.push_back(std::move(found.mirror));
    } else if (fileio::isDirectory(found.mirror.root)) {
      state.log("backup drive '" + found.mirror.id + "' not connected: " + *found.away +
                " — nothing is written there");
    }
  }
  return connected;
}

// The mount table is retaken before the loop, so that every root is judged by the mounts of this
// moment and not by those seen when the run began.
std::vector<MirrorSpec> drivesStillHeld(const std::vector<MirrorSpec>& drives) {
  platform::retakeMountTable();
  std::vector<MirrorSpec> held;
  for (const MirrorSpec& drive : drives) {
    if (!Mirrors::unusableRoot(drive)) held.push_back(drive);
  }
  return held;
}

void recheckDriveCopies(StateFiles& state, Manifest& manifest, const std::string& archive,
                        const std::vector<MirrorSpec>& drives, const std::vector<std::string>& keys) {
  if (keys.empty()) return;
  for (const MirrorSpec& drive : drives) {
    // The full list goes in beside the one drive, because a lost file may be copied back from
    // another drive.
    const Mirrors::Recheck r = Mirrors::recheck(manifest, archive, drive, drives, keys);
    for (const Mirrors::Lost& lost : r.lost)
      state.log("backup drive '" + drive.id + "': recorded copy " + lost.path +
                (lost.archiveFile ? " is the archive's own file, not a second copy — it does not count"
                                  : " is missing on the drive — copying it again"));
    for (const auto& [path, why] : r.failures)
      state.log("ERROR copying " + path + " to backup drive " + drive.id + " again: " + why);
  }
}

std::vector<std::string> noteFullDrives(Manifest& manifest, const std::vector<MirrorSpec>& drives,
                                        const std::map<std::string, int64_t>& noSpace) {
  std::vector<std::string> full;
  const std::string stamp = localtime::isoTimestamp(now());
  for (const MirrorSpec& drive : drives) {
    const auto it = noSpace.find(drive.id);
    const int64_t count = it == noSpace.end() ? 0 : it->second;
    // A drive missing from noSpace is noted too, with a count of 0, so the note also covers a pass
    // in which it had room. All drives of one pass share one timestamp.
    DriveFull::note(manifest, drive, count, stamp);
    if (count >= 1) full.push_back(DriveFull::text(drive.id, DriveFull::room(manifest, drive)));
  }
  return full;
}

Summary importSummary(const ImportResult& totals, bool dryRun) {
  Summary s;
  s.imported = totals.imported;
  s.skipped = totals.skipped;
  s.errors = totals.errors;
  s.bytes = totals.bytes;
  s.recovered = totals.recovered;
  s.stillWriting = totals.stillWriting;
  s.dryRun = dryRun;
  return s;
}

Manifest::SessionCounts sessionCounts(const ImportResult& r) {
  // The first count is the files met without error: 2 imported, 3 skipped and 1 failed give 5, 2,
  // 3, 1.
  return {r.imported + r.skipped, r.imported, r.skipped, r.errors, r.bytes, r.imported};
}

std::optional<std::string> trustedAlbum(const std::string& stateDir, const std::string& model) {
  for (const auto& entry : Trust::cameraEntries(stateDir)) {
    // The first entry of the model decides, even when it names no album and a later one does.
    if (entry.model == model) return entry.album;
  }
  return std::nullopt;
}

json::Value scanningRecord(const std::string& kind, const std::string& model) {
  return {{"active", true}, {"kind", kind}, {"source", model}, {"phase", "scanning"}};
}

json::Value sourceCounts(const Importer::Progress& p) {
  return {{"recorded", p.recorded},
          {"imported", p.imported},
          {"imported_before", p.before},
          {"new_found", p.newFound},
          {"unchecked", p.unchecked}};
}

bool countsMoved(const Importer::Progress& now, const std::optional<Importer::Progress>& written) {
  // With recorded and newFound unchanged, unchecked going from 5 to 4 can wait, while 1 to 0 is
  // written at once.
  return !written || now.recorded != written->recorded || now.newFound != written->newFound ||
         (now.unchecked == 0) != (written->unchecked == 0);
}

bool protectedForClear(const Manifest& manifest, const ProtectionModel::Rule& rule,
                       const std::vector<MirrorSpec>& connected, const std::string& key,
                       const std::string& name) {
  return rule.protects(manifest, key, name, ProtectionModel::awayDrives(rule.config(), connected), false);
}

ImportResult countWithoutImport(const Manifest& manifest, CameraSource& source,
                                const MediaRules& media) {
  ImportResult r;
  auto listed = source.listFiles();
  if (!listed.ok()) {
    r.errors = 1;
    return r;
  }
  for (const auto& entry : listed.value()) {
    // The name test comes before contentKey, so no time is spent reading files that an import
    // would not take.
    if (!media.takesName(entry.name)) continue;
    auto key = source.contentKey(entry);
    if (!key.ok()) {
      r.errors += 1;
      r.errorNames.push_back(entry.name);
    } else if (manifest.knowsImported(key.value())) {
      r.skipped += 1;
    } else {
      // The manifest is not changed here, so two files with the same unknown key count as two.
      r.imported += 1;
      r.bytes += entry.size;
    }
  }
  return r;
}

}  // namespace qf::Runner
