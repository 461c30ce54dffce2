/*
 * Lays out the photo library and joins its parts: grid signals, shortcuts and buttons change one
 * shared selection or call the store and the actions, and their signals come back here to refresh
 * what is shown. The selection is plain data, so code that changes it calls selectionChanged,
 * which repaints the tiles and queues a rebuild. A rebuild does not update the header and the bar
 * in place but builds new content from the present state of store, selection, actions, model and
 * theme, and swaps it in. The tiles themselves come from the grid source and are not part of that.
 * Store, prompts and actions have to exist before the first rebuild, since the builders read them.
 */
#include "app/library/library_page.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/core/engine_problem.h"
#include "app/library/library_symbols.h"
#include "app/library/tag_sheets.h"
#include "app/pages/page_widgets.h"
#include "app/pages/symbols.h"

namespace qf::app {

bool LibraryPage::askedBackfill = false;

namespace {

// Writes a number with the default locale's separators: 12345 becomes "12,345" in US English.
QString grouped(qint64 n) { return QLocale().toString(qlonglong(n)); }

// The action bar's rounded backdrop: the tint at 12 % with a selection, 5 %
// without.
class TintedBar : public QWidget {
 public:
  // The alpha is replaced, not multiplied, so a translucent tint passed in still ends at 12 % or 5
  // %.
  TintedBar(QColor tint, bool strong) : tint_(tint) { tint_.setAlphaF(strong ? 0.12 : 0.05); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(tint_);
    p.drawRoundedRect(QRectF(rect()), 10, 10);
  }

 private:
  QColor tint_;
};

// The pinned bar's translucent backdrop.
class BarBackdrop : public QWidget {
 public:
  // Takes a function and not a Theme because this widget is made once and kept through rebuilds:
  // asking at each paint gives the present colour after a theme change. TintedBar can hold its
  // colour, as it is made anew with the bar's content.
  explicit BarBackdrop(std::function<Theme()> theme) : theme_(std::move(theme)) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    QColor fill = theme_().canvasBase;
    fill.setAlphaF(0.88);
    p.fillRect(rect(), fill);
  }

 private:
  std::function<Theme()> theme_;
};

// Makes a button without a parent; the layout it is added to gives it one. The accessible name is
// cut from `help` in two steps: first at the colon, which turns "Verify: re-read…" into "Verify",
// then at " (", which turns "Delete… (Ctrl+Backspace)" into "Delete…". A help text with neither is
// used whole, so keep the short name in front when writing one.
QToolButton* iconButton(const QString& symbol, const QString& help, const QString& name, const Theme& theme) {
  auto* b = new QToolButton;
  b->setObjectName(name);
  b->setAutoRaise(true);
  b->setIcon(QIcon(librarySymbol(symbol, theme.onCanvas, 16)));
  b->setIconSize(QSize(16, 16));
  b->setToolTip(help);
  // Its name without the explanation or the keys: "Verify", "Delete…".
  b->setAccessibleName(help.section(':', 0, 0).section(" (", 0, 0));
  b->setAccessibleDescription(help);
  return b;
}

}  // namespace

