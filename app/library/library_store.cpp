#include "app/library/library_store.h"

#include <algorithm>

namespace qf::app {

LibraryStore::LibraryStore(Runner runner, qint64 pageSize, QObject* parent)
    : QObject(parent), runner_(std::move(runner)), pageSize_(pageSize) {
  pool_.setMaxThreadCount(2);
}

LibraryStore::Runner LibraryStore::engineRunner(EngineGateway& gateway) {
  return [&gateway](const QStringList& args, QObject* receiver, Answer done) {
    gateway.start({.kind = EngineCallKind::query, .args = args}, receiver, std::move(done));
  };
}

LibraryStore::~LibraryStore() { pool_.waitForDone(); }

void LibraryStore::setView(LibraryView view) {
  if (view == view_) return;
  view_ = view;
  forgetListed();
  set({});
  total_ = 0;
  emit viewChanged();
  emit changed();
  load(0, pageSize_, true);
}

void LibraryStore::setFilterTags(const QSet<QString>& tags) {
  if (tags == filterTags_) return;
  filterTags_ = tags;
  forgetListed();
  emit changed();
  load(0, reloadLimit(), true);
}

void LibraryStore::setFilterPick(const std::optional<QString>& pick) {
  if (pick == filterPick_) return;
  filterPick_ = pick;
  forgetListed();
  emit changed();
  load(0, reloadLimit(), true);
}

void LibraryStore::setMinStars(qint64 stars) {
  if (stars == minStars_) return;
  minStars_ = stars;
  forgetListed();
  emit changed();
  load(0, reloadLimit(), true);
}

qint64 LibraryStore::reloadLimit() const { return std::max<qint64>(pageSize_, items_.size()); }

void LibraryStore::reload() {
  load(0, reloadLimit(), true);
  if (!listed_.isEmpty()) listAll({});
}

void LibraryStore::forgetListed() {
  listed_.clear();
  listedIndex_.clear();
  ++listGeneration_;
}

const ListedPhoto* LibraryStore::listedPhoto(const QString& key) const {
  const auto found = listedIndex_.constFind(key);
  return found == listedIndex_.cend() ? nullptr : &listed_.at(*found);
}

QStringList LibraryStore::listArguments() const {
  // The page's arguments without its place: the same view and filters.
  QStringList args = arguments(0, 0);
  args.remove(1, 4);
  args.insert(1, QStringLiteral("--keys-only"));
  return args;
}

void LibraryStore::listAll(ListAnswer done) {
  const qint64 generation = listGeneration_;
  auto* ticket = new QObject(this);
  runner_(listArguments(), ticket, [this, ticket, generation, done](const EngineOutcome& outcome) {
    ticket->deleteLater();
    pool_.start([this, generation, done, outcome] {
      // Tens of thousands of photos: decoded here, off the main thread.
      std::optional<QList<ListedPhoto>> photos;
      if (outcome.started() && outcome.run->status == 0) {
        if (auto keys = decodeLibraryKeys(outcome.run->standardOutput.toUtf8())) photos = std::move(keys->photos);
      }
      QMetaObject::invokeMethod(
          this,
          [this, generation, done, photos = std::move(photos), outcome] {
            if (generation != listGeneration_) return;  // asked of another view or filter
            if (photos) {
              listed_ = *photos;
              listedIndex_.clear();
              listedIndex_.reserve(listed_.size());
              for (int i = 0; i < listed_.size(); ++i) listedIndex_.insert(listed_.at(i).key, i);
            }
            if (done) done(photos, outcome);
          },
          Qt::QueuedConnection);
    });
  });
}

void LibraryStore::loadMore() {
  if (loading_ || items_.size() >= total_) return;
  load(items_.size(), pageSize_, false);
}

void LibraryStore::patch(const QSet<QString>& keys, std::optional<qint64> rating,
                         std::optional<std::optional<qint64>> pick) {
  // In place: only the rating and the pick change, so the index and the days
  // stay, and the library is not copied to change a few photos.
  for (qsizetype i = 0; i < items_.size(); ++i) {
    if (keys.contains(items_.at(i).key)) items_[i] = items_.at(i).with(rating, pick);
  }
  emit changed();
}

QStringList LibraryStore::arguments(qint64 offset, qint64 limit) const {
  QStringList args{"library", "--offset", QString::number(offset), "--limit", QString::number(limit), "--view",
                   rawValue(view_)};
  if (!filtersApply()) return args;
  QStringList tags(filterTags_.begin(), filterTags_.end());
  std::sort(tags.begin(), tags.end());  // plain text order: upper case first
  for (const QString& tag : tags) args << "--tag" << tag;
  if (filterPick_) args << "--pick" << *filterPick_;
  if (minStars_ > 0) args << "--min-stars" << QString::number(minStars_);
  return args;
}

void LibraryStore::load(qint64 offset, qint64 limit, bool replace) {
  if (inFlight_) {
    // Superseded: its receiver goes, which stops its engine run.
    delete inFlight_;
    --pending_;
  }
  loading_ = true;
  const qint64 generation = ++generation_;
  ++pending_;
  auto* ticket = new QObject(this);
  inFlight_ = ticket;
  runner_(arguments(offset, limit), ticket, [this, ticket, generation, replace](const EngineOutcome& outcome) {
    if (inFlight_ == ticket) inFlight_ = nullptr;
    ticket->deleteLater();
    pool_.start([this, generation, replace, outcome] {
      // Decoded here, off the main thread, which only takes the page in.
      std::optional<LibraryPageData> page;
      if (outcome.started() && outcome.run->status == 0) {
        page = decodeLibraryPage(outcome.run->standardOutput.toUtf8());
      }
      QMetaObject::invokeMethod(
          this,
          [this, generation, replace, page = std::move(page), outcome] {
            --pending_;
            apply(generation, replace, page, outcome);
          },
          Qt::QueuedConnection);
    });
  });
}

void LibraryStore::apply(qint64 generation, bool replace, const std::optional<LibraryPageData>& page,
                         const EngineOutcome& outcome) {
  if (generation != generation_) return;  // a newer load owns the state
  loading_ = false;
  loaded_ = true;
  if (!page) {
    failed_ = true;
    failure_ = outcome;
    emit changed();
    emit loadApplied();
    return;
  }
  failed_ = false;
  failure_.reset();
  total_ = page->total;
  backfilled_ = page->thumbs_backfilled.value_or(true);
  hiddenCount_ = page->hidden.value_or(0);
  deletedCount_ = page->deleted.value_or(0);
  removedCount_ = page->removed.value_or(0);
  trashDays_ = page->trash_days.value_or(30);
  allTags_ = page->all_tags.value_or(QList<LibraryTagCount>{});
  tagAlbums_ = page->tag_albums.value_or(QList<TagAlbumLink>{});
  if (replace) dayTotals_.clear();
  dayTotals_.insert(page->day_counts);
  if (replace) {
    set(page->items);
  } else {
    // Appended in place: taking in a page costs the page, not the library.
    add(page->items, true);
  }
  emit changed();
  emit loadApplied();
}

void LibraryStore::set(const QList<LibraryItem>& items) {
  items_.clear();
  index_.clear();
  days_.clear();
  thumbFolders_.clear();
  items_.reserve(items.size());
  index_.reserve(items.size());
  add(items, false);
  emit changed();
}

void LibraryStore::add(const QList<LibraryItem>& items, bool skipLoaded) {
  const qsizetype before = items_.size();
  // Room for every photo of the library at once: the list never moves its
  // items to grow (which would hold two lists and take time that grows with
  // the library), and the room not yet used is not memory in use.
  const qsizetype room = std::max<qsizetype>(before + items.size(), skipLoaded ? total_ : 0);
  if (items_.capacity() < room) {
    items_.reserve(room);
    index_.reserve(room);
  }
  for (LibraryItem item : items) {
    const auto found = index_.constFind(item.key);
    if (skipLoaded && found != index_.cend() && *found < before) continue;
    if (!items_.isEmpty()) {
      // Neighbours mostly share their day and their copies: one string for all.
      const LibraryItem& previous = items_.last();
      if (item.day == previous.day) item.day = previous.day;
      if (item.copies == previous.copies) item.copies = previous.copies;
    }
    if (item.thumbKeyed) item.thumbBase = *thumbFolders_.insert(item.thumbBase);
    if (found == index_.cend()) index_.insert(item.key, int(items_.size()));
    if (days_.isEmpty() || days_.last().day != item.day) days_.append(LibraryDay{item.day, int(items_.size()), 0});
    ++days_.last().count;
    items_.append(std::move(item));
  }
}

}  // namespace qf::app
