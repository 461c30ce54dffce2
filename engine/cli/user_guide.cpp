/*
 * Turns a program's path into words that point the user to the guide. The path leads to an
 * installation prefix, and the guide's presence there decides between the installed copy and the
 * source document.
 */
#include "engine/cli/user_guide.h"

#include "engine/core/file_io.h"
#include "engine/core/real_path.h"

namespace qf::cli {

std::optional<std::string> installedGuide(const std::string& programPath) {
  if (programPath.empty() || programPath[0] != '/') return std::nullopt;
  // Drops the program name and then its directory: /usr/bin/quietframe-native gives /usr/bin, then
  // /usr.
  const std::string prefix = fileio::parentPath(fileio::parentPath(programPath));
  const std::string guide = fileio::standardize(fileio::join(prefix, "share/quietframe/UserGuide.html"));
  if (!fileio::exists(guide) || fileio::isDirectory(guide)) return std::nullopt;
  return guide;
}

std::string guidePointer(const std::string& programPath, std::string_view section) {
  const std::string quoted = "'" + std::string(section) + "'";
  if (auto guide = installedGuide(programPath))
    return quoted + " in the user guide, " + *guide + " (also Help in the application)";
  return "docs/USER-GUIDE.md, " + quoted;
}

std::string guidePointer(std::string_view section) {
  const auto program = RealPath::of("/proc/self/exe");
  // When the link cannot be resolved, the empty path makes installedGuide give nothing, so the
  // words name the source document.
  return guidePointer(program.ok() ? program.value() : std::string(), section);
}

}  // namespace qf::cli
