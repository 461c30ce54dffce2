/*
 * Keeps the engine's log, lock, progress and last-run files in one state directory. Constructing a
 * StateFiles first creates or tightens that directory, and the other methods then derive their
 * paths from it. Log lines are appended, whereas the two JSON records are replaced whole. Times
 * come from the injected clock, and file failures are mostly swallowed so that a run can go on.
 */
#include "engine/core/state_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>
#include <vector>

#include "engine/core/file_io.h"
#include "engine/core/utf8.h"

namespace qf {
namespace {

// Appends `line` to the file at `path` (created 0600 when missing). O_APPEND
// puts a line written at once whole at the end of the file even while
// another process logs too.
void appendLine(const std::string& path, const std::string& line) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, StateFiles::fileMode);
  if (fd < 0) return;
  fileio::writeAll(fd, line.data(), line.size());
  ::close(fd);
}

}  // namespace

StateFiles::StateFiles(std::string stateDir, std::shared_ptr<Notifier> notifier,
                       std::function<Date()> clock)
    : stateDir_(std::move(stateDir)), notifier_(std::move(notifier)), clock_(std::move(clock)) {
  // Has to precede keepPrivate, because calling an empty std::function throws.
  if (!clock_) clock_ = [] { return qf::now(); };
  // Uses the member, as the parameter has been moved from.
  keepPrivate(stateDir_, clock_());
}

void StateFiles::keepPrivate(const std::string& stateDir, Date now) {
  const int narrowed = makePrivate(stateDir);
  // Zero also covers a directory that was just created, so a first run adds no line.
  if (narrowed == 0) return;
  const std::string line = localtime::logTimestamp(now) + " " +
                           utf8::textOf("made the state folder " + stateDir + " private to its user (" +
                                        std::to_string(narrowed) + " entries were open to other users)") +
                           "\n";
  appendLine(fileio::join(stateDir, "quietframe.log"), line);
}

