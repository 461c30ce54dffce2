// MediaRules: what counts as a photo or video. Every importer (cards, watched
// folders, cameras, the photo library), the card listing, the card verdict
// and verify-and-clear go by one value of it, made from the settings
// (Config::media()), so no two of them can disagree about which files a
// source holds: a file one of them skips is a file none of them counts.
//
//   - A file is media when the lower-cased text after the last "." of its
//     name (fileio::lowerExtension) is in `extensions`; a name without a dot
//     has the empty extension.
//   - A folder is never entered when its name is in `skipDirs` (exact,
//     case-sensitive).
//
// The built-in rules hold 41 extensions and 4 folder names. The settings add
// extra extensions, take ignored ones away (an extension both added and
// ignored is ignored) and add extra folder names.
//
// A plain value; safe to read from any thread. builtIn() is made once, on
// first use, and never changes.
#pragma once

#include <set>
#include <string>
#include <string_view>

namespace qf {

struct MediaRules {
  std::set<std::string> extensions;  // lower-case, without "."
  std::set<std::string> skipDirs;    // folder names, as written

  // The 41 photo and video extensions and the folders "MISC", "CANONMSC",
  // "System Volume Information" and "LOST.DIR".
  static const MediaRules& builtIn();

  // The built-in rules with `extra` extensions added, then `ignore`d ones
  // removed, and `extraSkipDirs` added.
  static MediaRules withSettings(const std::set<std::string>& extra,
                                 const std::set<std::string>& ignore,
                                 const std::set<std::string>& extraSkipDirs);

  // Whether a file of this name (a name, not a path) is media.
  bool takesName(std::string_view name) const;
  // Whether a folder of this name is passed over.
  bool skipsFolder(std::string_view name) const;

  bool operator==(const MediaRules&) const = default;
};

}  // namespace qf
