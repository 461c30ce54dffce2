// Tags: the user's descriptive marks on photos of the library, all kept in the
// manifest, and the import tags of sources.
//
//   "library_tags"  (quick_key, tag, added_at): a photo's tags; "tag" compares
//                   without regard to ASCII case, so a photo holds a tag once,
//                   in the case it was first added
//   "source_tags"   (kind, ident, tag): the tags every import from one source
//                   receives; a source is the (kind, ident) pair an import
//                   session records as its "kind" with its "source" or its
//                   "source_uuid" (kinds "card", "folder", "camera", "photos")
//
// Tags are stored normalised. Every operation takes the caller's open
// Manifest and never fails: a read that fails yields no rows, a write that
// fails leaves that row unchanged and the loop goes on.
//
// Thread safety: stateless; the operations run on the caller's thread against
// the caller's Manifest, which is used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/manifest.h"

namespace qf::Tags {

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