// The order of steps matters. The actions and the grid source are built on the store, and
// rebuildNow uses the actions, grid_, top_ and bar_, so these all come before it. The store, model
// and theme signals are connected after the first rebuild, when everything their handlers touch
// exists.
LibraryPage::LibraryPage(PageContext ctx, QWidget* banners, LibraryStore::Runner runner, QWidget* parent)
    : QWidget(parent), ctx_(ctx), banners_(banners) {
  setObjectName("libraryPage");
  if (!runner) runner = LibraryStore::engineRunner(ctx_.engine);
  store_ = std::make_unique<LibraryStore>(std::move(runner));
  prompts_ = std::make_unique<DialogPrompts>(this);
  actions_ = std::make_unique<LibraryActions>(ctx_.model, *store_, selection_, *prompts_);
  connect(actions_.get(), &LibraryActions::changed, this, &LibraryPage::selectionChanged);
  source_ = std::make_unique<LibraryGridSource>(*store_, selection_.selected, ctx_.themes.theme());

  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  grid_ = new PhotoGrid(source_.get());
  grid_->setObjectName("libraryGrid");
  grid_->setAccessibleName("Photos");
  v->addWidget(grid_);
  top_ = new QWidget;
  top_->setObjectName("libraryHeader");
  auto* topLayout = new QVBoxLayout(top_);
  topLayout->setContentsMargins(0, 0, 0, 0);
  bar_ = new BarBackdrop([this] { return ctx_.themes.theme(); });
  bar_->setObjectName("pinnedBar");
  auto* barLayout = new QVBoxLayout(bar_);
  barLayout->setContentsMargins(0, 0, 0, 0);
  // Called directly and not queued, so the header and the bar have their content before they are
  // handed to the grid.
  rebuildNow();
  grid_->setTopWidget(top_);
  grid_->setPinnedWidget(bar_);
  grid_->setTint(ctx_.themes.theme().tint);

  connect(grid_, &PhotoGrid::tileClicked, this, [this](int index, Qt::KeyboardModifiers m) {
    // The index comes from the grid and is checked against the store's list as it is now, before
    // it is used to look up a key. The handlers below do the same.
    if (index < 0 || index >= store_->items().size()) return;
    // The pair of flags is Shift, then Control: a Shift click passes {true, false}.
    clickTile(selection_, store_->items(), store_->index(), store_->items()[index].key,
              {bool(m & Qt::ShiftModifier), bool(m & Qt::ControlModifier)});
    selectionChanged();
  });
  // The grid's keyboard: a move selects the photo it reaches (Shift: the
  // range from the anchor; Control: only the keyboard's place moves), Space
  // adds or takes away the current photo, Enter opens it, Delete deletes
  // the selection as the menu does.
  connect(grid_, &PhotoGrid::currentMoved, this, [this](int index, Qt::KeyboardModifiers m) {
    const QList<LibraryItem>& items = store_->items();
    if (index < 0 || index >= items.size()) return;
    if (!(m & Qt::ControlModifier)) {
      clickTile(selection_, items, store_->index(), items[index].key, {bool(m & Qt::ShiftModifier), false});
    }
    // Asks for more photos a little before the end: with 100 loaded, from index 95 on. It stands
    // outside the Control test, because moving only the keyboard's place can reach the end of the
    // loaded photos too.
    if (index >= items.size() - 5) store_->loadMore();
    selectionChanged();
  });
  connect(grid_, &PhotoGrid::tileToggled, this, [this](int index) {
    if (index < 0 || index >= store_->items().size()) return;
    // Space is handed on as a click with Control held, so toggling by key and by mouse follow one
    // rule.
    clickTile(selection_, store_->items(), store_->index(), store_->items()[index].key, {false, true});
    selectionChanged();
  });
  connect(grid_, &PhotoGrid::tileOpened, this, [this](int index) {
    if (index >= 0 && index < store_->items().size()) actions_->open(store_->items()[index]);
  });
  connect(grid_, &PhotoGrid::deleteRequested, this, [this] { deleteShortcut(); });
  connect(grid_, &PhotoGrid::headerButtonClicked, this, [this](int section) {
    if (section < 0 || section >= store_->days().size()) return;
    toggleDay(selection_, store_->days()[section].of(store_->items()));
    selectionChanged();
  });
  connect(grid_, &PhotoGrid::dragChanged, this, [this](QPointF start, QPointF now, Qt::KeyboardModifiers m) {
    // The selection knows nothing of tiles, so dragTo gets a function that turns a rectangle into
    // photo keys through the grid's layout. Tile numbers past the loaded items are left out. The
    // function borrows `layout` by reference, so it must not be kept after this call.
    const GridLayout& layout = grid_->gridLayout();
    dragTo(selection_, start, now, {bool(m & Qt::ShiftModifier), bool(m & Qt::ControlModifier)},
           layout.firstTileTop(), [&](const QRectF& r) {
             QSet<QString> keys;
             for (int i : layout.tilesIn(r)) {
               if (i < store_->items().size()) keys.insert(store_->items()[i].key);
             }
             return keys;
           });
    grid_->setRubberBand(selection_.dragRect);
    selectionChanged();
  });
  connect(grid_, &PhotoGrid::dragEnded, this, [this] {
    endDrag(selection_);
    grid_->setRubberBand(std::nullopt);
  });
  // The other way to more photos: scrolling brings the spinner into view, while the keyboard asks
  // earlier, in currentMoved above.
  connect(grid_, &PhotoGrid::spinnerVisible, store_.get(), &LibraryStore::loadMore);

  connect(store_.get(), &LibraryStore::changed, this, [this] {
    // A photo that left the view leaves the selection.
    actions_->keepToView();
    // The grid is laid out at once, so its tiles match the new items, while the header and the bar
    // can wait for the queued rebuild.
    grid_->relayout();
    scheduleRebuild();
  });
  // The anchor and the current tile belong to the list of the old view. If they stayed, a Shift
  // click in the new view could extend a range from a photo that is not there.
  connect(store_.get(), &LibraryStore::viewChanged, this, [this] {
    selection_.selected.clear();
    selection_.anchor.reset();
    grid_->setCurrentTile(std::nullopt);
    selectionChanged();
  });
  connect(store_.get(), &LibraryStore::loadApplied, this, [this] {
    // wasLoaded_ is set at the first load that leaves the store loaded and is not reset here, so
    // later reloads do not check for a backfill again. A first load that fails leaves it false,
    // and the next one gets its turn.
    if (store_->loaded() && !wasLoaded_) {
      wasLoaded_ = true;
      checkBackfill();
    }
  });
  // When an action ends, the remembered thumbnail failures are dropped before the reload, since
  // the action may have made the pictures that were wanting. The rebuild runs at the start of an
  // action as well, because buttons such as Undo are enabled by whether the model is busy.
  connect(&ctx_.model, &Model::busyChanged, this, [this] {
    if (!ctx_.model.busy()) {
      ThumbLoader::shared().forgetFailures();
      store_->reload();
    }
    scheduleRebuild();
  });
  connect(&ctx_.model, &Model::lastResultChanged, this, &LibraryPage::scheduleRebuild);
  connect(&ctx_.model, &Model::statusChanged, this, &LibraryPage::scheduleRebuild);
  // Labels and icons take their colours when they are built, so they need a rebuild to follow the
  // theme. The grid source and the grid stay and are told the new values directly.
  connect(&ctx_.themes, &ThemeManager::changed, this, [this] {
    source_->setTheme(ctx_.themes.theme());
    grid_->setTint(ctx_.themes.theme().tint);
    scheduleRebuild();
  });
  installShortcuts();
}

