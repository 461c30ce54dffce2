// The card picker: every photo and video on one mounted card, grouped by day,
// with what the library already knows of each, and a choice of which files
// to import. It lists the card with the engine's "card-list" twice (first
// without thumbnails so the grid shows at once, then with them) in the
// background, and hands the import of the chosen files to the model as a
// card run limited to their paths.
#pragma once

#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QStackedWidget>

#include <functional>

#include "app/pages/devices/devices_card_choice.h"
#include "app/pages/page_kit.h"

namespace qf::app {

// Where the tiles get their pictures. The application hands over the library
// browser's shared loader and cache; without it, a small cache of this file
// reads each thumbnail when its tile is first drawn.
struct CardThumbSource {
  // Draws the thumbnail of `path` (none: a placeholder) cut to `frame`;
  // whether an image was drawn.
  std::function<bool(QPainter&, const QRectF& frame, const std::optional<QString>& path, const QString& name,
                     const QColor& secondary)>
      paint;
  // Asks for these thumbnails, most urgent first.
  std::function<void(const QStringList& paths)> want;
  // Calls `changed` (while `receiver` lives) whenever a thumbnail arrives.
  std::function<void(QObject* receiver, std::function<void()> changed)> subscribe;
};
void setCardThumbSource(CardThumbSource source);

// The grid of day sections and tiles, drawn and hit-tested here so that only
// what is in view costs anything; the header of the section at the top stays
// pinned while the section scrolls.
class CardGrid : public QAbstractScrollArea {
 public:
  CardGrid(PageContext ctx, CardChoice& choice, QWidget* parent = nullptr);

  // A file was clicked (with Shift held or not), a day header's
  // Select/Deselect was clicked.
  std::function<void(const CardFile&, bool shift)> onClick;
  std::function<void(const CardDayGroup&)> onGroupButton;

  // Lays out the current `shown` files again.
  void relayout();
  // Where a tile or a day header's button is, in viewport coordinates (tests).
  QRect tileRect(const QString& path) const;
  QRect groupButtonRect(int group) const;
  // The tiles drawn by the last paint (tests: only what is in view is drawn).
  int tilesPainted() const { return painted_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  bool viewportEvent(QEvent*) override;

 private:
  struct Section {
    CardDayGroup group;
    int top = 0;  // content y of the header
    int height = 0;
  };
  QRect tileContentRect(int section, int index) const;
  // The file under a content point, or -1.
  std::pair<int, int> hit(const QPoint& content) const;
  void paintHeader(QPainter& p, int section, int y);
  void paintTile(QPainter& p, const CardFile& file, const QRect& r);
  QPixmap thumb(const CardFile& file, const QSize& size);

  PageContext ctx_;
  CardChoice& choice_;
  QList<Section> sections_;
  int columns_ = 1, columnWidth_ = 112, contentHeight_ = 0;
  int painted_ = 0;
};

// Object names: "cardPicker", "pickerTitle", "pickerSummary", "newOnlyToggle",
// "selectAllNewButton", "selectNoneButton", "pickerGrid", "pickerSpinner",
// "emptyHint", "footerFirst", "footerSecond", "cancelButton", "importButton".
class CardPickerSheet : public QDialog {
 public:
  CardPickerSheet(PageContext ctx, CardClearTarget target, QWidget* parent);

  const CardChoice& choice() const { return choice_; }
  CardGrid* grid() const { return grid_; }
  // Starts the two listings (the main window calls it when it shows the sheet).
  void load();
  void importSelected();

 private:
  void pass(bool first);
  // `why`: the engine's trouble when the listing could not be read.
  void finishPass(bool first, const std::optional<CardListing>& listing, const QString& why);
  // Why the card could not be read, and Try Again.
  QWidget* failureHint(const Theme& t);
  void refresh();

  PageContext ctx_;
  CardClearTarget target_;
  CardChoice choice_;
  QLabel* summary_;
  QCheckBox* onlyNew_;
  QStackedWidget* area_;
  QWidget* spinner_;
  QWidget* hint_ = nullptr;
  QString failure_;  // why the first listing failed
  CardGrid* grid_;
  QLabel* footerFirst_;
  QLabel* footerSecond_;
  QPushButton* import_;
};

}  // namespace qf::app
