#include "engine/library/library_page.h"

#include <algorithm>
#include <set>
#include <string_view>

#include "engine/core/byte_source.h"
#include "engine/core/local_time.h"
#include "engine/library/library_marks.h"
#include "engine/core/tags.h"

namespace qf::Library {
namespace {

using ManifestConnection::integerOf;

// The selection of a view and filter as the manifest takes it: the tags
// normalised, those that normalise to nothing left out.
Manifest::LibrarySelection selectionOf(const std::string& view, const Filter& filter) {
  Manifest::LibrarySelection s{view, {}, filter.pick, filter.minStars};
  for (const auto& text : filter.tags) {
    if (auto tag = Tags::normalize(text)) s.tags.push_back(*tag);
  }
  return s;
}

Row rowOf(const Manifest::Row& r) {
  Row row;
  row.key = *r[0];
  row.name = *r[1];
  row.size = integerOf(r[2]).value_or(0);
  row.importedAt = r[3];
  row.destPath = *r[4];
  row.deletedAt = r[5];
  row.day = r[6].value_or("");
  return row;
}

// Where a page starts: the total of the selection, the first index used, and
// the place to read from (a day and how many of the list to leave out from
// its first photo on). Without a filter the kept year and day counts give all
// three without reading a photo; with one the manifest gives the total (see
// Manifest::libraryCount).
struct Start {
  int64_t total = 0;
  int64_t start = 0;
  std::optional<std::string> fromDay;
  int64_t skip = 0;
};

Start startOf(const Manifest& manifest, const Manifest::LibrarySelection& selection, int64_t offset) {
  Start out;
  if (selection.filtered()) {
    out.total = manifest.libraryCount(selection);
    out.start = std::clamp<int64_t>(offset, 0, out.total);
    out.skip = out.start;
    return out;
  }
  // The year of the start among the years, then its day among that year's days.
  const auto years = manifest.libraryYears(selection.view);
  for (const auto& y : years) out.total += y.photos;
  out.start = std::clamp<int64_t>(offset, 0, out.total);
  int64_t before = 0;
  for (const auto& y : years) {
    if (out.start < before + y.photos) {
      for (const auto& d : manifest.libraryDays(selection.view, y.day)) {
        if (out.start < before + d.photos) {
          out.fromDay = d.day;
          out.skip = out.start - before;
          break;
        }
        before += d.photos;
      }
      break;
    }
    before += y.photos;
  }
  return out;
}

json::Value textOrNull(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value(nullptr);
}

// When a photo in Recently Deleted becomes due for the purge: its delete
// time plus trashDays days, as a local day.
std::optional<std::string> removesOn(const std::string& deletedAt, int64_t trashDays) {
  auto at = localtime::parseIsoTimestamp(std::string_view(deletedAt).substr(0, 26));
  if (!at) return std::nullopt;
  return localtime::day(*at + std::chrono::seconds(trashDays * 86400));
}

json::Value item(const Manifest& manifest, const Config& config,
                 const std::vector<MirrorSpec>& mirrors, const Row& row,
                 const ProtectionTest& isProtected, const ThumbLookup& thumb) {
  Protection protection{manifest.verifiedCopyIds(row.key)};
  if (isProtected) protection = isProtected(row, std::move(protection.copies));
  json::Value copies = json::Value::array();
  for (auto& id : protection.copies) copies.push_back(std::move(id));
  const Tags::Rating rating = Tags::rating(manifest, row.key);
  json::Value out = {
      {"key", row.key},
      {"name", row.name},
      {"size", row.size},
      {"imported_at", textOrNull(row.importedAt)},
      {"day", row.day},
      {"thumb", textOrNull(thumb ? thumb(row.key) : std::nullopt)},
      {"file", textOrNull(ByteSource::locate(manifest, row.key, row.destPath, row.size, mirrors))},
      {"copies", std::move(copies)},
      {"protected", protection.isProtected},
      {"tags", Tags::tags(manifest, row.key)},
      {"rating", rating.stars},
      {"pick", rating.pick ? json::Value(*rating.pick) : json::Value(nullptr)},
  };
  if (row.deletedAt) {
    out["deleted_at"] = *row.deletedAt;
    if (auto day = removesOn(*row.deletedAt, config.trashDays)) out["removes_on"] = *day;
  }
  return out;
}

}  // namespace

json::Value page(const Manifest& manifest, const Config& config, const World& world, int64_t offset,
                 int64_t limit, const std::string& view, const Filter& filter,
                 const ProtectionTest& isProtected, const ThumbLookup& thumb) {
  const Manifest::LibrarySelection selection = selectionOf(view, filter);
  const Start at = startOf(manifest, selection, offset);
  const int64_t total = at.total;
  const int64_t start = at.start;
  const int64_t end = std::min(start + std::max<int64_t>(limit, 0), total);
  json::Value items = json::Value::array();
  if (start < end) {
    const std::vector<MirrorSpec> mirrors = world.readableMirrors();
    for (const auto& r : manifest.libraryRows(selection, at.fromDay, at.skip, end - start)) {
      if (r.size() < 7 || !r[0] || !r[1] || !r[4]) continue;
      items.push_back(item(manifest, config, mirrors, rowOf(r), isProtected, thumb));
    }
  }
  // How many photos of the view each day of the slice holds, from the kept
  // day counts (a day may go on past the slice); a filtered page has none.
  json::Value dayCounts = json::Value::object();
  if (!selection.filtered()) {
    std::set<std::string> days;
    for (const auto& it : items) days.insert(it["day"].get<std::string>());
    std::set<std::string> years;
    for (const auto& day : days) years.insert(day.substr(0, 4));
    for (const auto& year : years) {
      for (const auto& d : manifest.libraryDays(selection.view, year)) {
        if (days.count(d.day)) dayCounts[d.day] = d.photos;
      }
    }
  }
  const LibraryMarks::Counts counts = LibraryMarks::counts(manifest);
  json::Value allTags = json::Value::array();
  for (const auto& t : Tags::all(manifest)) allTags.push_back({{"tag", t.tag}, {"count", t.count}});
  json::Value albums = json::Value::array();
  for (const auto& l : Tags::albumLinks(manifest)) albums.push_back({{"tag", l.tag}, {"album", l.album}});
  return {
      {"total", total},
      {"offset", start},
      {"items", std::move(items)},
      {"day_counts", std::move(dayCounts)},
      {"view", view},
      {"hidden", counts.hidden},
      {"deleted", counts.deleted},
      {"removed", counts.removed},
      {"trash_days", config.trashDays},
      {"all_tags", std::move(allTags)},
      {"tag_albums", std::move(albums)},
      // Set by the thumbnail backfill when it found every file's bytes.
      {"thumbs_backfilled", manifest.metaGet("thumbs_backfilled_v2").has_value()},
  };
}

json::Value keys(const Manifest& manifest, const std::string& view, const Filter& filter) {
  const Manifest::LibrarySelection selection = selectionOf(view, filter);
  const Start all = startOf(manifest, selection, 0);
  json::Value photos = json::Value::array();
  for (const auto& r : manifest.libraryRows(selection, all.fromDay, all.skip, all.total)) {
    if (r.size() < 7 || !r[0] || !r[1] || !r[4]) continue;
    const Row row = rowOf(r);
    photos.push_back({{"key", row.key}, {"size", row.size}, {"tags", Tags::tags(manifest, row.key)}});
  }
  const auto listed = static_cast<int64_t>(photos.size());
  return {{"total", listed}, {"view", view}, {"photos", std::move(photos)}};
}

}  // namespace qf::Library
