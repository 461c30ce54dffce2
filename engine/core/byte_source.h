// ByteSource: where a file's bytes can be read.
//
// Every reader of an archived file's bytes (the mirror catch-up, thumbnails,
// the staging restore, uploads, export) asks here first: the archive file when
// it is there, else a verified copy of the right size on one of the given
// backup drives. The archive file may be missing because staging evicted it or
// because it was lost; a drive copy stands in for it.
//
// Stateless; thread safety is that of the Manifest passed in (one thread at a
// time per Manifest).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/manifest.h"
#include "engine/core/mirror_spec.h"

namespace qf::ByteSource {

// The path to read the file's bytes from, or nothing when no source is
// available.
//
//  1. When something other than a folder exists at `destPath` (the archive
//     path of the file's "files" row), that path is returned as given, without
//     checking its size or content, unless the archive copy was found
//     damaged (ManifestLookups::copyDamaged): its bytes are not the file's.
//  2. Otherwise, without mirrors, nothing (the manifest is not queried).
//  3. Otherwise the file's verified "copies" rows are taken in ascending order
//     of their destination id (not the order of `mirrors`). A row counts only
//     when its destination id is the id of one of `mirrors` (when two mirrors
//     share an id, the later one counts), its path - after resolving "." and
//     ".." - lies strictly below that mirror's root (resolved the same way),
//     and a regular file (not a link) of exactly `size` bytes is there. The
//     first such row gives its resolved path.
//
// A copy whose content changed without changing its size is still returned:
// readers that must be sure prove the bytes themselves. Reads no file content,
// writes nothing, never fails: a missing drive, a moved copy or an unreadable
// attribute only makes that row count as no source.
std::optional<std::string> locate(const Manifest& manifest, const std::string& quickKey,
                                  const std::string& destPath, int64_t size,
                                  const std::vector<MirrorSpec>& mirrors);

}  // namespace qf::ByteSource
