// What the camera-like runs (camera, photo library, verify-and-clear and the
// execution of a prepared clear) share: their sources, the
// progress records, the per-file clear rule and the counting of a dry run.
// The card run shares the connected drives, the session counts and the
// summary. The state directory's settings, run lock and manifest are opened
// through StateOpen.
//
// Thread safety: stateless free functions; each runs on its caller's thread.
// Those taking a Manifest follow its rule (one thread at a time).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/core/config.h"
#include "engine/core/json_text.h"
#include "engine/core/manifest.h"
#include "engine/core/state_files.h"
#include "engine/core/world.h"
#include "engine/devices/camera_source.h"
#include "engine/importing/import_result.h"
#include "engine/importing/importer.h"
#include "engine/protection/copy_rule.h"
#include "engine/runs/run_summary.h"

namespace qf::Runner {

// The sources of one run, in order. The run closes each source it used once.
using Sources = std::vector<std::shared_ptr<CameraSource>>;

// How long a run looks for cameras when it was given no sources.
inline constexpr std::chrono::seconds discoveryTimeout{5};

// The USB cameras connected now (CameraDiscovery::discover), in the order found.
Sources discoverCameras(std::chrono::milliseconds timeout);

// The backup drives of the settings that the run's picture found connected
// (World::take), logging one line for each drive whose folder is
// there but does not hold the drive (a bare mount point, another drive):
// "backup drive 'ID' not connected: REASON — nothing is written there".
std::vector<MirrorSpec> connectedDrives(StateFiles& state, const World& world);

// Just before a delete from a card or a camera, the world is asked again on
// purpose instead of trusting the run's picture: the mount table is read
// anew (the next question reads it again) and, of `drives`, only those
// whose folder still holds their identity are given (a drive pulled during
// the run no longer counts).
std::vector<MirrorSpec> drivesStillHeld(const std::vector<MirrorSpec>& drives);

// Before a verdict over the files with `keys`: checks their copies recorded
// on each of `drives` that can be used now (Mirrors::recheck), so a verdict
// counts a drive copy only while the drive holds it. Each copy found missing
// is logged ("backup drive 'ID': recorded copy PATH is missing on the drive
// — copying it again"), its row dropped and the file copied to the drive
// again from the archive or another drive; a copy that fails is logged as
// "ERROR copying PATH to backup drive ID again: REASON".
void recheckDriveCopies(StateFiles& state, Manifest& manifest, const std::string& archive,
                        const std::vector<MirrorSpec>& drives, const std::vector<std::string>& keys);

// After a pass that copied to `drives`: each noted (DriveFull::note) with
// its count in `noSpace` (copies that failed for want of space on it, by
// drive id); gives the DriveFull::text of each that ran out of space, with
// its free space and what waits for it now.
std::vector<std::string> noteFullDrives(Manifest& manifest, const std::vector<MirrorSpec>& drives,
                                        const std::map<std::string, int64_t>& noSpace);

// The summary of an import run's totals (run_summary.h); a dry run never
// says ", verified".
Summary importSummary(const ImportResult& totals, bool dryRun);

// The counts a session of one import pass is closed with.
Manifest::SessionCounts sessionCounts(const ImportResult& r);

// The album of the first trusted camera of this model; nothing when no entry
// matches or it names none.
std::optional<std::string> trustedAlbum(const std::string& stateDir, const std::string& model);

// The forced record at the start of a source: "active", "kind", "source"
// (the model) and "phase" "scanning".
json::Value scanningRecord(const std::string& kind, const std::string& model);

// The counts of one source's import its progress record carries, from the
// pass's progress: "recorded" (the source's files the records hold),
// "imported" (this run's new files of it, recorded), "imported_before" (those
// it found already imported), "new_found" (those it found new so far) and
// "unchecked" (those it has not come to yet; at 0 "new_found" is all the
// new files).
json::Value sourceCounts(const Importer::Progress& p);

// Whether the record with `now` must be written at once after one with
// `written` (nothing: the first): the files recorded or found new changed,
// or every file has just been met; so a run ended by a signal leaves counts
// that hold.
bool countsMoved(const Importer::Progress& now, const std::optional<Importer::Progress>& written);

// Whether a file on a camera or card may be deleted: the command's
// protection rule for its key and name, with its cloud test from its
// "files" row and no in-scope remotes. Offsite remotes therefore never raise
// what a camera file needs, though their copies count among what it has.
// Copies on a drive of the settings that is not among the `connected` drives
// do not count. A key the manifest does not know has no copies and is never
// protected.
bool protectedForClear(const Manifest& manifest, const ProtectionModel::Rule& rule,
                       const std::vector<MirrorSpec>& connected, const std::string& key,
                       const std::string& name);

// What an import of `source` would do, without importing: lists it, keeps
// the files that are media by `media` (by name), reads each one's
// quick key on the source (nothing is downloaded into the archive) and counts
// a known key as skipped and an unknown one as imported with its listed
// size. A failed listing counts one error; a key that cannot be read counts
// one error and names the file in errorNames.
ImportResult countWithoutImport(const Manifest& manifest, CameraSource& source,
                                const MediaRules& media);

}  // namespace qf::Runner
