// ProtectionModel: the one rule that decides how many verified copies an
// imported file needs, whether its archive copy on this machine counts toward
// them, and whether the copies it has are enough ("protected").
//
// What the rule reads about one file: its source name (only the lower-cased
// extension of its last component matters), its optional import time and
// archive path, and its quick key (to count its copies). From the settings:
// the mirrors (connected or not), the remotes with stored keys, the required
// number of copies, the Google Photos switch and extensions, the archive mode
// and whether staging is blocked. From the manifest's "meta" table:
// "cloud_enabled_at", "cloud_frontier_date" and "remote_enabled_at_" + id.
// Every time and day is compared as text.
//
// The order of use for one operation: compute the cloud scope once; then for
// each file its cloud test and in-scope remotes (from its row), then its
// requirement with its name and those two results (Rule::need does all of
// it).
//
// Which of a file's verified copies count toward its need is the rule of
// copy_rule.h (ProtectionModel::Rule), built once per command: a copy found
// damaged, or at a destination no longer in the settings, never counts; a
// verdict or a delete leaves out the copies on the drives that are away
// (awayDrives).
//
// The need is never below 1: a "required_copies" of 0 or less (which the
// settings refuse for staging) still asks for one verified copy, so a file
// without any verified copy is never protected.
//
// Nothing here holds state, writes anything or fails. Thread safety: the pure
// operations may run on any thread; those taking a Manifest follow its rule
// (one thread at a time per Manifest). Operations that look at stored keys
// (remotesInScope, remoteWindows) take them from the command's picture
// (World) and read no file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/config.h"
#include "engine/core/manifest.h"
#include "engine/core/remote_spec.h"
#include "engine/core/world.h"

namespace qf::ProtectionModel {

// Where Google Photos sync reaches, while it is on. `since`: when it was
// turned on (files imported at or after it are in scope; absent: every file).
// `frontier`: a "yyyy-MM-dd" day; older imports whose archive day folder is
// strictly later are in scope too.
struct CloudScope {
  std::optional<std::string> since;
  std::optional<std::string> frontier;
  bool operator==(const CloudScope&) const = default;
};

// How many verified copies a file needs, and whether its archive copy is one
// of them.
struct Requirement {
  int64_t need = 1;
  bool archiveCounts = true;
  bool operator==(const Requirement&) const = default;
};

// Protected files over all files that are not in the library's trash.
struct Totals {
  int64_t protectedCount = 0;
  int64_t total = 0;
  bool operator==(const Totals&) const = default;
};

// A remote that may count toward protection: credentialed, required, with the
// time it was added ("remote_enabled_at_" + id).
struct RemoteWindow {
  RemoteSpec remote;
  std::string enabledAt;
};

// Nothing when config.cloudSync is off; otherwise the meta values
// "cloud_enabled_at" and "cloud_frontier_date", each absent when its row is.
std::optional<CloudScope> cloudScope(const Manifest& manifest, const Config& config);

// Whether a file falls in the cloud scope:
//   no scope                                     false
//   no `since`                                   true
//   importedAt present and >= since              true
//   no `frontier`                                false
//   otherwise true exactly when the archive path's day folder
//   (DayFolder::of; an absent path has none) is > frontier.
bool cloudInScope(const std::optional<CloudScope>& scope,
                  const std::optional<std::string>& importedAt,
                  const std::optional<std::string>& destPath);

// The remotes that count for a file imported at `importedAt`, in settings
// order: of World::credentialedRemotes(), those that are required, whose
// "remote_enabled_at_" meta row exists and whose value is <= importedAt (a
// file imported at the very time the remote was added counts). Empty when
// `importedAt` is absent.
std::vector<RemoteSpec> remotesInScope(const World& world, const Manifest& manifest,
                                       const std::optional<std::string>& importedAt);

// The same rule in two steps, for callers that test many files: read the
// candidate remotes once (credentialed, required, with an enabled time), then
// pick those added at or before each file's import time.
std::vector<RemoteWindow> remoteWindows(const World& world, const Manifest& manifest);
std::vector<RemoteSpec> remotesInScope(const std::vector<RemoteWindow>& windows,
                                       const std::optional<std::string>& importedAt);

// E: the destinations outside the archive that must hold a copy of `name`:
// each configured required mirror that accepts it (connected or not), Google
// Photos when sync is on, the file is in cloud scope and config's cloud
// extensions are empty or hold its extension, and each in-scope remote that
// accepts it. Convenience drives (required false) never count.
int64_t eligibleDestinations(const Config& config, std::string_view name, bool cloudInScope,
                             const std::vector<RemoteSpec>& inScopeRemotes);
// The ids of those destinations: the drives in settings order, then
// "gphotos", then the remotes in the order given.
std::vector<std::string> eligibleIds(const Config& config, std::string_view name,
                                     bool cloudInScope,
                                     const std::vector<RemoteSpec>& inScopeRemotes);

// With staging active (config.stagingActive()) and E > 0: need =
// min(E, requiredCopies), the archive copy not counted. Otherwise need =
// min(E + 1, requiredCopies), the archive copy counted. Never below 1.
Requirement requirement(const Config& config, std::string_view name, bool cloudInScope,
                        const std::vector<RemoteSpec>& inScopeRemotes);

// min(E + 1, requiredCopies), never below 1: the need when the archive copy
// counts.
int64_t eligibleRequired(const Config& config, std::string_view name, bool cloudInScope,
                         const std::vector<RemoteSpec>& inScopeRemotes);

// The ids of the drives of the settings that are not among `connected`, in
// settings order. A verdict or a delete does not lean on a copy it cannot
// reach: the copies recorded on these drives are left out of what a file has
// (Rule::have; their rows stay, and so does what the drives are owed).
std::vector<std::string> awayDrives(const Config& config, const std::vector<MirrorSpec>& connected);

}  // namespace qf::ProtectionModel
