// LibraryMarks::purge: ends Recently Deleted for the photos that are due.
//
// For each due photo (in Recently Deleted and, without `keys`, deleted at
// least trashDays days before `now`; with `keys`, exactly the listed ones in
// Recently Deleted, whatever their age), each copy row is dealt with by its
// destination:
//   "archive"        the file goes to the desktop's Trash and the row's path
//                    becomes "deleted:" + path, unverified ("evicted:" rows and
//                    missing files are only re-marked; "deleted:" rows are done)
//   "gphotos"        left alone (the service cannot delete)
//   a connected backup drive   the file goes to the Trash, the row is deleted
//   a configured drive that is not connected   waits
//   a configured remote        the object is deleted through the remote
//                    deleter, then the row; without keys, without a deleter
//                    or outside the remote's bucket the copy waits
//   any other destination      the row is deleted (no longer configured)
// A path outside the archive folder or outside its drive's root is never
// touched and counts as failed. A photo none of whose copies is left pending
// is marked removed ("purged_at" = now) and its emptied day and year folders
// go. Then, on every call, the removed photos that still have a Google Photos
// copy of their own and are not yet listed are added to the album
// "Deleted in Quietframe" through the album adder; when that reports no
// error they are marked listed. A removed photo without such a copy is
// marked listed at the first call that meets it (it has nothing there to
// list), so that each call looks up only the photos removed since the last.
//
// The purge never fails: every problem ends in a counter, and it prints
// nothing. It takes no lock of its own: callers that move files hold the
// state directory's lock. Works strictly in sequence on the caller's thread;
// thread safety is that of the Manifest.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/core/config.h"
#include "engine/core/local_time.h"
#include "engine/core/manifest.h"
#include "engine/core/result.h"
#include "engine/core/world.h"
#include "engine/platform/desktop_trash.h"

namespace qf::LibraryMarks {

// The prefix of a removed photo's "archive" copy path.
inline constexpr const char* removedPrefix = "deleted:";
// The Google Photos album that lists removed photos.
inline constexpr const char* googleAlbum = "Deleted in Quietframe";

// Deletes objects of S3-compatible remotes for the purge.
class RemoteDeleter {
 public:
  virtual ~RemoteDeleter() = default;
  // Whether keys are stored for the remote; without them its copies wait.
  virtual bool hasKeys(const RemoteSpec& remote) = 0;
  // Deletes the object `objectKey` (the full key) in the remote's bucket.
  virtual Status<> deleteObject(const RemoteSpec& remote, const std::string& objectKey) = 0;
};

// Lists photos in a Google Photos album for the purge.
class CloudAlbumAdder {
 public:
  virtual ~CloudAlbumAdder() = default;
  // Adds the photos' Google Photos items to the album titled `title`
  // (created when missing), recording the album on each photo placed. Gives
  // the number of errors; 0 when every photo was dealt with.
  virtual int64_t addToAlbum(Manifest& manifest, const std::string& title,
                             const std::vector<std::string>& keys) = 0;
};

struct PurgeResult {
  int64_t removed = 0;             // photos this call marked removed
  int64_t trashed = 0;             // files moved to the Trash, objects deleted
  int64_t waiting = 0;             // copies left for a later call
  int64_t failed = 0;              // moves or deletions that failed, paths outside their root
  int64_t leftInGooglePhotos = 0;  // removed photos with an unlisted Google Photos copy
  bool operator==(const PurgeResult&) const = default;
};

// What the purge reaches beyond the manifest. The engine's callers pass the
// real ones through EnginePurgeServices (purge_services.h).
struct PurgeServices {
  platform::MoveToTrash moveToTrash = platform::moveToDesktopTrash;
  RemoteDeleter* remotes = nullptr;  // none: copies on remotes wait
  CloudAlbumAdder* cloud = nullptr;  // none: no album listing
};

PurgeResult purge(Manifest& manifest, const Config& config, const World& world,
                  const std::optional<std::set<std::string>>& keys, Date now,
                  const PurgeServices& services);

}  // namespace qf::LibraryMarks
