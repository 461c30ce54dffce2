/*
 * Writes, reads and removes a small JSON record that ties a refused journal to the manifest it lay
 * beside. remember compares a fresh record with the whole kept one, while remembered looks only at
 * the manifest's path, device and inode; the journal's fields just show whether a new refusal
 * differs from the last.
 */
#include "engine/core/refused_journal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "engine/core/file_io.h"
#include "engine/core/json_file.h"
#include "engine/core/json_text.h"
#include "engine/core/manifest_check.h"

namespace qf::RefusedJournal {
namespace {

// The record for the manifest `file` and the journal `journal`.
json::Value recordOf(const ManifestCheck::FileId& file, const struct stat& journal) {
  return {{"path", file.path},
          {"device", file.device},
          {"inode", file.inode},
          {"journal",
           {{"device", static_cast<uint64_t>(journal.st_dev)},
            {"inode", static_cast<uint64_t>(journal.st_ino)},
            {"size", static_cast<int64_t>(journal.st_size)}}}};
}

std::optional<json::Value> kept(const std::string& manifestPath) {
  const auto read = JsonFile::read(recordPath(manifestPath));
  // A missing, unreadable or non-object record all count as none, so callers can look up members
  // by name.
  if (!read.ok() || !read.value() || !read.value()->is_object()) return std::nullopt;
  return *read.value();
}

}  // namespace

std::string recordPath(const std::string& manifestPath) {
  return fileio::join(fileio::parentPath(manifestPath), fileName);
}

void remember(const std::string& manifestPath, const std::string& journal) {
  const auto file = ManifestCheck::idOf(manifestPath);
  struct stat st {};
  // Without both identities there is nothing to record, and an earlier record stays as it is.
  if (!file || ::stat(journal.c_str(), &st) != 0) return;
  const json::Value record = recordOf(*file, st);
  // An empty optional equals no record, so the first refusal goes on to the write.
  if (kept(manifestPath) == record) return;
  (void)fileio::replaceFile(recordPath(manifestPath), json::compact(record) + "\n", true, 0600);
}

bool remembered(const std::string& manifestPath) {
  const auto file = ManifestCheck::idOf(manifestPath);
  const auto record = kept(manifestPath);
  if (!file || !record) return false;
  const auto path = record->find("path");
  const auto device = record->find("device");
  const auto inode = record->find("inode");
  // Each member is tested against end() before it is read, since a record can be valid JSON and
  // still lack one.
  return path != record->end() && *path == file->path && device != record->end() && *device == file->device &&
         inode != record->end() && *inode == file->inode;
}

void forget(const std::string& manifestPath) { ::unlink(recordPath(manifestPath).c_str()); }

}  // namespace qf::RefusedJournal
