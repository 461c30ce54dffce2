// The protection census kept by the manifest itself: the files that are not
// in the library's trash, counted by every fact the protection rule and the
// pending lists read of a file, so that the census reads one row per group
// instead of one per file.
//
// A group is (extension, import key, capture day, flags, verified ids):
//   extension     the row's stored "ext" (extensionOf(src_name))
//   import key    the first importKeyLength characters of imported_at (the
//                 day of an ISO time); the whole text when shorter
//   capture day   the row's stored "day_folder" (DayFolder::of(dest_path)),
//                 "" when it has none
//   flags         hasDest | listable | hasImport (see the constants)
//   verified ids  the ids of the destinations holding a verified copy of the
//                 file's key, length-prefixed ("7:archive6:drive1"), in
//                 ascending order of id ("" when none)
// Triggers on "files", "copies" and "library_marks" keep the counts in the
// transaction of every row change, reading a key's verified ids from its
// copies (adjacent in "copies": a short range read). The counts are built
// from the rows when a trigger is missing or different (an older state), in
// the open's transaction; and they are not read while a row waits for its
// stored facts (ManifestSchema::stampFiles).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qf::ManifestCensus {

inline constexpr size_t importKeyLength = 10;
inline constexpr int64_t hasDest = 1;
inline constexpr int64_t listable = 2;
inline constexpr int64_t hasImport = 4;

// The lower-cased extension of the last component of a source name ("" when
// it has none): the part of the name the destinations' rules look at.
std::string extensionOf(std::string_view srcName);

// Splits length-prefixed ids ("7:archive6:drive1") into `ids` (cleared
// first); a malformed tail is left out.
void splitIds(const std::optional<std::string>& packed, std::vector<std::string>& ids);

}  // namespace qf::ManifestCensus
