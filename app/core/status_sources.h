// The status document's parts about where photos come from: trusted cards,
// cameras waiting to be trusted, mounted cards with their verdicts, watched
// folders and the photo-library source. Decoded by the rules of json_decode.h;
// every type compares all its fields.
#pragma once

#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

#include "app/core/json_decode.h"
#include "app/core/value_hash.h"

namespace qf::app {

// The cloud destination of one source (both keys optional).
struct SourceDestination {
  std::optional<QString> service;  // absent counts as "gphotos"
  std::optional<QString> album;
  bool operator==(const SourceDestination&) const = default;
};
inline size_t qHash(const SourceDestination& v, size_t seed = 0) {
  return hashFields(seed, v.service, v.album);
}

// One entry of the engine's "cards.json" (all keys optional).
struct TrustedCard {
  std::optional<QString> name;
  std::optional<QString> uuid;
  std::optional<QString> match;
  std::optional<QString> album;  // the older form of the card's album
  std::optional<SourceDestination> destination;
  bool operator==(const TrustedCard&) const = default;

  // The card's photo-cloud album: the destination's album when the
  // destination's service is absent or "gphotos" (even when it has none),
  // else the top-level "album".
  std::optional<QString> resolvedAlbum() const;
};
inline size_t qHash(const TrustedCard& v, size_t seed = 0) {
  return hashFields(seed, v.name, v.uuid, v.match, v.album, v.destination);
}

struct PendingCamera {
  QString model;
  std::optional<QString> seen_at;
  bool operator==(const PendingCamera&) const = default;
};
inline size_t qHash(const PendingCamera& v, size_t seed = 0) { return hashFields(seed, v.model, v.seen_at); }

// A card's file that is not the file its copies hold, and why.
struct NotAsImported {
  QString name;
  QString why;
  bool operator==(const NotAsImported&) const = default;
};
inline size_t qHash(const NotAsImported& v, size_t seed = 0) { return hashFields(seed, v.name, v.why); }

// The verdict of one card (all keys optional).
struct CardSafety {
  std::optional<bool> safe;
  std::optional<qint64> files;
  std::optional<qint64> unprotected;
  std::optional<qint64> not_imported;
  std::optional<QString> checked_at;
  std::optional<qint64> copies;
  // The card's photos the run that judged it could not read, its folders
  // that run could not list, whether it read nothing of the card, whether
  // the card went away before it was judged, and whether that run's import
  // of it failed: each makes it not safe.
  std::optional<qint64> unread;
  std::optional<qint64> unlisted;
  std::optional<bool> not_read;
  std::optional<bool> card_gone;
  std::optional<bool> import_failed;
  // Why the read before a delete could not come from the card itself
  // (nothing was deleted), and how many files a clear of the card kept for
  // a reason of their own: each makes it not safe.
  std::optional<QString> not_read_again;
  std::optional<qint64> kept_by_clear;
  // The photos imported that could not be read again before the delete
  // (nothing of them was deleted), the files that are not what their copies
  // hold, and why the delete after a safe verdict withdrew it: each makes it
  // not safe. The files the judging run deleted from the card, and whether
  // the card is empty because Quietframe deleted its proven photos.
  std::optional<qint64> unread_again;
  std::optional<QList<NotAsImported>> not_as_imported;
  std::optional<QString> withdrawn;
  std::optional<qint64> deleted;
  std::optional<bool> emptied;
  // false when the engine holds no verdict for the card as it is now: its
  // last import did not finish, or files came on it since it was checked
  // (`reason` says which, `new_files` how many came, `since` when the
  // unfinished import began).
  std::optional<bool> checked;
  std::optional<QString> reason;
  std::optional<qint64> new_files;
  std::optional<QString> since;
  bool operator==(const CardSafety&) const = default;
};
inline size_t qHash(const CardSafety& v, size_t seed = 0) {
  return hashFields(seed, v.safe, v.files, v.unprotected, v.not_imported, v.checked_at, v.copies, v.unread,
                    v.unlisted, v.not_read, v.card_gone, v.import_failed, v.not_read_again, v.kept_by_clear,
                    v.unread_again, v.not_as_imported, v.withdrawn, v.deleted, v.emptied, v.checked, v.reason, v.new_files, v.since);
}

struct MountedCard {
  QString path;
  QString name;
  std::optional<QString> uuid;
  bool trusted = false;
  std::optional<CardSafety> safety;
  bool operator==(const MountedCard&) const = default;
};
inline size_t qHash(const MountedCard& v, size_t seed = 0) {
  return hashFields(seed, v.path, v.name, v.uuid, v.trusted, v.safety);
}

// A card that is not mounted whose last verdict does not call it safe
// ("away_cards"): the user may hold photos on it that are not protected.
struct AwayCard {
  QString name;
  std::optional<QString> uuid;
  std::optional<CardSafety> safety;
  bool operator==(const AwayCard&) const = default;
};
inline size_t qHash(const AwayCard& v, size_t seed = 0) { return hashFields(seed, v.name, v.uuid, v.safety); }

struct FolderSourceStatus {
  QString id;
  QString path;  // as the settings hold it, possibly beginning with "~"
  bool connected = false;
  std::optional<bool> excluded;
  std::optional<QString> date_from;
  std::optional<QString> album;
  std::optional<qint64> seen;
  bool operator==(const FolderSourceStatus&) const = default;
};
inline size_t qHash(const FolderSourceStatus& v, size_t seed = 0) {
  return hashFields(seed, v.id, v.path, v.connected, v.excluded, v.date_from, v.album, v.seen);
}

struct PhotosLibraryStatus {
  std::optional<bool> enabled;
  std::optional<QString> album;
  std::optional<qint64> seen;
  bool operator==(const PhotosLibraryStatus&) const = default;
};
inline size_t qHash(const PhotosLibraryStatus& v, size_t seed = 0) {
  return hashFields(seed, v.enabled, v.album, v.seen);
}

bool read(const QJsonValue& v, SourceDestination& out, JsonDecoder& d);
bool read(const QJsonValue& v, TrustedCard& out, JsonDecoder& d);
bool read(const QJsonValue& v, PendingCamera& out, JsonDecoder& d);
bool read(const QJsonValue& v, NotAsImported& out, JsonDecoder& d);
bool read(const QJsonValue& v, CardSafety& out, JsonDecoder& d);
bool read(const QJsonValue& v, MountedCard& out, JsonDecoder& d);
bool read(const QJsonValue& v, AwayCard& out, JsonDecoder& d);
bool read(const QJsonValue& v, FolderSourceStatus& out, JsonDecoder& d);
bool read(const QJsonValue& v, PhotosLibraryStatus& out, JsonDecoder& d);

}  // namespace qf::app
