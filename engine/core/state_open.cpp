#include "engine/core/state_open.h"

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <mutex>
#include <thread>

#include "engine/core/file_io.h"
#include "engine/core/file_lock.h"
#include "engine/core/local_time.h"
#include "engine/core/manifest_health.h"
#include "engine/core/manifest_recovery.h"
#include "engine/core/manifest_schema.h"
#include "engine/core/manifest_side_files.h"
#include "engine/core/refused_journal.h"
#include "engine/core/run_lock_failure.h"
#include "engine/core/manifest_sql.h"
#include "engine/core/test_points.h"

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

std::optional<ManifestSideFiles::Stray> refusedSideFile(const std::string& path) {
  auto stray = ManifestSideFiles::stray(path);
  if (stray && stray->file == path + "-journal") RefusedJournal::remember(path, stray->file);
  return stray;
}

namespace {

// Once a refused journal is gone, the whole check of the file, before
// anything is judged, deleted or written: nothing when no refusal is
// remembered or the file is sound, else the line that stops the caller.
std::optional<std::string> checkAfterRefusal(const std::string& path) {
  if (!RefusedJournal::remembered(path)) return std::nullopt;
  auto reader = Manifest::openReader(path, lockWait);
  if (!reader) return ManifestHealth::cannotOpenLine(path, reader.error());
  const auto problem = ManifestHealth::wholeCheckAndKeep(*reader.value(), now());
  // A failed check is kept, and speaks for the file from now on.
  if (!problem || ManifestHealth::failedCheck(path)) RefusedJournal::forget(path);
  return problem;
}

// Every opening's first steps, before anything opens the manifest at
// `path`: its side files judged, the engine's own interrupted write rolled
// back, a file whose refused journal is gone checked whole. Nothing when it
// may be opened, else the line that says why not.
std::optional<std::string> gate(const std::string& path) {
  if (auto stray = refusedSideFile(path)) return ManifestSideFiles::refusalLine(path, *stray);
  if (auto waiting = ManifestRecovery::settle(path, lockWait)) return waiting;
  return checkAfterRefusal(path);
}

// openAt once the gate let the file through.
Result<std::unique_ptr<Manifest>, std::string> openPastGate(const std::string& path, Use use) {
  const bool checked = use == Use::checked || use == Use::toDelete;
  if (checked) {
    if (auto failed = ManifestHealth::failedCheck(path)) return *failed;
  }
  auto opened = Manifest::open(path, {lockWait, use != Use::toRead});
  if (!opened) {
    if (use != Use::toRead && ManifestHealth::damagedOpen(path, opened.error(), now()))
      return ManifestHealth::damagedLine(path, opened.error().payload);
    return ManifestHealth::cannotOpenLine(path, opened.error());
  }
  if (checked) {
    const auto problem = use == Use::toDelete ? ManifestHealth::wholeCheckIfDue(*opened.value(), now())
                                              : ManifestHealth::checkIfDue(*opened.value(), now());
    if (problem) return *problem;
  }
  return std::move(opened).value();
}

}  // namespace

Result<std::unique_ptr<Manifest>, std::string> openAt(const std::string& path, Use use) {
  if (auto refused = gate(path)) return *refused;
  return openPastGate(path, use);
}

std::unique_ptr<Manifest> commandManifestAt(const std::string& path, Use use) {
  return openedOrExit(openAt(path, use));
}

namespace {

// A reader of the file at `path` when it holds records of an earlier version
// (ManifestSchema::olderRecords), else nothing.
std::unique_ptr<Manifest> olderReader(const std::string& path) {
  auto reader = Manifest::openReader(path, lockWait);
  if (!reader || !ManifestSchema::olderRecords(ManifestSql::connection(*reader.value()))) return nullptr;
  return std::move(reader).value();
}

// Writes a progress record again every second until destroyed, so that it
// stays live (the window takes a record older than a few seconds for a run
// that ended) while one long step runs.
class Heartbeat {
 public:
  // The record is written once before the constructor returns.
  Heartbeat(StateFiles& state, const json::Value& record) {
    state.writeProgress(record, true);
    beat_ = std::thread([this, &state, record] {
      std::unique_lock hold(lock_);
      while (!stopped_.wait_for(hold, std::chrono::seconds(1), [this] { return stop_; })) {
        state.writeProgress(record, true);
      }
    });
  }
  ~Heartbeat() {
    {
      std::lock_guard hold(lock_);
      stop_ = true;
    }
    stopped_.notify_all();
    beat_.join();
  }
  Heartbeat(const Heartbeat&) = delete;
  Heartbeat& operator=(const Heartbeat&) = delete;

