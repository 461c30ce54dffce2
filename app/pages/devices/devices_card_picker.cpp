/*
 * Shows a card's files in a modal sheet and starts the import of the chosen ones. CardPickerSheet
 * asks the engine for the listing, hands it to CardChoice, lays out the grid and then asks again
 * with thumbnails. CardGrid paints tiles and headers itself and reports clicks through callbacks;
 * the sheet changes the choice and calls refresh, which derives every text and button state from
 * it. Painting and hit testing share the geometry that relayout computes, so relayout must run
 * whenever the shown files or the viewport size change.
 */
#include "app/pages/devices/devices_card_picker.h"

#include <QApplication>
#include <QCache>
#include <QDate>
#include <QFrame>
#include <QHelpEvent>
#include <QImageReader>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QToolTip>

#include "app/core/engine_problem.h"
#include "app/core/formatters.h"
#include "app/pages/devices/devices_kit.h"
#include "app/pages/page_widgets.h"
#include "app/pages/symbols.h"

namespace qf::app {

namespace {

constexpr int kPad = 18, kSectionGap = 16, kHeaderHeight = 30, kHeaderGap = 6, kRowGap = 10, kColumnGap = 10;
constexpr int kMinColumn = 112, kMaxColumn = 150, kPictureHeight = 96, kNameHeight = 16;
// 96 for the picture, 3 between and 16 for the name: 115 pixels.
constexpr int kTileHeight = kPictureHeight + 3 + kNameHeight;
// How long the engine may take to make the small images of a whole card.
constexpr int kThumbnailPassMs = 10 * 60 * 1000;

QColor badgeColour(const QString& name) {
  if (name == "green") return plain::green();
  if (name == "orange") return plain::orange();
  if (name == "red") return plain::red();
  // "gray" and any unlisted name end up here.
  return QColor(142, 142, 147);
}

QString dayHeading(const QString& day) {
  const QDate date = QDate::fromString(day, "yyyy-MM-dd");
  return date.isValid() ? QLocale().toString(date, QLocale::LongFormat) : day;
}

// Decoded thumbnails, shared by every picker of the process.
QCache<QString, QImage>& thumbs() {
  // Every image is inserted at cost 1, so the limit is 4000 images. The cache owns them and
  // deletes the least recently used.
  static QCache<QString, QImage> cache(4000);
  return cache;
}

CardThumbSource& thumbSource() {
  static CardThumbSource source;
  return source;
}

}  // namespace

// Set the source before a grid is built: the grid subscribes once, in its constructor, though it
// looks up the paint and want hooks at each paint.
void setCardThumbSource(CardThumbSource source) { thumbSource() = std::move(source); }

CardGrid::CardGrid(PageContext ctx, CardChoice& choice, QWidget* parent)
    : QAbstractScrollArea(parent), ctx_(ctx), choice_(choice) {
  setObjectName("pickerGrid");
  setFrameShape(QFrame::NoFrame);
  // A bar that is always present keeps the viewport width, and so the number of columns,
  // independent of the content's height.
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  viewport()->setMouseTracking(false);
  verticalScrollBar()->setSingleStep(24);
  if (thumbSource().subscribe) thumbSource().subscribe(this, [this] { viewport()->update(); });
}

void CardGrid::relayout() {
  const int width = std::max(viewport()->width(), kMinColumn + 2 * kPad);
  const int avail = width - 2 * kPad;
  // The added gap makes up for the last column having none after it. With a viewport of 860, avail
  // is 824: 834 / 122 gives 6 columns, each (824 - 50) / 6 = 129 wide.
  columns_ = std::max(1, (avail + kColumnGap) / (kMinColumn + kColumnGap));
  columnWidth_ = std::min(kMaxColumn, (avail - (columns_ - 1) * kColumnGap) / columns_);
  sections_.clear();
  int y = kPad;
  for (const CardDayGroup& g : choice_.dayGroups()) {
    // Rounds up: 7 files in 6 columns take 2 rows, so the section is 36 + 230 + 10 = 276 high.
    const int rows = (int(g.files.size()) + columns_ - 1) / columns_;
    const int h = kHeaderHeight + kHeaderGap + rows * kTileHeight + std::max(0, rows - 1) * kRowGap;
    sections_.append({g, y, h});
    y += h + kSectionGap;
  }
  // After the loop y includes a gap below the last section; the bottom padding takes its place.
  contentHeight_ = sections_.isEmpty() ? 0 : y - kSectionGap + kPad;
  verticalScrollBar()->setPageStep(viewport()->height());
  // The bar clamps its value to the new range, so a shorter list cannot stay scrolled past its
  // end.
  verticalScrollBar()->setRange(0, std::max(0, contentHeight_ - viewport()->height()));
  viewport()->update();
}

// Gives content coordinates, which callers shift by the scroll value. Relies on relayout having
// set the columns and sections.
QRect CardGrid::tileContentRect(int section, int index) const {
  const int avail = std::max(viewport()->width(), kMinColumn + 2 * kPad) - 2 * kPad;
  const int used = columns_ * columnWidth_ + (columns_ - 1) * kColumnGap;
  // Centres the columns once they reach their maximum width. With avail 200 there is one column of
  // 150, so it starts at 18 + 25 = 43.
  const int left = kPad + std::max(0, (avail - used) / 2);
  const int row = index / columns_, col = index % columns_;
  return {left + col * (columnWidth_ + kColumnGap),
          sections_[section].top + kHeaderHeight + kHeaderGap + row * (kTileHeight + kRowGap), columnWidth_,
          kTileHeight};
}

// Viewport coordinates, unlike tileContentRect. The result is a null rectangle when the path is
// not laid out, for instance when "New only" hides it.
QRect CardGrid::tileRect(const QString& path) const {
  for (int s = 0; s < sections_.size(); ++s) {
    for (int i = 0; i < sections_[s].group.files.size(); ++i) {
      if (sections_[s].group.files[i].path == path) {
        return tileContentRect(s, i).translated(0, -verticalScrollBar()->value());
      }
    }
  }
  return {};
}

QRect CardGrid::groupButtonRect(int section) const {
  if (section < 0 || section >= sections_.size()) return {};
  const int scroll = verticalScrollBar()->value();
  int y = sections_[section].top - scroll;
  // A pinned header sits at the top while its section is in view.
  if (y < 0 && sections_[section].top + sections_[section].height - scroll > 0) {
    // The end of the section pushes the pinned header out. For top 18 and height 151, scroll 100
    // gives y 0, and scroll 150 gives 19 - 30 = -11. paintEvent places the header by the same
    // formula; the two must agree or clicks miss the drawn button.
    y = std::min(0, sections_[section].top + sections_[section].height - scroll - kHeaderHeight);
  }
  return {viewport()->width() - kPad - 80, y, 80, kHeaderHeight};
}

// Takes content coordinates and returns the section and file index, or -1 for both over headers,
// gaps and margins.
std::pair<int, int> CardGrid::hit(const QPoint& c) const {
  for (int s = 0; s < sections_.size(); ++s) {
    const Section& sec = sections_[s];
    if (c.y() < sec.top || c.y() >= sec.top + sec.height) continue;
    for (int i = 0; i < sec.group.files.size(); ++i) {
      const QRect r = tileContentRect(s, i);
      if (r.contains(c)) return {s, i};
      // Row tops only increase with the index, so no later tile can contain the point.
      if (r.top() > c.y()) break;
    }
  }
  return {-1, -1};
}

void CardGrid::resizeEvent(QResizeEvent* e) {
  QAbstractScrollArea::resizeEvent(e);
  relayout();
}

void CardGrid::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  const QPoint at = e->position().toPoint();
  const int scroll = verticalScrollBar()->value();
  // Pinned headers are drawn over the tiles, so they are tested first.
  for (int s = 0; s < sections_.size(); ++s) {
    // A header without a button takes no click, so the press goes on to the tile beneath it.
    if (!CardChoice::groupButton(sections_[s].group, choice_.selected()).isEmpty() &&
        groupButtonRect(s).contains(at)) {
      // The group lives in sections_, which relayout clears. A handler that takes it by reference
      // must not cause a relayout while still using it; the sheet's handler only refreshes.
      if (onGroupButton) onGroupButton(sections_[s].group);
      return;
    }
  }
  auto [s, i] = hit(at + QPoint(0, scroll));
  if (s < 0) return;
  if (onClick) onClick(sections_[s].group.files[i], e->modifiers().testFlag(Qt::ShiftModifier));
}

