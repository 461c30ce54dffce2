// Importer::importSource: takes every photo and video below one source folder
// into the archive. Each new file is recognised by its quick key, copied into
// its capture-day folder through a hidden partial file, proven by re-reading
// it from the device, recorded in the manifest and the archive journal, copied
// on to the backup drives and given a thumbnail.
//
// A file already at its natural place is adopted (recorded without a copy)
// only when it proves, read whole, to hold the source's bytes; any other file
// there keeps its place and the copy takes the next free name. A file already
// imported that a given drive lacks is copied to that drive in the same pass.
//
// Synchronous, on the caller's thread; the manifest is used only by that
// thread during the pass. Never fails as a whole: each failure is written to
// standard error as "ERROR ..." and counted in `errors`, and the next file is
// tried. Failures are: a source or folder below it that cannot be listed
// ("reading PATH: REASON"), a file that cannot be read, copied, verified or
// recorded, a drive folder of `mirrors` that does not exist (once per drive,
// which is then left out), and each drive copy that fails ("copying PATH to
// backup drive ID: REASON"). A pass that stops midway leaves every finished
// file complete and recorded, and every unfinished one absent, hidden as a
// partial file, or present and adoptable by the next pass.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/core/manifest.h"
#include "engine/core/mirror_spec.h"
#include "engine/importing/import_result.h"

namespace qf::Importer {

struct Options {
  std::vector<MirrorSpec> mirrors;         // connected drives each new file goes to
  std::optional<int64_t> sessionId;        // recorded with each file
  bool dryRun = false;                     // report, change nothing
  std::optional<std::string> seenSource;   // watched-folder cache key
  std::string dateMode = "capture";        // "import": file under today's date
  std::optional<std::string> album;        // recorded with each file
  std::optional<std::string> thumbsFor;    // the state directory (thumbnails, ownership)
  std::optional<std::set<std::string>> only;  // chosen files, relative to the source
  // Told (quick key, file name) of every chosen file, and of unchosen ones
  // already imported.
  std::function<void(const std::string&, const std::string&)> collect;
  // Told (position from 1, total) once per file, first thing.
  std::function<void(int64_t, int64_t)> progress;
  // Test seam: called with a file's archive path between its copy (or
  // adoption) and its verification.
  std::function<void(const std::string&)> beforeVerify;
};

ImportResult importSource(Manifest& manifest, const std::string& source,
                          const std::string& archive, const Options& options);

// The watched-folder cache's folder entry of a file: "/" for the source
// itself, "/sub/dir" below it, the full parent path elsewhere. Both paths are
// given with symbolic links already resolved.
std::string cacheFolder(const std::string& resolvedParent, const std::string& resolvedSource);

}  // namespace qf::Importer