 private:
  std::mutex lock_;
  std::condition_variable stopped_;
  bool stop_ = false;
  std::thread beat_;
};

// Who is told of an upgrade of older records: `say` takes a line before it
// (how many photos) and one after it; with `progress`, that run's progress
// record says "upgrading" meanwhile, as an import's says what it copies.
struct Teller {
  std::function<void(const std::string&)> say;
  StateFiles* progress = nullptr;
};

std::string photosText(int64_t photos) {
  return std::to_string(photos) + (photos == 1 ? " photo" : " photos");
}

// openAt, where an open that upgrades older records tells `tell` so: the
// upgrade reads and writes every row (about a minute for a million photos),
// and the user who started a run or a sync waits for it.
Result<std::unique_ptr<Manifest>, std::string> openTold(const std::string& path, Use use, const Teller& tell) {
  // Before the count below: its reader could not take the count past a
  // journal the gate rolls back, nor should it open a file the gate refuses.
  if (auto shut = gate(path)) return *shut;
  std::optional<int64_t> photos;
  const bool refused = (use == Use::checked || use == Use::toDelete) && ManifestHealth::failedCheck(path);
  if (use != Use::toRead && !refused) {
    if (auto reader = olderReader(path)) photos = reader->stats().files;
  }
  if (!photos) return openPastGate(path, use);
  tell.say("upgrading the records of " + photosText(*photos) +
           " to this version of Quietframe (about a minute for a million photos) ...");
  const auto start = std::chrono::steady_clock::now();
  std::optional<Heartbeat> beat;
  if (tell.progress) {
    beat.emplace(*tell.progress, json::Value{{"active", true}, {"kind", "upgrade"}, {"phase", "upgrading"},
                                             {"total", *photos}});
  }
  TestPoints::reached(TestPoints::recordsUpgrade);
  auto opened = openPastGate(path, use);
  beat.reset();
  if (tell.progress) tell.progress->clearProgressIfMine();
  if (opened) {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
    tell.say("records of " + photosText(*photos) + " upgraded in " + std::to_string(seconds) + " s");
  }
  return opened;
}

Teller runTeller(StateFiles& state) {
  return {[&state](const std::string& line) { state.log(line); }, &state};
}

}  // namespace

std::unique_ptr<Manifest> commandStatusManifestAt(const std::string& path) {
  // Whatever is read below reads the records as they were before an
  // interrupted write, or nothing is read.
  if (auto waiting = ManifestRecovery::settle(path, lockWait)) fail(*waiting);
  // Damage the whole check finds is kept as a failed check, which the
  // document tells; a check that could not run is the answer.
  if (auto unchecked = checkAfterRefusal(path); unchecked && !ManifestHealth::failedCheck(path)) fail(*unchecked);
  if (!ManifestHealth::failedCheck(path)) {
    // Older records are read as they stand: their upgrade goes through every
    // row (a minute and more for a large library), more than a refresh of
    // the window waits for, and is the work of the next run or sync.
    if (auto reader = olderReader(path)) return reader;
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

std::unique_ptr<Manifest> commandManifest(StateFiles& state, Use use) {
  return openedOrExit(openTold(manifestPath(state.stateDir()), use, runTeller(state)));
}

std::unique_ptr<Manifest> lockedCommandManifestAt(const std::string& path) {
  auto lock = FileLock::take(path);
  if (!lock) {
    if (lock.error().heldElsewhere)
      fail("another import or sync is using the manifest " + path + "; try again when it has finished");
    fail("cannot open manifest " + path + ": " + std::strerror(lock.error().error.code));
  }
  const Teller toOutput{[](const std::string& line) { std::cout << line << '\n' << std::flush; }};
  return openedOrExit(openTold(path, Use::toWrite, toOutput));
}

std::unique_ptr<Manifest> runManifest(StateFiles& state, Use use) {
  auto opened = openTold(manifestPath(state.stateDir()), use, runTeller(state));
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

bool runManifestSoundBeforeVerdicts(StateFiles& state, const Manifest& manifest) {
  const auto problem = ManifestHealth::wholeCheckIfDue(manifest, now());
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

namespace {

std::chrono::seconds runLockWait() {
  if (const char* given = std::getenv("QUIETFRAME_TEST_LOCK_WAIT"); given && *given)
    return std::chrono::seconds(std::strtoll(given, nullptr, 10));
  return runLockWaitLimit;
}

// The automatic run's wait for the lock another run holds, asked again
// every half second until it is granted or the wait's deadline passes.
RunLock awaitRunLock(StateFiles& state) {
  state.log(runLockWaitLine);
  const auto deadline = std::chrono::steady_clock::now() + runLockWait();
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    auto lock = state.takeLock();
    if (lock) {
      RunLockFailure::clear(state.stateDir());
      return {true, 0, true};
    }
    if (!lock.error().heldElsewhere) {
      const std::string reason = lock.error().error.describe();
      state.log("ERROR: cannot take the run lock: " + reason);
      RunLockFailure::keep(state.stateDir(), reason, now());
      return {false, 1};
    }
  }
  state.log(std::string("ERROR: ") + runLockWaitEnded);
  RunLockFailure::keep(state.stateDir(), runLockWaitEnded, now(), true);
  return {false, 1};
}

}  // namespace

RunLock holdRunLock(StateFiles& state, Holder holder) {
  auto lock = state.takeLock();
  if (lock) {
    if (holder == Holder::automaticRun) RunLockFailure::clear(state.stateDir());
    return {true, 0};
  }
  const bool held = lock.error().heldElsewhere;
  const std::string reason = lock.error().error.describe();
  if (holder == Holder::command) {
    if (held) {
      std::cout << runLockHeld;
    } else {
      std::cout << std::flush;
      std::cerr << "cannot take the run lock: " << reason << '\n' << std::flush;
    }
    return {false, 1};
  }
  if (held && holder == Holder::namedRun) {
    state.log(runLockRefused);
    return {false, 1};
  }
  if (held && holder == Holder::automaticRun) return awaitRunLock(state);
  if (held) {
    state.log("another import is already running; exiting");
    return {false, 0};
  }
  // Nothing else holds the lock, so nothing imports: a failure, told where
  // the run is watched and, for the automatic run, kept for "status".
  state.log("ERROR: cannot take the run lock: " + reason);
  if (holder == Holder::automaticRun) RunLockFailure::keep(state.stateDir(), reason, now());
  return {false, 1};
}

}  // namespace qf::StateOpen
