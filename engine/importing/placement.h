// Where a file goes in the archive, and the hashed copy that puts it there.
//
// Archive layout: root / yyyy / yyyy-MM-dd / name, in local time. A copy is
// written to a hidden partial file beside its destination, flushed to the
// device and renamed into place, so neither the scanner nor a reader ever sees
// half a file. All functions are thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "engine/core/local_time.h"
#include "engine/core/result.h"

namespace qf::Importer {

// The year and day folder names of a date: {"2024", "2024-12-31"}.
std::pair<std::string, std::string> dayFolders(Date d);

// The engine's time-stamp text of a date ("yyyy-MM-dd'T'HH:mm:ss.SSSSSS").
std::string isoTimestamp(Date d);

// The most bytes of one file name that archives and drives allow (ext4 and
// most others); a card's exFAT allows names of up to 255 UTF-16 units, which
// can take more bytes than this in UTF-8.
inline constexpr size_t nameLimit = 255;

// The name a card file called `name`, with quick key `quickKey`, takes in the
// archive and on the drives: `name` itself when it fits in nameLimit bytes;
// else its start, cut at a character boundary, then "~", the first 8
// characters of the quick key and the extension (the last "." and what
// follows, up to 16 bytes), nameLimit bytes in all. The same file always gets
// the same name; the name it had stays in the manifest.
std::string archiveName(const std::string& name, const std::string& quickKey);

// The n-th name `dest` may take in its folder: dest itself for 0, else
// stem_n.ext (stem_n for a name without extension), n from 1 to 999, the
// stem cut at a character boundary when the name would pass nameLimit.
std::string alternativeName(const std::string& dest, int n);
inline constexpr int lastAlternative = 999;

// A path for `dest` that neither exists on disk nor is `taken`: the first
// free alternativeName. Nothing when all of them are in use: the caller
// reports the file and replaces nothing.
using TakenPredicate = std::function<bool(const std::string&)>;
std::optional<std::string> uniqueDest(const std::string& dest, const TakenPredicate& taken = {});

// Every temporary file the engine writes beside a file of the archive or a
// drive follows one rule, so that one cleaner knows them all:
//   "." + name + "." + [role + "."] + process id + ".part"
// in dest's folder: a copy in progress has no role, a copy fetched from
// offsite storage before it is proven has the role "fetched". A name too
// long for that is cut (at a character boundary) so that the temporary name
// never exceeds 255 bytes; two processes never share one.
std::string partialPath(const std::string& dest, std::string_view role = {});

// Removes the temporary files for `dest` that an earlier, ended process left
// behind: those of partialPath's form (any role) whose process no longer
// runs, the older fetched form (partialPath + ".fetched") likewise, and the
// older form "." + name + ".part". Another running process's file stays.
// Failures are ignored.
void removeStalePartials(const std::string& dest);

// Removes every such temporary file in `folder`, whatever destination it was
// meant for: of the forms above when its process no longer runs, and every
// hidden "." + name + ".part" of the older form. Failures are ignored.
void removeStalePartialsIn(const std::string& folder);

// `file` below `root` without a leading "/", after resolving "." and ".."
// components of both; the file's last component when it is not below root.
std::string relativePath(const std::string& file, const std::string& root);

// The modification time of what `path` names (links followed), to the
// microsecond; nothing when it cannot be read.
std::optional<Date> modificationTime(const std::string& path);

// Copies src to dest through the partial file while hashing what it reads
// (after removeStalePartials), and returns the SHA-256 of those bytes. The
// copy must come to exactly `size` bytes; it gets `mtime` as its modification time, is flushed to the device
// (fdatasync) and its cached pages are dropped before it is renamed over dest,
// so a later QuickKey::verify reads what the device holds. Missing folders of
// dest are created. On any failure the partial file is removed and dest is
// left as it was.
Result<std::string> copyHashing(const std::string& src, const std::string& dest, int64_t size,
                                Date mtime);

// copyHashing, with the partial file read back from the device and proven to
// hold `sha` in `size` bytes (QuickKey::verify) before it takes dest's name:
// whatever dest holds (a damaged copy being replaced) stays until a proven
// copy is renamed over it. A copy that does not prove is removed and fails
// with EIO failedProof(DEST, why its read-back did not reach the device).
Result<std::string> copyProven(const std::string& src, const std::string& dest, int64_t size, Date mtime,
                               const std::string& sha);

// Why the copy to `dest` is not proven: "verification failed for DEST", and,
// when its read-back could not come from the device (QuickKey::ReadBack's
// notReached), why not: that copy was not read back at all.
std::string failedProof(const std::string& dest, const std::string& notReached);

}  // namespace qf::Importer
