// The library grid's content: a day header row per run of one day (title, the
// number of loaded photos, "Select"/"Deselect") and one tile per photo (the
// thumbnail with its protection badge, selection check, pick mark and
// outline, the file name, and the stars or the day it leaves Recently
// Deleted), with a tooltip of the photo's details and a name for screen
// readers. Also the day texts the card picker shares.
//
// Main thread only.
#pragma once

#include <QHash>
#include <QSet>
#include <QStaticText>

#include <functional>

#include "app/library/library_store.h"
#include "app/library/photo_grid.h"
#include "app/pages/theme.h"

namespace qf::app {

// "yyyy-MM-dd" (read in the POSIX locale) as the full date of the user's
// locale, or as an abbreviated month and day ("Mar 5"); any other text is
// returned as it is.
QString dayTitle(const QString& day);
QString shortDay(const QString& day);

// The tooltip of a photo: name, size, where it is verified (or "no verified
// copies"), its tags, "short of your protection policy" when unprotected and "not
// on a connected drive" without a reachable copy, joined with " · ".
QString tileHelp(const LibraryItem& item);

// "Select" unless every key of a day's items is in `selected`, then "Deselect".
QString dayButtonLabel(std::span<const LibraryItem> dayItems, const QSet<QString>& selected);

// Draws five stars, the first `stars` filled, from `origin` (8-point stars).
void paintStars(QPainter& p, QPointF origin, int stars, const QColor& secondaryColour);

class LibraryGridSource : public GridSource {
 public:
  LibraryGridSource(const LibraryStore& store, const QSet<QString>& selected, Theme theme,
                    ThumbLoader& loader = ThumbLoader::shared());
  void setTheme(const Theme& theme) { theme_ = theme; }

  QList<int> sectionCounts() const override;
  bool showsSpinner() const override;
  void paintHeader(QPainter& p, const QRectF& rect, int section) override;
  std::optional<QRectF> headerButton(const QRectF& rect, int section) const override;
  void paintTile(QPainter& p, const QRectF& rect, int index) override;
  void wantThumbs(const QList<int>& indices) override;
  std::optional<QString> thumbPath(int index) const override;
  QString toolTip(int index) const override;
  // The photo's name and its day in full ("IMG_1.JPG, Sunday, June 30, 2024").
  QString accessibleName(int index) const override;
  bool isSelected(int index) const override;
  // The count a day's header shows: every photo of the day in the view when
  // the engine said, else those loaded, with "+" on the last day loaded while
  // more are to come.
  QString dayCountText(int section) const;

 private:
  const LibraryItem* item(int index) const;
  // The name of `it` cut to `width`, laid out once per name and width.
  const QStaticText& nameText(const LibraryItem& it, double width);

  const LibraryStore& store_;
  const QSet<QString>& selected_;
  Theme theme_;
  ThumbLoader& loader_;
  QSizeF pictureSize_;  // of the tiles last painted
  qreal dpr_ = 1;
  QHash<QString, QStaticText> names_;  // by file name, at namesWidth_
  double namesWidth_ = -1;
};

}  // namespace qf::app
