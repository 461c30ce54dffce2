/*
 * Sets where a drive keeps its records copies and reads them back. The path helpers build on one
 * hidden folder under the drive root, so writer and readers agree on every place. Records::inspect
 * turns one file into a Copy, and copies() runs it over the current copy, then the history,
 * leaving out files that give no summary.
 */
#include "engine/protection/records_layout.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "engine/core/file_io.h"
#include "engine/core/manifest_snapshots.h"
#include "engine/importing/placement.h"

namespace qf {
namespace {

constexpr const char* hiddenFolder = ".quietframe";

// Something is there, links followed (a dangling link is nothing).
bool present(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

namespace Records {

Date distantPast() {
  // 0001-01-01T00:00:00Z, seconds before 1970.
  return Date(std::chrono::microseconds(int64_t{-62135596800} * 1000000));
}

json::Value Copy::json() const {
  json::Value v = json::Value::object();
  v["drive"] = drive;
  v["path"] = file;
  v["files"] = files;
  v["last_import"] = lastImport ? json::Value(*lastImport) : json::Value(nullptr);
  v["saved_at"] = localtime::isoTimestamp(savedAt);
  return v;
}

std::optional<Copy> inspect(const std::string& file, const std::string& drive) {
  auto summary = ManifestSnapshots::readableSummary(file);
  if (!summary) return std::nullopt;
  Copy copy;
  copy.drive = drive;
  copy.file = file;
  copy.files = summary->files;
  copy.lastImport = summary->lastImport;
  // A copy whose file time cannot be read still counts, dated year 1.
  copy.savedAt = Importer::modificationTime(file).value_or(Records::distantPast());
  return copy;
}

// A path to a file is returned as it is, its content unchecked. For a folder "/mnt/usb" the hidden
// folder is tried before "/mnt/usb" itself, so passing the hidden folder works too.
std::optional<std::string> snapshot(const std::string& path) {
  if (!present(path)) return std::nullopt;
  if (!fileio::isDirectory(path)) return path;
  for (const std::string& candidate :
       {fileio::join(fileio::join(path, hiddenFolder), RecordsBackup::latestName),
        fileio::join(path, RecordsBackup::latestName)}) {
    if (present(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace Records

namespace RecordsBackup {

std::string latestFile(const std::string& driveRoot) {
  return fileio::join(fileio::join(driveRoot, hiddenFolder), latestName);
}

std::string temporaryFile(const std::string& driveRoot) {
  return fileio::join(fileio::join(driveRoot, hiddenFolder), temporaryName);
}

std::string historyDir(const std::string& driveRoot) {
  return fileio::join(fileio::join(driveRoot, hiddenFolder), historyName);
}

std::vector<Records::Copy> copies(const std::string& driveRoot, const std::string& id) {
  std::vector<Records::Copy> out;
  const std::string latest = latestFile(driveRoot);
  if (present(latest)) {
    if (auto copy = Records::inspect(latest, id)) out.push_back(std::move(*copy));
  }
  const std::string history = historyDir(driveRoot);
  std::vector<std::string> names;
  std::error_code ec;
  // The error code replaces exceptions: a missing history folder gives no names, and a listing
  // that fails midway keeps those already read.
  for (std::filesystem::directory_iterator it(history, ec), end; !ec && it != end;
       it.increment(ec)) {
    std::string name = it->path().filename().string();
    // Leaves out temporaries such as ".2025-03-14.db.tmp".
    if (name.ends_with(".db")) names.push_back(std::move(name));
  }
  // Names start with their day, so descending order is newest first; "2025-02-23.db" precedes
  // "2025-02-23-before-drop.db" because '.' sorts above '-'.
  std::sort(names.begin(), names.end(), std::greater<>());
  for (const std::string& name : names) {
    if (auto copy = Records::inspect(fileio::join(history, name), id)) {
      out.push_back(std::move(*copy));
    }
  }
  return out;
}

}  // namespace RecordsBackup
}  // namespace qf
