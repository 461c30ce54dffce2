// RealPath: a path's real form, as realpath(3) gives it (absolute, with
// symbolic links, "." and ".." resolved and no trailing "/"), and whether
// one path lies within another. Two paths name the same place only when
// their real forms are equal, so containment checks (a folder inside the
// archive, a source that is a watched folder) compare real forms.
//
// Thread-safe: stateless free functions that read the file system.
#pragma once

#include <string>

#include "engine/core/result.h"

namespace qf::RealPath {

// The real form of `path`. Fails, with the system's reason, when a part of it
// is missing or cannot be searched, or its links loop: "resolve PATH: REASON".
Result<std::string> of(const std::string& path);

// The real form of `path`; when it has none, `path` unchanged, or its text
// standardized (fileio::standardize: no link followed).
std::string orAsGiven(const std::string& path);
std::string orStandardized(const std::string& path);

// `path`, which may not exist yet, with its links resolved as far as it
// exists, as the kernel reads it: an absolute path component by component
// (a ".." after a link leaves the link's target), the first missing part and
// the rest joined to the real form of what exists. A relative path: the real
// form of its deepest part that has one (after fileio::standardize), joined
// with the rest; `path` unchanged when not even its first part resolves.
std::string asFarAsItExists(const std::string& path);

// True when `path` is `root` or lies below it ("/d" does not hold "/d2/x";
// "/" holds every absolute path). Both are compared as they are given, so
// give real forms.
bool within(const std::string& path, const std::string& root);

// True when `a` and `b` both exist and are one file to the kernel (the same
// device and inode), whatever their paths: a hard link, or one file seen
// through a bind mount.
bool sameNode(const std::string& a, const std::string& b);

// True when `a` and `b`, each with its links resolved as far as it exists
// (asFarAsItExists), name one folder or one lies within the other: a folder
// that is, lies inside or holds another.
bool overlap(const std::string& a, const std::string& b);

}  // namespace qf::RealPath
