// Library::exportKeys: copies chosen photos out of the library into a folder,
// proves each copy by its SHA-256, and writes beside each copy an XMP sidecar
// with the photo's tags and rating (or reject flag) for other photo software.
//
// The folder is made when missing; one that is not a folder and cannot be
// made one is refused before any photo (the error names it and the reason).
//
// For each key in order (a key given twice is exported twice): the "files"
// row gives name, digest, size and archive path (a key without a complete
// row is a problem: "no photo with key K"); the bytes come from the archive
// file, else a verified copy of the recorded size on a readable backup drive
// (none: unreachable). The copy goes to the folder under the photo's source
// name, numbered ("_1" ... "_999") when the name is taken, through a hidden
// partial file, with the source's modification time, and is read back
// against the recorded digest; a copy that does not prove is removed again.
// A file already at the name or one of its numbered names that holds the
// photo's bytes (its digest proves) is this photo already there: nothing is
// copied or written and it counts as `already`. Then, for a new copy, when
// the photo has tags, stars or a pick flag, its sidecar goes next to the
// copy: the copy's name with the extension "xmp", or, when a file of that
// name exists, the copy's full name with ".xmp" added (IMG_0001.CR2.xmp).
//
// Nothing that was in the folder before is ever replaced: a name whose
// numbered variants are all taken is an error, and a sidecar whose two names
// are both taken is not written.
//
// Every key ends in exactly one of exported, already, unreachable or errors;
// each error comes with a line that names the photo (its key, or its name
// and the file it was to become) and the reason. Takes no lock; thread
// safety is that of the Manifest.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/config.h"
#include "engine/core/manifest.h"
#include "engine/core/result.h"
#include "engine/core/world.h"

namespace qf::Library {

struct ExportResult {
  int64_t exported = 0;     // copied and verified
  int64_t already = 0;      // an identical file was there already; nothing written
  int64_t sidecars = 0;     // sidecar files written (within exported)
  int64_t unreachable = 0;  // bytes neither in the archive nor on a readable drive
  int64_t errors = 0;       // not exported for any other reason
  std::vector<std::string> problems{};  // one line per error, in key order
  bool operator==(const ExportResult&) const = default;
};

Result<ExportResult> exportKeys(const Manifest& manifest, const World& world,
                                const std::vector<std::string>& keys, const std::string& folder);

}  // namespace qf::Library
