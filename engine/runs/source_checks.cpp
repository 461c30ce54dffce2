/*
 * Decides which files of a source may be deleted, then deletes them and counts the outcomes.
 * stillAsImported lists the source anew and puts the candidates through whyKept, which compares
 * recorded size and time, and then whyKeptWhole, which compares the bytes; its result is meant for
 * removeEach. Both add to one Deletes tally, which is not reset here. A failed listing, a failed
 * read or a missing outcome counts the file as kept.
 */
#include "engine/runs/source_checks.h"

#include <map>

#include "engine/core/local_time.h"
#include "engine/core/manifest_lookups.h"
#include "engine/core/test_points.h"
#include "engine/protection/source_state.h"

namespace qf::Runner {

std::optional<std::string> whyKept(const Manifest& manifest, const std::string& key, int64_t size,
                                   const std::optional<Date>& mtime) {
  using ProtectionModel::SourceState;
  // There is no default, so a compiler that warns of unhandled enum values can point out a new
  // state. A value that matches no case reaches the last return and keeps the file.
  switch (ProtectionModel::sourceState(manifest, key, size, mtime)) {
    case SourceState::differs:
      return foundDiffering;
    case SourceState::asProven:
      return std::nullopt;
    case SourceState::changed:
      return "it changed since it was imported";
    case SourceState::timeUnknown:
      return "its modification time cannot be read";
    case SourceState::unrecorded:
      break;
  }
  return "nothing was recorded of it when it was imported";
}

std::optional<std::string> whyKeptBytes(const Manifest& manifest, const std::string& key,
                                        const std::string& sha256) {
  const auto imported = ManifestLookups::fileFacts(manifest, key);
  if (!imported) return "its imported file has no digest to compare it with";
  if (imported->sha != sha256) return bytesDiffer;
  return std::nullopt;
}

void keepDiffering(StateFiles& state, Manifest& manifest, const std::string& key,
                   const std::optional<std::string>& sha256, const std::string& where) {
  // A mark that fails is logged and not passed on; whyKeptWhole still gives its reason, so the
  // file stays in this run all the same.
  if (auto kept = manifest.markSourceDiffers(key, sha256, localtime::isoTimestamp(now()), where); !kept)
    state.log("ERROR: the records could not keep that " + where + " differs from its copies: " + kept.error().describe());
}

std::optional<std::string> whyKeptWhole(StateFiles& state, Manifest& manifest, CameraSource& source,
                                        const CameraFileEntry& entry, const std::string& key) {
  // Three outcomes: an error keeps the file, an empty digest means the source offers no such read
  // and leaves the verdict to whyKept, and a digest is compared with the recorded one.
  auto digest = source.wholeDigest(entry);
  if (!digest.ok()) return "it could not be read again: " + digest.error().describe();
  if (!digest.value()) return std::nullopt;
  auto why = whyKeptBytes(manifest, key, *digest.value());
  // Compares the text, as whyKeptBytes gives a string. A missing recorded digest also keeps the
  // file but is not marked, since it proves no difference.
  if (why && *why == bytesDiffer)
    keepDiffering(state, manifest, key, *digest.value(), entry.name + " on " + source.model());
  return why;
}

void readAheadWhole(const Manifest& manifest, CameraSource& source,
                    const std::vector<std::pair<CameraFileEntry, std::string>>& entries) {
  std::vector<CameraFileEntry> read;
  // Files that whyKept holds back are left out, because stillAsImported decides on them without
  // reading their bytes.
  for (const auto& [e, key] : entries)
    if (!whyKept(manifest, key, e.size, e.mtime)) read.push_back(e);
  source.readAhead(read);
}

StepTold progressOf(StateFiles& state, const std::string& kind, const std::string& source) {
  // Holds `state` by reference, so the StateFiles must outlive the returned function; the kind and
  // source are copied in.
  return [&state, kind, source](const char* phase, int64_t done, int64_t total, int64_t deleted, bool force) {
    state.writeProgress({{"active", true}, {"kind", kind}, {"source", source}, {"phase", phase},
                         {"done", done}, {"total", total}, {"deleted", deleted}},
                        force);
  };
}

std::vector<CameraFileEntry> stillAsImported(
    StateFiles& state, Manifest& manifest, CameraSource& source,
    const std::vector<std::pair<CameraFileEntry, std::string>>& candidates, Deletes& tally,
    const StepTold& told) {
  std::vector<CameraFileEntry> out;
  if (candidates.empty()) return out;
  auto listed = source.listFiles();
  if (!listed.ok()) {
    state.log("ERROR listing " + source.model() + ": " + listed.error().describe());
    // Neither held nor failed goes up here, so kept can be more than their sum.
    tally.kept += static_cast<int64_t>(candidates.size());
    return out;
  }
  // The map points into `listed`, which must stay alive and unchanged until the loop below ends.
  // If a folder and name were listed twice, emplace would keep the first.
  std::map<std::string, const CameraFileEntry*> now;
  for (const auto& e : listed.value()) now.emplace(e.folder + "/" + e.name, &e);
  std::vector<std::pair<CameraFileEntry, std::string>> listedNow;
  for (const auto& [entry, key] : candidates) {
    if (auto found = now.find(entry.folder + "/" + entry.name); found != now.end())
      listedNow.emplace_back(*found->second, key);
  }
  readAheadWhole(manifest, source, listedNow);
  const auto total = static_cast<int64_t>(candidates.size());
  int64_t done = 0;
  if (told) told(readingAgainPhase, 0, total, 0, true);
  for (const auto& [entry, key] : candidates) {
    // Told before the count goes up, so it is the number of files finished. Three candidates give
    // 0 (forced), 0, 1, 2 and at the end 3 (forced).
    if (told) told(readingAgainPhase, done, total, 0, false);
    ++done;
    auto found = now.find(entry.folder + "/" + entry.name);
    if (found == now.end()) {
      state.log("not deleted " + entry.name + ": it is no longer on " + source.model());
      ++tally.gone;
      continue;
    }
    // From here on the new listing's entry counts, so a size or time that changed since the
    // earlier listing is caught.
    const CameraFileEntry& e = *found->second;
    // Read again whole even when this run's import read it: that read may
    // have given a wrong bit that its copies now hold.
    auto why = whyKept(manifest, key, e.size, e.mtime);
    // The whole read is costly, so it is done just for files whose size and time passed.
    if (!why) why = whyKeptWhole(state, manifest, source, e, key);
    if (why) {
      state.log("kept " + e.name + ": " + *why);
      ++tally.kept;
      ++tally.held;
      continue;
    }
    out.push_back(e);
  }
  if (told) told(readingAgainPhase, total, total, 0, true);
  return out;
}

void removeEach(StateFiles& state, CameraSource& source, const std::vector<CameraFileEntry>& doomed,
                Deletes& tally, const StepTold& told) {
  if (doomed.empty()) return;
  TestPoints::reached(TestPoints::sourceDelete);
  const auto total = static_cast<int64_t>(doomed.size());
  if (told) told(deletingPhase, 0, total, 0, true);
  const auto outcomes = source.remove(doomed);
  // The tally may already hold deletes from an earlier call. If it goes from 5 to 7, the last
  // report says 2.
  const int64_t before = tally.deleted;
  for (size_t i = 0; i < doomed.size(); ++i) {
    // Outcomes are matched to files by position. A list shorter than `doomed` leaves its last
    // files without an outcome, and these count as kept and failed.
    if (i < outcomes.size() && outcomes[i].ok()) {
      ++tally.deleted;
      continue;
    }
    const std::string why = i < outcomes.size() ? outcomes[i].error().describe() : "the source did not say";
    ++tally.kept;
    // The bounds are tested again because a file without an outcome has no error to look at.
    if (i < outcomes.size() && outcomes[i].error().kind == CameraError::Kind::changed) {
      // Looked at as it was to go: not the file judged any more.
      state.log("kept " + doomed[i].name + ": " + why);
      ++tally.held;
      continue;
    }
    state.log("kept " + doomed[i].name + ": it could not be deleted: " + why);
    ++tally.failed;
  }
  if (told) told(deletingPhase, total, total, tally.deleted - before, true);
}

}  // namespace qf::Runner
