// LibraryStore: the photos of the library page loaded so far for the current
// view and filters, grouped by day, fetched page by page with the engine's
// "library" command and decoded (library_records.h). A rating or flag change
// is shown at once through patch(), before the engine confirms it; the next
// reload brings the engine's values.
//
// Every load supersedes the ones before it: the engine run of a load still in
// flight is stopped (its receiver goes), and a generation counter, compared
// on the main thread, drops the answers of older loads. Tag, pick and star
// filters apply to the Photos and Hidden views only; Recently Deleted and
// Removed always show every photo they hold. A page appended after the
// library changed (photos deleted or hidden between pages) may repeat photos
// already loaded: those are dropped, so every key appears once.
//
// Thread safety: every member is used on the main thread; the engine runs as
// a query of the engine gateway, and only the decoding of its output happens
// on the store's own pool, whose tasks the destructor waits for.
#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QThreadPool>

#include <functional>
#include <optional>

#include "app/core/engine_gateway.h"
#include "app/library/library_records.h"

namespace qf::app {

class LibraryStore : public QObject {
  Q_OBJECT
 public:
  static constexpr qint64 kPageSize = 400;
  // What a load calls `done` with, on the main thread.
  using Answer = std::function<void(const EngineOutcome&)>;
  // Starts the engine with the given arguments and returns at once; `done`
  // gets the outcome later, on the main thread, and never once `receiver`
  // is gone.
  using Runner = std::function<void(const QStringList& args, QObject* receiver, Answer done)>;

  // `pageSize` photos are asked for per page (tests use small pages).
  explicit LibraryStore(Runner runner, qint64 pageSize = kPageSize, QObject* parent = nullptr);
  // Loads as queries of `gateway`, which must outlive the store.
  static Runner engineRunner(EngineGateway& gateway);
  ~LibraryStore() override;

  const QList<LibraryItem>& items() const { return items_; }
  // The runs of one day, each a range over items().
  const QList<LibraryDay>& days() const { return days_; }
  qint64 total() const { return total_; }
  // How many photos of the view the day holds, loaded or not, when the
  // engine said (an unfiltered view); nothing otherwise.
  std::optional<qint64> dayTotal(const QString& day) const {
    const auto it = dayTotals_.constFind(day);
    return it == dayTotals_.constEnd() ? std::nullopt : std::optional<qint64>(*it);
  }
  // Whether a load has been answered (applied, or failed).
  bool loaded() const { return loaded_; }
  bool failed() const { return failed_; }
  // Why the last load failed: the engine's outcome (a run that ended well
  // whose output did not decode included); nothing after one that worked.
  const std::optional<EngineOutcome>& failure() const { return failure_; }
  qint64 hiddenCount() const { return hiddenCount_; }
  qint64 deletedCount() const { return deletedCount_; }
  qint64 removedCount() const { return removedCount_; }
  qint64 trashDays() const { return trashDays_; }
  LibraryView view() const { return view_; }
  const QList<LibraryTagCount>& allTags() const { return allTags_; }
  const QList<TagAlbumLink>& tagAlbums() const { return tagAlbums_; }
  const QSet<QString>& filterTags() const { return filterTags_; }
  const std::optional<QString>& filterPick() const { return filterPick_; }
  qint64 minStars() const { return minStars_; }
  bool filtering() const { return !filterTags_.isEmpty() || filterPick_.has_value() || minStars_ > 0; }
  // Whether the filters take part in the current view's loads.
  bool filtersApply() const { return view_ == LibraryView::photos || view_ == LibraryView::hidden; }

  bool backfilled() const { return backfilled_; }
  // Position of each key in items(); the first one when a key repeats.
  const QHash<QString, int>& index() const { return index_; }
  bool loading() const { return loading_; }
  qint64 generation() const { return generation_; }
  // Loads started and not yet applied or dropped (a superseded load is
  // dropped at once).
  int pendingLoads() const { return pending_; }

