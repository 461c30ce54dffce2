// MediaScanner: finds the photo and video files below a folder (a card's
// volume, a watched folder, the archive) in a fixed, repeatable order, and
// counts the files it leaves behind.
//
// Walk order: a folder's own media files come first, sorted by name, then its
// subfolders, sorted by name, each walked the same way. Names are ordered by
// the code points of their composed (NFC) form; for ASCII that is plain byte
// order ("IMG_10.JPG" < "IMG_9.JPG" < "img_1.jpg").
//
// What the walk passes over:
//   - every folder whose name begins with "." (".Trashes", ".quietframe");
//   - folders the rules skip (MediaRules::skipsFolder);
//   - symbolic links: never entered and never taken, so the walk cannot loop
//     or leave its root;
//   - files that are not media by the rules (MediaRules::takesName), that are
//     not regular files, that are empty, or whose attributes cannot be read;
//   - another system's companion files: a file named "._NAME" that begins
//     with the AppleDouble header (magic number 0x00051607), which keeps a
//     file's metadata on a file system that cannot ("._IMG_0001.JPG" beside
//     "IMG_0001.JPG"). It is no photo, whatever its name says.
// A media file whose name begins with "." is taken like any other.
// A folder that cannot be listed contributes nothing; the walk that collects
// what it could not read names it. Nothing here fails or writes anything;
// the only file content read is the head of a "._" media file.
//
// Thread safety: every function is safe to call from any thread.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/local_time.h"
#include "engine/core/media_rules.h"
#include "engine/core/result.h"

namespace qf::MediaScanner {

// One media file found by the walk.
struct Found {
  std::string path;  // the walked root joined with the file's relative path
  int64_t size = 0;  // bytes, from the listing; always above 0
  Date mtime;        // content modification time (microseconds)
};

// Walks `root` into a fresh list and returns it, in walk order.
std::vector<Found> scan(const std::string& root, const MediaRules& rules);

// The recursive step behind scan: appends the media files below `dir`, in walk
// order, to `into` (which may already hold entries of the caller's own).
// `dir` itself may be a symbolic link to a folder; links below it are not
// followed.
void walk(const std::string& dir, const MediaRules& rules, std::vector<Found>& into);

// What a walk could not read: a folder it could not list (`dir` itself
// included: missing, not a folder, no permission) or whose listing broke off,
// or an entry whose attributes could not be read. Folders it passes over on
// purpose (hidden, skipped, links) are not reported.
struct Unreadable {
  std::string path;
  IoError error;  // errno and the system's text for it
  bool folder = true;  // a folder; false for an entry whose attributes could not be read
};

struct PassedOver;

// The same walk, appending what it could not read to `unreadable` and, when
// given, the paths of the companion files it passed over to `companions` and
// the folders it passed over that hold media files to `passedOver` (as
// passedOver() gives them).
void walk(const std::string& dir, const MediaRules& rules, std::vector<Found>& into,
          std::vector<Unreadable>& unreadable, std::vector<std::string>* companions = nullptr,
          std::vector<PassedOver>* passedOver = nullptr);

// The number of visible files below `root` (whose names do not begin with
// ".") that are not media by the rules, walking the same folders as scan. Size plays no part: an empty
// "notes.txt" counts, an empty "IMG_0002.JPG" does not. Symbolic links are
// not followed; a link counts as a file by its own name.
int64_t countUnsupported(const std::string& root, const MediaRules& rules);

// A folder below a walked root that the walk passes over on purpose (hidden,
// or skipped by the rules) and that holds media files: what a card keeps
// there is never imported, and goes with a format.
struct PassedOver {
  std::string folder;  // its path relative to the root ("LOST.DIR", "DCIM/.hidden")
  int64_t files = 0;   // media files anywhere below it, by the rules' names
  // A system's trash of deleted files (".Trashes", ".Trash", ".Trash-UID").
  bool trash = false;
  bool operator==(const PassedOver&) const = default;
};

// The folders below `root` that the walk passes over and that hold media
// files (regular, not empty, not companion files), in walk order. Links are
// not followed; a folder that cannot be listed counts nothing.
std::vector<PassedOver> passedOver(const std::string& root, const MediaRules& rules);

// A file's modification time as a walk gives it (Found::mtime).
Date mtimeOf(const struct stat& st);

// The walk's name order: true when `a` sorts before `b`. Names are compared by
// the code points of their NFC form (the UTF-8 bytes of it). A name that is
// not valid UTF-8 is compared by its raw bytes. Two names with the same
// composed form (one precomposed, one decomposed) are then ordered by their
// raw bytes, so the order never depends on the listing.
bool nameLess(std::string_view a, std::string_view b);

}  // namespace qf::MediaScanner
