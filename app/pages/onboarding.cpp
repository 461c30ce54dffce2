/*
 * Runs the introduction as one fixed-size dialog whose page and footer are discarded and built
 * anew at each step. The constructor lays out the two lasting areas, takes the starting page from
 * the settings and calls showPage; the footer buttons then change page_ and call it again. Each
 * page function returns a widget without a parent, which the page area adopts. Two signals of the
 * model reach the dialog: the end of the set-up check rebuilds the last page, and a new result
 * fills the line about a refused drive. The sheet is accepted only after "didOnboard" is stored.
 */
#include "app/pages/onboarding.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QPainter>

#include "app/pages/main_window.h"
#include "app/pages/symbols.h"

namespace qf::app {

namespace {

// The clamp of the stored page, the dots and the choice between Continue and the finish button
// follow this number. The choice of page in showPage does not: it gives ready() for any index from
// 2 up, so a further page needs a branch there too.
constexpr int kPages = 3;

// One page dot, painted as a smooth filled circle over the whole of its fixed 7 by 7 square. The
// colour is set once, as showPage makes new dots for each page.
class Dot : public QWidget {
 public:
  explicit Dot(QColor colour) : colour_(colour) { setFixedSize(7, 7); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(colour_);
    p.drawEllipse(rect());
  }

 private:
  QColor colour_;
};

// What one icon row shows. The icon is a bare pointer that is not owned, so the string must live
// until the row is built.
struct Feature {
  const char* icon;
  QColor colour;
  QString title, text;
};

// Builds a row of an icon and two texts. The layout has no parent yet: the caller must add it to
// another layout, which then owns it, and the labels get their parent when that layout belongs to
// a widget. The text column has the stretch, so it takes the width the icon leaves and wraps
// within it.
QLayout* featureRow(const Theme& t, const Feature& f) {
  auto* row = new QHBoxLayout;
  row->setSpacing(12);
  auto* icon = symbolLabel(f.icon, f.colour, 20);
  auto* frame = new QHBoxLayout;
  frame->setContentsMargins(4, 0, 4, 0);
  frame->addWidget(icon);
  row->addLayout(frame);
  auto* column = new QVBoxLayout;
  column->setSpacing(2);
  column->addWidget(textLabel(f.title, calloutFont(QFont::Medium), t.onCanvas, true));
  column->addWidget(textLabel(f.text, calloutFont(), secondary(t), true, "featureText"));
  row->addLayout(column, 1);
  row->setAlignment(icon, Qt::AlignTop);
  return row;
}

QLayout* features(const Theme& t, const QList<Feature>& list) {
  auto* v = new QVBoxLayout;
  v->setSpacing(14);
  for (const Feature& f : list) v->addLayout(featureRow(t, f));
  return v;
}

// One page: a column aligned to the leading edge, spacing 20.
std::pair<QWidget*, QVBoxLayout*> pageColumn(const QString& name) {
  // The widget and its layout are returned together, so that a page can fill the column and then
  // hand over the widget. The margins are zero because the page area already keeps 28 on each
  // side.
  auto* w = new QWidget;
  w->setObjectName(name);
  auto* v = new QVBoxLayout(w);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(20);
  return {w, v};
}

}  // namespace

Onboarding::Onboarding(PageContext context, std::function<void()> goToDestinations, QWidget* parent)
    : QDialog(parent), ctx_(context), goToDestinations_(std::move(goToDestinations)) {
  setObjectName("onboarding");
  setWindowTitle("Welcome to Quietframe");
  setFixedSize(540, 440);
  setPalette(themePalette(ctx_.themes.theme()));
  // The stored number may be out of range: 7 opens page 2, -3 opens page 0, and without a setting
  // it is page 0. It is only read here, and turning pages does not write it back.
  page_ = std::clamp(ctx_.defaults.value("onbPage", 0).toInt(), 0, kPages - 1);
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  pageArea_ = new QVBoxLayout;
  pageArea_->setContentsMargins(28, 28, 28, 28);
  // The stretch gives the spare height to the page, which keeps the line and the footer at the
  // bottom.
  v->addLayout(pageArea_, 1);
  auto* line = new QFrame;
  line->setFrameShape(QFrame::HLine);
  v->addWidget(line);
  footer_ = new QHBoxLayout;
  footer_->setContentsMargins(20, 14, 20, 14);
  v->addLayout(footer_);
  // Both areas must exist by now, since showPage fills them and the pointers have no value before
  // they are set above.
  showPage();
  // The last page tells what happens when a card is inserted, which depends
  // on the mount agent's set-up; its check may end while the page is shown.
  connect(&ctx_.model, &Model::setupProblemsChanged, this, [this] {
    // The other pages do not depend on the check, and rebuilding the destinations page would wipe
    // a refusal that is being shown there.
    if (page_ == kPages - 1) showPage();
  });
}

// Replaces the page and the footer to match page_, which the caller has already set. It often runs
// inside the click of a footer button that it removes itself, so the old widgets are hidden and
// detached at once but deleted only later, from the event loop; deleting them directly would
// destroy the button during its own signal.
void Onboarding::showPage() {
  Theme t = ctx_.themes.theme();
  if (current_) {
    current_->hide();
    current_->setParent(nullptr);
    current_->deleteLater();
  }
  current_ = page_ == 0 ? welcome() : page_ == 1 ? destinations() : ready();
  pageArea_->addWidget(current_, 1, Qt::AlignTop);

  // takeAt hands over the layout item but not the widget in it, so both are disposed of. The
  // stretch is an item without a widget, and for it only the item is deleted.
  while (QLayoutItem* item = footer_->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->setParent(nullptr);
      w->deleteLater();
    }
    delete item;
  }
  auto* dots = new QWidget;
  dots->setObjectName("pageDots");
  auto* dotRow = new QHBoxLayout(dots);
  dotRow->setContentsMargins(0, 0, 0, 0);
  dotRow->setSpacing(6);
  for (int i = 0; i < kPages; ++i) {
    QColor c = secondary(t);
    c.setAlphaF(0.3);
    // On page 1, for example, the row is faint, tinted, faint.
    auto* dot = new Dot(i == page_ ? t.tint : c);
    dot->setObjectName(i == page_ ? "dotCurrent" : "dot");
    dotRow->addWidget(dot);
  }
  footer_->addWidget(dots);
  footer_->addStretch();
  // Back exists only from page 1 on, and Continue only before the last page, so page_ stays
  // between 0 and kPages - 1 without a check in the handlers.
  if (page_ >= 1) {
    auto* back = button("Back", "backButton");
    // In a dialog a push button becomes the default when it has the focus; this keeps Enter on the
    // forward button set below.
    back->setAutoDefault(false);
    connect(back, &QPushButton::clicked, this, [this] {
      --page_;
      showPage();
    });
    footer_->addWidget(back);
  }
  QPushButton* next;
  if (page_ < kPages - 1) {
    next = button("Continue", "continueButton");
    connect(next, &QPushButton::clicked, this, [this] {
      ++page_;
      showPage();
    });
  } else {
    next = button("Start Using Quietframe", "startButton");
    connect(next, &QPushButton::clicked, this, [this] {
      ctx_.defaults.setValue("didOnboard", true);
      accept();
    });
  }
  next->setDefault(true);
  footer_->addWidget(next);
}

