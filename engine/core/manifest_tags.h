// ManifestTags: the statements behind the library's tags, ratings, source
// import tags and tag albums (the tables are described in tags.h, whose
// operations are built on these).
//
// Reads never fail: a failed query gives nothing. Writes give the
// statement's status; the Tags operations ignore it, row by row.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/manifest.h"

namespace qf::ManifestTags {

// A photo's tags, ordered without regard to case.
std::vector<std::string> tagsOf(const Manifest& manifest, const std::string& key);

// A photo's "library_ratings" row; nothing when it has none. A NULL or
// non-decimal column is absent.
struct RatingRow {
  std::optional<int64_t> stars;
  std::optional<int64_t> pick;
};
std::optional<RatingRow> ratingOf(const Manifest& manifest, const std::string& key);

// Every tag (case variants together, under one of their forms) with the
// number of its photos outside the trash, ordered without regard to case.
// From the counts the manifest keeps, so the cost follows the number of
// tags, not of photos.
std::vector<std::pair<std::string, int64_t>> tagCounts(const Manifest& manifest);
// How SQLite reads them: the detail lines of the query plan (for the tests).
std::vector<std::string> tagCountsPlan(const Manifest& manifest);

// Every (tag, album) link, ordered by tag without regard to case.
std::vector<std::pair<std::string, std::string>> tagAlbums(const Manifest& manifest);

// Adds `tag` to a photo stamped `at`; a tag it holds in any case stays.
// Gives whether a row was written (false: the photo held the tag).
Result<bool, ManifestError> addTag(Manifest& manifest, const std::string& key, const std::string& tag,
                                   const std::string& at);
// Removes `tag` (any case) from a photo. Gives whether it held the tag.
Result<bool, ManifestError> removeTag(Manifest& manifest, const std::string& key, const std::string& tag);

// Sets a photo's stars or its pick flag (absent: NULL), the other column kept.
Status<ManifestError> setStars(Manifest& manifest, const std::string& key,
                               const Manifest::Param& stars);
Status<ManifestError> setPick(Manifest& manifest, const std::string& key,
                              const Manifest::Param& pick);

// The import tags of one source, ordered without regard to case.
std::vector<std::string> sourceTags(const Manifest& manifest, const std::string& kind,
                                    const std::string& ident);
// Drops a source's import tags.
Status<ManifestError> clearSourceTags(Manifest& manifest, const std::string& kind,
                                      const std::string& ident);
// Adds one import tag to a source (a repeat is ignored).
Status<ManifestError> addSourceTag(Manifest& manifest, const std::string& kind,
                                   const std::string& ident, const std::string& tag);
// Every source's import tag as (kind, ident, tag), ordered by kind, ident,
// then tag without regard to case.
struct SourceTagRow {
  std::string kind;
  std::string ident;
  std::string tag;
};
std::vector<SourceTagRow> allSourceTags(const Manifest& manifest);

// The form of `tag` (any case) some photo already carries; nothing if none.
std::optional<std::string> storedTag(const Manifest& manifest, const std::string& tag);

// Links a tag to an album title, replacing its earlier link; unlinks it.
Status<ManifestError> linkAlbum(Manifest& manifest, const std::string& tag,
                                const std::string& album);
Status<ManifestError> unlinkAlbum(Manifest& manifest, const std::string& tag);

// The source one import session names: its kind and source (both present),
// and its volume UUID when it has one. Nothing for an unknown session.
struct SessionSource {
  std::string kind;
  std::string source;
  std::optional<std::string> uuid;
};
std::optional<SessionSource> sessionSource(const Manifest& manifest, int64_t sessionId);

// Gives every file of a session `tag`, stamped `at` (photos that hold it in
// any case keep theirs).
Status<ManifestError> tagSessionFiles(Manifest& manifest, int64_t sessionId,
                                      const std::string& tag, const std::string& at);

}  // namespace qf::ManifestTags
