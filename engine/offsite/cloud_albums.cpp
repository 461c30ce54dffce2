/*
 * Sends media ids to a named album in chunks and keeps the manifest in step with what the service
 * accepted. applyTagAlbums picks the files of each tag link and hands them to addToAlbum, whose
 * error count decides whether they are marked as done.
 */
#include "engine/offsite/cloud_albums.h"

#include "engine/core/manifest_cloud.h"
#include "engine/core/manifest_tags.h"
#include "engine/offsite/cloud_upload.h"

namespace qf::CloudSync {

AlbumResult addToAlbum(Manifest& manifest, CloudClient& client, const std::string& title,
                       const std::vector<std::string>& keys, bool recordAlbum) {
  AlbumResult r;
  std::vector<std::pair<std::string, std::string>> items;  // key, media id
  const std::string own = ownPrefix, merged = mergedPrefix;
  for (const auto& key : keys) {
    const std::optional<std::string> path = ManifestCloud::verifiedCloudPath(manifest, key);
    if (path && path->starts_with(own)) {
      items.emplace_back(key, path->substr(own.size()));
    } else if (path && path->starts_with(merged)) {
      ++r.notOurs;
    } else {
      ++r.notUploaded;
    }
  }
  // Returns before ensureAlbum, so a call with nothing to place sends no request.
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
      // Noted before the request, so "placed" also holds the keys of failed chunks; only "errors"
      // tells them apart.
      r.placed.push_back(items[i].first);
    }
    const int64_t size = static_cast<int64_t>(ids.size());
    auto added = client.addToAlbum(albumId.value(), ids);
    const int64_t n = added.ok() ? added.value() : 0;
    r.added += n;
    r.errors += size - n;
    // The service's answer is used only as a number, so a partly accepted chunk records no album:
    // 48 of 50 adds 2 errors and no titles.
    if (recordAlbum && n == size) {
      for (size_t i = start; i < end; ++i) {
        (void)ManifestCloud::setFileAlbum(manifest, items[i].first, title);
      }
    }
  }
  return r;
}

TagAlbumResult applyTagAlbums(Manifest& manifest, CloudClient& client) {
  TagAlbumResult r;
  for (const auto& [tag, album] : ManifestTags::tagAlbums(manifest)) {
    std::vector<std::string> keys;
    for (const auto& [key, path] : ManifestCloud::taggedForAlbum(manifest, tag, album)) {
      if (path.starts_with(ownPrefix)) {
        keys.push_back(key);
      } else {
        (void)ManifestCloud::markPlacedInAlbum(manifest, key, album);
        ++r.skipped;
      }
    }
    if (keys.empty()) continue;
    AlbumResult placed = addToAlbum(manifest, client, album, keys, /*recordAlbum=*/false);
    r.added += placed.added;
    r.errors += placed.errors;
    // One error leaves all of the link's own items unmarked, to be sent again next time. Marking
    // before the next link is read keeps a file with two tags for one album from being sent twice.
    if (placed.errors == 0) {
      for (const auto& key : placed.placed) (void)ManifestCloud::markPlacedInAlbum(manifest, key, album);
    }
  }
  return r;
}

}  // namespace qf::CloudSync
