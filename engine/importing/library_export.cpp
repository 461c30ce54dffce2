#include "engine/importing/library_export.h"

#include <unistd.h>

#include <optional>

#include "engine/core/byte_source.h"
#include "engine/core/file_io.h"
#include "engine/core/manifest_lookups.h"
#include "engine/importing/placement.h"
#include "engine/core/quick_key.h"
#include "engine/core/tags.h"

namespace qf::Library {
namespace {

// The sidecar's path beside `copy`, or nothing when both names are taken.
std::optional<std::string> sidecarPath(const std::string& copy) {
  const std::string folder = fileio::parentPath(copy);
  const std::string name = fileio::lastComponent(copy);
  const size_t dot = name.rfind('.');
  const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  for (const std::string& candidate : {fileio::join(folder, stem + ".xmp"), copy + ".xmp"}) {
    if (!fileio::exists(candidate)) return candidate;
  }
  return std::nullopt;
}

enum class Outcome { exported, unreachable, error };

Outcome exportOne(const Manifest& manifest, const std::vector<MirrorSpec>& mirrors,
                  const std::string& key, const std::string& folder, bool& sidecarWritten) {
  auto facts = ManifestLookups::fileFacts(manifest, key);
  if (!facts) return Outcome::error;
  auto source = ByteSource::locate(manifest, key, facts->destPath, facts->size, mirrors);
  if (!source) return Outcome::unreachable;
  // The name the photo had on its source, never a path of its own, cut to
  // fit the folder's file system as the archive cuts it.
  const std::string name = Importer::archiveName(fileio::lastComponent(facts->name), key);
  if (name.empty() || name == "." || name == "..") return Outcome::error;
  auto target = Importer::uniqueDest(fileio::join(folder, name));
  if (!target) return Outcome::error;
  const Date mtime = Importer::modificationTime(*source).value_or(now());
  auto copied = Importer::copyHashing(*source, *target, facts->size, mtime);
  if (!copied.ok()) return Outcome::error;
  if (!QuickKey::verify(*target, facts->sha, facts->size)) {
    ::unlink(target->c_str());
    return Outcome::error;
  }
  const Tags::Rating rating = Tags::rating(manifest, key);
  auto text = Tags::sidecar(Tags::tags(manifest, key), rating.stars, rating.pick);
  if (!text) return Outcome::exported;
  if (auto path = sidecarPath(*target)) {
    sidecarWritten = fileio::replaceFile(*path, *text, /*durable=*/true).ok();
  }
  return Outcome::exported;
}

}  // namespace

ExportResult exportKeys(const Manifest& manifest, const World& world,
                        const std::vector<std::string>& keys, const std::string& folder) {
  (void)fileio::makeDirs(folder);
  const std::vector<MirrorSpec> mirrors = world.readableMirrors();
  ExportResult result;
  for (const auto& key : keys) {
    bool sidecar = false;
    switch (exportOne(manifest, mirrors, key, folder, sidecar)) {
      case Outcome::exported:
        ++result.exported;
        if (sidecar) ++result.sidecars;
        break;
      case Outcome::unreachable: ++result.unreachable; break;
      case Outcome::error: ++result.errors; break;
    }
  }
  return result;
}

}  // namespace qf::Library
