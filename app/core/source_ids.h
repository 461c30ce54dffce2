// Pure rules behind adding a watched folder or a backup drive: the id made
// from a folder's name, kept unique, and the test that a chosen folder
// overlaps one of the system's own folders.
#pragma once

#include <QString>
#include <QStringList>

namespace qf::app::SourceIds {

// The folder's last path component in lower case, each blank turned into "-".
QString baseId(const QString& folderPath);

// `base` when `taken` does not hold it, else the first of base-2, base-3, …
// that it does not hold.
QString unique(const QString& base, const QStringList& taken);

// `path` with a leading "~" standing for `home`.
QString expandTilde(const QString& path, const QString& home);

// Whether `chosen` equals one of `protectedPaths`, lies inside one, or holds
// one. Both sides are compared with symbolic links resolved (where the path
// exists) as case-sensitive text, a prefix counting only up to a "/".
bool overlapsAny(const QString& chosen, const QStringList& protectedPaths);

}  // namespace qf::app::SourceIds
