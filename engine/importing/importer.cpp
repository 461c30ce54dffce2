#include "engine/importing/importer.h"

#include <climits>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <unistd.h>

#include "engine/core/exif.h"
#include "engine/core/file_io.h"
#include "engine/core/library_owner.h"
#include "engine/core/media_scanner.h"
#include "engine/core/mirror_paths.h"
#include "engine/core/quick_key.h"
#include "engine/core/utf8.h"
#include "engine/importing/batch_pipeline.h"
#include "engine/importing/copier.h"
#include "engine/importing/diagnostic.h"
#include "engine/importing/keys_ahead.h"
#include "engine/importing/mirrors.h"
#include "engine/importing/placement.h"
#include "engine/importing/read_ahead.h"
#include "engine/library/library_marks.h"

namespace qf::Importer {
namespace {

std::string resolved(const std::string& path) {
  char buf[PATH_MAX];
  return ::realpath(path.c_str(), buf) ? std::string(buf) : path;
}

// Where a new file goes. When the archive already holds this very photo
// at its natural place or one of the alternative names, without a manifest
// row (a pass stopped between copy and record), that file is adopted:
// nothing is copied to the archive, and `sha` is its digest.
struct Placed {
  std::string dest;
  std::optional<std::string> sha;  // set when adopted
};

// Whether the file at `candidate` is the same photo as `f`: same size, same
// quick key and, read whole, the same SHA-256 as the source (worked out once,
// into `sourceSha`). The quick key alone reads only part of a file and cannot
// tell a file damaged elsewhere from the photo.
bool sameFileAt(const MediaScanner::Found& f, const std::string& key, const std::string& candidate,
                std::optional<std::string>& sourceSha) {
  auto size = fileio::fileSize(candidate);
  if (!size || *size != f.size) return false;
  auto existingKey = QuickKey::compute(candidate, f.size);
  if (!existingKey.ok() || existingKey.value() != key) return false;
  if (!sourceSha) {
    auto source = QuickKey::fullHash(f.path);
    if (!source.ok()) return false;
    sourceSha = source.value();
  }
  auto existing = QuickKey::fullHash(candidate);
  return existing.ok() && existing.value() == *sourceSha;
}

// Whether an archive name is taken by a file on its way or recorded.
bool takenName(const Manifest& m, const BatchPipeline& pipeline, const std::string& path) {
  return pipeline.holdsDest(path) || m.destPathTaken(path);
}

// Whether the twin of a candidate's name (utf8::twinOf: the other name with
// the same text) is taken or on disk. Such a name stays free, so that no two
// archive files share a text and with it an object key in a remote.
bool twinTaken(const Manifest& m, const BatchPipeline& pipeline, const std::string& candidate) {
  const auto twin = utf8::twinOf(fileio::lastComponent(candidate));
  if (!twin) return false;
  const std::string path = fileio::join(fileio::parentPath(candidate), *twin);
  return takenName(m, pipeline, path) || fileio::exists(path);
}

// The natural name and its alternatives in order, up to the first one that
// is free: on disk, among the manifest's archive paths and among the files
// on their way, and so is its twin. A name before it holding this photo is
// adopted; nothing when every name is in use (never replace another photo).
std::optional<Placed> place(const Manifest& m, const BatchPipeline& pipeline,
                            const MediaScanner::Found& f, const std::string& key,
                            const std::string& natural) {
  std::optional<std::string> sourceSha;
  for (int n = 0; n <= lastAlternative; ++n) {
    const std::string candidate = alternativeName(natural, n);
    if (takenName(m, pipeline, candidate) || twinTaken(m, pipeline, candidate)) continue;
    if (!fileio::exists(candidate)) return Placed{candidate, std::nullopt};
    if (sameFileAt(f, key, candidate, sourceSha)) return Placed{candidate, sourceSha};
  }
  return std::nullopt;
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

// How many files ahead of the current one the quick keys are worked out.
constexpr size_t readAheadFiles = 16;

}  // namespace

std::string cacheFolder(const std::string& parent, const std::string& source) {
  if (parent == source) return "/";
  std::string prefix = source == "/" ? "/" : source + "/";
  if (parent.compare(0, prefix.size(), prefix) == 0) return parent.substr(prefix.size() - 1);
  return parent;
}

ImportResult importSource(Manifest& manifest, const std::string& source,
                          const std::string& archive, const MediaRules& media, const Options& o) {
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
  MediaScanner::walk(source, media, found, unreadable);
  for (const auto& u : unreadable) {
    diagnostic("reading " + u.path + ": " + u.error.describe());
    ++result.errors;
  }

  BatchPipeline pipeline(manifest, archive, drives, o, result);
  auto copyFailed = [&](const std::string& path, const MirrorSpec& drive, const std::string& why) {
    diagnostic("copying " + path + " to backup drive " + drive.id + ": " + why);
    ++result.errors;
  };
  // A file imported before that a drive still lacks gets its copy now; the
  // source file stands in when neither the archive nor a drive has the bytes
  // (the copy is proven against the recorded digest all the same). The files
  // on their way are recorded first, so the drive's names and rows are
  // current. While the pipeline lives, the manifest is used only under its
  // lock (the helper thread records batches in it).
  auto completeDrives = [&](const MediaScanner::Found& f, const std::string& key) {
    for (const MirrorSpec& drive : drives) {
      auto row = [&] {
        auto hold = pipeline.lockManifest();
        return manifest.pendingFile(drive.id, key);
      }();
      if (!row || !drive.accepts(row->srcName)) continue;
      pipeline.finish();
      auto hold = pipeline.lockManifest();
      auto done = Mirrors::catchUp(manifest, archive, *row, drive, drives, o.sessionId, f.path);
      if (done.kind != Mirrors::CatchUp::Kind::copied) copyFailed(f.path, drive, done.reason);
    }
  };
  if (o.seenSource) manifest.ensureCameraTable();
  const std::string resolvedSource = resolved(source);
  const bool byImportDay = o.dateMode == "import";
  Progress pass;
  pass.total = static_cast<int64_t>(found.size());

  // A file that passed the checks before its copy.
  struct Pending {
    const MediaScanner::Found* f;
    std::string key;
    std::optional<std::string> seenFolder;  // watched folders only
  };
  auto markSeen = [&](const Pending& p) {
    manifest.markCameraSeen(*o.seenSource, *p.seenFolder, fileio::lastComponent(p.f->path),
                            p.f->size / 1024, isoTimestamp(o.clock()));
  };

  // The quick keys are worked out ahead on a helper thread, except for
  // watched folders: there a file the folder's cache knows is not read at all,
  // so its parts are read ahead only through hints.
  std::optional<KeysAhead> keysAhead;
  if (!o.seenSource) keysAhead.emplace(found, readAheadFiles);

  // The checks of found[i] before anything is copied; nothing when the file
  // is done with (skipped, not chosen, not ready or failed).
  auto check = [&](size_t i) -> std::optional<Pending> {
    const MediaScanner::Found& f = found[i];
    const std::string name = fileio::lastComponent(f.path);
    Pending p{&f, {}, std::nullopt};
    if (o.seenSource) {
      p.seenFolder = cacheFolder(resolved(fileio::parentPath(f.path)), resolvedSource);
      const bool seen = [&] {
        auto hold = pipeline.lockManifest();
        return manifest.cameraSeen(*o.seenSource, *p.seenFolder, name, f.size / 1024);
      }();
      if (seen) {
        ++result.skipped;
        return std::nullopt;
      }
      auto age = o.clock() - f.mtime;
      if (age < std::chrono::seconds(5)) {
        diagnostic("waiting for " + name + " to finish writing");
        return std::nullopt;
      }
    }

    auto keyResult = keysAhead ? keysAhead->take(i) : QuickKey::compute(f.path, f.size);
    if (!keyResult.ok()) {
      diagnostic("reading " + f.path + ": " + keyResult.error().describe());
      ++result.errors;
      return std::nullopt;
    }
    p.key = keyResult.value();

    if (o.only) {
      auto hold = pipeline.lockManifest();
      if (!o.only->count(utf8::textOf(relativePath(f.path, source)))) {
        if (manifest.knows(p.key)) {
          if (o.collect) o.collect(p.key, name);
          ++result.skipped;
        } else {
          ++result.notChosen;
        }
        return std::nullopt;
      }
      if (!o.dryRun) {
        switch (LibraryMarks::state(manifest, p.key)) {
          case LibraryMarks::State::removed:
            LibraryMarks::forget(manifest, {p.key});
            ++result.recovered;
            break;
          case LibraryMarks::State::deleted:
            LibraryMarks::restore(manifest, {p.key});
            ++result.recovered;
            break;
          default:
            break;
        }
      }
    }
    if (o.collect) o.collect(p.key, name);
    return p;
  };

  // The copy of one checked file: skipped when known, else read once into
  // the archive and every drive and handed to the pipeline. A file whose key
  // is already on its way (the same photo twice on the card) waits in
  // `later` until that one is recorded or has failed.
  std::set<std::string> cleaned;  // folders cleared of stale partial files
  Copier copier;
  auto openCopy = [&](const std::string& dest) {
    const std::string folder = fileio::parentPath(dest);
    if (cleaned.insert(folder).second) removeStalePartialsIn(folder);
    return openPartial(dest);
  };
  auto importOne = [&](const Pending& p, std::vector<Pending>& later) {
    const MediaScanner::Found& f = *p.f;
    const std::string name = fileio::lastComponent(f.path);
    if (pipeline.holdsKey(p.key)) {
      later.push_back(p);
      return;
    }
    const bool known = [&] {
      auto hold = pipeline.lockManifest();
      if (!manifest.knows(p.key)) return false;
      if (o.seenSource && !o.dryRun) markSeen(p);
      return true;
    }();
    if (known) {
      if (!o.dryRun) completeDrives(f, p.key);
      ++result.skipped;
      return;
    }

    Date date = f.mtime;
    if (byImportDay) date = o.clock();
    else if (auto captured = Exif::captureDate(f.path)) date = *captured;
    auto [year, day] = dayFolders(date);
    const std::string natural =
        fileio::join(fileio::join(fileio::join(archive, year), day), archiveName(name, p.key));

    if (o.dryRun) {
      diagnostic("would import " + f.path + " -> " + natural);
      ++result.imported;
      result.bytes += f.size;
      ++pass.newFiles;
      pass.newBytes += f.size;
      return;
    }

    // A new file is read whole; so, most likely, is the next one.
    ReadAhead::whole(f.path, f.size);
    if (p.f + 1 != found.data() + found.size()) ReadAhead::whole(p.f[1].path, p.f[1].size);

    auto placed = [&] {
      auto hold = pipeline.lockManifest();
      return place(manifest, pipeline, f, p.key, natural);
    }();
    if (!placed) {
      diagnostic("copying " + f.path + ": no free name left for " + natural);
      ++result.errors;
      return;
    }
    BatchFile b;
    b.source = f.path;
    b.size = f.size;
    b.mtime = f.mtime;
    b.key = p.key;
    b.name = name;
    b.dest = placed->dest;
    b.adopted = placed->sha.has_value();
    b.seenFolder = p.seenFolder;
    std::vector<Partial*> outs;
    if (!b.adopted) {
      b.archive = openCopy(b.dest);
      if (!b.archive.error.empty()) {
        diagnostic("copying " + f.path + ": " + b.archive.error);
        ++result.errors;
        return;
      }
      outs.push_back(&b.archive);
    }
    const std::string rel = relativePath(b.dest, archive);
    for (const MirrorSpec& drive : drives) {
      if (!drive.accepts(name)) continue;
      if (auto why = Mirrors::unusableRoot(drive)) {
        copyFailed(f.path, drive, "backup drive folder " + drive.root + ": " + *why);
        continue;
      }
      auto natural = MirrorPaths::under(drive.root, rel);
      if (!natural) {
        copyFailed(f.path, drive, rel + " would leave the backup drive folder " + drive.root);
        continue;
      }
      DriveCopy d;
      d.drive = drive;
      d.natural = *natural;
      d.partial = openCopy(*natural);
      if (!d.partial.error.empty()) {
        copyFailed(f.path, drive, d.partial.error);
        continue;
      }
      b.drives.push_back(std::move(d));
    }
    for (DriveCopy& d : b.drives) outs.push_back(&d.partial);

    auto dropAll = [&] {
      discard(b.archive);
      for (DriveCopy& d : b.drives) discard(d.partial);
    };
    if (!outs.empty()) {
      auto sha = copier.copy(f.path, f.size, f.mtime, outs);
      if (!sha.ok() || (!b.adopted && !b.archive.error.empty())) {
        diagnostic("copying " + f.path + ": " + (sha.ok() ? b.archive.error : sha.error().describe()));
        dropAll();
        ++result.errors;
        return;
      }
      b.sha = sha.value();
    }
    // An adopted file is proven against the digest it was adopted by; a
    // drive copy of a source that changed since then fails its proof.
    if (b.adopted) b.sha = *placed->sha;
    ++pass.newFiles;
    pass.newBytes += f.size;
    pipeline.add(std::move(b));
  };

  std::vector<Pending> later;
  size_t hinted = 0;  // files whose quick-key parts are being read ahead
  // A batch settling on a slow device keeps the progress alive meanwhile.
  if (o.progress) pipeline.whileWaiting([&] { o.progress(pass); });
  for (size_t i = 0; i < found.size(); ++i) {
    pass.position = static_cast<int64_t>(i) + 1;
    if (o.progress) o.progress(pass);
    if (!keysAhead)
      for (; hinted < found.size() && hinted <= i + readAheadFiles; ++hinted)
        ReadAhead::keyParts(found[hinted].path, found[hinted].size);
    if (auto p = check(i)) importOne(*p, later);
  }
  while (!later.empty()) {
    pipeline.finish();
    std::vector<Pending> again;
    again.swap(later);
    for (const Pending& p : again) importOne(p, later);
  }
  pipeline.finish();
  return result;
}

}  // namespace qf::Importer