LibraryPage::~LibraryPage() {
  // The sheet is a child of the page and would otherwise be deleted by the QWidget base, after
  // actions_ and store_ are gone. Here it goes while they still exist. sheet_ is a QPointer and
  // reads null if the sheet was deleted earlier.
  if (sheet_) delete sheet_;
}

void LibraryPage::setPrompts(std::unique_ptr<LibraryPrompts> prompts) {
  prompts_ = std::move(prompts);
  actions_ = std::make_unique<LibraryActions>(ctx_.model, *store_, selection_, *prompts_);
  // The connection made in the constructor ended with the old actions object, so it is made again
  // for the new one. Without it, what the actions do would no longer refresh the page or open the
  // tag editor.
  connect(actions_.get(), &LibraryActions::changed, this, &LibraryPage::selectionChanged);
}

void LibraryPage::setBanners(QWidget* banners) {
  // Null is allowed and leaves the header without banners. The member is a QPointer, so banners
  // deleted by their owner also read as null at the next rebuild.
  banners_ = banners;
  rebuildNow();
}

// The constructor itself asks for no list: a new page waits for its first show, or for an engine
// action to end. Coming back to the page reloads it too.
void LibraryPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  store_->reload();
}

// Call this after any direct change to selection_. It is also the slot for the actions' changed
// signal, and that is how the tag editor opens: editTags leaves a request that tagging() returns,
// and this method acts on it unless a sheet is already open.
void LibraryPage::selectionChanged() {
  grid_->viewport()->update();
  scheduleRebuild();
  if (actions_->tagging() && !sheet_) openTagEditor();
}

// Asks nothing for an empty library or while another action runs. The flag is set when the action
// is started, not when it ends, so a backfill that fails is not asked for again. It is static, so
// a second page in the same process does not ask either.
void LibraryPage::checkBackfill() {
  if (store_->backfilled() || store_->total() <= 0 || askedBackfill || ctx_.model.busy()) return;
  askedBackfill = true;
  ctx_.model.runAction(ModelAction::thumbnails, {"thumbs", "--backfill"});
}

// Joins changes: three calls in one turn of the event loop give one rebuild. The delay is needed
// for another reason too: many calls come from the click of a button inside the header or the bar,
// and rebuilding at once would replace that button while its own signal is still being handled.
void LibraryPage::scheduleRebuild() {
  if (rebuildQueued_) return;
  rebuildQueued_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        // rebuildNow clears the flag, so a direct rebuild in between turns this queued call into
        // nothing.
        if (rebuildQueued_ && !isRetired(this)) rebuildNow();
      },
      Qt::QueuedConnection);
}

void LibraryPage::rebuildNow() {
  // Cleared first, so that a change made during the build can queue another rebuild and is not
  // lost.
  rebuildQueued_ = false;
  buildHeader();
  buildBar();
  // Comes last, because the new header and bar may differ in height from the old ones.
  grid_->relayout();
}

// --- header ------------------------------------------------------------------

QString LibraryPage::subtitle() const {
  const qint64 total = store_->total();
  // Below 1 covers an empty view as well as a list not loaded yet, so no "0 photos" is shown while
  // loading.
  if (total < 1) return QStringLiteral("Every photo Quietframe has protected, by the day it was taken.");
  QString text = photoCount(total);
  const auto& status = ctx_.model.status();
  // These counts come from the engine's status, not from the view, and are left out while the
  // status has none. With 1,200 photos of which 1,150 are fully protected, the text gains "50
  // short of your protection policy"; with all protected it gains nothing.
  if (status && status->protection && status->protection->total >= 1 &&
      status->protection->fully_protected < status->protection->total) {
    text += " · " + grouped(status->protection->total - status->protection->fully_protected) +
            " short of your protection policy";
  }
  return text + " · newest first";
}

QString LibraryPage::segmentLabel(LibraryView view) const {
  // Photos matches none of the tests, so its count stays 0 and its label is the title alone.
  qint64 count = 0;
  if (view == LibraryView::hidden) count = store_->hiddenCount();
  if (view == LibraryView::deleted) count = store_->deletedCount();
  if (view == LibraryView::removed) count = store_->removedCount();
  return count >= 1 ? title(view) + " (" + grouped(count) + ")" : title(view);
}

