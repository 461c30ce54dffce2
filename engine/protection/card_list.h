// CardPicker: the "card-list" document, which lists every photo and video on
// a card with its day, quick key, preview and protection status, so that the
// user can pick what to import by hand.
//
// The document (written by the caller as compact JSON with sorted keys):
//   "volume"  the listed folder's path, exactly as given
//   "total"   the number of items
//   "counts"  {"new", "imported", "protected", "deleted", "removed",
//              "unreadable"}: one integer per status, all six always present
//   "items"   one object per media file, newest "day" first, then by "path"
// An item:
//   "path"    the file's path below the folder, without a leading "/"
//   "name"    the file name
//   "size"    bytes
//   "day"     "yyyy-MM-dd" (local time) of the EXIF capture date, else of the
//             file's modification time
//   "key"     its quick key                      (left out when unreadable)
//   "status"  one of:
//               "new"        no "files" row has the key
//               "imported"   fewer copies than the protection rule asks,
//                            counted as the card's verdict counts them
//                            (ProtectionModel::Rule, none on a drive
//                            that is not connected); "protected" otherwise
//               "deleted"    in the library's trash
//               "removed"    deleted and the trash emptied
//               "unreadable" the quick key could not be computed
//             A hidden photo is listed like a visible one.
//   "thumb"   the path of the key's preview in the state directory, or null
//                                                 (left out when unreadable)
//
// The files listed are the media by the settings (Config::media()), exactly
// those the card run imports and its verdict counts. The protection test of
// a known file uses the file's name on the card.
//
// Nothing here fails: a folder that does not exist or cannot be listed gives
// no items; a file that cannot be read is an "unreadable" item; a preview that
// cannot be made leaves "thumb" null. Nothing is written but previews (only
// with `thumbs`).
//
// Thread safety: follows the Manifest's rule (one thread at a time per
// Manifest); otherwise stateless.
#pragma once

#include <string>

#include "engine/core/config.h"
#include "engine/core/json_text.h"
#include "engine/core/manifest.h"
#include "engine/core/world.h"
#include "engine/platform/preview_maker.h"

namespace qf::CardPicker {

// Lists the media files below `volume` (see above). With `thumbs`, first
// makes each missing preview from the file on the card (with `maker`, or the
// process-wide maker of Thumbnails::write).
json::Value list(const Manifest& manifest, const Config& config, const World& world,
                 const std::string& volume, const std::string& stateDir, bool thumbs);
json::Value list(const Manifest& manifest, const Config& config, const World& world,
                 const std::string& volume, const std::string& stateDir, bool thumbs,
                 PreviewMaker& maker);

}  // namespace qf::CardPicker
