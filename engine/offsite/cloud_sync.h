// CloudSync: the Google Photos queue of the archive, and the capture day of
// an archived file taken from its day folder.
//
// A file owes a copy to Google Photos while it has an archive path, no
// verified "gphotos" copy row (new or merged item alike) and no deletion mark
// in the library. Of those files the queue holds the ones in the Google
// Photos scope, which two meta values of the manifest set:
//   "cloud_enabled_at"     engine time stamp: when Google Photos sync was
//                          turned on; files imported at or after it are in
//                          scope. Absent: every file is in scope.
//   "cloud_frontier_date"  "yyyy-MM-dd": the day before which the user's own
//                          Google Photos library already holds the photos;
//                          older imports whose capture day is strictly later
//                          are in scope too.
// Both are compared as text with the file's import time and capture day.
//
// CloudSync keeps no state between calls; everything lasting is in the
// manifest. Thread safety: inScope is pure and safe from any thread;
// pendingRows reads the manifest and follows the manifest's rule (one thread
// at a time per Manifest).
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/manifest.h"

namespace qf::CloudSync {

// Meta keys of the Google Photos scope (see above).
inline constexpr const char* enabledAtKey = "cloud_enabled_at";
inline constexpr const char* frontierDateKey = "cloud_frontier_date";

// One file of the Google Photos queue.
struct PendingRow {
  std::string key;       // quick key
  std::string sha;       // SHA-256, lower-case hex, as stored in "files"
  int64_t size = 0;      // bytes
  std::string destPath;  // archive path ("files"."dest_path")
  std::string srcName;   // name on its source ("files"."src_name")
  std::optional<std::string> album;  // stored album title, "{date}" unexpanded

  bool operator==(const PendingRow&) const = default;
};

// Whether Google Photos takes a file of this source name: `cloudExtensions`
// is empty, or holds the extension of the name's last component (ASCII
// lower-cased; empty without a dot).
bool admitsExtension(const std::set<std::string>& cloudExtensions, std::string_view srcName);

// Whether a file is in the Google Photos scope, given the "cloud_enabled_at"
// and "cloud_frontier_date" values: no enabled time (every file), an import
// time at or after it, or else an archive day folder (DayFolder::of
// `destPath`) strictly after the frontier.
bool inScope(const std::optional<std::string>& enabledAt, const std::optional<std::string>& frontier,
             const std::optional<std::string>& importedAt, std::string_view destPath);

// The Google Photos queue: the rows of Manifest::pendingCloudRows() (files
// with an archive path, without a verified "gphotos" copy, not deleted) that
//   - admitsExtension(cloudExtensions, their source name);
//   - and are in scope: `includeAll` is set, or inScope with the stored
//     "cloud_enabled_at" and "cloud_frontier_date".
// In the order the database returns them (no sort). Never fails: a failed
// query gives no rows.
std::vector<PendingRow> pendingRows(const Manifest& manifest,
                                    const std::set<std::string>& cloudExtensions,
                                    bool includeAll);

}  // namespace qf::CloudSync
