// ProtectionModel::Rule: the one rule that says which of a file's copies
// count toward what it needs, built once per command from the settings and
// the command's picture of the world (World), and used by every verdict,
// count and attention item: the card verdict and the delete from a card or
// camera, the census behind the status document, the card listing, the
// library listing and the staging eviction.
//
// A copy counts when
//   - it is verified: its row has a verified_at (a copy found damaged has
//     its verification withdrawn, Manifest::markCopyDamaged, and so never
//     counts until it is proven again);
//   - its destination is in the settings now and the policy counts it: the
//     archive while the file's requirement counts the archive copy (not
//     while staging stands in for it), a backup drive of the settings
//     (required or a convenience drive), Google Photos while its sync is on,
//     a remote of the settings. A copy at a destination removed from the
//     settings (a drive, a remote, Google Photos turned off) never counts;
//   - for a verdict or a delete, its drive is not among the `away` drives
//     (those not found holding their identity now): a verdict leans only on
//     copies it can reach. The totals of the library (status, census, sync)
//     count the copies of a configured drive that is merely unplugged.
// What a file needs is ProtectionModel::requirement with the file's own
// cloud scope and remotes (protection.h), read here once per command.
//
// A plain value over the settings it was built from (which must outlive
// it); reads the manifest only in its constructor and in the operations
// that take one. Thread safety: const operations may run on any thread; those
// taking a Manifest follow its rule.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/config.h"
#include "engine/core/manifest.h"
#include "engine/core/world.h"
#include "engine/protection/protection.h"

namespace qf::ProtectionModel {

// What the rule decides for one file from its name, import time and archive
// path: what it needs and where.
struct Need {
  Requirement requirement;
  bool cloud = false;               // in Google Photos' scope
  std::vector<RemoteSpec> remotes;  // the remotes that count for it
};

class Rule {
 public:
  // Reads the cloud scope and the remotes' start times of `manifest` once.
  Rule(const Manifest& manifest, const Config& config, const World& world);

  const Config& config() const { return config_; }

  // The need of a file of this name, import time and archive path. Without
  // `remotesRaise` no remote raises it (a camera's clear: remotes count
  // among what a file has, never toward what it needs).
  Need need(std::string_view name, const std::optional<std::string>& importedAt,
            const std::optional<std::string>& destPath, bool remotesRaise = true) const;
  // The same from the file's row of `key`; a file the manifest does not
  // know is in Google Photos' scope exactly while its sync is on, and no
  // remote counts for it.
  Need needOf(const Manifest& manifest, const std::string& key, std::string_view name,
              bool remotesRaise = true) const;

  // The destinations that must hold a copy of `name` (eligibleIds).
  std::vector<std::string> eligibleIds(std::string_view name, const Need& need) const;

  // Whether a verified copy at `destId` counts toward `requirement`, and
  // whether it does for a verdict that cannot reach the `away` drives.
  bool counts(const std::string& destId, const Requirement& requirement) const;
  bool counts(const std::string& destId, const Requirement& requirement,
              const std::vector<std::string>& away) const;

  // How many of `verified` (the destination ids of a file's verified
  // copies) count, none at the `away` drives.
  int64_t have(const std::vector<std::string>& verified, const Requirement& requirement,
               const std::vector<std::string>& away = {}) const;
  // The same over the copies `manifest` holds for `key`.
  int64_t have(const Manifest& manifest, const std::string& key, const Requirement& requirement,
               const std::vector<std::string>& away = {}) const;

  // Whether the file of `key` named `name` has the copies it needs now; never
  // while a read found its source holding other bytes (Manifest::sourceDiffers).
  bool protects(const Manifest& manifest, const std::string& key, std::string_view name,
                const std::vector<std::string>& away = {}, bool remotesRaise = true) const;

  // Every stored time a file's import time is compared with (always as
  // "import time >= it"): Google Photos' start and each remote's, those of
  // remotes without keys included (their pending lists compare with it).
  std::vector<std::string> thresholds() const;
  // The cloud frontier day, while sync is on and one is stored.
  const std::optional<std::string>& frontier() const;
  // The stored start time of remote i of config().remotes.
  const std::optional<std::string>& remoteEnabledAt(size_t i) const { return remoteEnabledAt_[i]; }

 private:
  const Config& config_;
  std::optional<CloudScope> scope_;
  std::vector<RemoteWindow> windows_;
  std::vector<std::optional<std::string>> remoteEnabledAt_;
  std::set<std::string> configured_;  // drives and remotes of the settings now
};

}  // namespace qf::ProtectionModel
