// The library browser's records of the engine's "library" page: one photo
// (LibraryItem), a tag with its use count, a tag linked to a Google Photos
// album, the four views, a page as the engine prints it, and a run of photos
// that share a day. Plain values: the store replaces whole records and never
// edits one in place.
//
// Decoding is strict (app/core/json_decode.h): a required key must be present
// with its type or the whole page fails; optional keys may be absent or null.
#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <span>

#include "app/core/json_decode.h"

namespace qf::app {

struct LibraryItem {
  QString key;  // the quick key; unique within a page
  QString name;
  qint64 size = 0;
  QString day;  // "yyyy-MM-dd", the grid's grouping key
  // The thumbnail's path. When its file is the key's ".jpg", as the engine
  // writes it, only its folder is held (and the store shares one string per
  // folder), so that a library's paths cost little more than their few
  // folders. Read with thumb(); set with setThumb() once the key is set.
  QString thumbBase;  // keyed: the folder, up to its last "/"; else the whole path
  std::optional<QString> file;
  QStringList copies;  // destination ids with a verified copy, ascending
  bool protected_ = false;
  bool hasThumb = false, thumbKeyed = false;
  std::optional<QString> removes_on;
  std::optional<QStringList> tags;
  std::optional<qint64> rating;
  std::optional<qint64> pick;  // 1 picked, -1 rejected, none unflagged

  const QString& id() const { return key; }
  std::optional<QString> thumb() const;
  void setThumb(const std::optional<QString>& path);
  // A copy in which only the rating and the pick may differ: no `rating`
  // keeps it; no `pick` keeps it, a present one (itself maybe none) replaces it.
  LibraryItem with(std::optional<qint64> rating, std::optional<std::optional<qint64>> pick) const;

  friend bool operator==(const LibraryItem&, const LibraryItem&) = default;
};
size_t qHash(const LibraryItem& item, size_t seed = 0);

struct LibraryTagCount {
  QString tag;
  qint64 count = 0;
  friend bool operator==(const LibraryTagCount&, const LibraryTagCount&) = default;
};
size_t qHash(const LibraryTagCount& t, size_t seed = 0);

struct TagAlbumLink {
  QString tag;
  QString album;
  friend bool operator==(const TagAlbumLink&, const TagAlbumLink&) = default;
};
size_t qHash(const TagAlbumLink& t, size_t seed = 0);

enum class LibraryView { photos, hidden, deleted, removed };

// The four views in the order of the view picker.
const std::array<LibraryView, 4>& allLibraryViews();
// "photos", "hidden", "deleted", "removed": what follows "--view".
QString rawValue(LibraryView view);
// "Photos", "Hidden", "Recently Deleted", "Removed".
QString title(LibraryView view);
// Exactly one of the four raw values, else nothing.
std::optional<LibraryView> libraryViewFromRaw(const QString& raw);

// One page as the engine prints it.
struct LibraryPageData {
  qint64 total = 0;
  qint64 offset = 0;
  QList<LibraryItem> items;
  std::optional<bool> thumbs_backfilled;
  std::optional<qint64> hidden;
  std::optional<qint64> deleted;
  std::optional<qint64> removed;
  std::optional<qint64> trash_days;
  std::optional<QList<LibraryTagCount>> all_tags;
  std::optional<QList<TagAlbumLink>> tag_albums;
  // How many photos of the view each day of the page holds ("day_counts";
  // none for a filtered page).
  QHash<QString, qint64> day_counts;
};

// One photo of "library --keys-only": what acting on a selection of every
// photo of a view needs of the photos that are not loaded.
struct ListedPhoto {
  QString key;
  qint64 size = 0;
  QStringList tags;
  friend bool operator==(const ListedPhoto&, const ListedPhoto&) = default;
};

// Every photo of a view and filter, in list order, as "library --keys-only"
// prints it.
struct LibraryKeysData {
  qint64 total = 0;
  QList<ListedPhoto> photos;
};

// A run of consecutive photos that share a day, in page order: the `count`
// items from position `first` of the list it was made from (the store's), so
// that a photo is held once however it is grouped.
struct LibraryDay {
  QString day;
  int first = 0;
  int count = 0;
  const QString& id() const { return day; }
  // The day's items within `items`, the list the day ranges over.
  std::span<const LibraryItem> of(const QList<LibraryItem>& items) const {
    return std::span<const LibraryItem>(items.constData() + first, size_t(count));
  }
  friend bool operator==(const LibraryDay&, const LibraryDay&) = default;
};

bool read(const QJsonValue& v, LibraryItem& out, JsonDecoder& d);
bool read(const QJsonValue& v, LibraryTagCount& out, JsonDecoder& d);
bool read(const QJsonValue& v, TagAlbumLink& out, JsonDecoder& d);
bool read(const QJsonValue& v, LibraryPageData& out, JsonDecoder& d);
bool read(const QJsonValue& v, ListedPhoto& out, JsonDecoder& d);
bool read(const QJsonValue& v, LibraryKeysData& out, JsonDecoder& d);

// The whole output of "library" decoded, or nothing.
std::optional<LibraryPageData> decodeLibraryPage(const QByteArray& output, QString* error = nullptr);
// The whole output of "library --keys-only" decoded, or nothing.
std::optional<LibraryKeysData> decodeLibraryKeys(const QByteArray& output, QString* error = nullptr);

}  // namespace qf::app
