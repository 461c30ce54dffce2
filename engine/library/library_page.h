// Library::page: one slice of the library as the browser shows it, newest
// day first, filtered by a view and by tags, pick flag and minimum stars,
// with the counts and lists the browser needs around the grid.
//
// The document (a JSON object; the command line prints it with sorted keys):
//   "total"       photos matching view and filter, before slicing
//   "offset"      the first index used: the offset clamped to 0 ... total
//   "items"       the slice, one object per photo (below)
//   "day_counts"  {day: photos of the view on that day} for the days of the
//                 slice, from the kept day counts; empty for a filtered page
//   "view"        the view as given
//   "hidden", "deleted", "removed"   LibraryMarks::counts over the library
//   "trash_days"  the setting
//   "all_tags"    [{"tag", "count"}] of Tags::all
//   "tag_albums"  [{"tag", "album"}] of Tags::albumLinks
//   "thumbs_backfilled"  whether meta "thumbs_backfilled_v2" has a value
// An item: "key", "name", "size", "imported_at" (or null), "day", "thumb"
// (the preview's path or null), "file" (a readable copy's path or null),
// "copies" (destination ids of the verified copies that count, ascending),
// "protected",
// "tags", "rating" (0 unrated), "pick" (1, -1 or null), and for photos in
// Recently Deleted "deleted_at" and, when that time parses, "removes_on"
// (the day the purge becomes due, "yyyy-MM-dd").
//
// Views: "photos" (neither hidden nor deleted), "hidden" (hidden, not
// deleted), "deleted" (Recently Deleted), "removed"; any other text lists
// what "photos" lists. A photo is listed only while it has an archive path.
// Order: day descending, then name, then key ascending (byte order). The
// day is the name of the file's folder when it looks like "yyyy-MM-dd", else
// the first ten characters of its import time, else empty.
//
// A page costs what its slice costs, not what the library holds: the rows
// are read in list order along the manifest's order index (the hidden,
// deleted and removed views along its kept order of marked photos), and without a
// filter the total and the place of the first item come from the day counts
// the manifest keeps (a filtered page counts its photos). The per-item
// lookups (copies, protection, tags, rating, preview, readable copy) are
// made only for the slice. The caller runs the whole page in one read
// transaction so that all of it sees one manifest. Reads only; never fails.
//
// Thread safety: stateless; runs on the caller's thread against the caller's
// Manifest.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/config.h"
#include "engine/core/json_text.h"
#include "engine/core/manifest.h"
#include "engine/core/world.h"

namespace qf::Library {

struct Filter {
  std::vector<std::string> tags;    // every tag must be on the photo
  std::optional<std::string> pick;  // "picks", "rejects", "unflagged"; else no filter
  int64_t minStars = 0;             // above 5 counts as 5; 0 or less: no filter
};

// One candidate photo.
struct Row {
  std::string key;
  std::string name;
  int64_t size = 0;  // 0 when not a decimal integer
  std::optional<std::string> importedAt;
  std::string destPath;
  std::string day;
  std::optional<std::string> deletedAt;
};

// What the protection rule says of a photo of the slice, given `verified`
// (the destination ids of its verified copies, ascending): the copies that
// count, in that order (a copy at a destination removed from the settings is
// not named), and whether it has the copies it needs.
struct Protection {
  std::vector<std::string> copies;
  bool isProtected = false;
};

// The rule and the path of a photo's preview when one exists. Both live above
// the library (protection, thumbnails); the caller supplies them. An empty
// ProtectionTest names every verified copy and answers not protected; an
// empty ThumbLookup answers null.
using ProtectionTest = std::function<Protection(const Row&, std::vector<std::string> verified)>;
using ThumbLookup = std::function<std::optional<std::string>(const std::string& key)>;

json::Value page(const Manifest& manifest, const Config& config, const World& world, int64_t offset,
                 int64_t limit, const std::string& view, const Filter& filter,
                 const ProtectionTest& isProtected, const ThumbLookup& thumb);

// Every photo of a view and filter, for a selection of all of them: the same
// photos in the same order as the pages give, each with only what acting on
// a selection needs. The document:
//   "total"   the number of photos listed
//   "view"    the view as given
//   "photos"  [{"key", "size", "tags"}], in list order
// Its cost follows the view's photos (one row and one tag lookup each), not
// the library's. The caller runs it in one read transaction. Reads only;
// never fails.
json::Value keys(const Manifest& manifest, const std::string& view, const Filter& filter);

}  // namespace qf::Library
