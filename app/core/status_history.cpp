/*
 * Fills the history structs of the status document from JSON. Each overload passes readObject a
 * lambda that copies one key at a time into the member it names, so the literals are the
 * document's spelling and must match what the engine prints. Errors collect in the shared decoder
 * d. A required key that is missing or null fails the whole document, while an optional one simply
 * stays absent.
 */
#include "app/core/status_history.h"

namespace qf::app {

bool read(const QJsonValue& v, LastRun& out, JsonDecoder& d) {
  return readObject(v, d, [&](const QJsonObject& o) {
    required(o, "finished_at", out.finished_at, d);
    required(o, "kind", out.kind, d);
    required(o, "imported", out.imported, d);
    required(o, "skipped", out.skipped, d);
    required(o, "errors", out.errors, d);
    required(o, "bytes", out.bytes, d);
  });
}

bool read(const QJsonValue& v, RecentFile& out, JsonDecoder& d) {
  return readObject(v, d, [&](const QJsonObject& o) {
    required(o, "path", out.path, d);
    required(o, "name", out.name, d);
    required(o, "size", out.size, d);
    required(o, "imported_at", out.imported_at, d);
    // A file may have no thumbnail, so only this key may be missing; an entry without
    // "imported_at" fails with "recent[0].imported_at: missing".
    optional(o, "thumb", out.thumb, d);
  });
}

bool read(const QJsonValue& v, HistoryDay& out, JsonDecoder& d) {
  return readObject(v, d, [&](const QJsonObject& o) {
    required(o, "date", out.date, d);
    required(o, "count", out.count, d);
    required(o, "bytes", out.bytes, d);
  });
}

bool read(const QJsonValue& v, AttentionItem& out, JsonDecoder& d) {
  return readObject(v, d, [&](const QJsonObject& o) {
    required(o, "severity", out.severity, d);
    required(o, "code", out.code, d);
    required(o, "message", out.message, d);
  });
}

bool read(const QJsonValue& v, ArchiveHealth& out, JsonDecoder& d) {
  return readObject(v, d, [&](const QJsonObject& o) {
    optional(o, "last_audit_at", out.last_audit_at, d);
    optional(o, "last_full_audit_at", out.last_full_audit_at, d);
    optional(o, "verified_files", out.verified_files, d);
  });
}

bool read(const QJsonValue& v, LibraryMarksStatus& out, JsonDecoder& d) {
  return readObject(v, d, [&](const QJsonObject& o) {
    optional(o, "hidden", out.hidden, d);
    optional(o, "deleted", out.deleted, d);
    optional(o, "removed", out.removed, d);
    optional(o, "trash_days", out.trash_days, d);
  });
}

}  // namespace qf::app