QWidget* Onboarding::welcome() {
  Theme t = ctx_.themes.theme();
  auto [w, v] = pageColumn("welcomePage");
  auto* head = new QHBoxLayout;
  head->setSpacing(14);
  head->addWidget(symbolLabel(sym("checkmark.shield.fill"), t.tint, 56));
  auto* titles = new QVBoxLayout;
  titles->setSpacing(2);
  titles->addWidget(textLabel("Welcome to Quietframe", titleFont(), t.onCanvas));
  titles->addWidget(textLabel("Every photo, proven safe", title3Font(), secondary(t)));
  head->addLayout(titles, 1);
  v->addLayout(head);
  v->addWidget(textLabel("Insert a card. Quietframe proves when every photo is safe.", calloutFont(QFont::Medium),
                         t.onCanvas, true));
  v->addLayout(features(
      t, {{sym("sdcard"), plain::blue(), "Import and verify",
           "Every new photo is copied off the card, then read back and checked — not just copied."},
          {sym("checkmark.seal"), plain::green(), "Approve once",
           "The first time you insert a card or connect a camera, you approve it. After that, imports run on "
           "their own."},
          {sym("lock.shield"), plain::orange(), "Format with proof",
           "Quietframe says “safe to format” only when every photo has enough verified copies."}}));
  return w;
}

