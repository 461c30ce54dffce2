#include "engine/importing/importer.h"

#include <climits>
#include <cerrno>
#include <cstdlib>
#include <cstring>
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
// the archive already holds this very photo at its natural place without a
// manifest row (a pass stopped between copy and record), that file is
// adopted: nothing is copied.
struct Placed {
  std::string dest;
  std::string sha;
  bool adopted = false;
};

// The digest of the file at `natural` when it is the same photo as `f`:
// same size, same quick key and, read whole, the same SHA-256 as the source.
// The quick key alone reads only part of a file and cannot tell a file
// damaged elsewhere from the photo.
std::optional<std::string> sameFileAt(const MediaScanner::Found& f, const std::string& key,
                                      const std::string& natural) {
  auto size = fileio::fileSize(natural);
  if (!size || *size != f.size) return std::nullopt;
  auto existingKey = QuickKey::compute(natural, f.size);
  if (!existingKey.ok() || existingKey.value() != key) return std::nullopt;
  auto existing = QuickKey::fullHash(natural);
  auto source = QuickKey::fullHash(f.path);
  if (!existing.ok() || !source.ok() || existing.value() != source.value()) return std::nullopt;
  return source.value();
}

std::optional<Placed> place(Manifest& m, const MediaScanner::Found& f, const std::string& key,
                            const std::string& natural) {
  if (auto sha = sameFileAt(f, key, natural)) return Placed{natural, *sha, true};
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

// The drives a pass copies to: those of `mirrors` whose folder exists. Each
// other one is reported and counted as an error, once.
std::vector<MirrorSpec> usableDrives(const std::vector<MirrorSpec>& mirrors, ImportResult& result) {
  std::vector<MirrorSpec> usable;
  for (const MirrorSpec& mirror : mirrors) {
    if (auto why = Mirrors::unusableRoot(mirror)) {
      diagnostic("backup drive " + mirror.id + ": " + mirror.root + ": " + *why);
      ++result.errors;
    } else {
      usable.push_back(mirror);
    }
  }
  return usable;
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

  const std::vector<MirrorSpec> drives = o.dryRun ? o.mirrors : usableDrives(o.mirrors, result);

  // A source, or a folder below it, that cannot be read is a failure to
  // report, never an empty card.
  std::vector<MediaScanner::Found> found;
  std::vector<MediaScanner::Unreadable> unreadable;
  MediaScanner::walk(source, MediaScanner::extensions(), MediaScanner::skipDirs(), found, unreadable);
  for (const auto& u : unreadable) {
    diagnostic("reading " + u.path + ": " + u.error.describe());
    ++result.errors;
  }

  auto copyFailed = [&](const std::string& path, const MirrorSpec& drive, const std::string& why) {
    diagnostic("copying " + path + " to backup drive " + drive.id + ": " + why);
    ++result.errors;
  };
  // A file imported before that a drive still lacks gets its copy now; the
  // source file stands in when neither the archive nor a drive has the bytes
  // (the copy is proven against the recorded digest all the same).
  auto completeDrives = [&](const MediaScanner::Found& f, const std::string& key) {
    for (const MirrorSpec& drive : drives) {
      auto row = manifest.pendingFile(drive.id, key);
      if (!row || !drive.accepts(row->srcName)) continue;
      auto done = Mirrors::catchUp(manifest, archive, *row, drive, drives, o.sessionId, f.path);
      if (done.kind != Mirrors::CatchUp::Kind::copied) copyFailed(f.path, drive, done.reason);
    }
  };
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
      diagnostic("reading " + f.path + ": " + keyResult.error().describe());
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
      if (!o.dryRun) completeDrives(f, key);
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

    for (const MirrorSpec& drive : drives) {
      if (!drive.accepts(name)) continue;
      auto copy = Mirrors::mirrorOne(manifest, key, placed->sha, f.size, placed->dest, rel, drive, o.sessionId);
      if (!copy) copyFailed(f.path, drive, copy.error().describe());
    }

    if (o.thumbsFor) Thumbnails::write(placed->dest, key, *o.thumbsFor);
    if (o.seenSource) markSeen(f);
    ++result.imported;
    result.bytes += f.size;
  }
  return result;
}

}  // namespace qf::Importer
