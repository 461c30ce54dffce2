/*
 * Builds the page's widgets from the model's current state and the theme. The constructor starts
 * the base class's rebuilding; build() then stacks the sections from top to bottom and takes
 * whatever each helper returns. Helpers for optional sections answer null when they have nothing
 * to show, and build() leaves those out. The helpers keep no state between builds: they read the
 * shared ctx_ afresh, and the click handlers hold their own copies of paths, so nothing in them
 * points into a status that a later refresh may replace.
 */
#include "app/pages/overview_page.h"

#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QToolButton>

#include "app/core/attention_text.h"
#include "app/core/damaged_records.h"
#include "app/core/formatters.h"
#include "app/pages/fitted_label.h"
#include "app/pages/gradient_label.h"
#include "app/pages/page_widgets.h"
#include "app/pages/records_boxes.h"
#include "app/pages/section_box.h"
#include "app/pages/symbols.h"
#include "app/pages/tile_flow.h"
#include "app/pages/workspace.h"

namespace qf::app {

namespace {

// A small filled circle with a glow of its own colour.
class StatusDot : public QWidget {
 public:
  explicit StatusDot(QColor colour) : colour_(colour) { setFixedSize(15, 15); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Taken as a QRectF to get the true centre, 7.5 in a 15-pixel square; the integer QRect would
    // give 7 and set the dot off-centre.
    QPointF c = QRectF(rect()).center();
    // Four discs of radius 7, 6, 5 and 4 lie on top of each other, so the glow thickens inwards:
    // one layer of 0.12 at the rim, and about 0.40 (1 - 0.88^4) where all four overlap, just
    // outside the solid core of radius 3.5.
    for (int r = 7; r > 3; --r) {
      QColor g = colour_;
      g.setAlphaF(0.12);
      p.setPen(Qt::NoPen);
      p.setBrush(g);
      p.drawEllipse(c, r, r);
    }
    p.setBrush(colour_);
    p.drawEllipse(c, 3.5, 3.5);
  }

 private:
  QColor colour_;
};

// A thumbnail clipped to a rounded square with a hairline border.
class Tile : public QToolButton {
 public:
  Tile(QImage image, QColor hairline) : image_(std::move(image)), hairline_(hairline) {
    setFixedSize(66, 66);
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  // Replaces the tool button's own drawing entirely; clicks and keyboard presses are still handled
  // by the base class.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 9, 9);
    p.setClipPath(clip);
    if (!image_.isNull()) {
      // Scaled to cover the square, not to fit in it, so no bare strip is left. A 300x200 image
      // becomes 99x66 and is placed at x = -16; the clip cuts off what sticks out on both sides.
      QSize scaled = image_.size().scaled(size(), Qt::KeepAspectRatioByExpanding);
      QRect target(QPoint((width() - scaled.width()) / 2, (height() - scaled.height()) / 2), scaled);
      p.drawImage(target, image_);
    }
    p.setClipping(false);
    p.setPen(QPen(hairline_, 1));
    // The half-pixel inset centres the 1-pixel pen on the outermost pixels. Drawn on the edge
    // itself, half of the line would fall outside the widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 9, 9);
  }

