/*
 * Turns the engine's JSON into a CardListing and maps each status to its tooltip, badge and
 * summary label. The read overloads nest: the document reads the listing, which reads its counts
 * and then its items. They share one JsonDecoder, which carries the failure, so decodeCardListing
 * yields a listing only when every required part was accepted.
 */
#include "app/pages/devices/devices_card_listing.h"

#include <QJsonObject>

namespace qf::app {

bool read(const QJsonValue& v, CardFile& out, JsonDecoder& d) {
  return readObject(v, d, [&](const QJsonObject& o) {
    required(o, "path", out.path, d);
    required(o, "name", out.name, d);
    required(o, "size", out.size, d);
    optional(o, "key", out.key, d);
    required(o, "day", out.day, d);
    required(o, "status", out.status, d);
    optional(o, "thumb", out.thumb, d);
  });
}

namespace {

// Accepts whatever keys the object has, so an unfamiliar status does not fail the listing. On
// failure `out` may be partly filled and must not be used.
bool readCounts(const QJsonValue& v, QHash<QString, qint64>& out, JsonDecoder& d) {
  if (!v.isObject()) {
    d.fail("not an object");
    return false;
  }
  const QJsonObject o = v.toObject();
  out.clear();
  for (auto it = o.begin(); it != o.end(); ++it) {
    // Lives for one turn of the loop, so it covers just the reading of this key's value.
    JsonDecoder::Step step(d, it.key());
    qint64 n = 0;
    if (!read(it.value(), n, d)) return false;
    out.insert(it.key(), n);
  }
  return true;
}

}  // namespace

bool read(const QJsonValue& v, CardListing& out, JsonDecoder& d) {
  return readObject(v, d, [&](const QJsonObject& o) {
    required(o, "total", out.total, d);
    // Stops at the first failure, so counts are not looked at once the total has been refused.
    if (d.failed()) return;
    {
      JsonDecoder::Step step(d, "counts");
      // A null "counts" is treated like an absent one; an empty object is accepted.
      if (!o.contains("counts") || o["counts"].isNull()) return d.fail("missing");
      if (!readCounts(o["counts"], out.counts, d)) return;
    }
    required(o, "items", out.items, d);
  });
}

std::optional<CardListing> decodeCardListing(const QByteArray& output, QString* error) {
  return decodeDocument<CardListing>(output, error);
}

CardStatusLook cardStatusLook(const QString& status) {
  if (status == "protected") {
    return {"already imported and protected", "checkmark.shield.fill", "green", "already protected"};
  }
  if (status == "imported") {
    return {"already imported — waiting for its backup copies", "exclamationmark.shield.fill", "orange",
            "imported, not yet fully protected"};
  }
  if (status == "deleted") {
    return {"in Recently Deleted — select it to restore it", "trash.fill", "gray", "in Recently Deleted"};
  }
  if (status == "removed") {
    return {"you deleted this and its copies are gone — select it to import it again from this card",
            "xmark.bin.fill", "gray", "removed by you"};
  }
  if (status == "unreadable") {
    return {"couldn't be read — try another card reader", "exclamationmark.triangle.fill", "red", "unreadable"};
  }
  if (status == "new") return {"new", {}, {}, "new"};
  // An unknown status gets the words of a new file but no summary label, so the summary does not
  // list it.
  return {"new", {}, {}, {}};
}

const QStringList& cardStatusOrder() {
  static const QStringList order{"new", "protected", "imported", "deleted", "removed", "unreadable"};
  return order;
}

}  // namespace qf::app
