#include <iostream>

#include "engine/cli/commands.h"
#include "engine/cli/frame.h"
#include "engine/core/config.h"
#include "engine/core/file_io.h"
#include "engine/core/manifest_health.h"
#include "engine/core/manifest_recount.h"
#include "engine/core/state_open.h"
#include "engine/core/world.h"
#include "engine/runs/archive_audit.h"
#include "engine/runs/records_restore.h"

namespace qf::cli {
namespace {

bool foundProblems(const Maintenance::AuditResult& r) {
  return !r.missing.empty() || !r.damaged.empty() || !r.notReached.empty();
}

// One line per copy a full audit could not read from its device.
void printNotReached(const Maintenance::AuditResult& r, const char* indent) {
  for (const std::string& entry : r.notReached) std::cout << indent << "NOT READ FROM ITS DRIVE  " << entry << "\n";
}

// One line per destination whose copies were not read, in id order.
void printNotChecked(const Maintenance::AuditResult& r) {
  for (const std::string& id : r.skippedDestinations)
    std::cout << "  (mirror '" << id << "' disconnected — its copies not checked)\n";
  for (const std::string& id : r.online) {
    if (id == "gphotos")
      std::cout << "  (Google Photos copies not checked — the audit reads files only)\n";
    else
      std::cout << "  (remote '" << id << "' copies not checked — the audit reads files only)\n";
  }
}

// audit --db FILE [--full] [--reachable ID:PATH ...]: the audit of a given
// database. A database that does not exist is not created.
int auditDirect(const Args& args, const std::string& db) {
  if (!fileio::exists(db)) {
    std::cout << std::flush;
    std::cerr << ManifestHealth::cannotOpenLine(db, ManifestError::cannotOpen(db)) << "\n";
    return 1;
  }
  auto manifest = StateOpen::commandManifestAt(db, StateOpen::Use::toWrite);
  std::optional<Maintenance::Reachable> reachable;
  for (const MirrorSpec& spec : mirrorSpecs(args, "--reachable")) {
    if (!reachable) reachable.emplace();
    (*reachable)[spec.id] = spec.root;
  }
  const auto r = Maintenance::audit(*manifest, hasFlag(args, "--full"), reachable, std::nullopt);
  if (reachable && reachable->count("archive")) Records::noteDamage(reachable->at("archive"), r.marked);
  std::cout << r.tracked << " copies checked, " << r.healthy << " healthy\n";
  for (const std::string& entry : r.missing) std::cout << "MISSING  " << entry << "\n";
  for (const std::string& entry : r.damaged) std::cout << "DAMAGED  " << entry << "\n";
  printNotReached(r, "");
  return foundProblems(r) ? 1 : 0;
}

}  // namespace

// audit [--full] [--keys FILE|-]: re-checks the copies in the archive and on
// the connected backup drives; with "--db", the direct form above. It judges
// (and stamps the time of the audit), so settings at fault stop it.
int commandAudit(const Args& args) {
  if (auto db = flagValue(args, "--db")) return auditDirect(args, *db);
  const std::string dir = stateDir(args);
  const auto settings = StateOpen::settings(dir);
  if (!settings) return 1;
  Config config = *settings;
  auto manifest = StateOpen::commandManifest(dir, StateOpen::Use::toWrite);
  const World world = World::take(config, manifest.get());
  // The audit is where the whole file is checked whatever the day: its
  // result, kept, is what later commands go by.
  if (auto problem = ManifestHealth::checkAndKeep(*manifest, now())) {
    std::cout << std::flush;
    std::cerr << *problem << "\n";
    return 1;
  }
  // The kept counts that status and sync show are counted again here, so
  // that drift another tool's statement left (one no trigger follows) ends
  // with the audit, and is told.
  auto drifted = ManifestRecount::recountKept(*manifest);
  if (!drifted.ok()) {
    std::cout << std::flush;
    std::cerr << "the kept counts of " << manifest->path()
              << " could not be counted again: " << drifted.error().describe() << "\n";
    return 1;
  }
  Maintenance::Reachable reachable{{"archive", config.archive}};
  for (const MirrorSpec& drive : world.connectedMirrors()) reachable[drive.id] = drive.root;
  const bool full = hasFlag(args, "--full");
  std::optional<std::set<std::string>> onlyKeys;
  if (auto keys = selectedKeys(args, std::cin)) onlyKeys.emplace(keys->begin(), keys->end());

  const auto r = Maintenance::audit(*manifest, full, reachable, onlyKeys);
  // Noted beside the archive too, so that a restore of records saved
  // before this audit does not count those copies again.
  Records::noteDamage(config.archive, r.marked);
  StateOpen::commandReadsSound(*manifest);
  std::cout << "Archive health\n";
  for (const std::string& table : drifted.value())
    std::cout << "  the kept counts in " << table << " differed from the records; counted again\n";
  std::cout << "  " << r.tracked << " copies checked\n";
  printNotChecked(r);
  std::cout << "  " << r.healthy << " healthy" << (full ? " (content-verified)" : "") << "\n";
  for (const std::string& entry : r.missing) std::cout << "  MISSING  " << entry << "\n";
  for (const std::string& entry : r.damaged) std::cout << "  DAMAGED  " << entry << "\n";
  printNotReached(r, "  ");
  if (!r.damaged.empty())
    std::cout << "  the damaged copies no longer count toward safe to format; the next sync or run "
                 "makes them again from a sound copy\n";
  if (!r.notReached.empty())
    std::cout << "  the copies not read from their drive were not checked: run the full audit as a user who may "
                 "read the drive's device (root, or a member of its group)\n";
  if (!r.missing.empty() || !r.damaged.empty())
    std::cout << "  recover from another destination or a reinserted card — re-importing the "
                 "original files will restore them\n";
  else if (r.notReached.empty())
    std::cout << "  no problems found\n";
  return foundProblems(r) ? 1 : 0;
}

}  // namespace qf::cli
