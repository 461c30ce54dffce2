/*
 * Decides by name alone which files are media and which folders are skipped. The settings are
 * applied to a copy of the shared built-in sets, and both lookups then read that copy.
 */
#include "engine/core/media_rules.h"

#include "engine/core/file_io.h"

namespace qf {

const MediaRules& MediaRules::builtIn() {
  static const MediaRules rules{
      {"jpg", "jpeg", "heic", "heif", "png", "tif", "tiff", "gif",  "bmp",  "webp", "avif",
       "dng", "cr2",  "cr3",  "crw",  "nef", "nrw", "arw",  "srf",  "sr2",  "orf",  "raf",
       "rw2", "pef",  "srw",  "x3f",  "gpr", "3fr", "raw",  "mov",  "mp4",  "m4v",  "avi",
       "mts", "m2ts", "mpg",  "mpeg", "3gp", "insv", "lrv", "360"},
      {"MISC", "CANONMSC", "System Volume Information", "LOST.DIR"}};
  return rules;
}

MediaRules MediaRules::withSettings(const std::set<std::string>& extra,
                                    const std::set<std::string>& ignore,
                                    const std::set<std::string>& extraSkipDirs) {
  MediaRules rules = builtIn();
  rules.extensions.insert(extra.begin(), extra.end());
  // Erasing after the insert makes ignoring win: with "mov" in both `extra` and `ignore`, it is
  // added, then removed.
  for (const auto& ext : ignore) rules.extensions.erase(ext);
  rules.skipDirs.insert(extraSkipDirs.begin(), extraSkipDirs.end());
  return rules;
}

bool MediaRules::takesName(std::string_view name) const {
  return extensions.count(fileio::lowerExtension(name)) > 0;
}

bool MediaRules::skipsFolder(std::string_view name) const {
  // The set's default comparator cannot look up a string_view, hence the temporary string.
  return skipDirs.count(std::string(name)) > 0;
}

}  // namespace qf
