// Thumbnails: one small JPEG preview per quick key in the state directory,
// so that tiles can be drawn without opening the full-size files.
//
// Layout: <state>/thumbs/<first two characters of the key>/<key>.jpg, a JPEG
// of quality 80 whose longest side is at most maxPixels. A preview appears
// under its final name only when complete (it is written to a uniquely named
// hidden ".tmp" file beside it and renamed). A preview that exists is never
// rewritten; deleting the file is the only way to have it made again.
//
// Only well-formed keys (64 lower-case hexadecimal characters) name a
// preview: for any other key there is no path, nothing exists and nothing is
// written.
//
// Thread safety: every function may run on several threads at once, except
// that backfill uses the given Manifest (one thread at a time per Manifest).
// Two writers of the same key both end with a complete preview in place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/core/config.h"
#include "engine/core/manifest.h"
#include "engine/core/world.h"
#include "engine/platform/preview_maker.h"

namespace qf::Thumbnails {

// The longest side of a preview, in pixels.
inline constexpr int maxPixels = 512;

// The "meta" key set by a backfill pass that found bytes for every file that
// lacked a preview; its value is that pass's time stamp.
inline constexpr std::string_view backfillMark = "thumbs_backfilled_v2";

// The folder "thumbs" in the state directory.
std::string directory(const std::string& stateDir);

// Where the preview of `quickKey` lives, whether or not it exists; nothing for
// a key that is not well formed.
std::optional<std::string> path(const std::string& stateDir, const std::string& quickKey);

// path() when something exists there, else nothing.
std::optional<std::string> existing(const std::string& stateDir, const std::string& quickKey);

// Makes the preview of the file at `source` under the key's path with
// `maker` (the process-wide MediaPreviewMaker when none is given). When a
// preview already exists, returns true without reading the source. Otherwise
// creates the key's folder (with its parents) and returns whether the maker
// wrote the preview. False for a key that is not well formed. Never throws.
bool write(const std::string& source, const std::string& quickKey, const std::string& stateDir);
bool write(const std::string& source, const std::string& quickKey, const std::string& stateDir,
           PreviewMaker& maker);

struct BackfillResult {
  int64_t written = 0;      // previews made
  int64_t unreadable = 0;   // bytes found, but no preview could be made
  int64_t unreachable = 0;  // no bytes found: archive file gone, no drive copy
  bool operator==(const BackfillResult&) const = default;
};

// Makes the missing previews of every "files" row with an archive path:
// rows without a key and rows whose key has a preview are skipped (neither
// counted nor read); for the others the bytes are located with
// ByteSource::locate (the archive file, else a verified copy of the row's
// size on one of world.readableMirrors(); a NULL or non-numeric size counts
// as -1) and written with write(). When no file was unreachable (also when
// there was nothing to do) the "meta" backfillMark is set to the current
// engine time stamp; a failure to set it is ignored. Never fails.
BackfillResult backfill(Manifest& manifest, const World& world, const std::string& stateDir);
BackfillResult backfill(Manifest& manifest, const World& world, const std::string& stateDir,
                        PreviewMaker& maker);

}  // namespace qf::Thumbnails