void LibraryPage::buildHeader() {
  const Theme theme = ctx_.themes.theme();
  auto* content = new QWidget;
  auto* v = new QVBoxLayout(content);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(10);
  // The banners are one widget that lives through rebuilds. Adding them to the new layout moves
  // them out of the old content before that is replaced below; after the swap it would be too
  // late. Qt hides a widget when its parent changes, hence the show().
  if (banners_) {
    v->addWidget(banners_);
    banners_->show();
  }
  v->addWidget(titleRow(theme));
  v->addWidget(viewPickerRow(theme));
  const LibraryView view = store_->view();
  // The filter row is offered in these two views; the others have a caption in its place.
  if (view == LibraryView::photos || view == LibraryView::hidden) v->addWidget(filterRow(theme));
  QString caption;
  if (view == LibraryView::hidden) {
    caption = "Hidden photos are kept and protected like any other — they're just out of the way.";
  } else if (view == LibraryView::deleted) {
    caption = "Every copy is kept for " + QString::number(store_->trashDays()) +
              " days after you delete a photo, then moved to the Trash (Google Photos can't be changed by apps: "
              "those photos go in the album “Deleted in Quietframe” for you to remove). Files still on your cards "
              "or in your folders are untouched.";
  } else if (view == LibraryView::removed) {
    caption =
        "These photos' copies are gone. Quietframe remembers their fingerprints so a card or folder that still "
        "holds them doesn't bring them back. To get one back from a card, select it in the card's Choose "
        "Photos…, or Allow Re-import here.";
  }
  if (!caption.isEmpty()) v->addWidget(textLabel(caption, captionFont(), secondary(theme), true, "libraryCaption"));
  // topContent_ names the content being replaced and is null at the first build. The grid is the
  // place for the focus if the control that had it is gone.
  replaceKeepingFocus(top_->layout(), topContent_, content, grid_);
}

QWidget* LibraryPage::titleRow(const Theme& theme) {
  auto* row = new QWidget;
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 0, 0, 0);
  h->addWidget(pageHeader(theme, "Library", subtitle()), 1, Qt::AlignTop);
  if (!store_->items().isEmpty()) {
    // Every photo of the view, loaded or not (the engine lists the rest).
    const bool all = actions_->allSelected();
    auto* b = button(all ? "Deselect All" : "Select All", "selectAllButton");
    // `all` is captured as it was when the label was chosen, so a click does what the button says
    // even if the selection has changed since.
    connect(b, &QPushButton::clicked, this, [this, all] {
      if (all) {
        selection_.selected.clear();
        selectionChanged();
      } else {
        actions_->selectAll();
      }
    });
    h->addWidget(b, 0, Qt::AlignTop);
  }
  return row;
}

QWidget* LibraryPage::viewPickerRow(const Theme& theme) {
  auto* row = new QWidget;
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(12);
  addViewButtons(h, theme);
  h->addStretch();
  if (store_->view() == LibraryView::deleted && store_->total() >= 1) {
    auto* b = button("Empty Recently Deleted…", "emptyTrashButton");
    b->setEnabled(!ctx_.model.busy());
    connect(b, &QPushButton::clicked, this, [this] { actions_->emptyRecentlyDeleted(); });
    h->addWidget(b);
  }
  return row;
}

void LibraryPage::addViewButtons(QBoxLayout* row, const Theme& theme) {
  auto* segments = new QWidget;
  segments->setObjectName("viewPicker");
  auto* h = new QHBoxLayout(segments);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(0);
  auto* group = new QButtonGroup(segments);
  for (LibraryView view : allLibraryViews()) {
    // Removed gets a segment once something has been removed. It also stays while it is the view
    // shown, even at a count of 0; otherwise allowing the last photo back would leave the picker
    // without a segment for the present view.
    if (view == LibraryView::removed && store_->removedCount() <= 0 && store_->view() != LibraryView::removed) {
      continue;
    }
    auto* b = segmentButton(theme, segmentLabel(view), "view:" + rawValue(view), view == store_->view());
    group->addButton(b);
    connect(b, &QPushButton::clicked, this, [this, view] { store_->setView(view); });
    h->addWidget(b);
  }
  row->addWidget(segments);
}

