// The text rules of the tag sheets, as pure functions: the tags typed into
// a comma-separated field, the suggestions offered while typing, accepting a
// suggestion, the engine commands a save sends, and the links the tag-albums
// sheet changes.
//
// Thread safety: pure; any thread.
#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include "app/core/engine_text.h"
#include "app/library/library_records.h"

namespace qf::app {

using EngineText::trimBlanks;

// `text` split at commas, white space collapsed inside each piece, empty
// pieces dropped; case and repeats kept.
QStringList typedTags(const QString& text);

// Up to 12 known tags that are not typed yet (ignoring case) and begin with
// the fragment after the last comma (ignoring case), in the order of `known`.
QStringList tagSuggestions(const QString& text, const QList<LibraryTagCount>& known);

// `text` with its last fragment replaced by `suggestion`, every piece trimmed,
// joined with ", " and ending with ", ".
QString acceptSuggestion(const QString& text, const QString& suggestion);

// The commands a tag editor's save runs on the key-list `file`: "tag add" for
// the typed tags, then "tag remove" for the removed ones in ascending order,
// leaving out any that was typed again (in any case), so a tag the user
// wants is never taken away.
QList<QStringList> tagEditorCommands(const QStringList& typed, const QSet<QString>& removed, const QString& file);

// The album a tag is linked to: the first link whose tag equals it ignoring
// case; empty when none.
QString linkedAlbum(const QString& tag, const QList<TagAlbumLink>& links);

// The "tag link" and "tag unlink" commands for the edited album names: a
// trimmed name equal to the linked album sends nothing; an empty one unlinks.
QList<QStringList> tagAlbumCommands(const QHash<QString, QString>& edits, const QList<TagAlbumLink>& links);

// The engine arguments naming an import source: its option, then its key
// when it has one ("--photos" has none).
QStringList importSourceArgs(const QString& kindFlag, const QString& key);

}  // namespace qf::app
