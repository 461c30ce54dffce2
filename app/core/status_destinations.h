// The status document's parts about where copies go and how safe the
// engine's own records are: the copy rule with the backup drives, the photo
// cloud, the offsite remotes, library or pass-through mode, and the records
// and their backups. Decoded by the rules of json_decode.h.
#pragma once

#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

#include "app/core/json_decode.h"
#include "app/core/value_hash.h"

namespace qf::app {

// Why a backup drive counts as not connected ("not_connected_kind").
enum class DriveAbsence {
  notPluggedIn,  // nothing is mounted at its folder
  lostIdentity,  // a file system of its own is mounted there, without the drive's identity
  otherDrive,    // the folder holds another drive
  clash,         // the folder is, or holds, the card, the archive, the state or a watched folder
  unreadable,    // anything else: its records unreadable, its identity not writable
};
bool read(const QJsonValue& v, DriveAbsence& out, JsonDecoder& d);

// A connected drive that ran out of space ("full"): its free bytes and what
// waits for it.
struct DriveRoom {
  qint64 free = 0;
  qint64 waiting = 0;
  qint64 waiting_bytes = 0;
  bool operator==(const DriveRoom&) const = default;
};
bool read(const QJsonValue& v, DriveRoom& out, JsonDecoder& d);

struct MirrorStatus {
  std::optional<QString> id;
  std::optional<QString> path;
  bool connected = false;
  std::optional<QString> last_seen;
  std::optional<qint64> pending;
  std::optional<qint64> verified_copies;
  std::optional<bool> required;  // absent counts as required
  std::optional<bool> same_device_as_archive;
  std::optional<QString> not_connected_reason;
  // Its folder is there but not known as the drive: the user may take it back.
  std::optional<bool> needs_trust;
  // Why it is not connected; absent while it is, and from an engine that
  // does not tell.
  std::optional<DriveAbsence> not_connected_kind;
  std::optional<DriveRoom> full;  // connected, and out of space for what waits
  bool operator==(const MirrorStatus&) const = default;
};
inline size_t qHash(const MirrorStatus& v, size_t seed = 0) {
  return hashFields(seed, v.id, v.path, v.connected, v.last_seen, v.pending, v.verified_copies, v.required,
                    v.same_device_as_archive, v.not_connected_reason, v.needs_trust,
                    v.not_connected_kind ? int(*v.not_connected_kind) : -1,
                    v.full ? v.full->free : -1, v.full ? v.full->waiting : -1);
}

struct Protection {
  qint64 required_copies = 0;
  qint64 fully_protected = 0;
  qint64 total = 0;
  QList<MirrorStatus> mirrors;
};

// The photo cloud (all keys optional).
struct CloudStatus {
  std::optional<bool> enabled;
  std::optional<bool> authorized;
  std::optional<qint64> confirmed;
  std::optional<qint64> queued;
  std::optional<QList<QString>> albums;
  std::optional<QString> last_sync;
};

struct RemoteStatus {
  QString id;
  QString bucket;
  QString region;
  std::optional<QString> prefix;
  std::optional<QString> endpoint;
  std::optional<bool> required;    // absent counts as required
  std::optional<bool> authorized;  // absent counts as not authorized
  std::optional<qint64> pending;
  std::optional<qint64> backlog;
  std::optional<qint64> verified_copies;
  std::optional<QString> last_sync;
  bool operator==(const RemoteStatus&) const = default;
};
inline size_t qHash(const RemoteStatus& v, size_t seed = 0) {
  return hashFields(seed, v.id, v.bucket, v.region, v.prefix, v.endpoint, v.required, v.authorized, v.pending,
                    v.backlog, v.verified_copies, v.last_sync);
}

struct StagingStatus {
  QString mode;
  bool active = false;
  std::optional<QString> blocked;
  std::optional<qint64> staged;
  std::optional<qint64> staged_bytes;
  std::optional<qint64> evicted;
  std::optional<qint64> left_behind;
  std::optional<qint64> left_behind_bytes;
};

// One saved copy of the records; also an element of the records listing.
struct RecordsCopy {
  QString drive;
  QString path;
  qint64 files = 0;
  std::optional<QString> last_import;
  QString saved_at;
  bool operator==(const RecordsCopy&) const = default;
};
inline size_t qHash(const RecordsCopy& v, size_t seed = 0) {
  return hashFields(seed, v.drive, v.path, v.files, v.last_import, v.saved_at);
}

struct RecordsMissing {
  qint64 copies = 0;
  std::optional<RecordsCopy> best;
};

struct RecordsBackupCopy {
  QString dest;
  QString kind;
  std::optional<QString> saved_at;
  std::optional<qint64> files;
  std::optional<QString> error;
  std::optional<qint64> dropped_from;
  bool operator==(const RecordsBackupCopy&) const = default;
};
inline size_t qHash(const RecordsBackupCopy& v, size_t seed = 0) {
  return hashFields(seed, v.dest, v.kind, v.saved_at, v.files, v.error, v.dropped_from);
}

struct RecordsBackupStatus {
  QList<RecordsBackupCopy> copies;
  std::optional<qint64> since;
  std::optional<QString> problem;
};

bool read(const QJsonValue& v, MirrorStatus& out, JsonDecoder& d);
bool read(const QJsonValue& v, Protection& out, JsonDecoder& d);
bool read(const QJsonValue& v, CloudStatus& out, JsonDecoder& d);
bool read(const QJsonValue& v, RemoteStatus& out, JsonDecoder& d);
bool read(const QJsonValue& v, StagingStatus& out, JsonDecoder& d);
bool read(const QJsonValue& v, RecordsCopy& out, JsonDecoder& d);
bool read(const QJsonValue& v, RecordsMissing& out, JsonDecoder& d);
bool read(const QJsonValue& v, RecordsBackupCopy& out, JsonDecoder& d);
bool read(const QJsonValue& v, RecordsBackupStatus& out, JsonDecoder& d);

}  // namespace qf::app
