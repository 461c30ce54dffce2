// Reading, settling and rewriting "config.json".
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>

#include "engine/core/config.h"
#include "engine/core/config_settings.h"
#include "engine/core/file_io.h"
#include "engine/core/library_owner.h"

namespace qf {
namespace {

constexpr const char* lockName = ".config.json.lock";

// What was found at the settings path.
struct SettingsFile {
  enum class State { missing, damaged, ok };
  State state = State::missing;
  json::Value object;   // the settings object when ok
  std::string problem;  // why it is damaged: "is not readable JSON", ...
};

SettingsFile readSettingsFile(const std::string& path) {
  SettingsFile file;
  if (!fileio::exists(path)) return file;
  file.state = SettingsFile::State::damaged;
  auto bytes = fileio::readFile(path);
  if (!bytes) {
    file.problem = "cannot be read";
    return file;
  }
  json::Value v = json::parse(*bytes);
  if (v.is_discarded()) {
    file.problem = "is not readable JSON";
    return file;
  }
  if (!v.is_object()) {
    file.problem = "is not a JSON object";
    return file;
  }
  file.state = SettingsFile::State::ok;
  file.object = std::move(v);
  return file;
}

void warn(const std::string& line) {
  std::string text = "WARNING: " + line + "\n";
  std::fputs(text.c_str(), stderr);
}

// Serialises the read-change-write cycles of engine writers of one state
// directory (an exclusive flock on a lock file that is never removed). When
// the lock file cannot be opened the cycle runs unguarded; the write itself
// stays atomic.
class UpdateLock {
 public:
  explicit UpdateLock(const std::string& stateDir)
      : fd_(::open(fileio::join(stateDir, lockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    if (fd_ < 0) return;
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~UpdateLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  UpdateLock(const UpdateLock&) = delete;
  UpdateLock& operator=(const UpdateLock&) = delete;

 private:
  int fd_;
};

// The default archive for `stateDir`, without writing anything.
std::string chooseArchive(const std::string& stateDir, const ForeignLibraryTest& isForeign) {
  std::string chosen = Config::defaultArchive();
  const bool foreign =
      isForeign ? isForeign(chosen, stateDir) : LibraryOwner::isForeign(chosen, stateDir);
  if (foreign) {
    chosen = fileio::join(fileio::parentPath(chosen), "Quietframe (Website)");
  }
  return chosen;
}

bool hasTextArchive(const json::Value& settings) {
  auto it = settings.find("archive");
  return it != settings.end() && it->is_string();
}

}  // namespace

std::string ConfigWriteError::describe() const {
  switch (kind) {
    case Kind::damagedFile:
      return std::string(Config::fileName) + " " + detail + "; it was left unchanged";
    case Kind::badChange:
      return "the settings change failed: " + detail;
    case Kind::writeFailed:
      break;
  }
  return "could not write " + std::string(Config::fileName) + ": " + detail;
}

Config Config::load(const std::string& stateDir, const ForeignLibraryTest& isForeign) {
  SettingsFile file = readSettingsFile(fileio::join(stateDir, fileName));
  std::string archive;
  if (file.state == SettingsFile::State::damaged) {
    warn(std::string(fileName) + " " + file.problem + "; using default settings for this run");
    archive = chooseArchive(stateDir, isForeign);
  } else if (file.state == SettingsFile::State::ok && hasTextArchive(file.object)) {
    archive = expand(file.object["archive"].get<std::string>());
  } else {
    archive = settleArchive(stateDir, isForeign);
  }
  Config config(archive);
  config.stateDir = stateDir;
  if (file.state == SettingsFile::State::ok) config_detail::readSettings(config, file.object);
  return config;
}

std::string Config::settleArchive(const std::string& stateDir, const ForeignLibraryTest& isForeign) {
  std::string chosen = chooseArchive(stateDir, isForeign);
  std::string home = userHome();
  std::string stored = chosen;
  if (home != "/" && chosen.size() > home.size() + 1 && chosen.compare(0, home.size(), home) == 0 &&
      chosen[home.size()] == '/') {
    stored = "~/" + chosen.substr(home.size() + 1);
  }
  if (fileio::exists(stateDir)) {
    // Another writer may have stored an archive since the caller read the
    // file (a library move, for one); that choice stands.
    (void)update(stateDir, [&](json::Value& settings) {
      if (!hasTextArchive(settings)) settings["archive"] = stored;
    });
  }
  return chosen;
}

Status<ConfigWriteError> Config::update(const std::string& stateDir,
                                        const std::function<void(json::Value&)>& mutate) {
  std::string path = fileio::join(stateDir, fileName);
  UpdateLock lock(stateDir);
  SettingsFile file = readSettingsFile(path);
  if (file.state == SettingsFile::State::damaged) {
    warn(std::string(fileName) + " " + file.problem + "; the settings change was not saved");
    return ConfigWriteError{ConfigWriteError::Kind::damagedFile, file.problem};
  }
  json::Value settings =
      file.state == SettingsFile::State::ok ? std::move(file.object) : json::Value::object();
  try {
    mutate(settings);
  } catch (const std::exception& e) {
    return ConfigWriteError{ConfigWriteError::Kind::badChange, e.what()};
  }
  if (!settings.is_object()) {
    return ConfigWriteError{ConfigWriteError::Kind::badChange, "the settings are no longer an object"};
  }
  auto done = fileio::replaceFile(path, json::pretty(settings) + "\n", /*durable=*/true);
  if (!done.ok()) return ConfigWriteError{ConfigWriteError::Kind::writeFailed, done.error().describe()};
  return Done{};
}

}  // namespace qf
