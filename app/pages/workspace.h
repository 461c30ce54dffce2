// Opening files, folders and web addresses in the user's own applications,
// behind a replaceable opener so that tests can record instead of launching.
// Main thread.
#pragma once

#include <QString>
#include <QUrl>

#include <functional>

namespace qf::app::workspace {

// Whether the address could be handed to an application.
using Opener = std::function<bool(const QUrl&)>;

// Replaces the opener (the desktop's default handler); returns the old one.
Opener setOpener(Opener opener);

// Opens `url` with the user's default application; false when it could not
// be handed to one.
bool open(const QUrl& url);
// Opens the file or folder at `path`; false when it does not exist or could
// not be opened.
bool openPath(const QString& path);
// Shows the folder that holds `path` in the file manager.
void reveal(const QString& path);

}  // namespace qf::app::workspace