 private:
  QImage image_;
  QColor hairline_;
};

// A small monospaced label with letters spaced apart. The tracking is a distance in pixels, not a
// percentage, so it stays the same whatever the point size.
QLabel* tracked(const QString& text, double points, double tracking, const QColor& colour, const QString& name = {}) {
  QFont f = themeFont(FontDesign::monospaced, points, QFont::DemiBold);
  f.setLetterSpacing(QFont::AbsoluteSpacing, tracking);
  return textLabel(text, f, colour, false, name);
}

struct IssueLook {
  const char* icon;
  QColor colour;
};

// A severity not named here gets the faint info look, so an item of an unknown kind is still
// shown.
IssueLook issueLook(const QString& severity, const Theme& t) {
  if (severity == "error") return {sym("xmark.octagon.fill"), plain::red()};
  if (severity == "warning") return {sym("exclamationmark.triangle.fill"), Theme::accent()};
  return {sym("info.circle"), t.faint};
}

}  // namespace

// Started here and not in the base constructor: a virtual call made while the base is being
// constructed would not reach this class's build().
OverviewPage::OverviewPage(PageContext context, QWidget* parent) : RebuildingPage(context, parent) { start(); }

void OverviewPage::build(QVBoxLayout* layout) {
  Theme t = theme();
  layout->setSpacing(30);
  auto* wordmark = new QHBoxLayout;
  wordmark->setSpacing(9);
  // The dot and the headline in hero() both take their look from healthState(), so they agree with
  // each other.
  wordmark->addWidget(new StatusDot(healthColour(ctx_.model.healthState().colour, t)));
  wordmark->addWidget(tracked("QUIETFRAME", 12, 5, t.faint));
  wordmark->addStretch();
  layout->addLayout(wordmark);
  layout->addWidget(hero());

  const auto& status = ctx_.model.status();
  // The status is empty until the engine has answered, so a null pointer is passed then instead of
  // dereferencing it.
  const bool damaged = manifestDamage(status ? &*status : nullptr).has_value();
  // At most one records box is shown, and missing or damaged records come before a backup problem.
  // Damage can be known without records_missing being reported; a default RecordsMissing then
  // fills in for the box.
  if (status && (status->records_missing || damaged)) {
    // One word for one state: the headline's.
    layout->addWidget(recordsMissingBox(ctx_, status->records_missing.value_or(RecordsMissing{}), damaged, this));
  } else if (status && status->records_backup && records::backupBoxShows(&*status->records_backup)) {
    layout->addWidget(recordsBackupBox(ctx_, *status->records_backup, this));
  }
  layout->addWidget(metricStrip());
  if (QWidget* activity = activityBox()) layout->addWidget(activity);
  if (QWidget* latest = latestImports()) layout->addWidget(latest);
}

// Returned without a parent; the page's layout takes it over when build() adds it.
QWidget* OverviewPage::hero() {
  Theme t = theme();
  auto* hero = new QWidget;
  auto* v = new QVBoxLayout(hero);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(14);
  QString title = ctx_.model.healthState().title;
  auto* headline =
      new GradientLabel(ctx_.themes, t.isBrutalist ? title.toUpper() : title, t.display(t.isBrutalist ? 42 : 46));
  headline->setObjectName("headline");
  v->addWidget(headline);

  // A card taken out while its verdict is not safe is named until a later
  // run judges it: another card's "Safe to format" does not speak for it.
  for (const OutstandingVerdict& verdict : ctx_.model.cardsNotSafeAway()) {
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addWidget(symbolLabel(sym("exclamationmark.triangle.fill"), plain::orange(), 14), 0, Qt::AlignTop);
    row->addWidget(textLabel(verdict.name + ": " + verdict.words, calloutFont(), t.onCanvas, true, "cardNotSafe"), 1);
    v->addLayout(row);
  }
  const auto& status = ctx_.model.status();
  // A list that is present but empty counts as no issues and gives the summary. The test is made
  // before the card items are removed, so a list of card_not_safe items alone shows neither an
  // issue row nor the summary.
  if (status && status->attention && !status->attention->isEmpty()) {
    auto* issues = new QVBoxLayout;
    issues->setSpacing(7);
    // The cards not safe to format are named above, each with its words.
    QList<AttentionItem> items = *status->attention;
    // Removed from a copy, as the model's status is const, and before the cut to four, so that
    // cards already named do not use up places: of six items with two such cards, all four others
    // are shown.
    items.removeIf([](const AttentionItem& item) { return item.code == QStringLiteral("card_not_safe"); });
    for (const AttentionItem& item : items.mid(0, 4)) {
      IssueLook look = issueLook(item.severity, t);
      auto* row = new QHBoxLayout;
      row->setSpacing(8);
      row->addWidget(symbolLabel(look.icon, look.colour, 14), 0, Qt::AlignTop);
      row->addWidget(textLabel(attentionText(item, ctx_.model.logFileShown()), calloutFont(), t.onCanvas, true, "issue"),
                     1);
      if (pointsToTheLog(item)) {
        // Where the engine sends the user, one click away.
        auto* open = button("Open Log", "openLogButton");
        // The issue's text may show a shortened form of this path, such as one beginning with "~";
        // the button needs the real one. It is copied, so the handler does not depend on the
        // status that was current at build time.
        const QString log = ctx_.model.logFile();
        QObject::connect(open, &QPushButton::clicked, this, [log] { workspace::openPath(log); });
        row->addWidget(open, 0, Qt::AlignTop);
      }
      issues->addLayout(row);
    }
    v->addLayout(issues);
  } else {
    v->addWidget(textLabel(ctx_.model.healthDetail(), title3Font(t.subtitleDesign), t.faint, true, "healthDetail"));
  }
  // What counts under a policy the destinations cannot meet, as Destinations
  // and the tray panel tell it.
  if (const auto shortfall = policyShortfall(status ? &*status : nullptr)) {
    v->addWidget(textLabel(policyShortfallText(*shortfall), calloutFont(), plain::orange(), true, "policyShortfall"));
  }
  // Outside the branches above, so the last run is told beside open issues as well as beside the
  // summary.
  if (auto line = ctx_.model.lastRunLine()) {
    QFont f = themeFont(FontDesign::monospaced, 11, QFont::Medium);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 1);
    v->addWidget(textLabel(line->toUpper(), f, t.faint, true, "lastRunLine"));
  }
  return hero;
}

