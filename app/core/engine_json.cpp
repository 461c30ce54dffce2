/*
 * Turns the engine's JSON into the application's structs by two routes. The read() overloads hand
 * every key to one JsonDecoder, so a missing required key or a value of the wrong type fails the
 * whole document. The clear plan and the preview start from raw bytes instead, look keys up singly
 * and refuse only over `count`, with integerAt() as their shared strict step.
 */
#include "app/core/engine_json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace qf::app {

bool read(const QJsonValue& v, ImportProgress& out, JsonDecoder& d) {
  return readObject(v, d, [&](const QJsonObject& o) {
    optional(o, "pid", out.pid, d);
    optional(o, "active", out.active, d);
    optional(o, "kind", out.kind, d);
    optional(o, "source", out.source, d);
    optional(o, "phase", out.phase, d);
    optional(o, "done", out.done, d);
    optional(o, "total", out.total, d);
    optional(o, "new", out.new_, d);
    optional(o, "bytes_new", out.bytes_new, d);
    optional(o, "recorded", out.recorded, d);
    optional(o, "imported", out.imported, d);
    optional(o, "imported_before", out.imported_before, d);
    optional(o, "new_found", out.new_found, d);
    optional(o, "unchecked", out.unchecked, d);
    optional(o, "current", out.current, d);
    optional(o, "copied", out.copied, d);
    optional(o, "deleted", out.deleted, d);
    // The only required key: isFresh() subtracts it from the current time, so a record without it
    // could not be judged live or ended.
    required(o, "updated_at", out.updated_at, d);
  });
}

bool read(const QJsonValue& v, RecordsListing::Current& out, JsonDecoder& d) {
  return readObject(v, d, [&](const QJsonObject& o) {
    required(o, "files", out.files, d);
    optional(o, "last_import", out.last_import, d);
  });
}

bool read(const QJsonValue& v, RecordsListing& out, JsonDecoder& d) {
  return readObject(v, d, [&](const QJsonObject& o) {
    required(o, "current", out.current, d);
    required(o, "copies", out.copies, d);
  });
}

namespace {

// Each call uses a decoder of its own, so a failed key yields nullopt here and leaves the caller
// to choose between refusing and a default.
std::optional<qint64> integerAt(const QJsonObject& o, const char* key) {
  JsonDecoder d;
  qint64 value = 0;
  const QJsonValue v = o.value(QLatin1String(key));
  if (!read(v, value, d)) return std::nullopt;
  return value;
}

}  // namespace

std::optional<ClearPlan> readClearPlan(const QByteArray& bytes) {
  const auto o = parseObject(bytes, nullptr);
  if (!o) return std::nullopt;
  const auto count = integerAt(*o, "count");
  if (!count) return std::nullopt;
  ClearPlan plan{*count, integerAt(*o, "kept").value_or(0), o->value("model").toString(), std::nullopt};
  if (o->value("source_path").isString()) plan.source_path = o->value("source_path").toString();
  // toArray() and toObject() give empty values for other JSON types, so a malformed list adds
  // nothing and an entry without a text name is skipped.
  for (const QJsonValue& kept : o->value("kept_files").toArray()) {
    const QJsonObject file = kept.toObject();
    if (file.value("name").isString())
      plan.held << file.value("name").toString() + ": " + file.value("why").toString();
  }
  return plan;
}

std::optional<StagingPreview> readStagingPreview(const QByteArray& bytes) {
  const auto o = parseObject(bytes, nullptr);
  if (!o) return std::nullopt;
  const auto count = integerAt(*o, "count");
  if (!count || *count <= 0) return std::nullopt;
  const QJsonValue size = o->value("bytes");
  qint64 byteCount = 0;
  // Converting a double outside the qint64 range is undefined, so the bound sits just under 2^63
  // (about 9.22e18). Fractions are cut: 5000.7 becomes 5000.
  if (size.isDouble() && std::fabs(size.toDouble()) < 9.2e18) {
    byteCount = static_cast<qint64>(size.toDouble());
  }
  return StagingPreview{*count, byteCount};
}

}  // namespace qf::app