QWidget* LibraryPage::filterRow(const Theme& theme) {
  auto* row = new QWidget;
  row->setObjectName("filterBar");
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(10);

  // Tags.
  QStringList chosen(store_->filterTags().begin(), store_->filterTags().end());
  // A QSet has no fixed order. Sorting keeps the button's text the same from one rebuild to the
  // next: "sea" and "city" read "city + sea" each time.
  std::sort(chosen.begin(), chosen.end());
  auto* tags = new QToolButton;
  tags->setObjectName("tagMenuButton");
  tags->setFont(calloutFont());
  tags->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  tags->setIcon(QIcon(librarySymbol("tag", theme.onCanvas, 14)));
  tags->setText(chosen.isEmpty() ? QStringLiteral("Tags") : chosen.join(" + "));
  tags->setPopupMode(QToolButton::InstantPopup);
  auto* menu = new QMenu(tags);
  menu->setObjectName("tagMenu");
  // `enabled` is itself optional, so it is tested twice: that it is there, then that it is true.
  // An unknown state counts as off.
  const bool cloud = ctx_.model.status() && ctx_.model.status()->cloud && ctx_.model.status()->cloud->enabled &&
                     *ctx_.model.status()->cloud->enabled;
  // With no tags the menu holds one disabled line as a hint, and the album link is left out even
  // with the cloud on, since there would be nothing to link.
  if (store_->allTags().isEmpty()) {
    menu->addAction("No tags yet — select photos and choose Tag…")->setEnabled(false);
  } else if (cloud) {
    addMenuItem(menu, "Link Tags to Google Photos Albums…", this, [this] { openTagAlbums(); });
    menu->addSeparator();
  }
  for (const LibraryTagCount& t : store_->allTags()) {
    const bool on = store_->filterTags().contains(t.tag);
    // Copied for the click handler, because `t` refers into the store's list, which may have
    // changed by the time the menu is used.
    const QString tag = t.tag;
    addMenuItem(menu, (on ? "✓ " : "") + t.tag + " (" + QString::number(t.count) + ")", this, [this, tag] {
      QSet<QString> next = store_->filterTags();
      // remove() returns false when the tag was not in the set, and then it is added, so one click
      // toggles. From {city, sea}, choosing "sea" gives {city} and choosing "snow" gives all
      // three. The set is a copy and goes back whole through the store.
      if (!next.remove(tag)) next.insert(tag);
      store_->setFilterTags(next);
    });
  }
  tags->setMenu(menu);
  h->addWidget(tags);

  // Pick.
  auto* pick = new QComboBox;
  pick->setObjectName("pickFilter");
  pick->setFont(calloutFont());
  const QList<std::pair<QString, std::optional<QString>>> picks{
      {"All", std::nullopt}, {"Picks", "picks"}, {"Rejects", "rejects"}, {"Unflagged", "unflagged"}};
  for (const auto& [label, value] : picks) {
    // "All" carries an invalid QVariant, which the handler below turns back into an empty
    // optional, meaning no pick filter.
    pick->addItem(label, value ? QVariant(*value) : QVariant());
    if (value == store_->filterPick()) pick->setCurrentIndex(pick->count() - 1);
  }
  // `activated` comes from the user's choice and not from setCurrentIndex, so filling the box
  // during a rebuild does not set the filter again. The stars box relies on the same.
  connect(pick, &QComboBox::activated, this, [this, pick](int i) {
    const QVariant data = pick->itemData(i);
    store_->setFilterPick(data.isValid() ? std::optional<QString>(data.toString()) : std::nullopt);
  });
  h->addWidget(pick);

  // Stars.
  auto* stars = new QComboBox;
  stars->setObjectName("starsFilter");
  stars->setFont(calloutFont());
  // Each item's position equals its number of stars, with 0 for any rating, so the handler can
  // pass the index straight to setMinStars. A new item put in between would break that.
  stars->addItem("Any rating", 0);
  for (int n = 1; n <= 5; ++n) stars->addItem(QString(n, QChar(0x2605)) + " or more", n);
  // Keeps the index within the six items: a stored minimum of 7 would show as 5.
  stars->setCurrentIndex(int(std::clamp<qint64>(store_->minStars(), 0, 5)));
  connect(stars, &QComboBox::activated, this, [this](int i) { store_->setMinStars(i); });
  h->addWidget(stars);

  if (store_->filtering()) {
    auto* clear = new QPushButton("Clear Filters");
    clear->setObjectName("clearFiltersButton");
    clear->setFlat(true);
    clear->setFont(calloutFont());
    connect(clear, &QPushButton::clicked, this, [this] {
      store_->setFilterTags({});
      store_->setFilterPick(std::nullopt);
      store_->setMinStars(0);
    });
    h->addWidget(clear);
  }
  h->addStretch();
  // The button deletes whatever the view lists, so it appears only while the filter limits Photos
  // to rejects. The deletion is passed to selectAll as its follow-up, because the whole list may
  // have to come from the engine first.
  if (store_->filterPick() == QStringLiteral("rejects") && store_->total() >= 1 &&
      store_->view() == LibraryView::photos) {
    auto* rejects = button("Delete Rejects…", "deleteRejectsButton");
    rejects->setToolTip("Move every rejected photo shown to Recently Deleted");
    // Every rejected photo of the view, loaded or not.
    connect(rejects, &QPushButton::clicked, this, [this] { actions_->selectAll([this] { actions_->deleteSelected(); }); });
    h->addWidget(rejects);
  }
  return row;
}

// --- pinned bar ---------------------------------------------------------------

