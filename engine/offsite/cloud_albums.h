// CloudSync album placement: putting files that are already in Google Photos
// into a named album, and keeping every tag album up to date.
//
// Only items this system uploaded itself ("gphotos:" copies) can be placed;
// items Google merged into the user's own ("gphotos-merged:") never are.
// Runs on the caller's thread. Never fails: every failure is counted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/manifest.h"
#include "engine/offsite/cloud_client.h"

namespace qf::CloudSync {

inline constexpr size_t albumChunk = 50;

struct AlbumResult {
  int64_t added = 0;        // items the service reported as added
  int64_t notUploaded = 0;  // keys without a verified Google Photos copy of their own
  int64_t notOurs = 0;      // keys whose copy is a merged item
  int64_t errors = 0;       // items sent but not added
  std::vector<std::string> placed;  // every key sent, in key-list order
  bool operator==(const AlbumResult&) const = default;
};

// Places the keys' own items in the album of `title` (found or made through
// ensureAlbum), in chunks of 50; a failed chunk counts all its items as
// errors and the next chunk is still sent. With `recordAlbum`, "files"."album"
// becomes `title` for the items of every chunk the service accepted whole.
AlbumResult addToAlbum(Manifest& manifest, CloudClient& client, const std::string& title,
                       const std::vector<std::string>& keys, bool recordAlbum);

struct TagAlbumResult {
  int64_t added = 0;
  int64_t skipped = 0;  // merged items, marked done so they are never tried again
  int64_t errors = 0;
  bool operator==(const TagAlbumResult&) const = default;
};

// For every link of a tag to an album ("tag_albums", by tag ignoring case),
// places the tagged, not deleted files with a verified Google Photos copy
// that "tag_album_done" does not list for that album yet; when a link's
// placement had no error, its files are listed there.
TagAlbumResult applyTagAlbums(Manifest& manifest, CloudClient& client);

}  // namespace qf::CloudSync
