// The protection census kept by the manifest itself: the files that are not
// in the library's trash, counted by every fact the protection rule and the
// pending lists read of a file, so that the census reads one row per class
// instead of one per file, and as many classes at a million photos as at a
// hundred thousand.
//
// A class ("census_classes") is (extension, flags, verified ids, since,
// frontier):
//   extension     the row's stored "ext" (extensionOf(src_name))
//   flags         hasDest | listable | hasImport (see the constants)
//   verified ids  the ids of the destinations holding a verified copy of the
//                 file's key, length-prefixed ("7:archive6:drive1"), in
//                 ascending order of id ("" when none)
//   since         how many of the stored start times (thresholdsQuery: the
//                 cloud's and every remote's, whatever the settings; equal
//                 ones each) the import time is at or after, compared as
//                 text; 0 without an import time
//   frontier      the row's stored "day_folder" against the stored frontier
//                 day: noDay, notAfterFrontier (also without a frontier),
//                 afterFrontier
// The rule compares an import time only with those start times and a day
// folder only with the frontier, so one file stands for its class.
// Triggers on "files", "copies" and "library_marks" keep the counts in the
// transaction of every row change, reading a key's verified ids from its
// copies (adjacent in "copies": a short range read); a change of a start
// time or of the frontier in "meta" counts every class again. The counts
// are built from the rows when a trigger is missing or different (an older
// state), in the open's transaction; and they are not read while a row
// waits for its stored facts (ManifestSchema::stampFiles).
//
// Files of earlier versions kept the same counts by import day and capture
// day ("census_groups"), which the census still reads of such a file as it
// stands.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qf {
class Manifest;
}

namespace qf::ManifestCensus {

inline constexpr size_t importKeyLength = 10;
inline constexpr int64_t hasDest = 1;
inline constexpr int64_t listable = 2;
inline constexpr int64_t hasImport = 4;

inline constexpr int64_t noDay = 0;
inline constexpr int64_t notAfterFrontier = 1;
inline constexpr int64_t afterFrontier = 2;

// The meta keys of the values the classes compare with (those of the cloud
// and remote syncs, which own them; the manifest cannot include them).
inline constexpr const char* cloudStartKey = "cloud_enabled_at";
inline constexpr const char* frontierKey = "cloud_frontier_date";
inline constexpr const char* remoteStartPrefix = "remote_enabled_at_";
inline constexpr const char* pastRemoteStartPrefix = "remote_enabled_at`";  // '_' + 1
// The stored start times as text (NULL values left out), ascending in byte
// order, equal ones each: what the classes' "since" counts.
inline constexpr const char* thresholdsQuery =
    "SELECT CAST(value AS TEXT) FROM meta WHERE (key = 'cloud_enabled_at' OR key >= 'remote_enabled_at_'"
    " AND key < 'remote_enabled_at`') AND value IS NOT NULL ORDER BY 1";

// The lower-cased extension of the last component of a source name ("" when
// it has none): the part of the name the destinations' rules look at.
std::string extensionOf(std::string_view srcName);

// Splits length-prefixed ids ("7:archive6:drive1") into `ids` (cleared
// first); a malformed tail is left out.
void splitIds(const std::optional<std::string>& packed, std::vector<std::string>& ids);

// The files of one class: the facts they share, and how many they are.
struct Class {
  std::string extension;
  bool hasDest = false;
  bool listable = false;
  bool hasImport = false;
  int64_t since = 0;     // how many of thresholds() the import time is at or after
  int64_t frontier = 0;  // noDay, notAfterFrontier or afterFrontier
  // The ids of the destinations holding a verified copy, packed as splitIds
  // reads them.
  std::string verified;
  int64_t files = 0;
};

// Hands `each` every class of `manifest` holding at least one file, in one
// Class reused from class to class. Only while classesKept(manifest).
void forEachClass(const Manifest& manifest, const std::function<void(const Class&)>& each);
// The stored start times the classes count against (thresholdsQuery).
std::vector<std::string> thresholds(const Manifest& manifest);
// Whether `manifest` keeps the classes (ManifestSchema::censusKept).
bool classesKept(const Manifest& manifest);
// Whether `manifest` is a file of an earlier version, read as it stands,
// whose engine kept the groups by day (ManifestSchema::olderCensusReadable;
// Manifest::forEachCensusGroup reads them).
bool olderGroupsKept(const Manifest& manifest);

}  // namespace qf::ManifestCensus
