/*
 * Turns the engine's JSON into plain library records and keeps the small rules they carry:
 * thumbnail paths, hashes, view names. A document enters through decodeLibraryPage or
 * decodeLibraryKeys and is read by the read overload of the result type, which reaches those of
 * the nested records and passes one JsonDecoder along by reference. LibraryItem's thumbnail
 * depends on order: setThumb compares the path with the key, so the key has to be set first and
 * left alone afterwards.
 */
#include "app/library/library_records.h"

#include "app/core/value_hash.h"

namespace qf::app {

LibraryItem LibraryItem::with(std::optional<qint64> newRating,
                              std::optional<std::optional<qint64>> newPick) const {
  LibraryItem copy = *this;
  if (newRating) copy.rating = newRating;
  // Unwraps one level only: an outer none keeps the pick, while a present outer holding none
  // clears it. The rating has a single level, so it can be replaced, 0 included, but not cleared
  // here.
  if (newPick) copy.pick = *newPick;
  return copy;
}

namespace {
const QString kThumbSuffix = QStringLiteral(".jpg");
}  // namespace

std::optional<QString> LibraryItem::thumb() const {
  if (!hasThumb) return std::nullopt;
  // A keyed path is put together again on each call, so a key changed after setThumb would change
  // the path as well.
  return thumbKeyed ? thumbBase + key + kThumbSuffix : thumbBase;
}

void LibraryItem::setThumb(const std::optional<QString>& path) {
  // Kept apart from thumbBase because an empty base is ambiguous: it stands for no path, for the
  // path "" and for the folder of a bare "00ab.jpg".
  hasThumb = path.has_value();
  const QString whole = path.value_or(QString());
  const qsizetype slash = whole.lastIndexOf(u'/');  // -1: the whole path is the name
  const QStringView name = QStringView(whole).mid(slash + 1);
  // The length test turns prefix plus suffix into an exact match: with key "00ab" the name
  // "00ab.jpg" has 4 + 4 characters and passes, "00abc.jpg" has 9 and stays whole. An empty key is
  // refused, or a file named just ".jpg" would count as keyed and take on whatever key was set
  // later.
  thumbKeyed = !key.isEmpty() && name.size() == key.size() + kThumbSuffix.size() && name.startsWith(key) &&
               name.endsWith(kThumbSuffix);
  thumbBase = thumbKeyed ? whole.left(slash + 1) : whole;
}

size_t qHash(const LibraryItem& i, size_t seed) {
  // Covers the same fields operator== compares, the first call's result seeding the second. A
  // field left out of the comparison must stay out of here too, or equal items could hash
  // differently.
  seed = hashFields(seed, i.key, i.name, i.size, i.day, i.hasThumb, i.thumbKeyed, i.thumbBase, i.file,
                    i.copies);
  return hashFields(seed, i.protected_, i.removes_on, i.tags, i.rating, i.pick);
}
size_t qHash(const LibraryTagCount& t, size_t seed) { return hashFields(seed, t.tag, t.count); }
size_t qHash(const TagAlbumLink& t, size_t seed) { return hashFields(seed, t.tag, t.album); }

const std::array<LibraryView, 4>& allLibraryViews() {
  static const std::array<LibraryView, 4> all{LibraryView::photos, LibraryView::hidden, LibraryView::deleted,
                                              LibraryView::removed};
  return all;
}

QString rawValue(LibraryView view) {
  switch (view) {
    case LibraryView::photos: return QStringLiteral("photos");
    case LibraryView::hidden: return QStringLiteral("hidden");
    case LibraryView::deleted: return QStringLiteral("deleted");
    case LibraryView::removed: return QStringLiteral("removed");
  }
  return {};
}

QString title(LibraryView view) {
  switch (view) {
    case LibraryView::photos: return QStringLiteral("Photos");
    case LibraryView::hidden: return QStringLiteral("Hidden");
    case LibraryView::deleted: return QStringLiteral("Recently Deleted");
    case LibraryView::removed: return QStringLiteral("Removed");
  }
  return {};
}

std::optional<LibraryView> libraryViewFromRaw(const QString& raw) {
  // Searches allLibraryViews, so a view missing from that array would not be recognised even if
  // rawValue knew it.
  for (LibraryView v : allLibraryViews()) {
    if (rawValue(v) == raw) return v;
  }
  return std::nullopt;
}

bool read(const QJsonValue& v, LibraryItem& out, JsonDecoder& d) {
  return readObject(v, d, [&](const QJsonObject& o) {
    required(o, "key", out.key, d);
    required(o, "name", out.name, d);
    required(o, "size", out.size, d);
    required(o, "day", out.day, d);
    std::optional<QString> thumb;
    optional(o, "thumb", thumb, d);
    out.setThumb(thumb);
    optional(o, "file", out.file, d);
    required(o, "copies", out.copies, d);
    required(o, "protected", out.protected_, d);
    optional(o, "removes_on", out.removes_on, d);
    optional(o, "tags", out.tags, d);
    optional(o, "rating", out.rating, d);
    optional(o, "pick", out.pick, d);
  });
}

bool read(const QJsonValue& v, LibraryTagCount& out, JsonDecoder& d) {
  return readObject(v, d, [&](const QJsonObject& o) {
    required(o, "tag", out.tag, d);
    required(o, "count", out.count, d);
  });
}

bool read(const QJsonValue& v, TagAlbumLink& out, JsonDecoder& d) {
  return readObject(v, d, [&](const QJsonObject& o) {
    required(o, "tag", out.tag, d);
    required(o, "album", out.album, d);
  });
}

// {day: count}; absent or null: none.
void readDayCounts(const QJsonObject& o, QHash<QString, qint64>& out, JsonDecoder& d) {
  const QJsonValue v = o.value(QLatin1String("day_counts"));
  if (d.failed() || !v.isObject()) return;
  const QJsonObject counts = v.toObject();
  for (auto it = counts.begin(); it != counts.end(); ++it) {
    qint64 n = 0;
    if (read(it.value(), n, d)) out.insert(it.key(), n);
  }
}

bool read(const QJsonValue& v, LibraryPageData& out, JsonDecoder& d) {
  return readObject(v, d, [&](const QJsonObject& o) {
    required(o, "total", out.total, d);
    required(o, "offset", out.offset, d);
    required(o, "items", out.items, d);
    optional(o, "thumbs_backfilled", out.thumbs_backfilled, d);
    optional(o, "hidden", out.hidden, d);
    optional(o, "deleted", out.deleted, d);
    optional(o, "removed", out.removed, d);
    optional(o, "trash_days", out.trash_days, d);
    optional(o, "all_tags", out.all_tags, d);
    optional(o, "tag_albums", out.tag_albums, d);
    readDayCounts(o, out.day_counts, d);
  });
}

std::optional<LibraryPageData> decodeLibraryPage(const QByteArray& output, QString* error) {
  return decodeDocument<LibraryPageData>(output, error);
}

bool read(const QJsonValue& v, ListedPhoto& out, JsonDecoder& d) {
  return readObject(v, d, [&](const QJsonObject& o) {
    required(o, "key", out.key, d);
    required(o, "size", out.size, d);
    // Required here, whereas a LibraryItem may come without tags: an untagged photo has to be
    // listed with an empty array.
    required(o, "tags", out.tags, d);
  });
}

bool read(const QJsonValue& v, LibraryKeysData& out, JsonDecoder& d) {
  return readObject(v, d, [&](const QJsonObject& o) {
    required(o, "total", out.total, d);
    required(o, "photos", out.photos, d);
  });
}

std::optional<LibraryKeysData> decodeLibraryKeys(const QByteArray& output, QString* error) {
  return decodeDocument<LibraryKeysData>(output, error);
}

}  // namespace qf::app
