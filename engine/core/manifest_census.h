// The protection census kept by the manifest itself: the files that are not
// in the library's trash, counted by every fact the protection rule and the
// pending lists read of a file, so that the census reads one row per group
// instead of one per file.
//
// A group is (extension, import key, capture day, flags, verified ids):
//   extension     extensionOf(src_name)
//   import key    importKey(imported_at): its first importKeyLength bytes
//                 (the day of an ISO time); the whole text when shorter
//   capture day   captureDay(dest_path), "" when it has none
//   flags         hasDest | listable | hasImport (see the constants)
//   verified ids  the ids of the destinations holding a verified copy of the
//                 file's key, length-prefixed ("7:archive6:drive1"), in
//                 ascending order of id ("" when none)
// Triggers on "files", "copies" and "library_marks" keep the counts in the
// transaction of every row change; "census_verified" holds the verified ids
// of each key that has any. The counts are built from the rows when a trigger
// is missing (an older state), in the open's transaction.
//
// The SQL functions census_ext, census_import_key, census_capture_day and
// census_flags answer the functions below exactly; every connection that may
// write "files" must have them (registerFunctions).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace qf::ManifestCensus {

inline constexpr size_t importKeyLength = 10;
inline constexpr int64_t hasDest = 1;
inline constexpr int64_t listable = 2;
inline constexpr int64_t hasImport = 4;

// The lower-cased extension of the last component of a source name ("" when
// it has none): the part of the name the destinations' rules look at.
std::string extensionOf(std::string_view srcName);

// The first importKeyLength bytes of an import time.
std::string importKey(std::string_view importedAt);

// The folder holding an archive path when its name has the shape of a day
// ("yyyy-MM-dd": ten characters, "-" fifth and eighth); nothing otherwise
// (also for a path of one component).
std::optional<std::string> captureDay(std::string_view destPath);

// Whether a key, digest and size (each as its text, nothing for NULL) make a
// row the pending lists take: key and digest present, size a decimal integer.
bool isListable(const std::optional<std::string_view>& quickKey,
                const std::optional<std::string_view>& sha256,
                const std::optional<std::string_view>& size);

// Splits length-prefixed ids ("7:archive6:drive1") into `ids` (cleared
// first); a malformed tail is left out.
void splitIds(const std::optional<std::string>& packed, std::vector<std::string>& ids);

// Adds the four SQL functions to the connection. False when SQLite refuses.
bool registerFunctions(sqlite3* db);

}  // namespace qf::ManifestCensus
