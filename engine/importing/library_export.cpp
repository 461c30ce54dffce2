/*
 * Copies photos one key at a time: exportOne settles a single key and returns its outcome, and
 * exportKeys only tallies these, so a photo that fails doesn't stop the ones after it. Within a
 * key the order matters: an existing copy is looked for before a new name is chosen, and the
 * sidecar is written only once the photo's copy has been proven on disk.
 */
#include "engine/importing/library_export.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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
  // Only the last dot starts the extension: "a.b.jpg" gives "a.b.xmp" first and "a.b.jpg.xmp"
  // second.
  const std::string folder = fileio::parentPath(copy);
  const std::string name = fileio::lastComponent(copy);
  const size_t dot = name.rfind('.');
  const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  for (const std::string& candidate : {fileio::join(folder, stem + ".xmp"), copy + ".xmp"}) {
    if (!fileio::exists(candidate)) return candidate;
  }
  return std::nullopt;
}

enum class Outcome { exported, already, unreachable, error };

// What became of one key; `problem` says why for an error.
struct OneExport {
  Outcome outcome = Outcome::error;
  std::string problem;
  bool sidecar = false;
};

OneExport failed(std::string why) { return {Outcome::error, std::move(why), false}; }

// A file at `dest` or one of its numbered names that already holds the
// photo's bytes: the copy an earlier export made.
bool alreadyThere(const std::string& dest, const ManifestLookups::FileFacts& facts) {
  // Numbers are handed out in order, so the first free name ends the search. With A.JPG and
  // A_1.JPG present, A_2.JPG is the last name looked at.
  for (int n = 0; n <= Importer::lastAlternative; ++n) {
    const std::string name = Importer::alternativeName(dest, n);
    if (!fileio::exists(name)) return false;
    struct stat st {};
    // The size is compared first because verify has to read the file; a folder or a file of
    // another length is passed over without that cost.
    if (::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == facts.size &&
        QuickKey::verify(name, facts.sha, facts.size)) {
      return true;
    }
  }
  return false;
}

OneExport exportOne(const Manifest& manifest, const std::vector<MirrorSpec>& mirrors, const std::string& key,
                    const std::string& folder) {
  auto facts = ManifestLookups::fileFacts(manifest, key);
  if (!facts) return failed("no photo with key " + key);
  auto source = ByteSource::locate(manifest, key, facts->destPath, facts->size, mirrors);
  if (!source) return {Outcome::unreachable, {}, false};
  // The name the photo had on its source, never a path of its own, cut to
  // fit the folder's file system as the archive cuts it.
  const std::string name = Importer::archiveName(fileio::lastComponent(facts->name), key);
  if (name.empty() || name == "." || name == "..") return failed(facts->name + ": no name to export it under");
  const std::string dest = fileio::join(folder, name);
  // Must come before uniqueDest, which would see the earlier copy as a taken name and give a
  // second export of the same key a numbered duplicate.
  if (alreadyThere(dest, *facts)) return {Outcome::already, {}, false};
  auto target = Importer::uniqueDest(dest);
  if (!target) return failed(dest + ": every numbered name is taken");
  const Date mtime = Importer::modificationTime(*source).value_or(now());
  auto copied = Importer::copyHashing(*source, *target, facts->size, mtime);
  if (!copied.ok()) return failed(*target + ": " + copied.error().describe());
  // Compared with the recorded digest, not with what was just read: a source changed to other
  // bytes of the same length copies without error and is caught only here.
  if (!QuickKey::verify(*target, facts->sha, facts->size)) {
    ::unlink(target->c_str());
    return failed(*target + ": the copy did not match its SHA-256 and was removed");
  }
  OneExport out{Outcome::exported, {}, false};
  const Tags::Rating rating = Tags::rating(manifest, key);
  auto text = Tags::sidecar(Tags::tags(manifest, key), rating.stars, rating.pick);
  // No text means there is nothing to put in a sidecar, and the export is complete without one.
  if (!text) return out;
  if (auto path = sidecarPath(*target)) {
    // A sidecar that can't be written doesn't undo the export; the photo still counts as exported
    // and only the sidecar count stays behind.
    out.sidecar = fileio::replaceFile(*path, *text, /*durable=*/true).ok();
  }
  return out;
}

}  // namespace

Result<ExportResult> exportKeys(const Manifest& manifest, const World& world,
                                const std::vector<std::string>& keys, const std::string& folder) {
  if (!fileio::makeDirs(folder)) {
    // Saved because the exists() call below may change errno, and put back so that lastIoError
    // reports why the folder could not be made.
    const int why = errno;
    if (fileio::exists(folder))
      return IoError{ENOTDIR, "cannot export into " + folder + ": it is a file, not a folder"};
    errno = why;
    return lastIoError("cannot export into " + folder);
  }
  const std::vector<MirrorSpec> mirrors = world.readableMirrors();
  ExportResult result;
  for (const auto& key : keys) {
    OneExport one = exportOne(manifest, mirrors, key, folder);
    switch (one.outcome) {
      case Outcome::exported:
        ++result.exported;
        if (one.sidecar) ++result.sidecars;
        break;
      case Outcome::already: ++result.already; break;
      case Outcome::unreachable: ++result.unreachable; break;
      case Outcome::error:
        ++result.errors;
        result.problems.push_back(std::move(one.problem));
        break;
    }
  }
  return result;
}

}  // namespace qf::Library