// Tiles are not widgets, so the tooltip is looked up from the position. The event is consumed even
// over a gap, where an old tooltip is hidden.
bool CardGrid::viewportEvent(QEvent* e) {
  if (e->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(e);
    auto [s, i] = hit(help->pos() + QPoint(0, verticalScrollBar()->value()));
    if (s >= 0) {
      const CardFile& f = sections_[s].group.files[i];
      QToolTip::showText(help->globalPos(),
                         f.name + " · " + humanBytes(f.size) + " · " + cardStatusLook(f.status).description, this);
    } else {
      QToolTip::hideText();
    }
    return true;
  }
  return QAbstractScrollArea::viewportEvent(e);
}

QPixmap CardGrid::thumb(const CardFile& f, const QSize& size) {
  if (!f.thumb) return {};
  QImage* image = thumbs().object(*f.thumb);
  if (!image) {
    QImageReader reader(*f.thumb);
    QSize full = reader.size();
    // Decodes at about twice the tile size while still covering it: for a 129 x 96 tile, a 4000 x
    // 3000 photo is read as 258 x 193. When the reader cannot tell the size beforehand, the image
    // is read unscaled.
    if (full.isValid()) reader.setScaledSize(full.scaled(size * 2, Qt::KeepAspectRatioByExpanding));
    QImage read = reader.read();
    // Failures are not cached, so the file is tried again at the next paint.
    if (read.isNull()) return {};
    image = new QImage(std::move(read));
    // Hands the image to the cache. Its cost is far below the limit, so it is not deleted on
    // insertion and the pointer still holds on the next line.
    thumbs().insert(*f.thumb, image, 1);
  }
  return QPixmap::fromImage(*image);
}

