// Tags: the user's descriptive marks on photos of the library, all kept in the
// manifest, and the import tags of sources.
//
//   "library_tags"  (quick_key, tag, added_at): a photo's tags; "tag" compares
//                   without regard to ASCII case, so a photo holds a tag once,
//                   in the case it was first added
//   "library_ratings" (quick_key, rating, pick): stars 1..5 or NULL, pick 1
//                   (picked), -1 (rejected) or NULL; independent columns
//   "source_tags"   (kind, ident, tag): the tags every import from one source
//                   receives; a source is the (kind, ident) pair an import
//                   session records as its "kind" with its "source" or its
//                   "source_uuid" (kinds "card", "folder", "camera", "photos")
//   "tag_albums"    (tag, album): at most one album title per tag
//
// Tags are stored normalised. Every operation takes the caller's open
// Manifest and never fails: a read that fails yields no rows, a write that
// fails leaves that row unchanged and the loop goes on. The operations over
// many keys handle each key once, whatever the times it is listed, and give
// what they changed (ChangeCount: a photo whose write failed in neither
// count); they write inside one transaction (OneCommit), so a command
// commits once however many photos it touches.
//
// Thread safety: stateless; the operations run on the caller's thread against
// the caller's Manifest, which is used by one thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/change_count.h"
#include "engine/core/manifest.h"

namespace qf::Tags {

// The tag rule: the text split into words at Unicode white space (line breaks
// included), the words joined by one blank, cut to the first 64 user-perceived
// characters (which may leave a trailing blank). Nothing when no word is left.
std::optional<std::string> normalize(std::string_view text);

// A comma-separated list: each piece normalised, empty pieces dropped, and a
// piece kept only when its lower-case form was not seen earlier (the first of
// several case variants wins). Order kept.
std::vector<std::string> parseList(std::string_view text);

// A photo's tags, ordered without regard to case.
std::vector<std::string> tags(const Manifest& manifest, const std::string& key);

struct Rating {
  int64_t stars = 0;            // 0: unrated
  std::optional<int64_t> pick;  // 1 picked, -1 rejected, nothing unflagged
  bool operator==(const Rating&) const = default;
};
// A photo's stars and pick flag; a missing row, NULL or a value that is not a
// decimal integer reads as unrated and unflagged.
Rating rating(const Manifest& manifest, const std::string& key);

struct TagCount {
  std::string tag;
  int64_t count = 0;
  bool operator==(const TagCount&) const = default;
};
// Every tag with the number of its photos that are not in Recently Deleted
// or removed (hidden ones count); case variants counted together under one
// of their forms; ordered without regard to case.
std::vector<TagCount> all(const Manifest& manifest);

struct AlbumLink {
  std::string tag;
  std::string album;
  bool operator==(const AlbumLink&) const = default;
};
// Every tag-to-album link, ordered by tag without regard to case.
std::vector<AlbumLink> albumLinks(const Manifest& manifest);

// Adds the tags (normalised, empty ones dropped) to each key the manifest
// knows, stamped with one time; a tag a photo holds in any case stays as it
// is. Changed: a photo that gained a tag; already: one that held them all
// (every known photo when no tag is left).
ChangeCount add(Manifest& manifest, const std::vector<std::string>& keys,
                const std::vector<std::string>& tags);

// Removes the tags (matched regardless of case) from each key the manifest
// knows. Changed: a photo that lost a tag; already: one that held none.
ChangeCount remove(Manifest& manifest, const std::vector<std::string>& keys,
                   const std::vector<std::string>& tags);

// Sets the stars (below 1 clears them, above 5 stores 5) of each known key,
// leaving its pick alone. Already: a photo with those stars.
ChangeCount setRating(Manifest& manifest, const std::vector<std::string>& keys, int64_t stars);

// Sets the pick flag (nothing clears it) of each known key, leaving its stars
// alone. Already: a photo with that flag (or none, clearing).
ChangeCount setPick(Manifest& manifest, const std::vector<std::string>& keys,
                    std::optional<int64_t> pick);

// The import tags of one source, ordered without regard to case.
std::vector<std::string> sourceTags(const Manifest& manifest, const std::string& kind,
                                    const std::string& ident);

// Replaces a source's import tags with `tags` (normalised, empty ones
// dropped); an empty list clears them.
void setSourceTags(Manifest& manifest, const std::string& kind, const std::string& ident,
                   const std::vector<std::string>& tags);

// Links a tag (normalised; the form photos already carry wins) to an album
// title (normalised), or unlinks it when the album is absent or normalises to
// nothing. A tag that normalises to nothing does nothing.
void setAlbum(Manifest& manifest, const std::string& tag, const std::optional<std::string>& album);

// The XMP sidecar text of a photo with these tags (in the given order), stars
// and pick: the rating written is -1 for a rejected photo, else the stars
// (left out when 0); the tags become dc:subject. Nothing when there are no
// tags and the rating is 0.
std::optional<std::string> sidecar(const std::vector<std::string>& tags, int64_t stars,
                                   std::optional<int64_t> pick);

// The import tags of one source.
struct SourceTags {
  std::string kind;
  std::string ident;
  std::vector<std::string> tags;  // in "tag" order, ignoring case
  bool operator==(const SourceTags&) const = default;
};

// Every source with import tags, sorted by kind, then ident (compared as
// byte text). Rows with a NULL column are passed over.
std::vector<SourceTags> allSourceTags(const Manifest& manifest);

// Gives the files an import session recorded the import tags of its source:
// the tags stored for (kind, "source") followed by those for (kind,
// "source_uuid") when the session has a UUID, so a card is recognised by its
// volume UUID under any name. Each tag is added to every file whose
// "session_id" is the session, stamped now; a tag a file already holds (in
// any case) stays as it is. Nothing happens when the session is missing, has
// no kind or source, or its source has no tags. Files the session passed over
// as already imported are not touched.
void applySourceTags(Manifest& manifest, int64_t sessionId);

}  // namespace qf::Tags
