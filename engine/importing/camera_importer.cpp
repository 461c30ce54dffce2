#include "engine/importing/camera_importer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "engine/core/file_io.h"
#include "engine/importing/diagnostic.h"
#include "engine/importing/download_folder.h"
#include "engine/importing/importer.h"
#include "engine/importing/placement.h"

namespace qf::CameraImporter {
namespace {

std::optional<int64_t> sizeKbOf(const CameraFileEntry& e) { return e.size / 1024; }

// A name and size that match a manifest row prove nothing (every camera
// starts over at IMG_0001): the file counts as imported only when its bytes'
// quick key is in the manifest, and no read found the source's bytes other
// than its copies'. A key that cannot be read means download it.
bool knownContent(const Manifest& manifest, CameraSource& source, const CameraFileEntry& entry) {
  auto key = source.contentKey(entry);
  return key.ok() && manifest.knowsImported(key.value());
}

// Whether a read found the file's source bytes other than its copies'
// (Manifest::sourceDiffers): then it is not taken as seen.
bool markedContent(const Manifest& manifest, CameraSource& source, const CameraFileEntry& entry) {
  auto key = source.contentKey(entry);
  return key.ok() && manifest.sourceDiffers(key.value());
}

// Makes a fresh, private download folder; nothing when that fails.
std::optional<std::string> makeDownloadFolder(const std::string& tempRoot) {
  const std::string root = tempRoot.empty() ? fileio::tmpDir() : tempRoot;
  fileio::makeDirs(root);
  auto folder = fileio::makePrivateFolder(root, "quietframe-cam-" + std::to_string(::getpid()) + "-");
  if (!folder.ok()) return std::nullopt;
  return folder.value();
}

using DownloadFolder::emptyFolder;
using DownloadFolder::removeAll;
using DownloadFolder::setModificationTime;

}  // namespace

ImportResult importCamera(Manifest& manifest, CameraSource& source, const std::string& archive,
                          const MediaRules& media, const Options& options) {
  ImportResult total;
  manifest.ensureCameraTable();

  const std::string model = source.model();
  auto listed = source.listFiles();
  if (!listed.ok()) {
    Importer::diagnostic(options.log, "listing " + model + ": " + listed.error().describe());
    total.errors = 1;
    return total;
  }

  const std::string seenAt = Importer::isoTimestamp(now());
  // Seen files are read again for their key only while some file is marked.
  const bool marks = manifest.anySourceDiffers();
  std::vector<CameraFileEntry> chosen;
  for (const CameraFileEntry& entry : listed.value()) {
    if (!media.takesName(entry.name)) continue;
    if (options.ignoreSeen) {
      chosen.push_back(entry);
      continue;
    }
    auto sizeKb = sizeKbOf(entry);
    if (manifest.cameraSeen(model, entry.folder, entry.name, sizeKb) &&
        !(marks && markedContent(manifest, source, entry))) {
      total.skipped += 1;
    } else if (manifest.manifestMatch(entry.name, sizeKb) && knownContent(manifest, source, entry)) {
      manifest.markCameraSeen(model, entry.folder, entry.name, sizeKb, seenAt);
      total.skipped += 1;
    } else {
      chosen.push_back(entry);
    }
  }
  if (chosen.empty()) return total;

  // A failure to make the folder leaves it empty: each download then fails.
  const std::string folder = makeDownloadFolder(options.tempRoot).value_or("");
  // Each downloaded file goes through the import pipeline on its own; the
  // key it was filed under is caught per file.
  std::optional<std::string> key;
  Importer::Options io;
  io.readsItsSource = false;  // downloads
  io.mirrors = options.mirrors;
  io.sessionId = options.sessionId;
  io.dateMode = "capture";
  io.album = options.album;
  io.thumbsFor = options.thumbsFor;
  io.collect = [&key](const Importer::SourceFile& f) { key = f.key; };
  io.log = options.log;

  const int64_t n = static_cast<int64_t>(chosen.size());
  const int64_t listedBefore = total.skipped;
  for (int64_t i = 0; i < n; ++i) {
    const CameraFileEntry& entry = chosen[static_cast<size_t>(i)];
    if (options.progress) {
      Importer::Progress p;
      p.position = i + 1;
      p.total = n;
      p.newFiles = p.recorded = p.imported = total.imported;
      p.newBytes = total.bytes;
      // The listing judged every file: those it took for new, less those
      // found imported once downloaded.
      p.before = total.skipped;
      p.newFound = n - (total.skipped - listedBefore);
      options.progress(p, entry.name);
    }

    auto failDownload = [&](const std::string& why) {
      Importer::toStandardError(options.log, utf8::textOf("download error " + entry.name + ": " + why));
      total.errors += 1;
      total.errorNames.push_back(entry.name);
    };
    if (!isSafeFileName(entry.name)) {
      failDownload("refused file name");
      continue;
    }
    if (folder.empty()) {
      failDownload("no download folder");
      continue;
    }
    auto downloaded = source.download(entry, folder);
    if (!downloaded.ok()) {
      failDownload(downloaded.error().describe());
      emptyFolder(folder);
      continue;
    }
    const std::string& file = downloaded.value();
    if (entry.mtime) setModificationTime(file, *entry.mtime);

    key.reset();
    ImportResult r = Importer::importSource(manifest, folder, archive, media, io);

    if (r.errors == 0) {
      if (key && options.collectImported) options.collectImported(entry, *key);
      // Only a file that is safely in the archive is remembered; a failed
      // copy or verification is tried again by the next run.
      manifest.markCameraSeen(model, entry.folder, entry.name, sizeKbOf(entry),
                              Importer::isoTimestamp(now()));
    }
    emptyFolder(folder);
    total.add(r);
  }
  if (!folder.empty()) removeAll(folder);
  return total;
}

}  // namespace qf::CameraImporter