void CardGrid::paintTile(QPainter& p, const CardFile& f, const QRect& r) {
  const Theme t = ctx_.themes.theme();
  const bool selected = choice_.selected().contains(f.path);
  const QRect pic(r.left(), r.top(), r.width(), kPictureHeight);
  QPainterPath clip;
  clip.addRoundedRect(pic, 7, 7);
  // Opacity and clipping apply to the picture alone; after the restore, badge, check mark and name
  // are drawn at full strength.
  p.save();
  // Files that are neither new nor chosen are dimmed, so choosing a deleted file brings its
  // picture to full strength.
  p.setOpacity(f.isNew() || selected ? 1.0 : 0.55);
  p.setClipPath(clip);
  const CardThumbSource& source = thumbSource();
  // The file is read here only when no source paints the picture itself.
  const QPixmap image = source.paint ? QPixmap() : thumb(f, pic.size());
  if (source.paint) {
    source.paint(p, QRectF(pic), f.thumb, f.name, secondary(t));
  } else if (image.isNull()) {
    p.fillRect(pic, t.isDark ? QColor(255, 255, 255, 22) : QColor(0, 0, 0, 18));
    p.drawPixmap(QRect(pic.center() - QPoint(10, 10), QSize(20, 20)),
                 symbolPixmap(sym("photo.on.rectangle"), secondary(t), 20));
  } else {
    // Scaled to cover the whole picture area and centred; the clip cuts off what sticks out.
    const QSize scaled = image.size().scaled(pic.size(), Qt::KeepAspectRatioByExpanding);
    const QRect target(pic.center() - QPoint(scaled.width() / 2, scaled.height() / 2), scaled);
    p.drawPixmap(target, image);
  }
  p.restore();
  const CardStatusLook look = cardStatusLook(f.status);
  if (!look.badge.isEmpty()) {
    const QRect badge(pic.right() - 4 - 20, pic.top() + 4, 20, 20);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 153));
    p.drawRoundedRect(badge, 10, 10);
    p.drawPixmap(badge.adjusted(4, 4, -4, -4), symbolPixmap(look.badge, badgeColour(look.colour), 12));
  }
  // Protected, imported and unreadable files get no circle, matching the clicks that CardChoice
  // ignores.
  if (f.choosable()) {
    const QRect check(pic.left() + 4, pic.top() + 4, 20, 20);
    if (selected) {
      p.setPen(Qt::NoPen);
      p.setBrush(Qt::white);
      p.drawEllipse(check.adjusted(3, 3, -3, -3));
      p.drawPixmap(check, symbolPixmap(sym("checkmark.circle.fill"), t.tint, 20));
    } else {
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(0, 0, 0, 89));
      p.drawEllipse(check.adjusted(2, 2, -2, -2));
      p.drawPixmap(check, symbolPixmap(sym("circle"), QColor(255, 255, 255, 204), 20));
    }
  }
  if (selected) {
    p.setPen(QPen(t.tint, 3));
    p.setBrush(Qt::NoBrush);
    // Inset by half the pen's width of 3, which keeps the whole stroke inside the picture.
    p.drawRoundedRect(QRectF(pic).adjusted(1.5, 1.5, -1.5, -1.5), 7, 7);
  }
  p.setFont(captionFont());
  p.setPen(secondary(t));
  // QRect::bottom is top + height - 1, so adding 4 leaves the 3 pixels that kTileHeight allows
  // for.
  const QRect nameRect(r.left(), pic.bottom() + 4, r.width(), kNameHeight);
  p.drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter,
             QFontMetrics(captionFont()).elidedText(f.name, Qt::ElideMiddle, r.width()));
}