// Both branches fill the same four captions in the same order, so the strip keeps its shape when
// the first answer arrives, and each value can be found as "metric:" plus its caption.
QWidget* OverviewPage::metricStrip() {
  Theme t = theme();
  const auto& status = ctx_.model.status();
  QLocale locale;
  struct Metric {
    QString value, caption;
    QColor colour;
  };
  QList<Metric> metrics;
  if (!status) {
    // Not known until the engine answers: no figure that could be read as
    // a count.
    for (const char* caption : {"ITEMS", "ARCHIVE", "PROTECTED", "CLOUD"}) metrics << Metric{"—", caption, t.faint};
  } else {
    metrics << Metric{locale.toString(status->manifest.files), "ITEMS", t.onCanvas};
    metrics << Metric{humanBytes(status->manifest.bytes), "ARCHIVE", t.onCanvas};
    // A total of zero has to be kept out here: 0 of 0 would pass the equality test below and be
    // shown in green as fully protected.
    if (status->protection && status->protection->total > 0) {
      const Protection& p = *status->protection;
      metrics << Metric{locale.toString(p.fully_protected) + "/" + locale.toString(p.total), "PROTECTED",
                        p.fully_protected == p.total ? plain::green() : Theme::accent()};
    } else {
      // Nothing to protect yet: neither good nor bad news.
      metrics << Metric{"—", "PROTECTED", t.faint};
    }
    // Either flag being absent counts as false, so a cloud that is enabled but has no "authorized"
    // key reads OFF. When both are true, an absent count of confirmed files reads as 0.
    if (status->cloud && status->cloud->enabled.value_or(false) && status->cloud->authorized.value_or(false)) {
      metrics << Metric{locale.toString(status->cloud->confirmed.value_or(0)), "CLOUD", plain::green()};
    } else {
      metrics << Metric{"OFF", "CLOUD", t.faint};
    }
  }
  // Figures the engine no longer answers for are the last known, not now's.
  const std::optional<double> lastKnown = status ? ctx_.model.lastKnownSince() : std::nullopt;
  // Done after the colours were chosen, so it overrides green and accent alike while the values
  // stay: "7/7" is still shown, but faint. Without a status there is no last known figure, so the
  // dashes get no such note.
  if (lastKnown) {
    for (Metric& metric : metrics) metric.colour = t.faint;
  }
  auto* outer = new QWidget;
  outer->setObjectName("metricStrip");
  auto* rows = new QVBoxLayout(outer);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(4);
  auto* strip = new QWidget;
  rows->addWidget(strip);
  if (lastKnown) {
    rows->addWidget(textLabel("last known at " + clockTime(*lastKnown, ctx_.model.now()) +
                                  " — the engine does not answer now",
                              captionFont(), t.faint, true, "metricsLastKnown"));
  }
  auto* h = new QHBoxLayout(strip);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(0);
  for (int i = 0; i < metrics.size(); ++i) {
    // Dividers stand between columns only, three for the four figures.
    if (i > 0) {
      auto* divider = new QWidget;
      divider->setFixedSize(1, 38);
      // A plain QWidget paints no background of its own. This flag makes it fill itself with the
      // palette's Window colour, which is what draws the line.
      divider->setAutoFillBackground(true);
      QPalette pal = divider->palette();
      pal.setColor(QPalette::Window, t.hairline);
      divider->setPalette(pal);
      h->addSpacing(4);
      h->addWidget(divider, 0, Qt::AlignTop);
      h->addSpacing(4);
    }
    auto* column = new QVBoxLayout;
    column->setSpacing(6);
    auto* value = new FittedLabel(metrics[i].value, themeFont(FontDesign::rounded, 27, QFont::DemiBold));
    value->setObjectName("metric:" + metrics[i].caption);
    setTextColour(value, metrics[i].colour);
    column->addWidget(value);
    column->addWidget(tracked(metrics[i].caption, 10, 2, t.faint));
    // The equal stretch shares the width among the columns, whatever the length of their figures.
    h->addLayout(column, 1);
  }
  return outer;
}

