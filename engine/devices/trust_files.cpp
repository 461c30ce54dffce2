/*
 * Reads and writes the JSON lists under one rule for what counts as a list, held in parseListFile.
 * That function has three outcomes: a list, no file, or damage. readList folds the last two into
 * an empty array, while damage reports the third. saveList and removeList both go through
 * keepDamaged before they replace or delete anything, and removeEntries joins the halves by
 * reading, filtering in memory and saving.
 */
#include "engine/devices/trust_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "engine/core/file_io.h"
#include "engine/core/state_files.h"
#include "engine/core/json_file.h"
#include "engine/core/local_time.h"

namespace qf::Trust {
namespace {

bool isListOfObjects(const json::Value& v) {
  if (!v.is_array()) return false;
  for (const auto& e : v) {
    if (!e.is_object()) return false;
  }
  return true;
}

// The list in the file at `path`; nothing when the file is missing. Fails
// with why a file that is there is not a list.
Result<std::optional<json::Value>, JsonFile::Damage> parseListFile(const std::string& path) {
  auto read = JsonFile::read(path);
  // A failed read and a missing file are passed on as they are: the first is an error, the second
  // a success holding nothing. keepDamaged relies on that difference to leave a missing file
  // alone.
  if (!read.ok() || !read.value()) return read;
  if (!isListOfObjects(*read.value())) return JsonFile::Damage{"not a JSON array of objects"};
  return read;
}

void warn(const std::string& line) {
  std::string text = "WARNING: " + line + "\n";
  std::fputs(text.c_str(), stderr);
}

// "yyyyMMddTHHmmss" of now, in local time.
std::string compactStamp() {
  std::string iso = localtime::isoTimestamp(now());  // yyyy-MM-ddTHH:mm:ss.SSSSSS
  std::string out;
  // The first 19 characters reach to the seconds, so "2024-03-05T07:08:09.123456" becomes
  // "20240305T070809".
  for (char c : iso.substr(0, 19)) {
    if (c != '-' && c != ':') out += c;
  }
  return out;
}

// Keeps a damaged file under a new name. True when nothing damaged is left at
// `path` (it was never damaged, or it was moved aside).
bool keepDamaged(const std::string& path) {
  const auto parsed = parseListFile(path);
  if (parsed.ok()) return true;
  std::string base = path + ".damaged-" + compactStamp();
  std::string aside = base;
  // Tries the plain name, then "-2" up to "-999"; the bound keeps the search from running on
  // without end.
  for (int n = 2; fileio::exists(aside) && n < 1000; ++n) aside = base + "-" + std::to_string(n);
  const std::string damaged = JsonFile::damagedLine(path, parsed.error());
  // The name is tested again because the search may have stopped with "-999" taken too, and rename
  // would replace that older copy.
  if (fileio::exists(aside) || std::rename(path.c_str(), aside.c_str()) != 0) {
    warn(damaged + " and could not be moved aside; it was left unchanged");
    return false;
  }
  warn(damaged + "; kept as " + aside);
  return true;
}

}  // namespace

json::Value readList(const std::string& stateDir, const std::string& name) {
  auto list = parseListFile(fileio::join(stateDir, name));
  return list.ok() && list.value() ? std::move(*list.value()) : json::Value::array();
}

std::optional<std::string> damage(const std::string& stateDir, const std::string& name) {
  const std::string path = fileio::join(stateDir, name);
  auto list = parseListFile(path);
  if (list.ok()) return std::nullopt;
  return JsonFile::damagedLine(path, list.error());
}

Status<> saveList(const std::string& stateDir, const std::string& name, const json::Value& list) {
  std::string path = fileio::join(stateDir, name);
  std::string text = json::pretty(list) + "\n";
  StateFiles::keepPrivate(stateDir, now());
  // Without this stop the replacement below would overwrite the damaged file that could not be
  // moved.
  if (!keepDamaged(path)) return IoError{EEXIST, path + ": a damaged file is in the way"};
  auto done = fileio::replaceFile(path, text, /*durable=*/true, 0600);
  if (!done) return IoError{done.error().code, path + ": " + std::strerror(done.error().code)};
  return Done{};
}

void removeList(const std::string& stateDir, const std::string& name) {
  std::string path = fileio::join(stateDir, name);
  if (!keepDamaged(path)) return;
  // After a move aside nothing is left under this name, and the ignored result covers that case as
  // well as a missing file.
  std::remove(path.c_str());
}

Result<int> removeEntries(const std::string& stateDir, const std::string& name,
                  const std::function<bool(const json::Value&)>& drop) {
  json::Value list = readList(stateDir, name);
  json::Value kept = json::Value::array();
  int dropped = 0;
  for (auto& entry : list) {
    if (drop(entry)) {
      ++dropped;
    } else {
      kept.push_back(std::move(entry));
    }
  }
  // With nothing dropped the file is not written at all. A damaged file reads as empty, so it ends
  // here too and stays in place.
  if (dropped > 0) {
    if (auto saved = saveList(stateDir, name, kept); !saved) return saved.error();
  }
  return dropped;
}

}  // namespace qf::Trust
