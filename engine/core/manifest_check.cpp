/*
 * Keeps one JSON record beside the manifest and decides from it when the next check is due. keep()
 * writes a check's outcome under the file's identity as stat gives it, and recordFor() takes that
 * identity again and returns the record only on a match. due() and wholeDue() work on the record
 * and the given time alone and touch no file.
 */
#include "engine/core/manifest_check.h"

#include <sys/stat.h>

#include <cmath>
#include <filesystem>

#include "engine/core/file_io.h"
#include "engine/core/json_file.h"
#include "engine/core/json_text.h"

namespace qf::ManifestCheck {
namespace {

std::string absolute(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path abs = std::filesystem::absolute(path, ec);
  // If the path cannot be made absolute it is used as given, for writing and reading alike.
  return fileio::standardize(ec ? path : abs.string());
}

std::optional<uint64_t> unsignedOf(const json::Value& doc, const char* key) {
  const auto found = doc.find(key);
  if (found == doc.end() || !found->is_number_unsigned()) return std::nullopt;
  return found->get<uint64_t>();
}

}  // namespace

std::optional<FileId> idOf(const std::string& manifestPath) {
  struct stat st {};
  if (::stat(manifestPath.c_str(), &st) != 0) return std::nullopt;
  return FileId{absolute(manifestPath), static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

std::string recordPath(const std::string& manifestPath) {
  return fileio::join(fileio::parentPath(manifestPath), fileName);
}

std::optional<Record> recordFor(const std::string& manifestPath) {
  const auto file = idOf(manifestPath);
  if (!file) return std::nullopt;
  const auto read = JsonFile::read(recordPath(manifestPath));
  if (!read.ok() || !read.value() || !read.value()->is_object()) return std::nullopt;
  const json::Value& doc = *read.value();
  const auto path = doc.find("path");
  const auto at = doc.find("checked_at");
  const auto result = doc.find("result");
  const auto device = unsignedOf(doc, "device");
  const auto inode = unsignedOf(doc, "inode");
  // Every type is tested before the values are taken out, since a get of the wrong type throws.
  if (path == doc.end() || !path->is_string() || at == doc.end() || !at->is_number() ||
      !std::isfinite(at->get<double>()) || result == doc.end() || !result->is_string() || !device ||
      !inode) {
    return std::nullopt;
  }
  const FileId kept{path->get<std::string>(), *device, *inode};
  if (!(kept == *file)) return std::nullopt;
  const auto whole = doc.find("whole");
  Record record{kept, fromSecondsSince1970(at->get<double>()), std::nullopt, whole != doc.end() && *whole == true};
  // Any word but "ok" counts as a failure, and the fallback text keeps `problem` set, which is
  // what due() tests.
  if (result->get<std::string>() != "ok") {
    const auto problem = doc.find("problem");
    record.problem = problem != doc.end() && problem->is_string() ? problem->get<std::string>()
                                                                  : std::string("the check failed");
  }
  return record;
}

bool due(const std::optional<Record>& record, Date now) {
  if (!record) return true;
  if (record->problem) return false;
  // A check made at noon still holds at 11:59 the next day and is due at 12:00.
  return record->checkedAt > now || now - record->checkedAt >= validFor;
}

bool wholeDue(const std::optional<Record>& record, Date now) {
  // The failed record is excluded again here, because due() answers false for it and the second
  // half would otherwise make it due.
  return due(record, now) || (!record->problem && !record->whole);
}

Status<> keep(const std::string& manifestPath, Date at, const std::optional<std::string>& problem, bool whole) {
  // The identity is taken when the result is kept, not when the check ran, so the file must still
  // be the one that was checked.
  const auto file = idOf(manifestPath);
  if (!file) return lastIoError("stat " + manifestPath);
  json::Value doc = {{"path", file->path},
                     {"device", file->device},
                     {"inode", file->inode},
                     {"checked_at", secondsSince1970(at)},
                     {"result", problem ? "damaged" : "ok"}};
  if (problem) doc["problem"] = *problem;
  if (whole) doc["whole"] = true;
  return fileio::replaceFile(recordPath(manifestPath), json::compact(doc) + "\n", true, 0600);
}

}  // namespace qf::ManifestCheck
