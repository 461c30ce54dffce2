/*
 * Decodes the parts of the status document about backup drives, cloud, remotes, staging and saved
 * records. Each read function names the keys of one type and hands nested values to the read
 * function for theirs: Protection reaches MirrorStatus, which reaches DriveRoom and DriveAbsence.
 * They share only the decoder, so a problem deep inside, say in one drive of a list, fails
 * everything around it.
 */
#include "app/core/status_destinations.h"

namespace qf::app {

bool read(const QJsonValue& v, DriveAbsence& out, JsonDecoder& d) {
  // Pairs the engine's words with the enum. The match is exact and case-sensitive, and a new kind
  // needs a row here as well as its enum value.
  static const std::pair<const char*, DriveAbsence> kinds[] = {
      {"not_plugged_in", DriveAbsence::notPluggedIn}, {"lost_identity", DriveAbsence::lostIdentity},
      {"other_drive", DriveAbsence::otherDrive},      {"clash", DriveAbsence::clash},
      {"unreadable", DriveAbsence::unreadable}};
  QString text;
  // A value that is no string has already been reported by this read, so no second problem is
  // added.
  if (!read(v, text, d)) return false;
  for (const auto& [name, kind] : kinds) {
    if (text == QLatin1String(name)) {
      out = kind;
      return true;
    }
  }
  // An unknown word is an error and not a silent fallback, so one drive with a kind not in the
  // table costs the whole status document. out keeps its former value.
  d.fail("unknown kind \"" + text + "\"");
  return false;
}

bool read(const QJsonValue& v, DriveRoom& out, JsonDecoder& d) {
  return readObject(v, d, [&](const QJsonObject& o) {
    required(o, "free", out.free, d);
    required(o, "waiting", out.waiting, d);
    required(o, "waiting_bytes", out.waiting_bytes, d);
  });
}

// Only "connected" must be there; a drive may come without an id or a path, so users of the struct
// have to check both before reading them.
bool read(const QJsonValue& v, MirrorStatus& out, JsonDecoder& d) {
  return readObject(v, d, [&](const QJsonObject& o) {
    optional(o, "id", out.id, d);
    optional(o, "path", out.path, d);
    required(o, "connected", out.connected, d);
    optional(o, "last_seen", out.last_seen, d);
    optional(o, "pending", out.pending, d);
    optional(o, "verified_copies", out.verified_copies, d);
    optional(o, "required", out.required, d);
    optional(o, "same_device_as_archive", out.same_device_as_archive, d);
    optional(o, "not_connected_reason", out.not_connected_reason, d);
    optional(o, "needs_trust", out.needs_trust, d);
    // Unlike the reason above, which is free text, this has to be one of the words known to
    // DriveAbsence.
    optional(o, "not_connected_kind", out.not_connected_kind, d);
    // May be missing, but once present it needs all three of its numbers; free space alone would
    // fail.
    optional(o, "full", out.full, d);
  });
}

bool read(const QJsonValue& v, Protection& out, JsonDecoder& d) {
  return readObject(v, d, [&](const QJsonObject& o) {
    required(o, "required_copies", out.required_copies, d);
    required(o, "fully_protected", out.fully_protected, d);
    required(o, "total", out.total, d);
    // The list must be present even if it has no drives in it.
    required(o, "mirrors", out.mirrors, d);
  });
}

bool read(const QJsonValue& v, CloudStatus& out, JsonDecoder& d) {
  // No key is required, so an empty object decodes to a CloudStatus without any values, while
  // something that is no object still fails.
  return readObject(v, d, [&](const QJsonObject& o) {
    optional(o, "enabled", out.enabled, d);
    optional(o, "authorized", out.authorized, d);
    optional(o, "confirmed", out.confirmed, d);
    optional(o, "queued", out.queued, d);
    optional(o, "albums", out.albums, d);
    optional(o, "last_sync", out.last_sync, d);
  });
}

bool read(const QJsonValue& v, RemoteStatus& out, JsonDecoder& d) {
  return readObject(v, d, [&](const QJsonObject& o) {
    required(o, "id", out.id, d);
    required(o, "bucket", out.bucket, d);
    required(o, "region", out.region, d);
    optional(o, "prefix", out.prefix, d);
    optional(o, "endpoint", out.endpoint, d);
    // A missing key stays without a value here; the code that uses this and "authorized" applies
    // the meaning of absence, which differs between the two.
    optional(o, "required", out.required, d);
    optional(o, "authorized", out.authorized, d);
    optional(o, "pending", out.pending, d);
    optional(o, "backlog", out.backlog, d);
    optional(o, "verified_copies", out.verified_copies, d);
    optional(o, "last_sync", out.last_sync, d);
  });
}

bool read(const QJsonValue& v, StagingStatus& out, JsonDecoder& d) {
  return readObject(v, d, [&](const QJsonObject& o) {
    required(o, "mode", out.mode, d);
    // Mode and active are needed for the state to make sense; the counts may be missing, and no
    // value is not the same as 0.
    required(o, "active", out.active, d);
    optional(o, "blocked", out.blocked, d);
    optional(o, "staged", out.staged, d);
    optional(o, "staged_bytes", out.staged_bytes, d);
    optional(o, "evicted", out.evicted, d);
    optional(o, "left_behind", out.left_behind, d);
    optional(o, "left_behind_bytes", out.left_behind_bytes, d);
  });
}

bool read(const QJsonValue& v, RecordsCopy& out, JsonDecoder& d) {
  return readObject(v, d, [&](const QJsonObject& o) {
    required(o, "drive", out.drive, d);
    required(o, "path", out.path, d);
    required(o, "files", out.files, d);
    // Optional, unlike "saved_at": a copy of the records can be listed without any import to name.
    optional(o, "last_import", out.last_import, d);
    required(o, "saved_at", out.saved_at, d);
  });
}

bool read(const QJsonValue& v, RecordsMissing& out, JsonDecoder& d) {
  return readObject(v, d, [&](const QJsonObject& o) {
    required(o, "copies", out.copies, d);
    // Without this key there is a count of copies but none to offer; with it, the copy must decode
    // in full as a RecordsCopy.
    optional(o, "best", out.best, d);
  });
}

bool read(const QJsonValue& v, RecordsBackupCopy& out, JsonDecoder& d) {
  return readObject(v, d, [&](const QJsonObject& o) {
    required(o, "dest", out.dest, d);
    required(o, "kind", out.kind, d);
    // A copy that has no save time, count or error still decodes; only its destination and kind
    // are needed.
    optional(o, "saved_at", out.saved_at, d);
    optional(o, "files", out.files, d);
    optional(o, "error", out.error, d);
    optional(o, "dropped_from", out.dropped_from, d);
  });
}

bool read(const QJsonValue& v, RecordsBackupStatus& out, JsonDecoder& d) {
  return readObject(v, d, [&](const QJsonObject& o) {
    required(o, "copies", out.copies, d);
    optional(o, "since", out.since, d);
    optional(o, "problem", out.problem, d);
  });
}

}  // namespace qf::app