int StateFiles::makePrivate(const std::string& stateDir) {
  struct stat st {};
  // lstat looks at a link itself, so a state directory that is a symbolic link fails the S_ISDIR
  // test below and its target's mode stays as it is.
  if (::lstat(stateDir.c_str(), &st) != 0) {
    const std::string parent = fileio::parentPath(stateDir);
    // The comparison stops at a path that is its own parent.
    if (parent != stateDir && !fileio::exists(parent)) fileio::makeDirs(parent);
    ::mkdir(stateDir.c_str(), 0700);
    return 0;
  }
  if (!S_ISDIR(st.st_mode)) return 0;
  int narrowed = 0;
  // Only what others may do is taken away: the owner's own bits stay as the
  // user set them (a folder made read-only stays read-only).
  auto narrow = [&narrowed](const std::string& path, const struct stat& s) {
    // With no group or other bits set there is nothing to narrow and nothing to count. Otherwise
    // the mask keeps the owner's three bits: 0755 becomes 0700, 0644 becomes 0600 and 0555 becomes
    // 0500.
    if ((s.st_mode & 0077) == 0) return;
    if (::chmod(path.c_str(), s.st_mode & 0700) == 0) ++narrowed;
  };
  narrow(stateDir, st);
  DIR* d = ::opendir(stateDir.c_str());
  if (d == nullptr) return narrowed;
  // The names are collected and the directory closed before any entry's mode is changed.
  std::vector<std::string> names;
  while (const dirent* de = ::readdir(d)) {
    const std::string_view name = de->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(d);
  for (const std::string& name : names) {
    const std::string path = fileio::join(stateDir, name);
    struct stat entry {};
    // An entry that vanished since the listing is passed over.
    if (::lstat(path.c_str(), &entry) != 0) continue;
    // Links are left out because chmod would follow them and change a target that may lie
    // elsewhere.
    if (S_ISREG(entry.st_mode) || S_ISDIR(entry.st_mode)) narrow(path, entry);
  }
  return narrowed;
}

std::string StateFiles::logPath() const { return fileio::join(stateDir_, "quietframe.log"); }
std::string StateFiles::previousLogPath() const { return logPath() + ".1"; }
std::string StateFiles::lockPath() const { return fileio::join(stateDir_, "lock"); }
std::string StateFiles::progressPath() const { return fileio::join(stateDir_, "progress.json"); }
std::string StateFiles::lastRunPath() const { return fileio::join(stateDir_, "last_run.json"); }

void StateFiles::rotateLog() {
  auto size = fileio::fileSize(logPath());
  if (!size || *size <= maxLogBytes) return;
  // rename() replaces an older generation in one step.
  ::rename(logPath().c_str(), previousLogPath().c_str());
}

void StateFiles::log(const std::string& message) {
  // Names in a message may be any bytes; the line is text for whoever reads it.
  std::string line = localtime::logTimestamp(clock_()) + " " + utf8::textOf(message) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  // Pushes the line out at once, so a reader on a pipe sees it without waiting for the buffer to
  // fill.
  std::fflush(stdout);

  appendToLog(line);
}

void StateFiles::logOnly(const std::string& message) {
  appendToLog(localtime::logTimestamp(clock_()) + " " + utf8::textOf(message) + "\n");
}

void StateFiles::appendToLog(const std::string& line) { appendLine(logPath(), line); }

std::optional<int> StateFiles::acquireLock() {
  auto lock = takeLock();
  // Drops the reason for the refusal; callers that need it use takeLock.
  if (!lock) return std::nullopt;
  return lock.value();
}

Result<int, FileLock::Refusal> StateFiles::takeLock() { return FileLock::take(lockPath()); }

void StateFiles::writeProgress(const json::Value& record, bool force) {
  Date now = clock_();
  int64_t nowMicros = now.time_since_epoch().count();
  int64_t elapsed = nowMicros - lastProgressWrite_.load();
  // With a last write at 1,000,000 a call at 1,200,000 is skipped, as 200,000 is below 250,000,
  // and one at 1,250,000 is written. A negative difference means the clock went back and lets the
  // write through.
  if (!force && elapsed >= 0 && elapsed < progressInterval.count()) return;
  // Stored before the write and whatever its outcome, so a failed write also waits out the
  // interval. Forced writes restart the interval too.
  lastProgressWrite_.store(nowMicros);

  // Works on a copy so that the caller's record does not gain the two members set below.
  json::Value copy = record.is_object() ? record : json::Value::object();
  copy["updated_at"] = secondsSince1970(now);
  copy["pid"] = static_cast<int64_t>(::getpid());
  fileio::replaceFile(progressPath(), json::compact(copy), false, fileMode);
}

void StateFiles::clearProgress() { ::unlink(progressPath().c_str()); }

// Compares the recorded pid with this process's own, so a record that another run has since
// written stays.
void StateFiles::clearProgressIfMine() { removeProgressIfOwnedBy(progressPath(), ::getpid()); }

void StateFiles::writeLastRun(const std::string& kind, int64_t imported, int64_t skipped,
                              int64_t errors, int64_t bytes,
                              const std::vector<std::string>& errorFiles) {
  json::Value record = {
      {"finished_at", secondsSince1970(clock_())},
      {"kind", kind},
      {"imported", imported},
      {"skipped", skipped},
      {"errors", errors},
      {"bytes", bytes},
  };
  if (!errorFiles.empty()) record["error_files"] = errorFiles;
  fileio::replaceFile(lastRunPath(), json::compact(record), false, fileMode);
}

namespace {

// Double quotes become apostrophes, as the user has always seen them.
std::string withApostrophes(std::string text) {
  for (char& c : text) {
    if (c == '"') c = '\'';
  }
  return text;
}

}  // namespace

// The quotes are replaced here, ahead of the notifier, so every Notifier implementation gets the
// same text.
void StateFiles::notify(const std::string& title, const std::string& message) {
  if (notifier_) notifier_->notify(withApostrophes(title), withApostrophes(message));
}

bool removeProgressIfOwnedBy(const std::string& progressPath, long pid) {
  auto text = fileio::readFile(progressPath);
  if (!text) return false;
  json::Value record = json::parse(*text);
  if (!record.is_object()) return false;  // a discarded parse is not an object either
  auto it = record.find("pid");
  if (it == record.end() || !it->is_number_integer()) return false;
  // The JSON library keeps non-negative parsed integers as unsigned, so the two kinds are compared
  // separately. Without the test for pid >= 0, a pid of -1 would be cast to the largest 64-bit
  // value and match a record holding that number.
  bool same = it->is_number_unsigned()
                  ? it->get<uint64_t>() == static_cast<uint64_t>(pid) && pid >= 0
                  : it->get<int64_t>() == static_cast<int64_t>(pid);
  if (!same) return false;
  return ::unlink(progressPath.c_str()) == 0;
}

}  // namespace qf
