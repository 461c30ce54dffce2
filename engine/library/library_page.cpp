#include "engine/library/library_page.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

#include "engine/core/byte_source.h"
#include "engine/core/local_time.h"
#include "engine/core/manifest_sql.h"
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

// The query of the candidate rows with its parameters: of each, what its
// place in the order needs (key, name, import time, archive path) and its
// rowid.
std::pair<std::string, Manifest::Params> candidateQuery(const std::string& view,
                                                        const Filter& filter) {
  std::string sql =
      "SELECT f.quick_key, f.src_name, f.imported_at, f.dest_path, f.rowid\n"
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

// The day folder's name within an archive path (see dayFolder), as a view
// into `p`.
std::optional<std::string_view> dayFolderView(std::string_view p) {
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
    return name;
  }
  std::u32string cps = utf8::decode(name);
  if (cps.size() != 10 || cps[4] != U'-' || cps[7] != U'-') return std::nullopt;
  return name;
}

// The day a row sorts under: its archive folder's name when that looks like
// a day, else the first ten characters of its import time, else empty.
std::string_view dayOf(const std::string& destPath, const std::optional<std::string>& importedAt) {
  if (auto day = dayFolderView(destPath)) return *day;
  if (importedAt) return std::string_view(*importedAt).substr(0, 10);
  return {};
}

Row rowOf(const Manifest::Row& r) {
  Row row;
  row.key = *r[0];
  row.name = *r[1];
  row.size = integerOf(r[2]).value_or(0);
  row.importedAt = r[3];
  row.destPath = *r[4];
  row.day = dayOf(row.destPath, row.importedAt);
  row.deletedAt = r[5];
  return row;
}

// Every candidate row, kept as small as its place in the order needs: its
// key, name and day in blocks of text that never move, and its "files"
// rowid. A library of 100,000 photos is read and ordered with a few
// allocations in all; the rest of a row is read again for the slice only.
class Candidates {
 public:
  void read(const Manifest& manifest, const std::string& view, const Filter& filter) {
    auto [sql, params] = candidateQuery(view, filter);
    // The largest rowid bounds the number of rows: one allocation for all.
    const auto most = ManifestSql::rows(manifest, "SELECT max(rowid) FROM files");
    if (!most.empty() && !most[0].empty()) {
      entries_.reserve(static_cast<size_t>(std::clamp<int64_t>(integerOf(most[0][0]).value_or(0), 0, 1 << 22)));
    }
    ManifestSql::forEach(manifest, sql, params, [this](const Manifest::Row& r) { add(r); });
  }

  size_t size() const { return entries_.size(); }

  // Puts the rows from `start` up to `end` (excluded) in display order (day
  // descending, then name, then key), every row before `start` ahead of
  // them. Keys are unique, so the order is total.
  void orderSlice(size_t start, size_t end) {
    auto before = [](const Entry& a, const Entry& b) {
      const std::string_view dayA = a.day(), dayB = b.day();
      if (dayA != dayB) return dayA > dayB;
      const std::string_view nameA = a.name(), nameB = b.name();
      if (nameA != nameB) return nameA < nameB;
      return a.key() < b.key();
    };
    const auto first = entries_.begin();
    std::nth_element(first, first + static_cast<std::ptrdiff_t>(start), entries_.end(), before);
    std::partial_sort(first + static_cast<std::ptrdiff_t>(start),
                      first + static_cast<std::ptrdiff_t>(end), entries_.end(), before);
  }

  // The whole row at place `i`, read again; nothing when the photo left the
  // manifest in the meantime.
  std::optional<Row> row(const Manifest& manifest, size_t i) const {
    const Entry& e = entries_[i];
    std::optional<Row> out;
    ManifestSql::forEach(manifest,
        "SELECT f.quick_key, f.src_name, f.size, f.imported_at,\n       f.dest_path, m.deleted_at\n"
        " FROM files f LEFT JOIN library_marks m USING (quick_key)\n"
        " WHERE f.rowid = ? AND f.quick_key = ? AND f.dest_path IS NOT NULL",
        {std::to_string(e.rowid), std::string(e.key())}, [&out](const Manifest::Row& r) {
          if (r.size() >= 6 && r[0] && r[1] && r[4]) out = rowOf(r);
        });
    return out;
  }

 private:
  struct Entry {
    const char* text;  // the key, the name and the day, one after the other
    uint32_t keyLen;
    uint32_t nameLen;
    uint32_t dayLen;
    int64_t rowid;
    std::string_view key() const { return {text, keyLen}; }
    std::string_view name() const { return {text + keyLen, nameLen}; }
    std::string_view day() const { return {text + keyLen + nameLen, dayLen}; }
  };

  // Room for `n` bytes that stays where it is.
  char* room(size_t n) {
    if (blocks_.empty() || left_ < n) {
      const size_t size = std::max<size_t>(n, 1 << 20);
      blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
      next_ = blocks_.back().get();
      left_ = size;
    }
    char* out = next_;
    next_ += n;
    left_ -= n;
    return out;
  }

  void add(const Manifest::Row& r) {
    if (r.size() < 5 || !r[0] || !r[1] || !r[3]) return;
    const std::string& key = *r[0];
    const std::string& name = *r[1];
    const std::string_view day = dayOf(*r[3], r[2]);
    char* text = room(key.size() + name.size() + day.size());
    std::memcpy(text, key.data(), key.size());
    std::memcpy(text + key.size(), name.data(), name.size());
    std::memcpy(text + key.size() + name.size(), day.data(), day.size());
    entries_.push_back({text, static_cast<uint32_t>(key.size()), static_cast<uint32_t>(name.size()),
                        static_cast<uint32_t>(day.size()), integerOf(r[4]).value_or(0)});
  }

  std::vector<std::unique_ptr<char[]>> blocks_;
  char* next_ = nullptr;
  size_t left_ = 0;
  std::vector<Entry> entries_;
};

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
  for (const auto& c : ManifestSql::rows(manifest,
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
  auto day = dayFolderView(path);
  if (!day) return std::nullopt;
  return std::string(*day);
}

json::Value page(const Manifest& manifest, const Config& config, int64_t offset, int64_t limit,
                 const std::string& view, const Filter& filter, const ProtectionTest& isProtected,
                 const ThumbLookup& thumb) {
  Candidates rows;
  rows.read(manifest, view, filter);
  const int64_t total = static_cast<int64_t>(rows.size());
  const int64_t start = std::clamp<int64_t>(offset, 0, total);
  const int64_t end = std::min(start + std::max<int64_t>(limit, 0), total);
  json::Value items = json::Value::array();
  if (start < end) {
    // Only the slice needs its order: the rows before it are separated out,
    // then the slice itself sorted.
    rows.orderSlice(static_cast<size_t>(start), static_cast<size_t>(end));
    const std::vector<MirrorSpec> mirrors = config.readableMirrors();
    for (int64_t i = start; i < end; ++i) {
      if (auto row = rows.row(manifest, static_cast<size_t>(i))) {
        items.push_back(item(manifest, config, mirrors, *row, isProtected, thumb));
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
