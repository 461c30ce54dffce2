/*
 * Turns the items and days of a LibraryStore into painted headers, tiles and texts for a grid that
 * asks by section or by item index. The source keeps references to the store and the selection, so
 * each paint reads their present state and both must outlive it. paintTile records the picture
 * size and pixel ratio with which wantThumbs later asks for images, so no image is requested
 * before a tile has been painted.
 */
#include "app/library/library_tiles.h"

#include <QDate>
#include <QLocale>
#include <QPainterPath>

#include "app/core/formatters.h"
#include "app/library/library_symbols.h"
#include "app/pages/page_kit.h"

namespace qf::app {

namespace {

constexpr double kPictureHeight = 112;
constexpr double kCorner = 8;

// The C locale keeps the parsing independent of the user's settings. An impossible date such as
// 2024-02-30 is invalid and gives nullopt, on which the callers show the raw text.
std::optional<QDate> parseDay(const QString& day) {
  const QDate date = QLocale::c().toDate(day, QStringLiteral("yyyy-MM-dd"));
  if (!date.isValid()) return std::nullopt;
  return date;
}

// A filled capsule behind `content` laid out from `topLeft` or to `topRight`.
void capsule(QPainter& p, const QRectF& r, const QColor& fill) {
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
}

QFont withWeight(QFont f, QFont::Weight w) {
  f.setWeight(w);
  return f;
}

QFont caption2Font() {
  QFont f = captionFont();
  // Needs a caption font sized in points; one sized in pixels would report -1 here.
  f.setPointSizeF(f.pointSizeF() - 1);
  return f;
}

// The fonts and measures the tiles use, made once.
struct TileFonts {
  QFont headline = headlineFont();
  QFont callout = calloutFont();
  QFont caption = captionFont();
  QFont caption2 = caption2Font();
  QFont badge = withWeight(caption2Font(), QFont::DemiBold);
  // Declared after the fonts because members are initialised in order and each metric reads its
  // font.
  QFontMetricsF headlineMetrics{headline}, calloutMetrics{callout}, captionMetrics{caption}, badgeMetrics{badge};
};
const TileFonts& fonts() {
  // Built on the first call, not at program start, since fonts need the application object to
  // exist.
  static const TileFonts f;
  return f;
}

}  // namespace

QString dayTitle(const QString& day) {
  const auto date = parseDay(day);
  return date ? QLocale().toString(*date, QLocale::LongFormat) : day;
}

QString shortDay(const QString& day) {
  const auto date = parseDay(day);
  if (!date) return day;
  // The locale's own order of the month and the day (its short format names
  // no weekday, whose "ddd" would read as a day).
  const QString shortFormat = QLocale().dateFormat(QLocale::ShortFormat);
  // With "M/d/yy" the d is at 2 and the M at 0, so the month leads; with "dd/MM/yyyy" they are at
  // 0 and 3, so the day does. The test against 0 keeps a format without a d (index -1) from
  // counting as day first.
  const bool dayFirst = shortFormat.indexOf('d') >= 0 && shortFormat.indexOf('d') < shortFormat.indexOf('M');
  return QLocale().toString(*date, dayFirst ? QStringLiteral("d MMM") : QStringLiteral("MMM d"));
}

QString tileHelp(const LibraryItem& item) {
  QStringList parts{item.name, humanBytes(item.size)};
  if (item.copies.isEmpty()) {
    parts << QStringLiteral("no verified copies");
  } else {
    QStringList names;
    for (const QString& id : item.copies) names << destinationName(id);
    parts << "verified on " + names.join(", ");
  }
  if (item.tags && !item.tags->isEmpty()) parts << "tags: " + item.tags->join(", ");
  if (!item.protected_) parts << QStringLiteral("short of your protection policy");
  if (!item.file) parts << QStringLiteral("not on a connected drive");
  return parts.join(QStringLiteral(" · "));
}

QString dayButtonLabel(std::span<const LibraryItem> dayItems, const QSet<QString>& selected) {
  for (const LibraryItem& item : dayItems) {
    if (!selected.contains(item.key)) return QStringLiteral("Select");
  }
  // Also the answer for an empty day, which has no unselected item.
  return QStringLiteral("Deselect");
}

void paintStars(QPainter& p, QPointF origin, int stars, const QColor& secondaryColour) {
  QColor dim = secondaryColour;
  // Scales the colour's own alpha, so a secondary colour that is already translucent gets fainter
  // still.
  dim.setAlphaF(dim.alphaF() * 0.4);
  for (int i = 1; i <= 5; ++i) {
    const bool filled = i <= stars;
    // Steps of 9 points leave a gap of 1 between 8-point stars: the third starts at 18. A count
    // above 5 fills all five, and one below 1 fills none.
    p.drawPixmap(origin + QPointF((i - 1) * 9, 0),
                 librarySymbol(filled ? "star.fill" : "star", filled ? plain::yellow() : dim, 8));
  }
}

LibraryGridSource::LibraryGridSource(const LibraryStore& store, const QSet<QString>& selected,
                                     Theme theme, ThumbLoader& loader)
    : store_(store), selected_(selected), theme_(std::move(theme)), loader_(loader) {}

// Tile indices run on through the sections, so the days must follow the order of items() for
// item(index) to fetch the photo that belongs under its header.
QList<int> LibraryGridSource::sectionCounts() const {
  QList<int> counts;
  counts.reserve(store_.days().size());
  for (const LibraryDay& day : store_.days()) counts << day.count;
  return counts;
}

bool LibraryGridSource::showsSpinner() const { return store_.items().size() < store_.total(); }

// Gives null outside the loaded items. The pointer leads into the store's list and must not be
// kept past a change to it.
const LibraryItem* LibraryGridSource::item(int index) const {
  if (index < 0 || index >= store_.items().size()) return nullptr;
  return &store_.items()[index];
}

std::optional<QRectF> LibraryGridSource::headerButton(const QRectF& rect, int) const {
  // Measured with the longer of the two labels, so the clickable area stays the same when the text
  // changes to "Select".
  const double w = fonts().calloutMetrics.horizontalAdvance(QStringLiteral("Deselect")) + 8;
  return QRectF(rect.right() - w, rect.top(), w, rect.height());
}

QString LibraryGridSource::dayCountText(int section) const {
  const LibraryDay& day = store_.days()[section];
  if (const auto total = store_.dayTotal(day.day)) return QLocale().toString(qlonglong(*total));
  // Without the engine's count (a filtered view), the last day loaded may go
  // on past what is loaded.
  const bool more = section == store_.days().size() - 1 && store_.items().size() < store_.total();
  // With 120 of 500 items loaded and 20 of them on the last day, that header reads "20+"; an
  // earlier day shows its plain count.
  return QLocale().toString(qlonglong(day.count)) + (more ? "+" : "");
}

void LibraryGridSource::paintHeader(QPainter& p, const QRectF& rect, int section) {
  if (section < 0 || section >= store_.days().size()) return;
  const Theme& theme = theme_;
  const LibraryDay& day = store_.days()[section];
  p.save();
  const QString title = dayTitle(day.day);
  p.setFont(fonts().headline);
  p.setPen(theme.onCanvas);
  const double titleWidth = fonts().headlineMetrics.horizontalAdvance(title);
  p.drawText(rect, Qt::AlignLeft | Qt::AlignVCenter, title);
  p.setFont(fonts().callout);
  p.setPen(secondary(theme));
  p.drawText(rect.adjusted(titleWidth + 8, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, dayCountText(section));
  p.setPen(theme.tint);
  // headerButton gives a rectangle for every section, so the optional can be dereferenced. Using
  // the same rectangle keeps the label where clicks are tested.
  p.drawText(*headerButton(rect, section), Qt::AlignRight | Qt::AlignVCenter,
             dayButtonLabel(day.of(store_.items()), selected_));
  p.restore();
}

void LibraryGridSource::paintTile(QPainter& p, const QRectF& rect, int index) {
  const LibraryItem* it = item(index);
  if (!it) return;
  const Theme& theme = theme_;
  const bool selected = selected_.contains(it->key);
  const QRectF picture(rect.left(), rect.top(), rect.width(), kPictureHeight);
  // Kept for wantThumbs, which must ask for the same shape that is drawn here.
  pictureSize_ = picture.size();
  dpr_ = p.device() ? p.device()->devicePixelRatioF() : 1.0;
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  // Fades the picture and all the marks on it for a rejected photo; the opacity is set back to 1
  // before the name, which stays fully legible.
  if (it->pick == -1) p.setOpacity(0.45);
  paintThumb(p, picture, it->thumb(), it->name, secondary(theme), loader_, kCorner);

  // Protection badge, top right.
  {
    const QFont& font = fonts().badge;
    const QColor colour = it->protected_ ? plain::green() : plain::orange();
    const QString count = QString::number(it->copies.size());
    const QFontMetricsF& fm = fonts().badgeMetrics;
    // Left to right: margin 6, icon 10, gap 3, digits, margin 6. Digits 7 wide make a badge of 32.
    const double icon = 10, w = 6 + icon + 3 + fm.horizontalAdvance(count) + 6, h = std::max(icon, fm.height()) + 6;
    const QRectF badge(picture.right() - 5 - w, picture.top() + 5, w, h);
    capsule(p, badge, QColor(0, 0, 0, 153));
    p.drawPixmap(QPointF(badge.left() + 6, badge.center().y() - icon / 2),
                 librarySymbol(it->protected_ ? "checkmark.shield.fill" : "exclamationmark.shield.fill", colour,
                               int(icon)));
    p.setFont(font);
    p.setPen(colour);
    p.drawText(QRectF(badge.left() + 6 + icon + 3, badge.top(), w, h), Qt::AlignLeft | Qt::AlignVCenter, count);
  }
  // Selection check, top left.
  if (selected) {
    const QRectF disc(picture.left() + 5, picture.top() + 5, 18, 18);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    // The disc is 14 points wide under an 18-point symbol, so transparent parts of the symbol show
    // white without a white rim around it.
    p.drawEllipse(disc.adjusted(2, 2, -2, -2));
    p.drawPixmap(disc.topLeft(), librarySymbol("checkmark.circle.fill", theme.tint, 18));
  }
  // Pick mark, bottom left.
  if (it->pick == 1 || it->pick == -1) {
    const bool picked = it->pick == 1;
    const QRectF disc(picture.left() + 5, picture.bottom() - 5 - 18, 18, 18);
    p.setPen(Qt::NoPen);
    p.setBrush(picked ? plain::green() : plain::red());
    p.drawEllipse(disc);
    // An offset of 4 centres the 10-point symbol in the 18-point disc.
    p.drawPixmap(disc.topLeft() + QPointF(4, 4), librarySymbol(picked ? "flag.fill" : "xmark", Qt::white, 10));
  }
  if (selected) {
    p.setPen(QPen(theme.tint, 3));
    p.setBrush(Qt::NoBrush);
    // Inset by half the pen's width of 3, so the outline's outer edge meets the picture's edge
    // instead of spilling over it.
    p.drawRoundedRect(picture.adjusted(1.5, 1.5, -1.5, -1.5), kCorner, kCorner);
  }
  p.setOpacity(1);

  // Name, then the stars or the removal day.
  const QFont& caption = fonts().caption;
  const QFontMetricsF& fm = fonts().captionMetrics;
  const QRectF nameRect(rect.left(), picture.bottom() + 4, rect.width(), fm.height());
  p.setFont(caption);
  p.setPen(selected ? theme.onCanvas : secondary(theme));
  p.drawStaticText(nameRect.topLeft(), nameText(*it, rect.width()));
  const QRectF line(rect.left(), nameRect.bottom() + 4, rect.width(), 12);
  // The removal day takes the line even when the photo has a rating; with neither, or a rating of
  // 0, the line stays empty.
  if (it->removes_on) {
    p.setFont(fonts().caption2);
    p.setPen(plain::orange());
    p.drawText(line, Qt::AlignLeft | Qt::AlignVCenter, "removed " + shortDay(*it->removes_on));
  } else if (it->rating && *it->rating >= 1) {
    paintStars(p, QPointF(line.left(), line.top() + 2), int(*it->rating), secondary(theme));
  }
  p.restore();
}

// Keyed by the full name, so photos with equal names share one layout. The reference holds only
// until the next call, which may clear or grow the hash; draw it at once.
const QStaticText& LibraryGridSource::nameText(const LibraryItem& it, double width) {
  // Laying text out is the dearest part of a tile: keep the names of the
  // tiles around the screen, and start over when the width changes or the
  // scroll has gone far.
  if (width != namesWidth_ || names_.size() > 2000) {
    names_.clear();
    namesWidth_ = width;
  }
  auto found = names_.find(it.name);
  if (found == names_.end()) {
    QStaticText text(fonts().captionMetrics.elidedText(it.name, Qt::ElideMiddle, width));
    // Without this, a file name containing markup could be laid out as rich text.
    text.setTextFormat(Qt::PlainText);
    // Must be the font paintTile sets on the painter, or the text would be laid out again when
    // drawn.
    text.prepare(QTransform(), fonts().caption);
    found = names_.insert(it.name, text);
  }
  return *found;
}

void LibraryGridSource::wantThumbs(const QList<int>& indices) {
  QStringList paths;
  for (int i : indices) {
    const LibraryItem* it = item(i);
    if (const auto thumb = it ? it->thumb() : std::nullopt) paths << *thumb;
  }
  if (pictureSize_.isEmpty()) return;  // nothing painted yet
  loader_.want(paths, thumbShape(pictureSize_, dpr_, kCorner));
}

// The grid matches this path against those of newly loaded images to find the tiles to repaint.
std::optional<QString> LibraryGridSource::thumbPath(int index) const {
  const LibraryItem* it = item(index);
  return it ? it->thumb() : std::nullopt;
}

QString LibraryGridSource::toolTip(int index) const {
  const LibraryItem* it = item(index);
  return it ? tileHelp(*it) : QString();
}

QString LibraryGridSource::accessibleName(int index) const {
  const LibraryItem* it = item(index);
  return it ? it->name + ", " + dayTitle(it->day) : QString();
}

bool LibraryGridSource::isSelected(int index) const {
  const LibraryItem* it = item(index);
  return it && selected_.contains(it->key);
}

}  // namespace qf::app
