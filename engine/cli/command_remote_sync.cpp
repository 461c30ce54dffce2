/*
 * Uploads to the chosen offsite backups one after another, all judged by a single World taken at
 * the start. The remotes are picked before runToEnd is entered, so a command with nothing to serve
 * ends early with the reason. Inside, the uploads come first, then the records copies, then
 * Runner::evictStaged. Errors on one remote don't stop the next, but they make the final status 1.
 */
#include <iostream>
#include <string>

#include "engine/cli/commands.h"
#include "engine/cli/frame.h"
#include "engine/cli/remote_keys.h"
#include "engine/core/config.h"
#include "engine/core/state_open.h"
#include "engine/platform/notifier.h"
#include "engine/runs/end_of_run.h"
#include "engine/core/state_files.h"
#include "engine/core/remote_secrets.h"
#include "engine/offsite/remote_sync.h"
#include "engine/protection/records_remote_copies.h"

namespace qf::cli {

// remote sync [--remote ID] [--all]: uploads what each remote with a key
// lacks, then refreshes the records copies on the remotes.
int commandRemoteSync(const Args& args) {
  const std::string dir = stateDir(args);
  const auto settings = StateOpen::settings(dir);
  if (!settings) return 1;
  Config config = *settings;
  std::shared_ptr<Manifest> manifest = StateOpen::commandManifest(dir, StateOpen::Use::checked);
  const World world = World::take(config, manifest.get());
  const auto only = flagValue(args, "--remote");
  std::vector<RemoteSpec> remotes;
  for (const RemoteSpec& r : world.connectedRemotes()) {
    if (!only || r.id == *only) remotes.push_back(r);
  }
  if (remotes.empty()) {
    // Damage to the stored keys is told first, since it can be the reason that no remote counts as
    // connected.
    if (auto damaged = world.keysDamage()) {
      std::cout << "no offsite backup has a usable key: " << *damaged << "; "
                << RemoteSecrets::damageRemedy << "\n";
    } else if (only) {
      std::cout << "no offsite backup '" << *only << "' with a key\n";
    } else {
      std::cout << "no offsite backup has a key yet\n";
    }
    return 1;
  }
  const bool all = hasFlag(args, "--all");
  runToEnd([dir, config, world, remotes, manifest, all] {
    StateFiles files(dir, std::make_shared<DesktopNotifier>());
    bool failed = false;
    for (const RemoteSpec& remote : remotes) {
      const auto creds = world.remoteKeys(remote.id);
      if (!creds) continue;
      RemoteSync::Options options;
      options.includeAll = all;
      options.workers = 4;
      // Captures files and remote by reference, so it must not be called once this pass of the
      // loop is over.
      options.progress = [&](int64_t done, int64_t total) {
        files.writeProgress({{"active", true}, {"kind", "sync"}, {"source", remote.id},
                             {"done", done}, {"total", total}},
                            false);
      };
      const auto r =
          RemoteSync::sync(*manifest, config, world, remote, *creds, sharedHttp(), options);
      files.clearProgress();
      std::cout << remote.id << ": " << r.uploaded << " uploaded + verified, " << r.errors
                << " errors, " << r.skipped << " on no connected drive\n";
      // Once set it stays set: 2 errors on the first remote and none on the second still give
      // status 1.
      failed = failed || r.errors >= 1;
    }
    // Runs once after the loop, even when some uploads failed.
    RecordsBackup::toRemotes(*manifest, world, sharedHttp());
    Runner::evictStaged(files, *manifest, config, world);
    return failed ? 1 : 0;
  });
}

}  // namespace qf::cli