QWidget* Onboarding::destinations() {
  Theme t = ctx_.themes.theme();
  auto [w, v] = pageColumn("destinationsPage");
  v->addWidget(textLabel("Where your photos go", titleFont(), t.onCanvas));
  const auto& status = ctx_.model.status();
  // The path is copied when the page is built. Before the first status the usual folder stands in,
  // and a status that comes while the page is shown does not change the text.
  QString archive = status ? status->archive : QString("~/Pictures/Quietframe");
  v->addLayout(featureRow(t, {sym("folder"), plain::blue(), "Local library",
                              archive + " — organized by date, verified on arrival."}));
  v->addWidget(textLabel("Add more protection — now or any time later:", calloutFont(QFont::Medium), t.onCanvas));
  auto* actions = new QVBoxLayout;
  actions->setSpacing(14);
  // Adds a row with a button and its caption, and returns the button for the caller to connect.
  // Like Back, these buttons never take over Enter from Continue.
  auto action = [&](const char* icon, const QString& text, const QString& name, const QString& caption) {
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    auto* b = button(text, name);
    b->setIcon(QIcon(symbolPixmap(icon, t.onCanvas, 16)));
    b->setAutoDefault(false);
    row->addWidget(b);
    row->addWidget(textLabel(caption, calloutFont(), secondary(t)));
    row->addStretch();
    actions->addLayout(row);
    return b;
  };
  auto* drive = action(sym("externaldrive.badge.plus"), "Add Backup Drive…", "addBackupDriveButton",
                       "a second verified copy on any drive");
  // A folder the engine refuses as a drive is told here, on the sheet the
  // user is looking at, in the engine's words.
  auto* refused = textLabel({}, calloutFont(), plain::red(), true, "addDriveResult");
  refused->hide();
  // The label is the context of the connection, so the connection ends when this page is discarded
  // and its label deleted.
  connect(&ctx_.model, &Model::lastResultChanged, refused, [this, refused] {
    // Results of actions from before the user asked for a drive here are not this sheet's to tell.
    // The flag belongs to the dialog, so it outlasts a rebuild of the page.
    if (!askedForDrive_) return;
    // Needs both the error mark and a text, which makes the dereference below valid. A success or
    // a cleared result empties the line and hides it.
    const bool failed = ctx_.model.lastResultIsError() && ctx_.model.lastResult();
    refused->setText(failed ? *ctx_.model.lastResult() : QString());
    refused->setVisible(failed);
  });
  connect(drive, &QPushButton::clicked, this, [this] {
    // Set before the call, so that a result arriving while addBackupDrive is still running is not
    // missed.
    askedForDrive_ = true;
    ctx_.model.addBackupDrive();
  });
  auto* cloud = action(sym("cloud"), "Set Up Google Photos…", "setUpGooglePhotosButton", "uploads confirmed file by file");
  // Leaving this way counts as having seen the introduction. The sheet is accepted first and the
  // section behind it selected afterwards; the function may be empty, and calling an empty one
  // would throw.
  connect(cloud, &QPushButton::clicked, this, [this] {
    ctx_.defaults.setValue("didOnboard", true);
    accept();
    if (goToDestinations_) goToDestinations_();
  });
  v->addLayout(actions);
  v->addWidget(refused);
  v->addWidget(textLabel("Photos count as protected only after each copy is verified — a queued upload isn't proof.",
                         calloutFont(), secondary(t), true));
  return w;
}

// Builds the last page. The result of the mount agent's check is compared with false, not negated,
// because it may still be unknown: only a check that failed gives the text about the open
// application, and until then the page says that Quietframe starts on its own.
QWidget* Onboarding::ready() {
  Theme t = ctx_.themes.theme();
  auto [w, v] = pageColumn("readyPage");
  v->addWidget(textLabel("You're set", titleFont(), t.onCanvas));
  // Without the mount agent nothing starts Quietframe when a card arrives:
  // only the open application imports it, and the page says so.
  const Feature cards =
      ctx_.model.mountAgentWorks() == false
          ? Feature{sym("bolt"), plain::yellow(), "Insert a card while Quietframe is open",
                    "The mount agent couldn't be set up on this desktop, so Quietframe can't start on its own. "
                    "While it's open, it imports what's new and notifies you when everything is safe."}
          : Feature{sym("bolt"), plain::yellow(), "Just insert a card",
                    "Quietframe starts on its own, imports what's new, and notifies you when everything is safe."};
  v->addLayout(features(
      t, {cards,
          {sym("camera"), plain::blue(), "Cameras too",
           "Connect a camera by USB and power it on — same flow, no card reader needed."},
          {sym("clock.arrow.circlepath"), plain::green(), "Everything is on the record",
           "Every import produces a session you can audit — what arrived, where it went, when it was verified."}}));
  return w;
}

}  // namespace qf::app
