// Where a user of the command line finds the user guide: the installed one
// (made from docs/USER-GUIDE.md, the same text the application's Help menu
// opens) when the engine runs from an installation, else the guide's source
// in the tree the engine was built from. Stateless; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qf::cli {

// The installed guide of a program at `programPath`: "UserGuide.html" in
// share/quietframe of the installation it lies in (a program in /usr/bin:
// /usr/share/quietframe/UserGuide.html), when that file exists.
std::optional<std::string> installedGuide(const std::string& programPath);

// The words, after "see ", that point to the guide's section `section` for
// a program at `programPath`: "'SECTION' in the user guide, PATH (also Help
// in the application)" for an installed guide, else "docs/USER-GUIDE.md,
// 'SECTION'".
std::string guidePointer(const std::string& programPath, std::string_view section);

// guidePointer for this process's own program (/proc/self/exe).
std::string guidePointer(std::string_view section);

}  // namespace qf::cli
