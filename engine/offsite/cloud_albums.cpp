#include "engine/offsite/cloud_albums.h"

#include "engine/offsite/cloud_upload.h"

namespace qf::CloudSync {

AlbumResult addToAlbum(Manifest& manifest, CloudClient& client, const std::string& title,
                       const std::vector<std::string>& keys, bool recordAlbum) {
  AlbumResult r;
  std::vector<std::pair<std::string, std::string>> items;  // key, media id
  const std::string own = ownPrefix, merged = mergedPrefix;
  for (const auto& key : keys) {
    auto rows = manifest.queryRows(
        "SELECT path FROM copies WHERE quick_key=?\n AND dest_id='gphotos' AND verified_at IS NOT NULL",
        {key});
    const std::optional<std::string> path = rows.empty() || rows[0].empty() ? std::nullopt : rows[0][0];
    if (path && path->starts_with(own)) {
      items.emplace_back(key, path->substr(own.size()));
    } else if (path && path->starts_with(merged)) {
      ++r.notOurs;
    } else {
      ++r.notUploaded;
    }
  }
  if (items.empty()) return r;
  auto albumId = ensureAlbum(manifest, client, title);
  if (!albumId.ok()) {
    r.errors = static_cast<int64_t>(items.size());
    return r;
  }
  for (size_t start = 0; start < items.size(); start += albumChunk) {
    const size_t end = std::min(items.size(), start + albumChunk);
    std::vector<std::string> ids;
    for (size_t i = start; i < end; ++i) {
      ids.push_back(items[i].second);
      r.placed.push_back(items[i].first);
    }
    const int64_t size = static_cast<int64_t>(ids.size());
    auto added = client.addToAlbum(albumId.value(), ids);
    const int64_t n = added.ok() ? added.value() : 0;
    r.added += n;
    r.errors += size - n;
    if (recordAlbum && n == size) {
      for (size_t i = start; i < end; ++i) {
        (void)manifest.runPublic("UPDATE files SET album=? WHERE quick_key=?", {title, items[i].first});
      }
    }
  }
  return r;
}

TagAlbumResult applyTagAlbums(Manifest& manifest, CloudClient& client) {
  TagAlbumResult r;
  const auto links =
      manifest.queryRows("SELECT tag, album FROM tag_albums ORDER BY tag COLLATE NOCASE");
  const std::string query =
      "SELECT t.quick_key, c.path FROM library_tags t\n JOIN files f ON f.quick_key = t.quick_key\n"
      " JOIN copies c ON c.quick_key = t.quick_key\n  AND c.dest_id = 'gphotos' AND c.verified_at "
      "IS NOT NULL\n WHERE t.tag = ? AND " +
      std::string(Manifest::notDeletedClause) +
      "\n AND NOT EXISTS (SELECT 1 FROM tag_album_done d\n  WHERE d.quick_key = t.quick_key AND "
      "d.album = ?)";
  const std::string markDone = "INSERT OR IGNORE INTO tag_album_done (quick_key, album)\n VALUES (?, ?)";
  for (const auto& link : links) {
    if (link.size() < 2 || !link[0] || !link[1]) continue;
    const std::string& album = *link[1];
    std::vector<std::string> keys;
    for (const auto& row : manifest.queryRows(query, {*link[0], album})) {
      if (row.size() < 2 || !row[0] || !row[1]) continue;
      if (row[1]->starts_with(ownPrefix)) {
        keys.push_back(*row[0]);
      } else {
        (void)manifest.runPublic(markDone, {*row[0], album});
        ++r.skipped;
      }
    }
    if (keys.empty()) continue;
    AlbumResult placed = addToAlbum(manifest, client, album, keys, /*recordAlbum=*/false);
    r.added += placed.added;
    r.errors += placed.errors;
    if (placed.errors == 0) {
      for (const auto& key : placed.placed) (void)manifest.runPublic(markDone, {key, album});
    }
  }
  return r;
}

}  // namespace qf::CloudSync
