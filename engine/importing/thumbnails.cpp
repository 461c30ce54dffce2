/*
 * Keeps previews in a folder tree addressed by quick key and fills in the ones that are absent.
 * path decides whether a key may name a file at all, and the other functions go through it.
 * backfill walks the archived rows, skips those with a preview, finds readable bytes for the rest
 * and passes them to write, counting each outcome.
 */
#include "engine/importing/thumbnails.h"

#include <charconv>

#include "engine/core/byte_source.h"
#include "engine/core/file_io.h"
#include "engine/core/local_time.h"
#include "engine/core/manifest_lookups.h"
#include "engine/core/quick_key.h"
#include "engine/importing/placement.h"

namespace qf::Thumbnails {
namespace {

PreviewMaker& defaultMaker() {
  // Built once, on first use, and shared by the overloads that take no maker.
  static MediaPreviewMaker maker(maxPixels);
  return maker;
}

// A "size" column as a decimal integer, -1 when NULL or not a number.
int64_t sizeOf(const std::optional<std::string>& text) {
  if (!text || text->empty()) return -1;
  const char* first = text->data();
  const char* last = first + text->size();
  // from_chars does not accept a leading plus sign, so it is stepped over first.
  if (*first == '+') ++first;
  int64_t value = 0;
  auto [end, error] = std::from_chars(first, last, value);
  // The whole text must be consumed: "12x" gives -1, as does a number too large for 64 bits.
  if (error != std::errc() || end != last) return -1;
  return value;
}

}  // namespace

std::string directory(const std::string& stateDir) { return fileio::join(stateDir, "thumbs"); }

std::optional<std::string> path(const std::string& stateDir, const std::string& quickKey) {
  if (!QuickKey::isWellFormed(quickKey)) return std::nullopt;
  // The key check above guarantees that the two-character prefix exists.
  return fileio::join(fileio::join(directory(stateDir), quickKey.substr(0, 2)), quickKey + ".jpg");
}

std::optional<std::string> existing(const std::string& stateDir, const std::string& quickKey) {
  auto p = path(stateDir, quickKey);
  if (!p || !fileio::exists(*p)) return std::nullopt;
  return p;
}

bool write(const std::string& source, const std::string& quickKey, const std::string& stateDir) {
  return write(source, quickKey, stateDir, defaultMaker());
}

bool write(const std::string& source, const std::string& quickKey, const std::string& stateDir,
           PreviewMaker& maker) {
  const auto dest = path(stateDir, quickKey);
  if (!dest) return false;
  // Checked before the maker runs, so a preview already there costs no read of the source.
  if (fileio::exists(*dest)) return true;
  // A folder that cannot be made shows up as a failed write.
  fileio::makeDirs(fileio::parentPath(*dest));
  return maker.write(source, *dest);
}

BackfillResult backfill(Manifest& manifest, const World& world, const std::string& stateDir) {
  return backfill(manifest, world, stateDir, defaultMaker());
}

BackfillResult backfill(Manifest& manifest, const World& world, const std::string& stateDir,
                        PreviewMaker& maker) {
  const std::vector<MirrorSpec> mirrors = world.readableMirrors();
  BackfillResult result;
  for (const auto& file : ManifestLookups::archivedFiles(manifest)) {
    const std::string& key = file.key;
    if (existing(stateDir, key)) continue;
    const auto source = ByteSource::locate(manifest, key, file.destPath, sizeOf(file.size), mirrors);
    if (!source) {
      ++result.unreachable;
    } else if (write(*source, key, stateDir, maker)) {
      ++result.written;
    } else {
      ++result.unreadable;
    }
  }
  // Unreadable files do not hold back the mark: 3 unreadable and 0 unreachable sets it, while a
  // single unreachable file leaves it untouched.
  if (result.unreachable == 0)
    (void)manifest.metaSet(std::string(backfillMark), Importer::isoTimestamp(now()));
  return result;
}

}  // namespace qf::Thumbnails