void LibraryPage::buildBar() {
  const Theme theme = ctx_.themes.theme();
  auto* content = new QWidget;
  auto* v = new QVBoxLayout(content);
  v->setContentsMargins(0, 6, 0, 6);
  v->setSpacing(6);
  v->addWidget(actionBar(theme));
  v->addWidget(statusLine(theme));
  // The order of these tests matters. A failure comes first, so a first load that failed does not
  // read "Loading" for good, and a list that could not be read is not called empty. With photos
  // loaded, nothing is added under the status line.
  if (store_->failed()) {
    v->addWidget(failureRow(theme));
  } else if (!store_->loaded()) {
    auto* hint = emptyHint(theme, sym("clock"), "Loading the library…");
    hint->setObjectName("libraryLoading");
    hint->setContentsMargins(0, 26, 0, 26);
    v->addWidget(hint);
  } else if (store_->total() == 0) {
    QString icon = "photo.on.rectangle", text = "No photos yet. Import a card and they show up here.";
    // Filters are tested before hidden photos: with a filter set and 4 photos hidden, an empty
    // result says that nothing matches, not that every photo is hidden.
    if (store_->view() == LibraryView::photos && store_->filtering()) {
      text = "No photo matches these filters.";
    } else if (store_->view() == LibraryView::photos && store_->hiddenCount() >= 1) {
      icon = "eye.slash";
      text = "Every photo is hidden — " + photoCount(store_->hiddenCount()) + " in Hidden.";
    } else if (store_->view() == LibraryView::hidden) {
      icon = "eye.slash", text = "Nothing hidden";
    } else if (store_->view() == LibraryView::deleted) {
      icon = "trash", text = "Recently Deleted is empty";
    } else if (store_->view() == LibraryView::removed) {
      icon = "trash", text = "Nothing removed";
    }
    // The picture returned is not used. The call has to come before emptyHint, which looks the
    // icon up by the same name.
    librarySymbol(icon, secondary(theme), 16);  // loads this folder's icons
    auto* hint = emptyHint(theme, icon, text);
    hint->setContentsMargins(0, 26, 0, 26);
    v->addWidget(hint);
  }
  // A control gone with the selection (Tag… after the last photo was
  // deselected) gives the focus to the grid.
  replaceKeepingFocus(bar_->layout(), barContent_, content, grid_);
}

QWidget* LibraryPage::failureRow(const Theme& theme) {
  // What is shown stays (it may be out of date); why the engine gave no list,
  // and the way to ask again.
  auto* row = new QWidget;
  row->setObjectName("libraryFailure");
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 6, 0, 6);
  h->setSpacing(8);
  h->addWidget(symbolLabel(sym("exclamationmark.triangle.fill"), Theme::accent(), 14), 0, Qt::AlignTop);
  // Call this method only while the store reports a failure, as buildBar does; the outcome is read
  // here without a test.
  const EngineOutcome& outcome = *store_->failure();
  QString why = queryProblem(outcome, "to list the library", ctx_.engine.setup().searchPaths);
  // An empty reason means queryProblem found nothing wrong with the engine's run itself, which
  // leaves an answer that could not be understood.
  if (why.isEmpty()) why = "The engine's answer could not be read: the application and its engine may be from "
                           "different versions. Reinstall Quietframe.";
  h->addWidget(textLabel("Couldn't read the library from the engine. " + why, calloutFont(), theme.onCanvas, true,
                         "libraryFailureText"),
               1);
  auto* again = button("Try Again", "libraryTryAgainButton");
  connect(again, &QPushButton::clicked, this, [this] { store_->reload(); });
  h->addWidget(again, 0, Qt::AlignTop);
  return row;
}

