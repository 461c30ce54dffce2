// Key lists: the files through which the application hands the engine a set
// of quick keys ("--keys") or of card file paths ("--only") too long for a
// command line. They live in the state directory's "selections" folder, are
// named by a fresh random UUID, hold the entries joined by line feeds (UTF-8,
// no final line feed), and are removed when the action they were written for
// ends (Model), or else by a later write once they are more than a day old.
// The engine only reads them.
//
// Thread safety: none; the model calls these on the main thread.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

namespace qf::app::KeyList {

inline constexpr qint64 kLifetimeSeconds = 86400;

// Writes a new key list after removing every entry of the folder modified
// more than a day before `now`; the file's full path, or nothing when it could
// not be written.
std::optional<QString> write(const QString& stateDir, const QStringList& entries,
                             const QDateTime& now = QDateTime::currentDateTimeUtc());

// The key list `args` hands the engine: the file after "--keys" or "--only"
// when it lies in `stateDir`'s "selections" folder; nothing otherwise. The
// model removes it once the action ends and no queued action names it.
std::optional<QString> handedIn(const QString& stateDir, const QStringList& args);

// Whether the engine command in `args` deletes, forgets or purges photos.
bool isDestructive(const QStringList& args);

// Whether `args` is such a command whose "--keys" names no photo: no value,
// "-" (actions pass no standard input), or a file that cannot be read or holds
// no non-blank line. Such a command must never run: without a usable list
// "trash" would purge everything that waits in the trash.
bool namesNoPhotos(const QStringList& args);

}  // namespace qf::app::KeyList
