/*
 * Turns the text and edits of the tag sheets into tag lists, suggestions and engine argument
 * lists. Tags are compared ignoring case but passed on as they were spelled. The functions keep no
 * state: typedTags is the shared parser behind the suggestions, and linkedAlbum decides which
 * album edits are real changes.
 */
#include "app/library/tag_logic.h"


#include <algorithm>

namespace qf::app {

QStringList typedTags(const QString& text) {
  QStringList out;
  // Drops only pieces of no length; a piece of blanks yields no words and is dropped further down.
  for (const QString& piece : text.split(',', Qt::SkipEmptyParts)) {
    QStringList words;
    QString word;
    for (QChar c : piece) {
      if (c.isSpace()) {
        if (!word.isEmpty()) words << word;
        word.clear();
      } else {
        word += c;
      }
    }
    if (!word.isEmpty()) words << word;
    if (!words.isEmpty()) out << words.join(' ');
  }
  return out;
}

QStringList tagSuggestions(const QString& text, const QList<LibraryTagCount>& known) {
  const qsizetype comma = text.lastIndexOf(',');
  const QString fragment = trimBlanks(comma < 0 ? text : text.mid(comma + 1)).toLower();
  QSet<QString> taken;
  // The fragment being typed counts as taken too, so "sea, beach" no longer offers "beach".
  for (const QString& tag : typedTags(text)) taken.insert(tag.toLower());
  QStringList out;
  for (const LibraryTagCount& k : known) {
    const QString lower = k.tag.toLower();
    if (taken.contains(lower)) continue;
    if (!fragment.isEmpty() && !lower.startsWith(fragment)) continue;
    out << k.tag;
    if (out.size() == 12) break;
  }
  return out;
}

QString acceptSuggestion(const QString& text, const QString& suggestion) {
  QStringList pieces = text.split(',');
  // The last piece is the unfinished fragment; for "sea," it is the empty piece after the comma,
  // so "sea" stays.
  if (!pieces.isEmpty()) pieces.removeLast();
  pieces << suggestion;
  QStringList kept;
  for (const QString& piece : pieces) {
    const QString t = trimBlanks(piece);
    if (!t.isEmpty()) kept << t;
  }
  return kept.join(", ") + ", ";
}

QList<QStringList> tagEditorCommands(const QStringList& typed, const QSet<QString>& removed, const QString& file) {
  QList<QStringList> out;
  QSet<QString> typedLower;
  if (!typed.isEmpty()) {
    QStringList add{"tag", "add", "--keys", file};
    for (const QString& tag : typed) {
      add << "--tag" << tag;
      typedLower.insert(tag.toLower());
    }
    out << add;
  }
  QStringList gone;
  for (const QString& tag : removed) {
    if (!typedLower.contains(tag.toLower())) gone << tag;
  }
  // A QSet has no fixed order, so sorting makes the command repeatable; capitals sort first, "Zoo"
  // before "alps".
  std::sort(gone.begin(), gone.end());
  if (!gone.isEmpty()) {
    QStringList remove{"tag", "remove", "--keys", file};
    for (const QString& tag : gone) remove << "--tag" << tag;
    out << remove;
  }
  return out;
}

QString linkedAlbum(const QString& tag, const QList<TagAlbumLink>& links) {
  for (const TagAlbumLink& link : links) {
    if (link.tag.compare(tag, Qt::CaseInsensitive) == 0) return link.album;
  }
  return {};
}

QList<QStringList> tagAlbumCommands(const QHash<QString, QString>& edits, const QList<TagAlbumLink>& links) {
  QList<QStringList> out;
  QStringList tags = edits.keys();
  std::sort(tags.begin(), tags.end());  // a stable order; the engine does not care
  for (const QString& tag : tags) {
    const QString name = trimBlanks(edits.value(tag));
    // The names are compared with case, so "animals" for "Animals" is sent as a new link. A blank
    // name for a tag without a link equals the empty result and sends nothing.
    if (name == linkedAlbum(tag, links)) continue;
    if (!name.isEmpty()) {
      out << QStringList{"tag", "link", "--tag", tag, "--album", name};
    } else {
      out << QStringList{"tag", "unlink", "--tag", tag};
    }
  }
  return out;
}

QStringList importSourceArgs(const QString& kindFlag, const QString& key) {
  return key.isEmpty() ? QStringList{kindFlag} : QStringList{kindFlag, key};
}

}  // namespace qf::app