QWidget* OverviewPage::activityBox() {
  Theme t = theme();
  const auto& progress = ctx_.model.progress();
  // Known progress wins over reading the camera: with both at once, only the progress line is
  // shown.
  if (!progress && !ctx_.model.readingCamera()) return nullptr;
  auto* box = new SectionBox(ctx_.themes, {});
  box->setObjectName("activityBox");
  if (progress) {
    auto* line = progressLine(ctx_, *progress, true);
    line->setContentsMargins(4, 4, 4, 4);
    box->body()->addWidget(line);
    return box;
  }
  auto* row = new QHBoxLayout;
  row->setContentsMargins(4, 4, 4, 4);
  row->setSpacing(10);
  auto* spinner = new QProgressBar;
  // An empty range turns the bar into a moving busy indicator, as there is no total to measure
  // against.
  spinner->setRange(0, 0);
  spinner->setTextVisible(false);
  spinner->setFixedSize(40, 6);
  row->addWidget(spinner);
  row->addWidget(textLabel("Reading the camera… (a full card can take a while)", calloutFont(), t.faint, false,
                           "readingCamera"));
  row->addStretch();
  box->body()->addLayout(row);
  return box;
}

QWidget* OverviewPage::latestImports() {
  Theme t = theme();
  const auto& status = ctx_.model.status();
  if (!status || !status->recent) return nullptr;
  const auto& thumbs = ctx_.model.thumbnails();
  QList<RecentFile> shown;
  for (const RecentFile& f : *status->recent) {
    // Thumbnails are keyed by the file's path. Files without one are passed over, and if none has
    // one the whole section is left out, its Open Archive button included.
    if (thumbs.contains(f.path)) shown << f;
  }
  if (shown.isEmpty()) return nullptr;
  auto* block = new QWidget;
  block->setObjectName("latestImports");
  auto* v = new QVBoxLayout(block);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(12);
  auto* header = new QHBoxLayout;
  header->addWidget(tracked("LATEST IMPORTS", 11, 2, t.faint));
  header->addStretch();
  auto* open = button("Open Archive", "openArchiveButton");
  QString archive = status->archive;
  QObject::connect(open, &QPushButton::clicked, this, [archive] { workspace::openPath(archive); });
  header->addWidget(open);
  v->addLayout(header);
  // Up to eight 66-point tiles a row, fewer where the page is narrow.
  auto* tiles = new QWidget;
  // The 66 is the side that Tile fixes for itself; the two have to change together.
  auto* grid = new TileFlow(66, 8, 8, tiles);
  for (int i = 0; i < shown.size(); ++i) {
    const RecentFile& f = shown[i];
    auto* tile = new Tile(thumbs.value(f.path), t.hairline);
    tile->setObjectName("tile:" + f.path);
    tile->setToolTip(f.name + " — click to show in the file manager");
    tile->setAccessibleName(f.name);
    tile->setAccessibleDescription("Shows it in the file manager");
    // The handler needs its own copy: `f` refers into `shown`, which is gone when this function
    // returns, long before a click.
    QString path = f.path;
    QObject::connect(tile, &QToolButton::clicked, this, [path] { workspace::reveal(path); });
    grid->addWidget(tile);
  }
  v->addWidget(tiles);
  return block;
}

}  // namespace qf::app
