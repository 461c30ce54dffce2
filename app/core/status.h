// The status document that the engine's "status" command prints, as the
// application reads it. Decoding is all or nothing (json_decode.h): a missing
// required key or a wrong JSON type anywhere yields no Status at all. Keys the
// types do not name (for instance "source_tags") are ignored.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

#include "app/core/engine_json.h"
#include "app/core/status_destinations.h"
#include "app/core/status_history.h"
#include "app/core/status_sources.h"

namespace qf::app {

// The manifest's totals (the document's "manifest").
struct ManifestTotals {
  qint64 files = 0;
  qint64 bytes = 0;
};

struct Status {
  ManifestTotals manifest;
  QString archive;
  QString auto_import;
  std::optional<QString> auto_camera_import;
  std::optional<QString> camera_backend;
  QList<TrustedCard> trusted_cards;
  std::optional<QList<QString>> trusted_cameras;
  std::optional<QList<PendingCamera>> pending_cameras;
  QList<MountedCard> mounted;
  // The cards not mounted now whose last verdict does not call them safe.
  std::optional<QList<AwayCard>> away_cards;
  std::optional<QList<FolderSourceStatus>> folders;
  std::optional<PhotosLibraryStatus> photos_library;
  bool importing = false;
  std::optional<QString> last_activity;
  std::optional<ImportProgress> progress;
  std::optional<LastRun> last_run;
  std::optional<QList<RecentFile>> recent;
  std::optional<QList<HistoryDay>> history;
  std::optional<bool> eject_after_import;
  std::optional<bool> delete_from_camera_after_import;
  std::optional<bool> delete_from_card_after_import;
  std::optional<ArchiveHealth> archive_health;
  std::optional<Protection> protection;
  std::optional<QList<AttentionItem>> attention;
  std::optional<CloudStatus> cloud;
  std::optional<StagingStatus> staging;
  std::optional<QList<RemoteStatus>> remotes;
  std::optional<LibraryMarksStatus> library_marks;
  std::optional<QString> library_move_pending;
  std::optional<RecordsMissing> records_missing;
  std::optional<RecordsBackupStatus> records_backup;
};

bool read(const QJsonValue& v, ManifestTotals& out, JsonDecoder& d);
bool read(const QJsonValue& v, Status& out, JsonDecoder& d);

// The document from the engine's whole output; nothing when it is not one
// JSON object that decodes. `error` names the first problem.
std::optional<Status> decodeStatus(const QByteArray& output, QString* error = nullptr);

}  // namespace qf::app
