// StateFiles: the small files one engine process leaves in the state
// directory for the next run, the status command and the desktop application.
//
//   "quietframe.log"    log lines "yyyy-MM-dd HH:mm:ss message" (local time)
//   "quietframe.log.1"  the previous log, after a rotation
//   "lock"              empty; its flock() is the run lock
//   "progress.json"     the live progress record of a run (compact JSON)
//   "last_run.json"     the record of the last finished run (compact JSON)
//
// One object per command process. No operation reports a failure: a file
// that cannot be written is skipped and the run goes on; the one answer a
// caller acts on is the lock's refusal (takeLock).
//
// "progress.json" and "last_run.json" are replaced whole (a unique temporary
// file renamed over the old one), so a reader in another process sees the old
// record or the new one, never a missing or half-written file.
//
// Thread safety: every operation may be called from any thread; concurrent
// writeProgress calls may both pass the throttle, which only costs a write.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <sys/types.h>
#include <string>
#include <vector>

#include "engine/core/file_lock.h"
#include "engine/core/json_text.h"
#include "engine/core/local_time.h"
#include "engine/core/notifier.h"

namespace qf {

class StateFiles {
 public:
  // Logs above this size are rotated; a log of exactly this size stays.
  static constexpr int64_t maxLogBytes = 5 * 1024 * 1024;
  // Unforced progress writes closer together than this are skipped.
  static constexpr std::chrono::microseconds progressInterval{250000};

  // Creates the state directory with its missing parents (failure ignored)
  // and keeps it private (makePrivate); when that tightened what was there,
  // says so once in the log (not on standard output).
  // Notifications go to `notifier` (the desktop's: DesktopNotifier); a null
  // notifier drops them. Times come from `clock`; an empty clock means the
  // system clock.
  StateFiles(std::string stateDir, std::shared_ptr<Notifier> notifier,
             std::function<Date()> clock = {});

  StateFiles(const StateFiles&) = delete;
  StateFiles& operator=(const StateFiles&) = delete;

  // The state directory holds every photo's name and path, the tags and the
  // drives: it is its user's alone. Creates `stateDir` (mode 0700) with its
  // missing parents when it is missing; from an existing one, its files and
  // its folders (entries directly in it; links are left alone, and what lies
  // deeper is behind the folder's own mode) every permission of the group
  // and others is taken away, the owner's kept as they are. Failures are
  // ignored. Gives the number of entries (the folder included) whose mode it
  // narrowed.
  static int makePrivate(const std::string& stateDir);

  // makePrivate for a command about to write into `stateDir`: when it
  // narrowed anything, appends one line saying so to the log file (not to
  // standard output, which may carry a document). Failures are ignored.
  static void keepPrivate(const std::string& stateDir, Date now);

  // The mode the files of the state directory are created with.
  static constexpr mode_t fileMode = 0600;

  const std::string& stateDir() const { return stateDir_; }
  std::string logPath() const;          // "quietframe.log"
  std::string previousLogPath() const;  // "quietframe.log.1"
  std::string lockPath() const;         // "lock"
  std::string progressPath() const;     // "progress.json"
  std::string lastRunPath() const;      // "last_run.json"

  // When the log is larger than maxLogBytes, renames it to "quietframe.log.1",
  // replacing an older one; the next log() starts a new file. A missing log
  // or any failure: nothing.
  void rotateLog();

  // Prints "<local time stamp> <message>" and a newline to standard output
  // and appends the same line to the log (created when missing), opening and
  // closing it for each line. The message is written unchanged, but for
  // bytes that are not UTF-8 (a file's name), written as their
  // utf8::textOf, so the log and the output stay text. Each line
  // lands whole even when several processes log at once.
  void log(const std::string& message);
  // The same line appended to the log alone: for a line the caller has
  // written elsewhere already (an importer's line on standard error).
  void logOnly(const std::string& message);

  // Takes the run lock: opens "lock" (created 0600 when missing, close-on-exec
  // so no child process keeps it) and asks for an exclusive flock without
  // waiting. Gives the open descriptor, which holds the lock until the process
  // ends; nothing when the file cannot be opened or another process holds the
  // lock.
  std::optional<int> acquireLock();
  // The same, telling why the lock was not granted: another process holds
  // it, or the lock file could not be opened (FileLock::take).
  Result<int, FileLock::Refusal> takeLock();

  // Writes the progress record: a copy of `record` (a JSON object; anything
  // else counts as an empty one) with "updated_at" (fractional seconds since
  // 1970) and "pid" (this process) set, replacing the caller's. Unless `force`
  // is set, the write is skipped when less than progressInterval has passed
  // since this object's last progress write (a clock that went back does not
  // hold writes up).
  void writeProgress(const json::Value& record, bool force);

  // Removes "progress.json" (failure ignored).
  void clearProgress();
  // Removes "progress.json" only when it is this process's record (see
  // removeProgressIfOwnedBy).
  void clearProgressIfMine();

  // Replaces "last_run.json" with {"finished_at", "kind", "imported",
  // "skipped", "errors", "bytes"} and, only when the list is not empty,
  // "error_files".
  void writeLastRun(const std::string& kind, int64_t imported, int64_t skipped, int64_t errors,
                    int64_t bytes, const std::vector<std::string>& errorFiles);

  // Shows a desktop notification without waiting for it. Double quotes in
  // both texts become apostrophes; everything else is shown as given.
  void notify(const std::string& title, const std::string& message);

 private:
  std::string stateDir_;
  std::shared_ptr<Notifier> notifier_;
  std::function<Date()> clock_;
  // Microseconds since 1970 of this object's last progress write; 0 at first.
  std::atomic<int64_t> lastProgressWrite_{0};

  // Appends one line to the log file alone.
  void appendToLog(const std::string& line);
};

// Removes the progress file at `progressPath` when it holds a JSON object
// whose "pid" is an integer equal to `pid`; any other content (no file, bad
// JSON, no "pid", a "pid" that is text or another number) is left alone.
// True when it removed the file. Thread-safe; allocates, so a signal handler
// must call it from a thread (sigwait), not from the handler itself.
bool removeProgressIfOwnedBy(const std::string& progressPath, long pid);

}  // namespace qf
