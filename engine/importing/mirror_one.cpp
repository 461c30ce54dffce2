// Mirrors::mirrorOne: one proven copy on one drive.
#include <sys/stat.h>
#include <unistd.h>

#include "engine/core/file_io.h"
#include "engine/core/journal.h"
#include "engine/core/local_time.h"
#include "engine/core/mirror_paths.h"
#include "engine/core/quick_key.h"
#include "engine/importing/mirrors.h"
#include "engine/importing/placement.h"

namespace qf::Mirrors {
namespace {

// True when the manifest holds a verified copy of another file at `dest` on
// this drive: replacing it would silently undo that copy.
bool heldForAnotherFile(const Manifest& manifest, const MirrorSpec& mirror,
                        const std::string& key, const std::string& dest,
                        const std::string& relPath) {
  const auto rows = manifest.queryRows(
      "SELECT 1 FROM copies WHERE dest_id = ? AND quick_key <> ?\n"
      " AND verified_at IS NOT NULL AND path IN (?, ?)",
      {mirror.id, key, dest, fileio::join(mirror.root, relPath)});
  return !rows.empty();
}

}  // namespace

bool mirrorOne(Manifest& manifest, const std::string& key, const std::string& sha, int64_t size,
               const std::string& archiveFile, const std::string& relPath,
               const MirrorSpec& mirror, std::optional<int64_t> sessionId) {
  if (!fileio::isDirectory(mirror.root)) return false;
  const auto dest = MirrorPaths::under(mirror.root, relPath);
  if (!dest) return false;

  const Date at = now();
  const std::string stamp = Importer::isoTimestamp(at);
  auto record = [&] {
    manifest.recordCopy({key, mirror.id, *dest, sha, size, stamp});
  };

  struct stat st;
  const bool occupied = ::lstat(dest->c_str(), &st) == 0;
  // A link is never taken for the copy: its bytes may live off the drive.
  if (occupied && S_ISREG(st.st_mode) && QuickKey::verify(*dest, sha, size)) {
    record();
    return true;
  }
  if (occupied && heldForAnotherFile(manifest, mirror, key, *dest, relPath)) return false;

  // copyHashing flushes the copy and drops its cached pages before renaming
  // it into place, so the read-back below sees what the drive stored.
  auto copied = Importer::copyHashing(archiveFile, *dest, size, Importer::modificationTime(archiveFile).value_or(at));
  if (!copied) return false;
  if (!QuickKey::verify(*dest, sha, size)) {
    ::unlink(dest->c_str());
    return false;
  }
  record();

  json::Value line = {{"type", "file"},
                      {"quick_key", key},
                      {"sha256", sha},
                      {"size", size},
                      {"src_name", fileio::lastComponent(relPath)},
                      {"dest", relPath},
                      {"imported_at", stamp},
                      {"verified", true},
                      {"mirror_of", "archive"}};
  line["session_id"] = sessionId ? json::Value(*sessionId) : json::Value(nullptr);
  Journal::append(mirror.root, line);
  return true;
}

}  // namespace qf::Mirrors
