// What a memory card holds, as the engine's "card-list" command prints it: one
// record per photo or video with its import status, and the per-status
// counts. Decoded strictly (app/core/json_decode.h): a missing required key
// or a value of the wrong type fails the whole listing.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>

#include "app/core/json_decode.h"
#include "app/core/value_hash.h"

namespace qf::app {

// One file of the card. Its identity is `path`.
struct CardFile {
  QString path;
  QString name;
  qint64 size = 0;
  std::optional<QString> key;  // none when the engine could not read the file
  QString day;                 // "yyyy-MM-dd"
  QString status;              // "new", "protected", "imported", "deleted", "removed", "unreadable"
  std::optional<QString> thumb;

  const QString& id() const { return path; }
  // Exact, case-sensitive tests of `status`.
  bool isNew() const { return status == QLatin1String("new"); }
  bool recoverable() const { return status == QLatin1String("deleted") || status == QLatin1String("removed"); }
  bool choosable() const { return isNew() || recoverable(); }
  bool operator==(const CardFile&) const = default;
};
inline size_t qHash(const CardFile& v, size_t seed = 0) {
  return hashFields(seed, v.path, v.name, v.size, v.key, v.day, v.status, v.thumb);
}

struct CardListing {
  qint64 total = 0;
  QHash<QString, qint64> counts;  // whatever status keys the engine sent
  QList<CardFile> items;          // by day, then path
};

bool read(const QJsonValue& v, CardFile& out, JsonDecoder& d);
bool read(const QJsonValue& v, CardListing& out, JsonDecoder& d);

// The listing from the engine's whole output; nothing when it does not decode.
std::optional<CardListing> decodeCardListing(const QByteArray& output, QString* error = nullptr);

// How the picker shows one status.
struct CardStatusLook {
  QString description;  // the tooltip's words
  QString badge;        // symbol name; empty for none
  QString colour;       // "green", "orange", "gray", "red"; empty for none
  QString summaryLabel; // empty: not listed in the summary
};
CardStatusLook cardStatusLook(const QString& status);

// The statuses in the order the summary lists them.
const QStringList& cardStatusOrder();

}  // namespace qf::app
