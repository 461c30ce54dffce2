#include <iostream>
#include <set>
#include <string>

#include "engine/cli/commands.h"
#include "engine/cli/frame.h"
#include "engine/cli/google_access.h"
#include "engine/cli/remote_keys.h"
#include "engine/cli/report_lines.h"
#include "engine/core/config.h"
#include "engine/core/manifest_marks.h"
#include "engine/core/state_open.h"
#include "engine/importing/mirrors.h"
#include "engine/core/state_files.h"
#include "engine/platform/notifier.h"
#include "engine/protection/purge_services.h"
#include "engine/protection/trash_purge.h"
#include "engine/protection/records_drive_copies.h"

namespace qf::cli {

// trash empty [--keys FILE|-]: ends Recently Deleted at once, whatever the
// age of its photos. Holds the state directory's lock: it moves archive
// files, which an import or a move must not meet half-way.
int commandTrash(const Args& args) {
  const auto words = positionals(args);
  // "--keys" without a value is a key list that went missing, never "all".
  if (words.empty() || words.front() != "empty" || (hasFlag(args, "--keys") && !flagValue(args, "--keys")))
    usage();
  const std::string dir = stateDir(args);
  const auto settings = StateOpen::settings(dir);
  if (!settings) return 1;
  Config config = *settings;
  auto manifest = StateOpen::commandManifest(dir, StateOpen::Use::checked);
  const World world = World::take(config, manifest.get());
  StateFiles files(dir, std::make_shared<DesktopNotifier>());
  if (!StateOpen::holdRunLock(files, StateOpen::Holder::command)) return 1;
  std::set<std::string> keys;
  if (auto listed = selectedKeys(args, std::cin)) {
    keys.insert(listed->begin(), listed->end());
  } else {
    for (const auto& [key, deletedAt] : ManifestMarks::inTrash(*manifest)) keys.insert(key);
  }
  StateOpen::commandReadsSound(*manifest);
  // The album is filled only while Google Photos sync is on and the stored
  // sign-in still gives a client.
  const LibraryMarks::EnginePurgeServices services(
      config, world, sharedHttp(),
      config.cloudSync ? makeClientOrNull(args, config, world) : nullptr);
  runToEnd([&] {
    const LibraryMarks::PurgeResult r =
        LibraryMarks::purge(*manifest, config, world, keys, now(), services.services());
    std::cout << "removed " << r.removed << " photo(s): " << r.trashed
              << " copies moved to the Trash or deleted";
    if (r.waiting >= 1)
      std::cout << " · " << r.waiting
                << " copies wait for a drive or offsite backup to be reachable";
    if (r.failed >= 1) std::cout << " · " << r.failed << " couldn't be moved";
    if (r.leftInGooglePhotos >= 1) {
      std::cout << " · " << r.leftInGooglePhotos << " are still in Google Photos, in the album “"
                << LibraryMarks::googleAlbum << "”";
    }
    std::cout << "\n" << std::flush;
    Mirrors::replicateState(*manifest, config.archive, world.connectedMirrors(),
                            RecordsBackup::toDrives);
    return r.failed >= 1 ? 1 : 0;
  });
}

}  // namespace qf::cli