void CardGrid::paintHeader(QPainter& p, int s, int y) {
  const Theme t = ctx_.themes.theme();
  const CardDayGroup& g = sections_[s].group;
  const QRect bar(0, y, viewport()->width(), kHeaderHeight);
  QColor fill = palette().color(QPalette::Window);
  fill.setAlpha(235);
  p.fillRect(bar, fill);
  p.setFont(headlineFont());
  p.setPen(t.onCanvas);
  const QString title = dayHeading(g.day);
  const int titleWidth = QFontMetrics(headlineFont()).horizontalAdvance(title);
  p.drawText(QRect(kPad, y, titleWidth + 2, kHeaderHeight), Qt::AlignVCenter, title);
  p.setFont(calloutFont());
  p.setPen(secondary(t));
  p.drawText(QRect(kPad + titleWidth + 10, y, 120, kHeaderHeight), Qt::AlignVCenter, groupedCount(g.files.size()));
  const QString label = CardChoice::groupButton(g, choice_.selected());
  if (!label.isEmpty()) {
    p.setPen(t.tint);
    QRect r = groupButtonRect(s);
    // The caller decides where the header is drawn; only the button's horizontal place comes from
    // groupButtonRect.
    r.moveTop(y);
    p.drawText(r, Qt::AlignRight | Qt::AlignVCenter, label);
  }
}

void CardGrid::paintEvent(QPaintEvent*) {
  QPainter p(viewport());
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const int scroll = verticalScrollBar()->value();
  const int bottom = scroll + viewport()->height();
  // Counts the tiles drawn in this paint; those outside the viewport are skipped.
  painted_ = 0;
  int pinned = -1;
  QStringList wanted;
  for (int s = 0; s < sections_.size(); ++s) {
    const Section& sec = sections_[s];
    if (sec.top + sec.height < scroll) continue;
    if (sec.top > bottom) break;
    // Ends up as the last section that starts above the viewport. Its header is painted after the
    // loop so that it covers the tiles scrolled beneath it.
    if (sec.top < scroll) pinned = s;
    for (int i = 0; i < sec.group.files.size(); ++i) {
      const QRect r = tileContentRect(s, i);
      if (r.bottom() < scroll) continue;
      if (r.top() > bottom) break;
      paintTile(p, sec.group.files[i], r.translated(0, -scroll));
      if (sec.group.files[i].thumb) wanted << *sec.group.files[i].thumb;
      ++painted_;
    }
    if (sec.top >= scroll) paintHeader(p, s, sec.top - scroll);
  }
  // Asks only for thumbnails of tiles just painted, so scrolling decides what is requested.
  if (thumbSource().want && !wanted.isEmpty()) thumbSource().want(wanted);
  if (pinned >= 0) {
    const Section& sec = sections_[pinned];
    paintHeader(p, pinned, std::min(0, sec.top + sec.height - scroll - kHeaderHeight));
  }
}