QWidget* LibraryPage::actionBar(const Theme& theme) {
  const bool any = !selection_.selected.isEmpty();
  auto* bar = new TintedBar(theme.tint, any);
  bar->setObjectName("actionBar");
  // The 12 is the upper and lower margin of 6 each. The height is the same with the hint and with
  // the buttons, so selecting a photo does not shift the grid.
  bar->setFixedHeight(28 + 12);
  auto* h = new QHBoxLayout(bar);
  h->setContentsMargins(10, 6, 10, 6);
  h->setSpacing(8);
  const LibraryView view = store_->view();
  const bool trashViews = view == LibraryView::deleted || view == LibraryView::removed;
  if (!any) {
    h->addWidget(textLabel(trashViews ? "Select photos to restore or remove them"
                                      : "Select photos to rate, tag, export or delete them",
                           calloutFont(), secondary(theme), false, "actionHint"));
    h->addStretch();
    return bar;
  }
  // Until the engine has listed every photo of a Select All, the selection
  // is not known whole: its count is not told and the actions wait.
  const bool selecting = actions_->selecting();
  h->addWidget(textLabel(selecting ? "Selecting all " + grouped(store_->total()) + " photos…"
                                   : grouped(selection_.selected.size()) + " selected",
                         calloutFont(QFont::Medium), theme.onCanvas, false, "selectionCount"));
  auto* deselect = new QPushButton("Deselect");
  deselect->setObjectName("deselectButton");
  deselect->setFlat(true);
  connect(deselect, &QPushButton::clicked, this, [this] {
    selection_.selected.clear();
    selectionChanged();
  });
  h->addWidget(deselect);
  h->addStretch();
  // `add` borrows its surroundings and is used only while the bar is being built. The click
  // handler holds its own copy of `act`, since it runs long after this method has returned.
  auto add = [&](const QString& symbol, const QString& help, const QString& name, std::function<void()> act) {
    auto* b = iconButton(symbol, help, name, theme);
    connect(b, &QToolButton::clicked, this, [act] { act(); });
    h->addWidget(b);
    return b;
  };
  LibraryActions* a = actions_.get();
  if (!trashViews) {
    add("folder", "Reveal in File Manager", "action:reveal", [a] { a->reveal(); });
    add("square.and.arrow.up", "Export…", "action:export", [a] { a->exportSelected(); });
    add("checkmark.shield", "Verify: re-read these photos' copies and check their content hashes", "action:verify",
        [a] { a->verify(); });
    auto* rate = iconButton("star", "Rate: P pick, X reject, U clear, 0–5 stars", "action:rate", theme);
    rate->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(rate);
    addMenuItem(menu, "Pick (P)", this, [a] { a->mark({"pick"}); });
    addMenuItem(menu, "Reject (X)", this, [a] { a->mark({"reject"}); });
    addMenuItem(menu, "Clear Flag (U)", this, [a] { a->mark({"unflag"}); });
    menu->addSeparator();
    for (int n = 1; n <= 5; ++n) {
      // The arguments match those of the digit keys: n = 4 sends "rate", "--stars", "4".
      addMenuItem(menu, QString(n, QChar(0x2605)) + " (" + QString::number(n) + ")", this,
                  [a, n] { a->mark({"rate", "--stars", QString::number(n)}); });
    }
    addMenuItem(menu, "No Stars (0)", this, [a] { a->mark({"rate", "--stars", "0"}); });
    rate->setMenu(menu);
    h->addWidget(rate);
    add("tag", "Tag…", "action:tag", [a] { a->editTags(); });
    const auto& status = ctx_.model.status();
    // Offered in Photos alone, and only when the engine's status says outright that the cloud is
    // enabled.
    if (view == LibraryView::photos && status && status->cloud && status->cloud->enabled &&
        *status->cloud->enabled) {
      auto* cloud = iconButton("cloud", "Google Photos", "action:cloud", theme);
      cloud->setPopupMode(QToolButton::InstantPopup);
      auto* cloudMenu = new QMenu(cloud);
      addMenuItem(cloudMenu, "Add to Album…", this, [a] { a->addToAlbum(); });
      addMenuItem(cloudMenu, "Re-upload", this, [a] { a->reupload(); });
      cloud->setMenu(cloudMenu);
      h->addWidget(cloud);
    }
    if (view == LibraryView::photos) add("eye.slash", "Hide", "action:hide", [a] { a->hide(); });
    if (view == LibraryView::hidden) add("eye", "Unhide", "action:unhide", [a] { a->unhide(); });
    add("trash", "Delete… (Ctrl+Backspace)", "action:delete", [a] { a->deleteSelected(); });
  } else if (view == LibraryView::deleted) {
    auto* restore = button("Restore", "action:restore");
    connect(restore, &QPushButton::clicked, this, [a] { a->restore(); });
    h->addWidget(restore);
    auto* remove = button("Remove Now…", "action:removeNow");
    connect(remove, &QPushButton::clicked, this, [a] { a->removeNow(); });
    h->addWidget(remove);
  } else {
    auto* allow = button("Allow Re-import…", "action:allowReimport");
    connect(allow, &QPushButton::clicked, this, [a] { a->allowReimport(); });
    h->addWidget(allow);
  }
  if (selecting) {
    // Buttons are found by the start of their object name, so a new action must be named
    // "action:…" to wait as well. Deselect has another name and stays usable during a long Select
    // All.
    for (QAbstractButton* b : bar->findChildren<QAbstractButton*>()) {
      if (b->objectName().startsWith("action:")) b->setEnabled(false);
    }
  }
  return bar;
}

QWidget* LibraryPage::statusLine(const Theme& theme) {
  auto* line = new QWidget;
  line->setObjectName("statusLine");
  // Keeps the line's room when there is neither an offer nor a result, so the photos do not jump
  // when one appears.
  line->setMinimumHeight(22);
  auto* v = new QVBoxLayout(line);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(2);
  const std::optional<UndoOffer> undo = actions_->undo();
  if (undo) {
    auto* row = new QWidget;
    row->setFixedHeight(22);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(8);
    h->addWidget(textLabel(undo->label, captionFont(), theme.onCanvas, false, "undoLabel"));
    auto* b = new QPushButton("Undo");
    b->setObjectName("undoButton");
    // The shortcut belongs to the button: without an offer there is no Ctrl+Z on the page, and
    // while the model is busy the disabled button does not take it.
    b->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
    b->setEnabled(!ctx_.model.busy());
    connect(b, &QPushButton::clicked, this, [this] { actions_->takeUndo(); });
    h->addWidget(b);
    auto* close = new QToolButton;
    close->setObjectName("dismissUndoButton");
    close->setAccessibleName("Dismiss");
    close->setToolTip("Dismiss");
    close->setAutoRaise(true);
    close->setIcon(QIcon(librarySymbol("xmark", secondary(theme), 10)));
    connect(close, &QToolButton::clicked, this, [this] { actions_->dismissUndo(); });
    h->addWidget(close);
    h->addStretch();
    v->addWidget(row);
  }
  // The offer stands in for the result line, but never for a failure: the
  // offer is made when its action ended well, so a failure on the line came
  // after it, and is shown under it. The line wraps: a failure's reason is
  // read whole, however narrow the window.
  const auto& result = ctx_.model.lastResult();
  if (result && (!undo || ctx_.model.lastResultIsError())) {
    auto* label = textLabel(*result, captionFont(),
                            ctx_.model.lastResultIsError() ? plain::red() : secondary(theme), true, "resultLine");
    label->setToolTip(*result);
    label->setMinimumHeight(22);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    v->addWidget(label);
  }
  return line;
}

