// The engine's JSON besides the status document: the live progress record
// ("progress.json"), the records listing ("records list"), the prepared clear
// ("clear_plan.json") and the staging-release preview. The first two are
// decoded strictly (json_decode.h); the last two are read key by key, a key of
// another JSON type counting as absent.
#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

#include "app/core/json_decode.h"
#include "app/core/status_destinations.h"

namespace qf::app {

struct ImportProgress {
  std::optional<qint64> pid;
  std::optional<bool> active;
  std::optional<QString> kind;
  std::optional<QString> source;
  std::optional<QString> phase;
  std::optional<qint64> done;
  std::optional<qint64> total;
  std::optional<qint64> new_;  // the key "new"
  std::optional<qint64> bytes_new;
  std::optional<qint64> recorded;  // the source's files the records hold now
  // Of those, this run's new files of the source (recorded) and the files it
  // found already imported; the source's new files found so far, and its
  // files not yet come to (at 0, `new_found` is all its new files).
  std::optional<qint64> imported;
  std::optional<qint64> imported_before;
  std::optional<qint64> new_found;
  std::optional<qint64> unchecked;
  std::optional<QString> current;
  std::optional<qint64> copied;  // a sync's: the files it copied to the drive `source`
  // A card run's files deleted from the card so far, in its steps after the
  // import (phase "reading again", then "deleting").
  std::optional<qint64> deleted;
  double updated_at = 0;  // seconds since 1970; required
};

// A progress record younger than this (seconds) is live; older or exactly
// this old, the run has ended.
inline constexpr double kProgressStaleAfter = 5.0;

// Whether `record` is live at `now` (seconds since 1970).
inline bool isFresh(const ImportProgress& record, double now) {
  return now - record.updated_at < kProgressStaleAfter;
}

struct RecordsListing {
  struct Current {
    qint64 files = 0;
    std::optional<QString> last_import;
  };
  Current current;
  QList<RecordsCopy> copies;
};

// The part of "clear_plan.json" the application reads. `model` and
// `source_path` name the camera or card the plan is for, so that the plan
// carried out can be checked to be the one the user saw.
struct ClearPlan {
  qint64 count = 0;
  qint64 kept = 0;
  QString model;                      // "" when absent or not text
  std::optional<QString> source_path;  // a card's path; absent for a camera
  // "NAME: WHY" of each file the planning kept for a reason of its own
  // ("kept_files"), in the plan's order.
  QStringList held = {};

  bool operator==(const ClearPlan&) const = default;
};

// The part of "staging-release --preview" output the application reads.
struct StagingPreview {
  qint64 count = 0;
  qint64 bytes = 0;
};

bool read(const QJsonValue& v, ImportProgress& out, JsonDecoder& d);
bool read(const QJsonValue& v, RecordsListing::Current& out, JsonDecoder& d);
bool read(const QJsonValue& v, RecordsListing& out, JsonDecoder& d);

// A plan needs an integer "count"; "kept" is 0 unless it is an integer;
// "model" and "source_path" are read when they are text.
std::optional<ClearPlan> readClearPlan(const QByteArray& bytes);
// Something to release only when "count" is an integer above 0; "bytes" is
// any number, else 0.
std::optional<StagingPreview> readStagingPreview(const QByteArray& bytes);

}  // namespace qf::app
