#include "engine/core/state_open.h"

#include <cstdlib>
#include <cstring>
#include <iostream>

#include "engine/core/file_io.h"
#include "engine/core/file_lock.h"
#include "engine/core/local_time.h"
#include "engine/core/manifest_health.h"
#include "engine/core/manifest_schema.h"
#include "engine/core/manifest_sql.h"

namespace qf::StateOpen {

namespace {

[[noreturn]] void fail(const std::string& line) {
  std::cout << std::flush;
  std::cerr << line << '\n' << std::flush;
  std::exit(1);
}

std::unique_ptr<Manifest> openedOrExit(Result<std::unique_ptr<Manifest>, std::string> opened) {
  if (!opened) fail(opened.error());
  return std::move(opened).value();
}

void refuseRun(StateFiles& state, const std::string& line) {
  state.log("ERROR: " + line);
  state.clearProgressIfMine();
}

}  // namespace

std::string manifestPath(const std::string& stateDir) { return fileio::join(stateDir, "manifest.db"); }

Result<std::unique_ptr<Manifest>, std::string> openAt(const std::string& path, Use use) {
  if (use == Use::checked) {
    if (auto failed = ManifestHealth::failedCheck(path)) return *failed;
  }
  auto opened = Manifest::open(path, {lockWait, use != Use::toRead});
  if (!opened) {
    if (use != Use::toRead && ManifestHealth::damagedOpen(path, opened.error(), now()))
      return ManifestHealth::damagedLine(path, opened.error().payload);
    return ManifestHealth::cannotOpenLine(path, opened.error());
  }
  if (use == Use::checked) {
    if (auto problem = ManifestHealth::checkIfDue(*opened.value(), now())) return *problem;
  }
  return std::move(opened).value();
}

std::unique_ptr<Manifest> commandManifestAt(const std::string& path, Use use) {
  return openedOrExit(openAt(path, use));
}

namespace {

// A reader of the file at `path` when it is of a version this engine reads
// without an upgrade, else nothing.
std::unique_ptr<Manifest> readerAsItStands(const std::string& path) {
  auto reader = Manifest::openReader(path, lockWait);
  if (!reader) return nullptr;
  const auto found = ManifestSchema::versionOf(ManifestSql::connection(*reader.value()));
  if (!found || *found < ManifestSchema::readableAsItStands || *found >= ManifestSchema::version) return nullptr;
  return std::move(reader).value();
}

}  // namespace

std::unique_ptr<Manifest> commandStatusManifestAt(const std::string& path) {
  if (!ManifestHealth::failedCheck(path)) {
    // A file of an earlier version is read as it stands: its upgrade goes
    // through every copy row (a minute and more for a large library), more
    // than a refresh of the window waits for; the next command that writes
    // upgrades it.
    if (auto reader = readerAsItStands(path)) return reader;
    auto opened = Manifest::open(path, {lockWait, false});
    if (opened) return std::move(opened).value();
    if (!ManifestHealth::damagedOpen(path, opened.error(), now()))
      fail(ManifestHealth::cannotOpenLine(path, opened.error()));
  }
  auto reader = Manifest::openReader(path, lockWait);
  if (!reader) fail(ManifestHealth::cannotOpenLine(path, reader.error()));
  return std::move(reader).value();
}

std::unique_ptr<Manifest> commandManifest(const std::string& stateDir, Use use) {
  return commandManifestAt(manifestPath(stateDir), use);
}

std::unique_ptr<Manifest> lockedCommandManifestAt(const std::string& path) {
  auto lock = FileLock::take(path);
  if (!lock) {
    if (lock.error().heldElsewhere)
      fail("another import or sync is using the manifest " + path + "; try again when it has finished");
    fail("cannot open manifest " + path + ": " + std::strerror(lock.error().error.code));
  }
  return commandManifestAt(path, Use::toWrite);
}

std::unique_ptr<Manifest> runManifest(StateFiles& state, Use use) {
  auto opened = openAt(manifestPath(state.stateDir()), use);
  if (opened) return std::move(opened).value();
  refuseRun(state, opened.error());
  return nullptr;
}

bool runManifestSound(StateFiles& state, const Manifest& manifest) {
  const auto problem = ManifestHealth::checkIfDueAfterVerdicts(manifest, now());
  if (!problem) return true;
  refuseRun(state, *problem);
  return false;
}

bool runRefusesFailedCheck(StateFiles& state) {
  const auto failed = ManifestHealth::failedCheck(manifestPath(state.stateDir()));
  if (!failed) return false;
  refuseRun(state, *failed);
  return true;
}

bool runReadsSound(StateFiles& state, const Manifest& manifest) {
  const auto damaged = ManifestHealth::damageMet(manifest, now());
  if (!damaged) return true;
  state.log("ERROR: " + *damaged);
  return false;
}

void commandReadsSound(const Manifest& manifest) {
  if (auto damaged = ManifestHealth::damageMet(manifest, now())) fail(*damaged);
}

std::string refusalText(const SettingsFault& fault) {
  const std::string remedy = fault.member.empty()
                                 ? "correct the file (or remove it to start from the default "
                                   "settings) and try again"
                                 : "correct that member (or remove it to use its default) and try again";
  return "cannot use the settings: " + fault.describe() + " \xE2\x80\x94 nothing was done; " + remedy;
}

std::optional<Config> settings(const std::string& stateDir) {
  auto loaded = Config::loadChecked(stateDir);
  if (loaded.ok()) return std::move(loaded).value();
  std::cout << std::flush;
  std::cerr << "ERROR: " << refusalText(loaded.error()) << '\n' << std::flush;
  return std::nullopt;
}

bool holdRunLock(StateFiles& state, Holder holder) {
  auto lock = state.takeLock();
  if (lock) return true;
  if (holder == Holder::run) {
    state.log("another import is already running; exiting");
  } else if (lock.error().heldElsewhere) {
    std::cout << runLockHeld;
  } else {
    std::cout << std::flush;
    std::cerr << "cannot take the run lock: " << lock.error().error.describe() << '\n' << std::flush;
  }
  return false;
}

}  // namespace qf::StateOpen