CardPickerSheet::CardPickerSheet(PageContext ctx, CardClearTarget target, QWidget* parent)
    : QDialog(parent), ctx_(ctx), target_(std::move(target)) {
  setObjectName("cardPicker");
  setWindowModality(Qt::WindowModal);
  setAttribute(Qt::WA_WindowPropagation);
  setFixedSize(880, 640);
  const Theme t = ctx_.themes.theme();
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);

  auto* header = new QWidget;
  auto* hv = new QVBoxLayout(header);
  hv->setContentsMargins(18, 18, 18, 18);
  hv->setSpacing(8);
  hv->addWidget(sheetTitle("Choose photos to import from “" + target_.name + "”", "pickerTitle"));
  auto* tools = new QHBoxLayout;
  tools->setSpacing(14);
  summary_ = textLabel({}, calloutFont(), secondary(t), false, "pickerSummary");
  tools->addWidget(summary_);
  tools->addStretch();
  onlyNew_ = new QCheckBox("New only");
  onlyNew_->setObjectName("newOnlyToggle");
  tools->addWidget(onlyNew_);
  QPushButton* all = button("Select All New", "selectAllNewButton");
  QPushButton* none = button("Select None", "selectNoneButton");
  // Without this, a focused button in a dialog would take over the Return key from Import, the
  // default button.
  all->setAutoDefault(false);
  none->setAutoDefault(false);
  tools->addWidget(all);
  tools->addWidget(none);
  hv->addLayout(tools);
  v->addWidget(header);
  auto line = [] {
    auto* l = new QFrame;
    l->setFrameShape(QFrame::HLine);
    return l;
  };
  v->addWidget(line());

  area_ = new QStackedWidget;
  auto* spinnerBox = new QWidget;
  auto* sl = new QHBoxLayout(spinnerBox);
  auto* spinner = new QProgressBar;
  spinner->setObjectName("pickerSpinner");
  // An empty range makes the bar a busy indicator without progress.
  spinner->setRange(0, 0);
  spinner->setTextVisible(false);
  spinner->setFixedSize(120, 8);
  sl->addWidget(spinner, 0, Qt::AlignCenter);
  spinner_ = spinnerBox;
  area_->addWidget(spinner_);
  // Created without a parent; the stacked widget takes ownership when it is added. It shares
  // choice_ with the sheet, so changes need no copying.
  grid_ = new CardGrid(ctx_, choice_);
  area_->addWidget(grid_);
  v->addWidget(area_, 1);
  v->addWidget(line());

  auto* footer = new QHBoxLayout;
  footer->setContentsMargins(14, 14, 14, 14);
  footer->setSpacing(12);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  footerFirst_ = textLabel({}, calloutFont(QFont::Medium), t.onCanvas, false, "footerFirst");
  footerSecond_ = textLabel({}, captionFont(), secondary(t), true, "footerSecond");
  texts->addWidget(footerFirst_);
  texts->addWidget(footerSecond_);
  footer->addLayout(texts, 1);
  QPushButton* cancel = button("Cancel", "cancelButton");
  cancel->setAutoDefault(false);
  import_ = button({}, "importButton");
  import_->setDefault(true);
  footer->addWidget(cancel);
  footer->addWidget(import_);
  v->addLayout(footer);

  // The filter changes which files are shown, so the grid is laid out anew before the refresh. The
  // handlers below change only the selection, for which a repaint is enough.
  connect(onlyNew_, &QCheckBox::toggled, this, [this](bool on) {
    choice_.setOnlyNew(on);
    grid_->relayout();
    refresh();
  });
  connect(all, &QPushButton::clicked, this, [this] {
    choice_.selectAllNew();
    refresh();
  });
  connect(none, &QPushButton::clicked, this, [this] {
    choice_.selectNone();
    refresh();
  });
  grid_->onClick = [this](const CardFile& f, bool shift) {
    choice_.click(f, shift);
    refresh();
  };
  grid_->onGroupButton = [this](const CardDayGroup& g) {
    choice_.toggleGroup(g);
    refresh();
  };
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(import_, &QPushButton::clicked, this, &CardPickerSheet::importSelected);
  connect(&ctx_.model, &Model::busyChanged, this, &CardPickerSheet::refresh);
  refresh();
}

// Must be called after construction; until then the sheet shows its spinner.
void CardPickerSheet::load() { pass(true); }

