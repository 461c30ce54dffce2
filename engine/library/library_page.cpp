#include "engine/library/library_page.h"

#include <algorithm>

#include "engine/core/byte_source.h"
#include "engine/core/local_time.h"
#include "engine/core/utf8.h"
#include "engine/library/library_marks.h"
#include "engine/core/tags.h"

namespace qf::Library {
namespace {

using ManifestConnection::integerOf;

std::string viewCondition(const std::string& view) {
  if (view == "photos") return "m.quick_key IS NULL OR m.hidden_at IS NULL AND m.deleted_at IS NULL";
  if (view == "hidden") return "m.hidden_at IS NOT NULL AND m.deleted_at IS NULL";
  if (view == "deleted") return "m.deleted_at IS NOT NULL AND m.purged_at IS NULL";
  if (view == "removed") return "m.purged_at IS NOT NULL";
  return "m.hidden_at IS NULL AND m.deleted_at IS NULL";
}

// The query of the candidate rows with its parameters.
std::pair<std::string, Manifest::Params> candidateQuery(const std::string& view,
                                                        const Filter& filter) {
  std::string sql =
      "SELECT f.quick_key, f.src_name, f.size, f.imported_at,\n       f.dest_path, m.deleted_at\n"
      " FROM files f LEFT JOIN library_marks m USING (quick_key)\n"
      " LEFT JOIN library_ratings r ON r.quick_key = f.quick_key\n"
      " WHERE f.dest_path IS NOT NULL AND (" +
      viewCondition(view) + ")";
  Manifest::Params params;
  for (const auto& text : filter.tags) {
    auto tag = Tags::normalize(text);
    if (!tag) continue;
    sql += " AND EXISTS (SELECT 1 FROM library_tags t WHERE t.quick_key = f.quick_key AND t.tag = ?)";
    params.push_back(*tag);
  }
  if (filter.pick == "picks") sql += " AND r.pick = 1";
  if (filter.pick == "rejects") sql += " AND r.pick = -1";
  if (filter.pick == "unflagged") sql += " AND r.pick IS NULL";
  if (filter.minStars > 0) {
    sql += " AND COALESCE(r.rating, 0) >= " + std::to_string(std::min<int64_t>(filter.minStars, 5));
  }
  return {sql, params};
}

std::vector<Row> candidates(const Manifest& manifest, const std::string& view,
                            const Filter& filter) {
  auto [sql, params] = candidateQuery(view, filter);
  std::vector<Manifest::Row> rows = manifest.queryRows(sql, params);
  std::vector<Row> out;
  out.reserve(rows.size());
  for (auto& r : rows) {
    if (r.size() < 6 || !r[0] || !r[1] || !r[4]) continue;
    Row row;
    row.key = std::move(*r[0]);
    row.name = std::move(*r[1]);
    row.size = integerOf(r[2]).value_or(0);
    row.importedAt = std::move(r[3]);
    row.destPath = std::move(*r[4]);
    row.deletedAt = std::move(r[5]);
    if (auto day = dayFolder(row.destPath)) {
      row.day = std::move(*day);
    } else if (row.importedAt) {
      row.day = row.importedAt->substr(0, 10);
    }
    out.push_back(std::move(row));
  }
  return out;
}

// Display order: day descending, then name, then key. Keys are unique, so
// the order is total and any sort gives the same sequence.
bool before(const Row& a, const Row& b) {
  if (a.day != b.day) return a.day > b.day;
  if (a.name != b.name) return a.name < b.name;
  return a.key < b.key;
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
  json::Value copies = json::Value::array();
  for (const auto& c : manifest.queryRows(
           "SELECT dest_id FROM copies WHERE quick_key=?\n AND verified_at IS NOT NULL ORDER BY dest_id",
           {row.key})) {
    if (!c.empty() && c[0]) copies.push_back(*c[0]);
  }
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
      {"protected", isProtected ? isProtected(row) : false},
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

std::optional<std::string> dayFolder(const std::string& path) {
  std::string_view p = path;
  while (!p.empty() && p.back() == '/') p.remove_suffix(1);
  size_t slash = p.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  p = p.substr(0, slash);
  while (!p.empty() && p.back() == '/') p.remove_suffix(1);
  slash = p.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view name = p.substr(slash + 1);
  const bool ascii = std::all_of(name.begin(), name.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {
    if (name.size() != 10 || name[4] != '-' || name[7] != '-') return std::nullopt;
    return std::string(name);
  }
  std::u32string cps = utf8::decode(name);
  if (cps.size() != 10 || cps[4] != U'-' || cps[7] != U'-') return std::nullopt;
  return std::string(name);
}

json::Value page(const Manifest& manifest, const Config& config, int64_t offset, int64_t limit,
                 const std::string& view, const Filter& filter, const ProtectionTest& isProtected,
                 const ThumbLookup& thumb) {
  std::vector<Row> rows = candidates(manifest, view, filter);
  const int64_t total = static_cast<int64_t>(rows.size());
  const int64_t start = std::clamp<int64_t>(offset, 0, total);
  const int64_t end = std::min(start + std::max<int64_t>(limit, 0), total);
  json::Value items = json::Value::array();
  if (start < end) {
    // Only the slice needs its order: the rows before it are separated out,
    // then the slice itself sorted.
    std::nth_element(rows.begin(), rows.begin() + start, rows.end(), before);
    std::partial_sort(rows.begin() + start, rows.begin() + end, rows.end(), before);
    const std::vector<MirrorSpec> mirrors = config.readableMirrors();
    for (int64_t i = start; i < end; ++i) {
      items.push_back(item(manifest, config, mirrors, rows[i], isProtected, thumb));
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

}  // namespace qf::Library
