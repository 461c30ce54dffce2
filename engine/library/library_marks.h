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
// that fails counts as no row, a write that fails is left out of the counts.
// The list operations handle their keys one after another, in list order, a
// key listed twice once, and give the number of photos they changed; those
// that mark also give, apart, the photos already as asked (ChangeCount),
// which are not written again. The list operations write inside one
// transaction (OneCommit), so a command commits once however many keys it
// names.
//
// Thread safety: stateless; the operations run on the caller's thread against
// the caller's Manifest, which is used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/change_count.h"
#include "engine/core/manifest.h"

namespace qf::LibraryMarks {

enum class State { visible, hidden, deleted, removed };

// The state of one photo (see above); a key without a row, or a failed
// query, gives visible.
State state(const Manifest& manifest, const std::string& key);

// True when the state is deleted or removed.
bool isDeleted(const Manifest& manifest, const std::string& key);

// Hides (hidden true: "hidden_at" = now) or unhides (NULL) each key that has
// a "files" row, writing its marks row when it has none. Already as asked: a
// photo hidden already (hiding; its time is kept), one not hidden
// (unhiding). The marks are what count, not the state: a photo in Recently
// Deleted can be hidden underneath.
ChangeCount setHidden(Manifest& manifest, const std::vector<std::string>& keys, bool hidden);

// Moves each key that has a "files" row to Recently Deleted at `at` (an
// engine time stamp); "hidden_at" stays. Already as asked: a photo deleted
// before (in Recently Deleted or removed), which keeps its first time.
ChangeCount deleteKeys(Manifest& manifest, const std::vector<std::string>& keys,
                       const std::string& at);

// Takes photos out of Recently Deleted: for each key whose row has
// "deleted_at" set and "purged_at" unset, clears "deleted_at" only (a photo
// hidden before it was deleted comes back hidden). Already as asked: a
// photo with a "files" row that is not in Recently Deleted (visible, hidden
// or removed), which is skipped.
ChangeCount restore(Manifest& manifest, const std::vector<std::string>& keys);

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
