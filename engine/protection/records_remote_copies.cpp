/*
 * Sends one prepared snapshot to a remote as the current copy and, once a day, as a dated copy.
 * The ledger entry stands in for a listing of the remote: its count decides whether writing is
 * allowed, and its history says which dated copies exist. The history is edited on a local copy
 * and handed back only after both uploads have succeeded, so a refused, unchanged or failed write
 * returns none.
 */
#include "engine/protection/records_remote_copies.h"

#include <algorithm>
#include <memory>

#include "engine/core/file_io.h"
#include "engine/core/remote_secrets.h"

namespace qf::RecordsBackup {
namespace {

std::string withoutBeforeDrop(const std::string& name) {
  return name.ends_with(beforeDropSuffix) ? name.substr(0, name.size() - beforeDropSuffix.size())
                                          : name;
}

// A marked name counts as its day, so a day whose copy was kept before a drop is not uploaded
// again over the larger copy.
bool hasDay(const std::vector<std::string>& history, const std::string& day) {
  return std::any_of(history.begin(), history.end(),
                     [&](const std::string& n) { return withoutBeforeDrop(n) == day; });
}

// Whether the entry already describes this snapshot closely enough.
bool upToDate(const Ledger::Entry& e, const Prepared& prepared, Date now) {
  // An equal digest is enough at any age; the time limit below applies only to snapshots that
  // differ.
  if (e.sha256 && *e.sha256 == prepared.sha256) return true;
  if (!e.savedAt) return false;
  const auto saved = localtime::parseIsoTimestamp(*e.savedAt);
  if (!saved) return false;
  // For an entry saved at 09:00, a differing snapshot with the same count and newest import is
  // skipped at 11:00 but sent at 16:00.
  const bool recent = now - *saved < std::chrono::hours(6);
  return recent && e.files == prepared.files && e.lastImport == prepared.lastImport;
}

}  // namespace

std::string remoteDayPath(const std::string& day) { return ".quietframe/records/" + day + ".db"; }

DestinationResult writeToRemote(const Prepared& prepared, const S3Client& client,
                                const RemoteSpec& remote, const std::optional<Ledger::Entry>& entry,
                                Date now) {
  const std::optional<int64_t> previous = entry ? entry->files : std::nullopt;
  const std::string latestKey = remote.key(remoteLatestPath);
  bool keep = false;
  if (!previous && prepared.files == 0) {
    auto there = client.exists(latestKey);
    // No answer is treated like a yes, so an empty snapshot goes out only when the store has said
    // there is no current copy.
    if (!there.ok() || there.value()) return {Outcome::refused(), previous, std::nullopt};
  } else {
    const Decision d = decide(prepared.files, previous);
    if (d == Decision::refuse) return {Outcome::refused(), previous, std::nullopt};
    keep = d == Decision::writeKeepingPrevious;
  }
  const std::string today = dayText(now);
  std::vector<std::string> history = entry && entry->history ? *entry->history
                                                             : std::vector<std::string>{};
  // A last attempt that failed rules out the shortcut, so the upload is tried again even when the
  // entry matches.
  if (!keep && entry && !entry->error && hasDay(history, today) && upToDate(*entry, prepared, now)) {
    return {Outcome::unchanged(), previous, std::nullopt};
  }
  if (keep) {
    std::vector<std::string> days;
    for (const auto& n : history) {
      if (!n.ends_with(beforeDropSuffix)) days.push_back(n);
    }
    if (!days.empty()) {
      // The greatest text is the newest day, which holds for year-first names such as 2024-05-01.
      const std::string newest = *std::max_element(days.begin(), days.end());
      std::erase(history, newest);
      history.push_back(newest + std::string(beforeDropSuffix));
    }
  }
  if (auto put = client.putVerified(prepared.file, latestKey, prepared.sha256); !put.ok()) {
    return {Outcome::failed(put.error().describe()), previous, std::nullopt};
  }
  // Runs after the marking above: if today was the day marked, it still counts as present and its
  // object is left alone.
  if (!hasDay(history, today)) {
    auto put = client.putVerified(prepared.file, remote.key(remoteDayPath(today)), prepared.sha256);
    if (!put.ok()) return {Outcome::failed(put.error().describe()), previous, std::nullopt};
    history.push_back(today);
  }
  // A failed deletion does not change the outcome; the name stays in the history, so a later write
  // can try again.
  for (const std::string& name : prunable(history)) {
    if (client.remove(remote.key(remoteDayPath(withoutBeforeDrop(name)))).ok()) {
      std::erase(history, name);
    }
  }
  return {keep ? Outcome::writtenKeepingPrevious() : Outcome::written(), previous, history};
}

std::optional<DestinationResult> RemoteDestination::write(const Prepared& prepared,
                                                          const std::optional<Ledger::Entry>& entry,
                                                          Date now) {
  const S3Client client(remote_, keys_, *session_);
  return writeToRemote(prepared, client, remote_, entry, now);
}

void toRemotes(const Manifest& manifest, const World& world, const http::Client& session,
               const PassClock& clock) {
  std::vector<std::unique_ptr<RecordsDestination>> destinations;
  for (const RemoteSpec& r : world.connectedRemotes()) {
    // A remote whose keys are not found is left out of the pass.
    if (auto keys = world.remoteKeys(r.id))
      destinations.push_back(std::make_unique<RemoteDestination>(r, std::move(*keys), session));
  }
  backUp(manifest, destinations, LedgerWrites::perDestination, clock);
}

}  // namespace qf::RecordsBackup
