/*
 * Maps the keys of the status document to the members of Status. decodeStatus starts from the raw
 * output, and each nested part goes to the read function for its own type, here or with the other
 * status types. The decoder passed along gathers the problems, and one of them anywhere means that
 * no Status comes out.
 */
#include "app/core/status.h"

namespace qf::app {

bool read(const QJsonValue& v, ManifestTotals& out, JsonDecoder& d) {
  return readObject(v, d, [&](const QJsonObject& o) {
    required(o, "files", out.files, d);
    required(o, "bytes", out.bytes, d);
  });
}

bool read(const QJsonValue& v, Status& out, JsonDecoder& d) {
  // The reads have no early return, so the members after a failed one are still visited. On false,
  // out may therefore be partly filled and must not be used.
  return readObject(v, d, [&](const QJsonObject& o) {
    required(o, "manifest", out.manifest, d);
    required(o, "archive", out.archive, d);
    required(o, "auto_import", out.auto_import, d);
    // An optional key may be missing, and its member then has no value, but a value of the wrong
    // JSON type still fails the whole document. Making a key required would turn away output that
    // lacks it.
    optional(o, "auto_camera_import", out.auto_camera_import, d);
    optional(o, "camera_backend", out.camera_backend, d);
    required(o, "trusted_cards", out.trusted_cards, d);
    optional(o, "trusted_cameras", out.trusted_cameras, d);
    optional(o, "pending_cameras", out.pending_cameras, d);
    required(o, "mounted", out.mounted, d);
    optional(o, "away_cards", out.away_cards, d);
    optional(o, "folders", out.folders, d);
    optional(o, "photos_library", out.photos_library, d);
    required(o, "importing", out.importing, d);
    optional(o, "last_activity", out.last_activity, d);
    optional(o, "progress", out.progress, d);
    optional(o, "last_run", out.last_run, d);
    optional(o, "recent", out.recent, d);
    optional(o, "history", out.history, d);
    optional(o, "eject_after_import", out.eject_after_import, d);
    optional(o, "delete_from_camera_after_import", out.delete_from_camera_after_import, d);
    optional(o, "delete_from_card_after_import", out.delete_from_card_after_import, d);
    optional(o, "archive_health", out.archive_health, d);
    optional(o, "protection", out.protection, d);
    optional(o, "attention", out.attention, d);
    optional(o, "cloud", out.cloud, d);
    optional(o, "staging", out.staging, d);
    optional(o, "remotes", out.remotes, d);
    optional(o, "library_marks", out.library_marks, d);
    optional(o, "library_move_pending", out.library_move_pending, d);
    optional(o, "records_missing", out.records_missing, d);
    optional(o, "records_backup", out.records_backup, d);
  });
}

std::optional<Status> decodeStatus(const QByteArray& output, QString* error) {
  return decodeDocument<Status>(output, error);
}

}  // namespace qf::app
