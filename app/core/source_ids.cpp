/*
 * Makes ids from folder names and tests whether folders overlap, by comparing paths as text after
 * bringing both to one form. Only that test looks at the file system.
 */
#include "app/core/source_ids.h"

#include <QDir>
#include <QFileInfo>

namespace qf::app::SourceIds {
namespace {

QString resolved(const QString& path) {
  const QString canonical = QFileInfo(path).canonicalFilePath();
  // canonicalFilePath is empty for a path that doesn't exist; the cleaned absolute path then
  // stands in, with its links unresolved.
  return canonical.isEmpty() ? QDir::cleanPath(QFileInfo(path).absoluteFilePath()) : canonical;
}

bool inside(const QString& inner, const QString& outer) {
  // The added "/" keeps "/a/Pictures2" out of "/a/Pictures"; the root already ends in one.
  return inner.startsWith(outer.endsWith('/') ? outer : outer + '/');
}

}  // namespace

QString baseId(const QString& folderPath) {
  return QFileInfo(QDir::cleanPath(folderPath)).fileName().toLower().replace(' ', '-');
}

QString unique(const QString& base, const QStringList& taken) {
  if (!taken.contains(base)) return base;
  for (int n = 2;; ++n) {
    const QString candidate = base + "-" + QString::number(n);
    if (!taken.contains(candidate)) return candidate;
  }
}

QString expandTilde(const QString& path, const QString& home) {
  if (path == "~") return home;
  // mid(1) keeps the slash: "~/Backup" becomes home + "/Backup".
  if (path.startsWith("~/")) return home + path.mid(1);
  return path;
}

bool overlapsAny(const QString& chosen, const QStringList& protectedPaths) {
  const QString c = resolved(chosen);
  for (const QString& path : protectedPaths) {
    if (path.isEmpty()) continue;
    const QString p = resolved(path);
    if (c == p || inside(c, p) || inside(p, c)) return true;
  }
  return false;
}

}  // namespace qf::app::SourceIds