  // Each setter does nothing when the value is unchanged. A new view empties
  // the items and the total at once and loads from the start; a new filter
  // reloads at least as many photos as are loaded, keeping the old ones on
  // screen until the answer comes.
  void setView(LibraryView view);
  void setFilterTags(const QSet<QString>& tags);
  void setFilterPick(const std::optional<QString>& pick);
  void setMinStars(qint64 stars);

  // Loads from the start, at least a page and at least as many as are loaded.
  void reload();
  // The next page, unless a load is in flight or all are loaded.
  void loadMore();
  // Shows a rating (none keeps it) and a pick change (none keeps it; a
  // present none unflags) on the loaded items of `keys`. Runs nothing.
  void patch(const QSet<QString>& keys, std::optional<qint64> rating, std::optional<std::optional<qint64>> pick);

  // What listAll calls `done` with, on the main thread: every photo of the
  // view and filter in list order, or nothing (the run failed or its output
  // did not decode; `outcome` says how).
  using ListAnswer = std::function<void(const std::optional<QList<ListedPhoto>>& photos, const EngineOutcome& outcome)>;
  // Asks the engine for every photo of the current view and filter
  // ("library --keys-only"), for a selection of all of them. The answer is
  // kept as listed() and given to `done` (may be empty). A change of view or
  // filter before the answer drops it: `done` is not called, as it was asked
  // of another list.
  void listAll(ListAnswer done);
  // The photos of the last listAll answer for the current view and filter;
  // empty before one and after a change of view or filter. A reload lists
  // them again when there are some, so that they follow the library.
  const QList<ListedPhoto>& listed() const { return listed_; }
  // The listed photo with this key, or null.
  const ListedPhoto* listedPhoto(const QString& key) const;
  // The engine arguments of listAll.
  QStringList listArguments() const;

  // One load; only the answer of the latest is applied.
  void load(qint64 offset, qint64 limit, bool replace);
  // Replaces the items, rebuilding the index and the day groups.
  void set(const QList<LibraryItem>& items);
  // The engine arguments of a load.
  QStringList arguments(qint64 offset, qint64 limit) const;

 signals:
  // Any published value changed.
  void changed();
  // The view changed (the page clears its selection).
  void viewChanged();
  // The answer of a load was applied, successful or not.
  void loadApplied();

 private:
  // The page of a load, none when the engine failed or its output did not
  // decode (`outcome` says how).
  void apply(qint64 generation, bool replace, const std::optional<LibraryPageData>& page,
             const EngineOutcome& outcome);
  // Appends `items` to the loaded ones, the index and the day groups; with
  // `skipLoaded`, keys loaded before the call are left out.
  void add(const QList<LibraryItem>& items, bool skipLoaded);
  qint64 reloadLimit() const;
  // The view or a filter changed: the listed photos are of another list.
  void forgetListed();

  Runner runner_;
  qint64 pageSize_;
  QList<LibraryItem> items_;
  QList<LibraryDay> days_;
  qint64 total_ = 0;
  QHash<QString, qint64> dayTotals_;
  bool loaded_ = false;
  bool failed_ = false;
  std::optional<EngineOutcome> failure_;
  qint64 hiddenCount_ = 0, deletedCount_ = 0, removedCount_ = 0;
  qint64 trashDays_ = 30;
  LibraryView view_ = LibraryView::photos;
  QList<LibraryTagCount> allTags_;
  QList<TagAlbumLink> tagAlbums_;
  QSet<QString> filterTags_;
  std::optional<QString> filterPick_;
  qint64 minStars_ = 0;

  bool backfilled_ = true;
  QHash<QString, int> index_;
  QSet<QString> thumbFolders_;  // one string per folder, shared by its photos' items
  bool loading_ = false;
  QPointer<QObject> inFlight_;  // the receiver of the load whose engine run goes on
  qint64 generation_ = 0;
  int pending_ = 0;
  QList<ListedPhoto> listed_;
  QHash<QString, int> listedIndex_;
  qint64 listGeneration_ = 0;  // moves on with every change of view or filter
  QThreadPool pool_;
};

}  // namespace qf::app
