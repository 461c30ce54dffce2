// The status document's parts about what happened and what needs the user:
// the last run, the latest imports, imports per day, attention items, the
// archive's audit state and the library's mark counts. Decoded by the rules
// of json_decode.h.
#pragma once

#include <QJsonValue>
#include <QString>

#include <optional>

#include "app/core/json_decode.h"
#include "app/core/value_hash.h"

namespace qf::app {

// The engine's "last_run.json" (all keys required; others ignored).
struct LastRun {
  double finished_at = 0;  // seconds since 1970
  QString kind;
  qint64 imported = 0;
  qint64 skipped = 0;
  qint64 errors = 0;
  qint64 bytes = 0;
};

struct RecentFile {
  QString path;
  QString name;
  qint64 size = 0;
  QString imported_at;
  std::optional<QString> thumb;
  bool operator==(const RecentFile&) const = default;
};
inline size_t qHash(const RecentFile& v, size_t seed = 0) {
  return hashFields(seed, v.path, v.name, v.size, v.imported_at, v.thumb);
}

struct HistoryDay {
  QString date;  // "yyyy-MM-dd"
  qint64 count = 0;
  qint64 bytes = 0;
  bool operator==(const HistoryDay&) const = default;
};
inline size_t qHash(const HistoryDay& v, size_t seed = 0) {
  return hashFields(seed, v.date, v.count, v.bytes);
}

struct AttentionItem {
  QString severity;  // "error", "warning" or "info"; most severe first
  QString code;
  QString message;
  bool operator==(const AttentionItem&) const = default;
};
inline size_t qHash(const AttentionItem& v, size_t seed = 0) {
  return hashFields(seed, v.severity, v.code, v.message);
}

struct ArchiveHealth {
  std::optional<QString> last_audit_at;
  std::optional<QString> last_full_audit_at;
  std::optional<qint64> verified_files;
};

struct LibraryMarksStatus {
  std::optional<qint64> hidden;
  std::optional<qint64> deleted;
  std::optional<qint64> removed;
  std::optional<qint64> trash_days;
};

bool read(const QJsonValue& v, LastRun& out, JsonDecoder& d);
bool read(const QJsonValue& v, RecentFile& out, JsonDecoder& d);
bool read(const QJsonValue& v, HistoryDay& out, JsonDecoder& d);
bool read(const QJsonValue& v, AttentionItem& out, JsonDecoder& d);
bool read(const QJsonValue& v, ArchiveHealth& out, JsonDecoder& d);
bool read(const QJsonValue& v, LibraryMarksStatus& out, JsonDecoder& d);

}  // namespace qf::app
