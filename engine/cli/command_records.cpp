#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "engine/cli/commands.h"
#include "engine/cli/frame.h"
#include "engine/cli/open_manifest.h"
#include "engine/cli/remote_keys.h"
#include "engine/cli/report_lines.h"
#include "engine/core/config.h"
#include "engine/core/remote_secrets.h"
#include "engine/core/json_text.h"
#include "engine/core/state_files.h"
#include "engine/importing/mirrors.h"
#include "engine/protection/records_drive_copies.h"
#include "engine/protection/records_ledger.h"
#include "engine/protection/records_remote_copies.h"
#include "engine/runs/run_settings.h"

namespace qf::cli {
namespace {

constexpr const char* kRecordsUsage =
    "usage: records list [--from <drive|file>] | records restore --from <drive|file> | "
    "records backup | records accept";

// The one summary line of a backup, from the ledger's status after the pass,
// for the destinations reachable when the command started. Gives the exit
// status: 0 when every one of them succeeded.
int printSummary(const json::Value& status, const std::set<std::string>& destinations) {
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
  std::cout << "records backed up to " << (succeeded ? successes : "nowhere") << failures << "\n";
  return succeeded == kept.size() ? 0 : 1;
}

// records backup: fresh snapshots on every connected backup drive and every
// remote with a key, then one summary line.
int recordsBackup(const std::string& dir, const Config& config) {
  StateFiles lockHolder(dir);
  if (!holdRunLock(lockHolder)) return 1;
  std::shared_ptr<Manifest> manifest = openManifest(dir);
  const std::vector<MirrorSpec> mirrors = config.connectedMirrors();
  std::set<std::string> destinations;
  const std::vector<RemoteSpec> remotes = config.connectedRemotes();
  for (const MirrorSpec& m : mirrors) destinations.insert(m.id);
  for (const RemoteSpec& r : remotes) destinations.insert(r.id);
  const auto keysDamaged = config.remotes.empty() ? std::nullopt : RemoteSecrets::damage(dir);
  if (keysDamaged) {
    std::cout << "the offsite backups get no records: " << *keysDamaged << "; "
              << RemoteSecrets::damageRemedy << "\n";
  }
  if (destinations.empty()) {
    if (!keysDamaged) std::cout << "no backup drive is connected and no offsite backup has a key\n";
    return 1;
  }
  if (!mirrors.empty()) {
    Mirrors::replicateState(*manifest, config.archive, mirrors, RecordsBackup::toDrives);
  }
  runAsync([manifest, config, destinations, failed = keysDamaged.has_value()] {
    RecordsBackup::toRemotes(*manifest, config, sharedHttp());
    const int status = printSummary(RecordsBackup::status(*manifest, config), destinations);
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
    const auto config = Runner::checkedSettings(dir);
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