// --- sheets and keys -----------------------------------------------------------

void LibraryPage::openTagEditor() {
  const auto& editing = actions_->tagging();
  if (!editing) return;
  auto* sheet = new TagEditorSheet(ctx_.model, editing->keys, editing->current, store_->allTags(), this);
  sheet_ = sheet;
  // The request has to be cleared when the sheet ends, however it ends. If tagging() still held it
  // once sheet_ is null, the next change of the selection would open the editor again.
  connect(sheet, &QDialog::finished, this, [this, sheet] {
    sheet->deleteLater();
    actions_->clearTagging();
  });
  returnFocusAfter(sheet, grid_);
  // open() returns at once, so the end of the sheet is dealt with in `finished` above and not
  // after this line.
  sheet->open();
}

void LibraryPage::openTagAlbums() {
  // sheet_ is shared with the tag editor, so at most one of the two is open.
  if (sheet_) return;
  QStringList tags;
  for (const LibraryTagCount& t : store_->allTags()) tags << t.tag;
  auto* sheet = new TagAlbumsSheet(ctx_.model, tags, store_->tagAlbums(), this);
  sheet_ = sheet;
  // Unlike the tag editor, this sheet comes from no request held by the actions, so there is
  // nothing to clear besides the sheet.
  connect(sheet, &QDialog::finished, sheet, &QObject::deleteLater);
  returnFocusAfter(sheet, grid_);
  sheet->open();
}

// Shared by Ctrl+Backspace, Ctrl+Delete and the grid's Delete key. It does nothing in Recently
// Deleted and Removed, where photos are dealt with through the buttons of the action bar.
void LibraryPage::deleteShortcut() {
  const LibraryView view = store_->view();
  if (selection_.selected.isEmpty()) return;
  if (view != LibraryView::photos && view != LibraryView::hidden) return;
  actions_->deleteSelected();
}

void LibraryPage::installShortcuts() {
  auto on = [this](const QKeySequence& keys, std::function<void()> act) {
    auto* s = new QShortcut(keys, this);
    // The keys work while the focus is on the page or a widget inside it. Plain letters such as P
    // and X would otherwise act from elsewhere in the window.
    s->setContext(Qt::WidgetWithChildrenShortcut);
    connect(s, &QShortcut::activated, this, [act] { act(); });
  };
  on(QKeySequence(Qt::CTRL | Qt::Key_A), [this] { actions_->selectAll(); });
  on(QKeySequence(Qt::Key_Escape), [this] {
    selection_.selected.clear();
    selectionChanged();
  });
  on(QKeySequence(Qt::CTRL | Qt::Key_Backspace), [this] { deleteShortcut(); });
  on(QKeySequence(Qt::CTRL | Qt::Key_Delete), [this] { deleteShortcut(); });
  on(QKeySequence(Qt::Key_P), [this] { actions_->mark({"pick"}); });
  on(QKeySequence(Qt::Key_X), [this] { actions_->mark({"reject"}); });
  on(QKeySequence(Qt::Key_U), [this] { actions_->mark({"unflag"}); });
  for (int n = 0; n <= 5; ++n) {
    // Qt's key codes for the digits follow one another, so Key_0 + 3 is Key_3. `n` is captured by
    // value, which gives each shortcut its own rating.
    on(QKeySequence(Qt::Key_0 + n), [this, n] { actions_->mark({"rate", "--stars", QString::number(n)}); });
  }
  // Elsewhere on the page the arrows step a single selection; the grid's
  // keyboard place follows.
  auto stepBy = [this](int d) {
    // d is 1 for the next photo and -1 for the one before. A true result from step is taken as the
    // need for more photos; they arrive later through the store's changed signal, so this press
    // works with the list as it is.
    if (step(selection_, store_->items(), store_->index(), d)) store_->loadMore();
    grid_->setCurrentTile(selection_.anchor);
    selectionChanged();
  };
  on(QKeySequence(Qt::Key_Right), [stepBy] { stepBy(1); });
  on(QKeySequence(Qt::Key_Left), [stepBy] { stepBy(-1); });
}

}  // namespace qf::app
