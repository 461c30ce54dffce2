// Paths on a backup drive: resolving "." and ".." by text, and joining a path
// taken from the manifest under a drive's root without letting it leave the
// root. Pure text operations (no file system access, links are not followed);
// thread-safe.
#pragma once

#include <optional>
#include <string>

namespace qf::MirrorPaths {

// True when the standardized `path` lies strictly below the standardized
// `root` (root + "/" is a prefix, so "/d" does not hold "/d2/x").
bool isBelow(const std::string& path, const std::string& root);

// root joined with `relPath`, standardized, when that lies strictly below the
// root; nothing otherwise ("../x", "a/../../x", "", "." and "a/.." all give
// nothing: a file can never land on or above the root).
std::optional<std::string> under(const std::string& root, const std::string& relPath);

}  // namespace qf::MirrorPaths
