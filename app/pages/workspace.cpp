/*
 * Sends every open request through one replaceable function, so a caller that swaps it should put
 * back the opener it was given.
 */
#include "app/pages/workspace.h"

#include <QDesktopServices>
#include <QFileInfo>

namespace qf::app::workspace {

namespace {
Opener& current() {
  static Opener opener = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
  return opener;
}
}  // namespace

Opener setOpener(Opener opener) {
  Opener old = current();
  current() = std::move(opener);
  return old;
}

bool open(const QUrl& url) { return current()(url); }

bool openPath(const QString& path) {
  if (!QFileInfo::exists(path)) return false;
  return open(QUrl::fromLocalFile(path));
}

// A folder is opened itself, a file through its parent. openPath then does nothing if that folder
// doesn't exist.
void reveal(const QString& path) {
  QFileInfo info(path);
  openPath(info.isDir() ? info.absoluteFilePath() : info.absolutePath());
}

}  // namespace qf::app::workspace
