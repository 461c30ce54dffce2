// CameraImporter::importCamera: brings the new files of a camera-like source
// into the archive.
//
// It lists the source, keeps the files that are media by the caller's
// MediaRules (by name: a camera's folders are its own), passes over every
// file seen on that source before
// ("camera_files") and every file the manifest already holds by name and size,
// downloads each remaining file into a private temporary folder and hands that
// folder to Importer::importSource, one file at a time. A file is remembered
// in "camera_files" once it has been taken into the archive (or found there)
// without error; a file whose download or import failed is offered again by
// the next run.
//
// Names reported by a device are outside input: an entry whose name is not a
// safe single file name (isSafeFileName) is refused as a failed download and
// never reaches the source's download.
//
// The download folder is made afresh with mkdtemp under the temporary folder
// ($TMPDIR, else /tmp), named "quietframe-cam-<pid>-XXXXXX", so no other user
// can predict or pre-create it. It holds at most one downloaded file at a time
// and is removed at the end.
//
// Synchronous: runs on the caller's thread and may block while the source
// answers. One download at a time; the callbacks are called from that one
// sequence, never concurrently. The manifest is used only by this thread
// during the call. The source stays open; the caller closes it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/core/manifest.h"
#include "engine/core/media_rules.h"
#include "engine/core/mirror_spec.h"
#include "engine/devices/camera_source.h"
#include "engine/importing/import_result.h"
#include "engine/importing/importer.h"

namespace qf::CameraImporter {

struct Options {
  std::vector<MirrorSpec> mirrors;        // connected drives, for the import pipeline
  std::optional<int64_t> sessionId;       // the import session's row id
  bool ignoreSeen = false;                // download every admitted file regardless
  std::optional<std::string> album;       // recorded with each import
  std::optional<std::string> thumbsFor;   // state directory for thumbnails; none = no thumbnails
  // Told (entry, quick key) after each downloaded file imported without error
  // (files found already imported included).
  std::function<void(const CameraFileEntry&, const std::string&)> collectImported;
  // Told before each download: the position (from 1) among the chosen files,
  // their number and the new files imported so far with their bytes; and the
  // entry's name. `before` counts the files found already imported (by the
  // listing, and among those downloaded so far), `newFound` the chosen files
  // less those found imported once downloaded; `unchecked` is 0, the listing
  // having judged every file.
  std::function<void(const Importer::Progress&, const std::string&)> progress;
  // Told each line the import writes on standard error (its own and the
  // import pipeline's, as written), on the caller's thread: the caller's log.
  std::function<void(const std::string&)> log;
  // Where the download folder is made; empty = $TMPDIR, else /tmp.
  std::string tempRoot;
};

// Never fails as a whole. A failed listing prints "ERROR listing MODEL:
// DESCRIPTION" to standard error and gives errors 1 and nothing else.
// A failed or refused download prints "download error NAME: DESCRIPTION" to
// standard error, counts one error and adds NAME to errorNames. The result's
// skipped counts the files passed over by the choice plus the pipeline's;
// errors the failed downloads plus the pipeline's; notChosen and recovered
// are 0.
ImportResult importCamera(Manifest& manifest, CameraSource& source, const std::string& archive,
                          const MediaRules& media, const Options& options);

}  // namespace qf::CameraImporter
