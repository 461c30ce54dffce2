// LibraryPage: the Library section of the main window. From top to bottom:
// the window's banners, the title with the counts, the view picker (Photos,
// Hidden, Recently Deleted, Removed), the filter bar (tags, pick, stars), a
// caption, then the action bar with the status line, pinned to the top while
// the day-grouped grid of photos scrolls under it. It owns its store,
// selection and actions; it reloads when shown and whenever an engine action
// ends, and asks once per run of the application for a thumbnail backfill
// when the engine says it has not run.
//
// Keyboard: Ctrl+A, Escape, Ctrl+Backspace (delete), P, X, U, 0-5, the left
// and right arrows; Ctrl+Z belongs to the Undo button. In the grid (Tab
// reaches it) the arrows, Home and End move and select (Shift extends,
// Control only moves), Space adds or takes away a photo, Enter opens it and
// Delete deletes the selection with the same undo as the menu.
//
// Main thread only.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <memory>

#include "app/library/library_actions.h"
#include "app/library/library_store.h"
#include "app/library/library_tiles.h"
#include "app/library/photo_grid.h"
#include "app/pages/page_kit.h"



namespace qf::app {

class LibraryPage : public QWidget {
  Q_OBJECT
 public:
  // Set once the page has asked for a thumbnail backfill in this process.
  static bool askedBackfill;

  // `banners` (may be null) is shown above the header. `runner` defaults to
  // the engine of the context.
  LibraryPage(PageContext ctx, QWidget* banners = nullptr, LibraryStore::Runner runner = {},
              QWidget* parent = nullptr);
  ~LibraryPage() override;

  LibraryStore& store() { return *store_; }
  LibrarySelection& selection() { return selection_; }
  LibraryActions& actions() { return *actions_; }
  PhotoGrid& grid() { return *grid_; }
  // Replaces the questions and panels (tests).
  void setPrompts(std::unique_ptr<LibraryPrompts> prompts);
  // The open tag editor or tag-albums sheet, if any.
  QDialog* openSheet() const { return sheet_; }
  // Rebuilds the header and the bar now (they are rebuilt once per turn of
  // the event loop after a change).
  void rebuildNow();
  // Shows `banners` above the header from now on (the main window's
  // notices), in place of those given before.
  Q_INVOKABLE void setBanners(QWidget* banners);

  // The subtitle under the title.
  QString subtitle() const;
  // A view's segment label, with its count when above 0.
  QString segmentLabel(LibraryView view) const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void scheduleRebuild();
  void buildHeader();
  void buildBar();
  QWidget* titleRow(const Theme& theme);
  QWidget* viewPickerRow(const Theme& theme);
  QWidget* filterRow(const Theme& theme);
  QWidget* actionBar(const Theme& theme);
  QWidget* statusLine(const Theme& theme);
  QWidget* failureRow(const Theme& theme);
  void addViewButtons(QBoxLayout* row, const Theme& theme);
  void selectionChanged();
  void checkBackfill();
  void openTagEditor();
  void openTagAlbums();
  void installShortcuts();
  void deleteShortcut();

  PageContext ctx_;
  QPointer<QWidget> banners_;
  std::unique_ptr<LibraryStore> store_;
  LibrarySelection selection_;
  std::unique_ptr<LibraryPrompts> prompts_;
  std::unique_ptr<LibraryActions> actions_;
  std::unique_ptr<LibraryGridSource> source_;
  PhotoGrid* grid_;
  QWidget* top_;
  QWidget* topContent_ = nullptr;
  QWidget* bar_;
  QWidget* barContent_ = nullptr;
  QPointer<QDialog> sheet_;
  bool rebuildQueued_ = false;
  bool wasLoaded_ = false;
};

}  // namespace qf::app
