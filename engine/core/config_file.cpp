// Reading, settling and rewriting "config.json".
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>

#include "engine/core/config.h"
#include "engine/core/config_settings.h"
#include "engine/core/file_io.h"
#include "engine/core/file_lock.h"
#include "engine/core/library_owner.h"

namespace qf {
namespace {

constexpr const char* lockName = ".config.json.lock";

// What was found at the settings path.
struct SettingsFile {
  enum class State { missing, damaged, ok };
  // A default SettingsFile means "no file", which is what readSettingsFile returns untouched when
  // nothing exists at the path.
  State state = State::missing;
  json::Value object;   // the settings object when ok
  std::string problem;  // why it is damaged: "cannot be read: Permission denied", ...
};

// Where JSON text stops being JSON, as "line L, column C" (both from 1).
std::string positionOf(const std::string& text, size_t byte) {
  byte = std::min(byte, text.size());
  size_t line = 1, column = 1;
  for (size_t i = 0; i + 1 < byte; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

SettingsFile readSettingsFile(const std::string& path) {
  SettingsFile file;
  if (!fileio::exists(path)) return file;
  // The file counts as damaged from here until every check below has passed, so each early return
  // only has to give its problem.
  file.state = SettingsFile::State::damaged;
  // Cleared so that an error left by an earlier call is not reported as the reason; if the read
  // fails without setting errno, EIO stands in.
  errno = 0;
  auto bytes = fileio::readFile(path);
  if (!bytes) {
    file.problem = std::string("cannot be read: ") + std::strerror(errno != 0 ? errno : EIO);
    return file;
  }
  json::Value v;
  try {
    v = json::Value::parse(*bytes);
  } catch (const json::Value::parse_error& e) {
    file.problem = "is not valid JSON (" + positionOf(*bytes, e.byte) + ")";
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

// Why the file at `path` cannot be used as it stands, or nothing.
std::optional<SettingsFault> faultOf(const std::string& path, const SettingsFile& file) {
  // A whole-file fault has an empty member, which is how describe() and load's warning tell the
  // two sorts apart. Members are only examined once the file is known to hold an object.
  if (file.state == SettingsFile::State::damaged) return SettingsFault{path, "", file.problem};
  if (file.state == SettingsFile::State::missing) return std::nullopt;
  if (auto member = config_detail::firstFault(file.object))
    return SettingsFault{path, member->member, member->reason};
  return std::nullopt;
}

void warn(const std::string& line) {
  std::string text = "WARNING: " + line + "\n";
  std::fputs(text.c_str(), stderr);
}

// The default archive for `stateDir`, without writing anything.
std::string chooseArchive(const std::string& stateDir, const ForeignLibraryTest& isForeign) {
  std::string chosen = Config::defaultArchive();
  // An empty std::function throws when called, so it is tested first and replaced by the built-in
  // ownership check.
  const bool foreign =
      isForeign ? isForeign(chosen, stateDir) : LibraryOwner::isForeign(chosen, stateDir);
  if (foreign) {
    // The replacement is a sibling of the default: "/home/u/Pictures/Quietframe" becomes
    // "/home/u/Pictures/Quietframe (Website)".
    chosen = fileio::join(fileio::parentPath(chosen), "Quietframe (Website)");
  }
  return chosen;
}

bool hasTextArchive(const json::Value& settings) {
  // find leaves the object as it is, where operator[] on a non-const object would add a null
  // "archive". An "archive" of another type counts as no text here.
  auto it = settings.find("archive");
  return it != settings.end() && it->is_string();
}

// The settings as load and loadChecked find them; writes only to settle the
// archive of a file without fault.
Config readConfig(const std::string& stateDir, const ForeignLibraryTest& isForeign) {
  const std::string path = fileio::join(stateDir, Config::fileName);
  SettingsFile file = readSettingsFile(path);
  const bool ok = file.state == SettingsFile::State::ok;
  // The empty archive is a placeholder; exactly one of the three branches at the end replaces it.
  Config config("");
  config.stateDir = stateDir;
  if (file.state == SettingsFile::State::damaged) config.fault = SettingsFault{path, "", file.problem};
  if (ok) {
    if (auto member = config_detail::readSettings(config, file.object))
      config.fault = SettingsFault{path, member->member, member->reason};
  }
  // A readable archive is used even when some other member is at fault. Otherwise a fault of
  // either sort takes the branch that only chooses, because settling would write to the file.
  // Settling is left for a missing file, or a faultless object without "archive".
  if (ok && hasTextArchive(file.object)) {
    config.archive = Config::expand(file.object["archive"].get<std::string>());
  } else if (config.fault) {
    config.archive = chooseArchive(stateDir, isForeign);
  } else {
    config.archive = Config::settleArchive(stateDir, isForeign);
  }
  return config;
}

}  // namespace

std::string SettingsFault::describe() const {
  if (member.empty()) return file + " " + reason;
  return file + ": \"" + member + "\" " + reason;
}

std::string ConfigWriteError::describe() const {
  switch (kind) {
    case Kind::damagedFile:
      return detail + "; it was left unchanged";
    case Kind::badChange:
      return "the settings change failed: " + detail;
    // Leaves the switch for the last return, so the function has a value on every path.
    case Kind::writeFailed:
      break;
  }
  return "could not write " + std::string(Config::fileName) + ": " + detail;
}

Config Config::loadAsFound(const std::string& stateDir, const ForeignLibraryTest& isForeign) {
  return readConfig(stateDir, isForeign);
}

Config Config::load(const std::string& stateDir, const ForeignLibraryTest& isForeign) {
  Config config = readConfig(stateDir, isForeign);
  if (config.fault) {
    warn(config.fault->describe() + (config.fault->member.empty()
                                         ? "; using default settings for this command"
                                         : "; using its default for this command"));
  }
  return config;
}

Result<Config, SettingsFault> Config::loadChecked(const std::string& stateDir,
                                                  const ForeignLibraryTest& isForeign) {
  // The settings are read in full before the fault is looked at. On a first run this call also
  // stores the settled archive, just as load does.
  Config config = readConfig(stateDir, isForeign);
  if (config.fault) return *config.fault;
  return config;
}

std::string Config::settleArchive(const std::string& stateDir, const ForeignLibraryTest& isForeign) {
  std::string chosen = chooseArchive(stateDir, isForeign);
  std::string home = userHome();
  std::string stored = chosen;
  // Shortens a path below the home folder: with home "/home/u", "/home/u/Pictures/Quietframe" is
  // stored as "~/Pictures/Quietframe". The size test keeps the index in range and demands
  // something after the slash; the slash test keeps "/home/u2/Pictures" from passing as a path
  // below "/home/u".
  if (home != "/" && chosen.size() > home.size() + 1 && chosen.compare(0, home.size(), home) == 0 &&
      chosen[home.size()] == '/') {
    stored = "~/" + chosen.substr(home.size() + 1);
  }
  // Without a state directory the choice is only returned, so reading the settings never creates
  // that directory. A failed update is ignored as well, since the caller can still work with the
  // chosen path.
  if (fileio::exists(stateDir)) {
    // Another writer may have stored an archive since the caller read the
    // file (a library move, for one); that choice stands.
    (void)update(stateDir, [&](json::Value& settings) {
      if (!settings.contains("archive")) settings["archive"] = stored;
    });
  }
  return chosen;
}

Status<ConfigWriteError> Config::update(const std::string& stateDir,
                                        const std::function<void(json::Value&)>& mutate) {
  std::string path = fileio::join(stateDir, fileName);
  // Serialises the read-change-write cycles of engine writers of one state
  // directory; when the lock file cannot be opened the cycle runs unguarded
  // (the write itself stays atomic).
  const fileio::UniqueFd lock(FileLock::await(fileio::join(stateDir, lockName)));
  // The file has to be read after the lock is taken, and the lock lives until this function
  // returns. Read any earlier, the object could lack a change another writer stored meanwhile, and
  // writing it back would drop that change.
  SettingsFile file = readSettingsFile(path);
  if (auto fault = faultOf(path, file)) {
    warn(fault->describe() + "; the settings change was not saved");
    return ConfigWriteError{ConfigWriteError::Kind::damagedFile, fault->describe()};
  }
  // From here on the change works on an object in memory; the file stays untouched until
  // replaceFile, so each failure before that leaves the old settings in place.
  json::Value settings =
      file.state == SettingsFile::State::ok ? std::move(file.object) : json::Value::object();
  try {
    mutate(settings);
  } catch (const std::exception& e) {
    return ConfigWriteError{ConfigWriteError::Kind::badChange, e.what()};
  }
  // The callback holds a reference to the whole value and can assign another type to it. Written
  // out, such a value would make the file damaged for the next reader.
  if (!settings.is_object()) {
    return ConfigWriteError{ConfigWriteError::Kind::badChange, "the settings are no longer an object"};
  }
  // Mode 0600 lets only the file's owner read and write it.
  auto done = fileio::replaceFile(path, json::pretty(settings) + "\n", /*durable=*/true, 0600);
  if (!done.ok()) return ConfigWriteError{ConfigWriteError::Kind::writeFailed, done.error().describe()};
  return Done{};
}

}  // namespace qf
