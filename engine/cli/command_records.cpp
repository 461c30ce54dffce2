#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "engine/cli/commands.h"
#include "engine/cli/frame.h"
#include "engine/cli/remote_keys.h"
#include "engine/cli/report_lines.h"
#include "engine/core/config.h"
#include "engine/core/file_io.h"
#include "engine/core/remote_secrets.h"
#include "engine/core/json_text.h"
#include "engine/core/state_files.h"
#include "engine/core/state_open.h"
#include "engine/importing/mirrors.h"
#include "engine/platform/notifier.h"
#include "engine/protection/records_drive_copies.h"
#include "engine/protection/records_ledger.h"
#include "engine/protection/records_remote_copies.h"

namespace qf::cli {
namespace {

constexpr const char* kRecordsUsage =
    "usage: records list [--from <drive|file>] | records restore --from <drive id|drive|file> [--replace] | "
    "records backup | records accept";

// The one summary line of a backup, from the ledger's status after the pass,
// for the destinations reachable when the command started, then `refused`
// (" · ID: REASON" for each drive that could not be used). Gives the exit
// status: 0 when every one of them succeeded and none was refused.
int printSummary(const json::Value& status, const std::set<std::string>& destinations,
                 const std::string& refused) {
  if (auto p = status.find("problem"); p != status.end() && p->is_string()) {
    std::cout << "the records weren't backed up: " << p->get<std::string>() << "\n";
    return 1;
  }
  std::vector<json::Value> kept;
  if (auto c = status.find("copies"); c != status.end() && c->is_array()) {
    for (const auto& entry : *c) {
      auto dest = entry.find("dest");
      std::string id = dest != entry.end() && dest->is_string() ? dest->get<std::string>() : "";
      if (destinations.count(id)) kept.push_back(entry);
    }
  }
  std::string successes, failures;
  size_t succeeded = 0;
  for (const auto& entry : kept) {
    const std::string id = entry["dest"].get<std::string>();
    auto error = entry.find("error");
    if (error == entry.end()) {
      successes += (succeeded++ ? ", " : "") + id;
    } else if (error->is_string()) {
      failures += " · " + id + ": " + error->get<std::string>();
    }
  }
  std::cout << "records backed up to " << (succeeded ? successes : "nowhere") << failures
            << refused << "\n";
  return succeeded == kept.size() && refused.empty() ? 0 : 1;
}

// records backup: fresh snapshots on every connected backup drive and every
// remote with a key, then one summary line.
int recordsBackup(const std::string& dir, Config config) {
  StateFiles lockHolder(dir, std::make_shared<DesktopNotifier>());
  if (!StateOpen::holdRunLock(lockHolder, StateOpen::Holder::command)) return 1;
  std::shared_ptr<Manifest> manifest = StateOpen::commandManifest(dir, StateOpen::Use::toWrite);
  const World world = World::take(config, manifest.get());
  // A drive whose folder is there but that cannot be used (no identity can
  // be given to it, another drive is mounted there) is a failure the user
  // sees; a drive that is simply not plugged in is not.
  std::vector<MirrorSpec> mirrors;
  std::string refused;
  for (auto& found : world.drives) {
    if (!found.away) {
      mirrors.push_back(std::move(found.mirror));
    } else if (fileio::isDirectory(found.mirror.root)) {
      refused += " · " + found.mirror.id + ": " + *found.away;
    }
  }
  std::set<std::string> destinations;
  const std::vector<RemoteSpec> remotes = world.connectedRemotes();
  for (const MirrorSpec& m : mirrors) destinations.insert(m.id);
  for (const RemoteSpec& r : remotes) destinations.insert(r.id);
  const auto keysDamaged = config.remotes.empty() ? std::nullopt : world.keysDamage();
  if (keysDamaged) {
    std::cout << "the offsite backups get no records: " << *keysDamaged << "; "
              << RemoteSecrets::damageRemedy << "\n";
  }
  if (destinations.empty()) {
    if (!refused.empty()) {
      std::cout << "records backed up to nowhere" << refused << "\n";
    } else if (!keysDamaged) {
      std::cout << "no backup drive is connected and no offsite backup has a key\n";
    }
    return 1;
  }
  if (!mirrors.empty()) {
    Mirrors::replicateState(*manifest, config.archive, mirrors, RecordsBackup::toDrives);
  }
  runToEnd([manifest, config, world, destinations, refused, failed = keysDamaged.has_value()] {
    RecordsBackup::toRemotes(*manifest, world, sharedHttp());
    const int status = printSummary(RecordsBackup::status(*manifest, config), destinations, refused);
    return failed ? 1 : status;
  });
}

}  // namespace

// records list|restore|backup|accept: the engine's own records copies.
int commandRecords(const Args& args) {
  const std::string dir = stateDir(args);
  const auto words = positionals(args);
  const std::string sub = words.empty() ? "" : words.front();
  if (sub == "list") return commandRecordsList(args);
  if (sub == "restore") return commandRecordsRestore(args);
  if (sub == "backup") {
    const auto config = StateOpen::settings(dir);
    return config ? recordsBackup(dir, *config) : 1;
  }
  if (sub == "accept") {
    RecordsBackup::acceptCurrent(dir);
    std::cout << "ok\n";
    return 0;
  }
  std::cout << kRecordsUsage << "\n";
  return 2;
}

}  // namespace qf::cli
