// LibraryMarks: the library state of each photo (one quick key with a "files"
// row), kept as time-stamped marks in the manifest table "library_marks":
//
//   "hidden_at"   when the photo was last hidden (NULL: not hidden)
//   "deleted_at"  when it first went to Recently Deleted (NULL: not deleted)
//   "purged_at"   when the trash purge removed its copies (never cleared)
//
// The state follows from the row, first match wins: "purged_at" set gives
// removed, "deleted_at" set gives deleted, "hidden_at" set gives hidden; no
// row (or no mark) gives visible. The marks combine: a photo hidden and then
// deleted comes back hidden when restored; a removed photo keeps its other
// marks. No operation here touches a file or a copy.
//
// Every operation takes the caller's open Manifest and never fails: a lookup
// that fails counts as no row, a write that fails is ignored (a key found
// eligible still counts). The list operations handle their keys one after
// another, in list order (a key listed twice is handled twice), and give how
// many they applied to. The list operations write inside one transaction
// (OneCommit), so a command commits once however many keys it names.
//
// Thread safety: stateless; the operations run on the caller's thread against
// the caller's Manifest, which is used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/manifest.h"

namespace qf::LibraryMarks {

enum class State { visible, hidden, deleted, removed };

// The state of one photo (see above); a key without a row, or a failed
// query, gives visible.
State state(const Manifest& manifest, const std::string& key);

// True when the state is deleted or removed.
bool isDeleted(const Manifest& manifest, const std::string& key);

// Hides (hidden true: "hidden_at" = now) or unhides (NULL) each key that has
// a "files" row, writing its marks row when it has none (unhiding a photo
// never marked writes an empty row). Gives the number of such keys.
int64_t setHidden(Manifest& manifest, const std::vector<std::string>& keys, bool hidden);

// Moves each key that has a "files" row to Recently Deleted at `at` (an
// engine time stamp); a photo deleted before keeps its first time, and
// "hidden_at" stays. Gives the number of such keys.
int64_t deleteKeys(Manifest& manifest, const std::vector<std::string>& keys,
                   const std::string& at);

// Takes photos out of Recently Deleted: for each key whose row has
// "deleted_at" set and "purged_at" unset, clears "deleted_at" only (a photo
// hidden before it was deleted comes back hidden). Gives the number of such
// keys; removed, visible and hidden photos are skipped.
int64_t restore(Manifest& manifest, const std::vector<std::string>& keys);

// Drops every record of removed photos: for each key whose row has
// "purged_at" set, deletes the key's rows from "copies", "library_marks",
// "library_tags", "library_ratings" and "files", in this order, each a
// separate statement (a failed one does not stop the others). Gives the
// number of such keys; a later import brings such a photo back as new.
int64_t forget(Manifest& manifest, const std::vector<std::string>& keys);

struct Counts {
  int64_t hidden = 0;   // hidden and not deleted
  int64_t deleted = 0;  // in Recently Deleted (deleted, not removed)
  int64_t removed = 0;  // removed by the purge
  bool operator==(const Counts&) const = default;
};
// The number of photos in each non-visible state, each photo with a row
// counted at most once; 0 for a count the query does not give as a number
// (an empty table, a failed query).
Counts counts(const Manifest& manifest);

}  // namespace qf::LibraryMarks