void CardPickerSheet::pass(bool first) {
  QStringList args{"card-list", target_.path};
  if (!first) args << "--thumbs";
  // The listing is quick; the thumbnail pass reads every photo of the card.
  const std::optional<int> deadline = first ? std::nullopt : std::optional<int>(kThumbnailPassMs);
  // Dropped with the sheet when it has closed.
  ctx_.engine.start({.kind = EngineCallKind::query, .args = args, .deadlineMs = deadline}, this,
                    [this, first](const EngineOutcome& outcome) {
                      // Stays empty unless the command ran, exited with 0 and printed something
                      // that decodes.
                      std::optional<CardListing> listing;
                      if (outcome.run && outcome.run->status == 0 && !outcome.run->standardOutput.isEmpty()) {
                        listing = decodeCardListing(outcome.run->standardOutput.toUtf8());
                      }
                      QString why = queryProblem(outcome, "to list the card", ctx_.engine.setup().searchPaths);
                      // The engine's own problem has precedence; this text covers a run without
                      // one whose output did not decode.
                      if (!listing && why.isEmpty()) why = "Its answer could not be read.";
                      finishPass(first, listing, why);
                    });
}

// A failed thumbnail pass leaves the first listing and the choice as they are. Only a failed first
// pass becomes visible, and failure_ must be set before refresh, which builds the hint from it.
void CardPickerSheet::finishPass(bool first, const std::optional<CardListing>& listing, const QString& why) {
  if (!listing) {
    if (first) {
      choice_.fail();
      failure_ = why;
    }
    refresh();
    return;
  }
  choice_.apply(*listing, first);
  grid_->relayout();
  refresh();
  // Started once the files are already on screen, so the user can choose during the slow pass. It
  // is not repeated after the second listing.
  if (first) pass(false);
}

// Can be called at any time: it works everything out from the choice and the model's busy state.
void CardPickerSheet::refresh() {
  const Theme t = ctx_.themes.theme();
  summary_->setText(choice_.summary());
  footerFirst_->setText(choice_.footerFirst());
  footerSecond_->setText(choice_.footerSecond());
  import_->setText(choice_.importLabel());
  import_->setEnabled(!choice_.chosen().isEmpty() && !isBusy(ctx_.model));
  QWidget* show = spinner_;
  if (choice_.loaded()) {
    if (choice_.failed() || choice_.items().isEmpty()) {
      // Built once and kept, so later refreshes reuse the same page until Try Again clears it.
      if (!hint_) {
        hint_ = choice_.failed() ? failureHint(t) : emptyHint(t, sym("sdcard"), "No photos or videos on this card");
        area_->addWidget(hint_);
      }
      show = hint_;
    } else {
      show = grid_;
    }
  }
  area_->setCurrentWidget(show);
  grid_->viewport()->update();
}

QWidget* CardPickerSheet::failureHint(const Theme& t) {
  auto* box = new QWidget;
  box->setObjectName("pickerFailure");
  auto* v = new QVBoxLayout(box);
  v->setContentsMargins(60, 0, 60, 0);
  v->addStretch();
  v->addWidget(emptyHint(t, sym("exclamationmark.triangle"), "Couldn't read the card"));
  v->addWidget(textLabel(failure_, calloutFont(), secondary(t), true, "pickerFailureText"));
  auto* again = button("Try Again", "pickerTryAgainButton");
  again->setAutoDefault(false);
  connect(again, &QPushButton::clicked, this, [this] {
    // From the start: the spinner until the card answers.
    choice_ = CardChoice{};
    // The choice has been reset by now, so refresh sees nothing loaded and returns to the spinner.
    // Clearing the pointer lets a later failure build a hint with its own text.
    retireWidget(hint_);
    hint_ = nullptr;
    refresh();
    pass(true);
  });
  v->addWidget(again, 0, Qt::AlignHCenter);
  v->addStretch();
  return box;
}

void CardPickerSheet::importSelected() {
  // Includes chosen files that "New only" hides. The empty and busy tests repeat the button's
  // condition for the moment of the click.
  const QList<CardFile> chosen = choice_.chosen();
  if (chosen.isEmpty() || isBusy(ctx_.model)) return;
  QStringList paths;
  for (const CardFile& f : chosen) paths << f.path;
  const std::optional<QString> list = ctx_.model.selectionFile(paths);
  // Without a selection file nothing is started and the sheet stays open with the choice intact.
  if (!list) return;
  // The paths travel in a file, and the command line names only that file after --only.
  ctx_.model.runAction(ModelAction::import, {"run", target_.path, "--only", *list});
  accept();
}

}  // namespace qf::app
