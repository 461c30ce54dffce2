#include "engine/importing/importer.h"

#include <climits>
#include <cstdlib>
#include <iostream>
#include <unistd.h>

#include "engine/core/exif.h"
#include "engine/core/file_io.h"
#include "engine/core/journal.h"
#include "engine/core/library_owner.h"
#include "engine/core/media_scanner.h"
#include "engine/core/quick_key.h"
#include "engine/importing/mirrors.h"
#include "engine/importing/placement.h"
#include "engine/importing/thumbnails.h"
#include "engine/library/library_marks.h"

namespace qf::Importer {
namespace {

void diagnostic(const std::string& message) {
  std::cout << std::flush;
  std::cerr << "ERROR " << message << '\n' << std::flush;
}

std::string resolved(const std::string& path) {
  char buf[PATH_MAX];
  return ::realpath(path.c_str(), buf) ? std::string(buf) : path;
}

// The destination a new file goes to and the digest of what is there. When
// the archive already holds the same photo at its natural place without a
// manifest row, that file is adopted: nothing is copied.
struct Placed {
  std::string dest;
  std::string sha;
  bool adopted = false;
};

std::optional<Placed> place(Manifest& m, const MediaScanner::Found& f, const std::string& key,
                            const std::string& natural) {
  if (auto size = fileio::fileSize(natural); size && *size == f.size) {
    auto existingKey = QuickKey::compute(natural, f.size);
    if (existingKey.ok() && existingKey.value() == key) {
      auto sha = QuickKey::fullHash(natural);
      if (!sha.ok()) {
        diagnostic("copying " + f.path + ": " + sha.error().describe());
        return std::nullopt;
      }
      return Placed{natural, sha.value(), true};
    }
  }
  auto dest = uniqueDest(natural, [&](const std::string& p) { return m.destPathTaken(p); });
  if (!dest) {
    // Every alternative name is in use: never replace another photo.
    diagnostic("copying " + f.path + ": no free name left for " + natural);
    return std::nullopt;
  }
  auto sha = copyHashing(f.path, *dest, f.size, f.mtime);
  if (!sha.ok()) {
    diagnostic("copying " + f.path + ": " + sha.error().describe());
    return std::nullopt;
  }
  return Placed{*dest, sha.value(), false};
}

}  // namespace

std::string cacheFolder(const std::string& parent, const std::string& source) {
  if (parent == source) return "/";
  std::string prefix = source == "/" ? "/" : source + "/";
  if (parent.compare(0, prefix.size(), prefix) == 0) return parent.substr(prefix.size() - 1);
  return parent;
}

ImportResult importSource(Manifest& manifest, const std::string& source,
                          const std::string& archive, const Options& o) {
  ImportResult result;
  if (!o.dryRun && o.thumbsFor) {
    if (auto refusal = LibraryOwner::claim(archive, *o.thumbsFor)) {
      diagnostic("not importing: " + *refusal);
      result.errors = 1;
      return result;
    }
  }

  std::vector<MediaScanner::Found> found;
  MediaScanner::walk(source, MediaScanner::extensions(), MediaScanner::skipDirs(), found);
  if (o.seenSource) manifest.ensureCameraTable();
  const std::string resolvedSource = resolved(source);
  const bool byImportDay = o.dateMode == "import";
  const int64_t total = static_cast<int64_t>(found.size());

  // The current file's folder as the seen-files table names it (watched
  // folders only), worked out once per file.
  std::string seenFolder;
  auto markSeen = [&](const MediaScanner::Found& f) {
    manifest.markCameraSeen(*o.seenSource, seenFolder, fileio::lastComponent(f.path),
                            f.size / 1024, isoTimestamp(now()));
  };

  for (int64_t i = 0; i < total; ++i) {
    const MediaScanner::Found& f = found[static_cast<size_t>(i)];
    const std::string name = fileio::lastComponent(f.path);
    if (o.progress) o.progress(i + 1, total);

    if (o.seenSource) {
      seenFolder = cacheFolder(resolved(fileio::parentPath(f.path)), resolvedSource);
      if (manifest.cameraSeen(*o.seenSource, seenFolder, name, f.size / 1024)) {
        ++result.skipped;
        continue;
      }
      auto age = now() - f.mtime;
      if (age < std::chrono::seconds(5)) {
        diagnostic("waiting for " + name + " to finish writing");
        continue;
      }
    }

    auto keyResult = QuickKey::compute(f.path, f.size);
    if (!keyResult.ok()) {
      diagnostic("reading " + f.path);
      ++result.errors;
      continue;
    }
    const std::string key = keyResult.value();

    if (o.only) {
      if (!o.only->count(relativePath(f.path, source))) {
        if (manifest.knows(key)) {
          if (o.collect) o.collect(key, name);
          ++result.skipped;
        } else {
          ++result.notChosen;
        }
        continue;
      }
      if (!o.dryRun) {
        switch (LibraryMarks::state(manifest, key)) {
          case LibraryMarks::State::removed:
            LibraryMarks::forget(manifest, {key});
            ++result.recovered;
            break;
          case LibraryMarks::State::deleted:
            LibraryMarks::restore(manifest, {key});
            ++result.recovered;
            break;
          default:
            break;
        }
      }
    }

    if (o.collect) o.collect(key, name);

    if (manifest.knows(key)) {
      if (o.seenSource && !o.dryRun) markSeen(f);
      ++result.skipped;
      continue;
    }

    Date date = f.mtime;
    if (byImportDay) date = now();
    else if (auto captured = Exif::captureDate(f.path)) date = *captured;
    auto [year, day] = dayFolders(date);
    const std::string natural = fileio::join(fileio::join(fileio::join(archive, year), day), name);

    if (o.dryRun) {
      diagnostic("would import " + f.path + " -> " + natural);
      ++result.imported;
      result.bytes += f.size;
      continue;
    }

    auto placed = place(manifest, f, key, natural);
    if (!placed) {
      ++result.errors;
      continue;
    }

    if (o.beforeVerify) o.beforeVerify(placed->dest);
    if (!QuickKey::verify(placed->dest, placed->sha, f.size)) {
      diagnostic("verification failed for " + placed->dest);
      // Only a copy this pass wrote is removed; an adopted file stays.
      if (!placed->adopted) ::unlink(placed->dest.c_str());
      ++result.errors;
      continue;
    }

    const std::string at = isoTimestamp(now());

    // The journal line goes first: a process killed between the two leaves a
    // line for an unrecorded file, which the next pass adopts and journals
    // again (readers take the last line), never a recorded file without one.
    const std::string rel = relativePath(placed->dest, archive);
    json::Value line = {{"type", "file"},       {"quick_key", key},   {"sha256", placed->sha},
                        {"size", f.size},       {"src_name", name},   {"dest", rel},
                        {"imported_at", at},    {"verified", true}};
    line["session_id"] = o.sessionId ? json::Value(*o.sessionId) : json::Value(nullptr);
    if (o.album) line["album"] = *o.album;
    Journal::append(archive, line);

    Manifest::ImportRecord record;
    record.quickKey = key;
    record.sha256 = placed->sha;
    record.size = f.size;
    record.srcName = name;
    record.destPath = placed->dest;
    record.importedAt = at;
    record.verifiedAt = at;
    record.sessionId = o.sessionId;
    record.album = o.album;
    if (auto recorded = manifest.recordImport(record); !recorded.ok()) {
      diagnostic("recording " + name + ": " + recorded.error().describe());
      ++result.errors;
      continue;
    }

    for (const MirrorSpec& mirror : o.mirrors) {
      if (mirror.accepts(name))
        Mirrors::mirrorOne(manifest, key, placed->sha, f.size, placed->dest, rel, mirror, o.sessionId);
    }

    if (o.thumbsFor) Thumbnails::write(placed->dest, key, *o.thumbsFor);
    if (o.seenSource) markSeen(f);
    ++result.imported;
    result.bytes += f.size;
  }
  return result;
}

}  // namespace qf::Importer
