/*
 * Turns a section choice into a page on screen and keeps the window, its sheets and the
 * application palette in step with theme and model. The sidebar's row drives it: a row change
 * updates selection_, and showPage() then retires the old page and builds a new one, wrapped in a
 * scroll area unless it is the library's. One notices widget is carried from page to page, while
 * the activity bar stays at the bottom of the detail column. Two dialogs hang off the window: the
 * card picker follows the model's target, and the introduction is considered at each show event.
 */
#include "app/pages/main_window.h"

#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QWindow>

#include "app/pages/activity_bar.h"
#include "app/pages/backdrop.h"
#include "app/pages/devices/devices_card_picker.h"
#include "app/pages/engine_notice.h"
#include "app/pages/setup_notice.h"
#include "app/pages/history_page.h"
#include "app/pages/onboarding.h"
#include "app/pages/overview_page.h"
#include "app/pages/settings_page.h"
#include "app/pages/symbols.h"

namespace qf::app {

// The order must match the AppSection enumerators: info() indexes this array by enum value, and
// the sidebar uses the same index as its row. For example, AppSection::history is 4, the fifth
// entry and row 4. Reordering one without the other would open the wrong pages.
const std::array<AppSectionInfo, 6>& allSections() {
  static const std::array<AppSectionInfo, 6> sections{{
      {AppSection::overview, "overview", "Overview", sym("checkmark.shield")},
      {AppSection::library, "library", "Library", sym("photo.on.rectangle")},
      {AppSection::devices, "devices", "Devices", sym("sdcard")},
      {AppSection::destinations, "destinations", "Destinations", sym("externaldrive")},
      {AppSection::history, "history", "History", sym("clock")},
      {AppSection::settings, "settings", "Settings", sym("gearshape")},
  }};
  return sections;
}

const AppSectionInfo& info(AppSection section) { return allSections()[static_cast<int>(section)]; }

// The comparison is exact and case-sensitive, so "history" gives the History section while
// "History" or an empty string gives nullopt.
std::optional<AppSection> sectionFromRaw(const QString& raw) {
  for (const auto& s : allSections()) {
    if (s.raw == raw) return s.section;
  }
  return std::nullopt;
}

QPalette themePalette(const Theme& t) {
  QColor text = t.isDark ? QColor(Qt::white) : Theme::paperInk();
  QColor window = t.canvasBase;
  QColor base = t.isDark ? QColor(40, 40, 46) : QColor(Qt::white);
  QColor buttonFace = t.isDark ? QColor(58, 58, 64) : QColor(236, 234, 230);
  // The bevel shades (light, mid, dark, shadow) are worked out from the
  // button face, so frames and scroll bars match the theme too.
  QPalette pal(buttonFace, window);
  pal.setColor(QPalette::Window, window);
  pal.setColor(QPalette::WindowText, text);
  pal.setColor(QPalette::Base, base);
  pal.setColor(QPalette::AlternateBase, base.darker(110));
  pal.setColor(QPalette::Text, text);
  pal.setColor(QPalette::Button, buttonFace);
  pal.setColor(QPalette::ButtonText, text);
  pal.setColor(QPalette::Highlight, t.tint);
  pal.setColor(QPalette::HighlightedText, Qt::white);
  pal.setColor(QPalette::PlaceholderText, t.faint);
  pal.setColor(QPalette::Link, t.tint);
  pal.setColor(QPalette::ToolTipBase, base);
  pal.setColor(QPalette::ToolTipText, text);
  QColor disabled = t.faint;
  disabled.setAlphaF(disabled.alphaF() * 0.6);
  // These come after the calls without a group, because setColor(role, colour) writes the role for
  // all groups and would overwrite the disabled colours. The factor scales the alpha that the
  // faint colour already has: 0.5 would become 0.3.
  pal.setColor(QPalette::Disabled, QPalette::ButtonText, disabled);
  pal.setColor(QPalette::Disabled, QPalette::WindowText, disabled);
  pal.setColor(QPalette::Disabled, QPalette::Text, disabled);
  return pal;
}

void followThemeApplicationWide(ThemeManager& themes) {
  auto apply = [&themes] { QApplication::setPalette(themePalette(themes.theme())); };
  apply();
  // With qApp as the context the connection ends with the application object, and it also ends
  // with the emitter, so the captured reference is not used through it after the theme manager is
  // gone.
  QObject::connect(&themes, &ThemeManager::changed, qApp, apply);
}

namespace {

void bringToFront(QWidget* sheet) {
  sheet->raise();
  sheet->activateWindow();
}

// The detail column: the backdrop with the page over it.
class DetailColumn : public QWidget {
 public:
  explicit DetailColumn(const ThemeManager& themes) : themes_(themes) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    paintBackdrop(p, rect(), themes_.theme());
  }

 private:
  // Held by reference, so each paint reads the theme current at that moment; the manager must
  // outlive the widget.
  const ThemeManager& themes_;
};

// The sidebar, painted in the theme's sidebar colour.
class Sidebar : public QListWidget {
 public:
  explicit Sidebar(const ThemeManager& themes) : themes_(themes) {}

 protected:
  void paintEvent(QPaintEvent* e) override {
    QPainter p(viewport());
    p.fillRect(viewport()->rect(), themes_.theme().sidebar);
    // The painter has to release the viewport here, since the base class opens its own painter on
    // it to draw the rows over this fill.
    p.end();
    QListWidget::paintEvent(e);
  }

 private:
  const ThemeManager& themes_;
};

QWidget* placeholder(PageContext ctx, AppSection section) {
  auto* w = new QWidget;
  auto* v = new QVBoxLayout(w);
  v->addWidget(textLabel(info(section).label, ctx.themes.theme().pageTitle(), ctx.themes.theme().onCanvas));
  v->addStretch();
  return w;
}

}  // namespace

MainWindow::MainWindow(PageContext context, PageFactory otherPages, QWidget* parent)
    : QWidget(parent), ctx_(context), otherPages_(std::move(otherPages)) {
  setObjectName("mainWindow");
  setMinimumSize(kMinimumWindowSize);
  resize(kDefaultWindowSize);
  selection_ = sectionFromRaw(ctx_.defaults.value("startSection").toString()).value_or(AppSection::overview);

  auto* h = new QHBoxLayout(this);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(0);
  sidebar_ = new Sidebar(ctx_.themes);
  sidebar_->setObjectName("sidebar");
  sidebar_->setAccessibleName("Sections");
  sidebar_->setFrameShape(QFrame::NoFrame);
  sidebar_->setMinimumWidth(170);
  sidebar_->setMaximumWidth(220);
  sidebar_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
  sidebar_->setIconSize(QSize(16, 16));
  sidebar_->setSpacing(2);
  sidebar_->setFont(themeFont(FontDesign::rounded, 13));
  for (const auto& s : allSections()) {
    auto* item = new QListWidgetItem(s.label, sidebar_);
    item->setData(Qt::UserRole, s.raw);
  }
  h->addWidget(sidebar_);
  detail_ = new DetailColumn(ctx_.themes);
  detailLayout_ = new QVBoxLayout(detail_);
  detailLayout_->setContentsMargins(0, 0, 0, 0);
  detailLayout_->setSpacing(0);
  // The engine's trouble and what failed of the application's own set-up
  // head whichever page is shown, and scroll with it: they never take the
  // page's room away.
  notices_ = new QWidget;
  // Made once and without a parent. showPage() places it in a layout, which gives it a parent, and
  // detaches it before that page is retired.
  notices_->setObjectName("notices");
  auto* noticeColumn = new QVBoxLayout(notices_);
  noticeColumn->setContentsMargins(0, 0, 0, 0);
  noticeColumn->setSpacing(14);
  noticeColumn->addWidget(new EngineNotice(ctx_));
  noticeColumn->addWidget(new SetupNotice(ctx_));
  // The action running now stays in view under every page.
  auto* activity = new ActivityBar(ctx_);
  activity->setContentsMargins(26, 8, 26, 8);
  detailLayout_->addWidget(activity);
  h->addWidget(detail_, 1);

  connect(sidebar_, &QListWidget::currentRowChanged, this, [this](int row) {
    std::optional<AppSection> s;
    if (row >= 0) s = allSections()[row].section;
    // Stops a row change that only mirrors selection_ from building the page again. Row -1 leaves
    // s empty, which counts as no selection.
    if (s == selection_) return;
    selection_ = s;
    showPage();
  });
  connect(&ctx_.themes, &ThemeManager::changed, this, [this] {
    applyTheme();
    // A theme change rebuilds the page from scratch, except the library's.
    if (selection_ != AppSection::library) showPage();
  });
  applyTheme();
  // This only moves the sidebar's highlight: selection_ already holds the section, so the row
  // handler returns early. The first page therefore needs the explicit showPage() that follows.
  select(selection_);
  showPage();
  connect(&ctx_.model, &Model::cardPickerTargetChanged, this, &MainWindow::syncCardPicker);
  // Handles a target that was set before the window existed and so sent no signal to it.
  syncCardPicker();
}

// Brings the picker in line with the model's target. A repeated signal for the same id leaves the
// open picker alone; otherwise a visible one is rejected, and a new one opens if there is a
// target.
void MainWindow::syncCardPicker() {
  Model* m = &ctx_.model;
  const auto& target = m->cardPickerTarget();
  if (cardPicker_ && cardPicker_->isVisible()) {
    if (target && target->id == cardPickerFor_) return;
    cardPicker_->reject();  // the target was cleared or replaced
  }
  if (!target) return;
  auto* picker = new CardPickerSheet(ctx_, *target, this);
  picker->setAttribute(Qt::WA_DeleteOnClose);
  cardPicker_ = picker;
  cardPickerFor_ = target->id;
  const QUuid id = target->id;
  // Closing the picker clears the target it was opened for. The id test protects a newer one: when
  // target A is replaced by B, A's picker is rejected while the model already holds B, and B must
  // stay.
  connect(picker, &QDialog::finished, this, [m, id] {
    if (m->cardPickerTarget() && m->cardPickerTarget()->id == id) m->setCardPickerTarget(std::nullopt);
  });
  returnFocusAfter(picker);
  picker->open();
  picker->load();
}

void MainWindow::select(std::optional<AppSection> section) {
  if (section) {
    // The page changes through the sidebar's row handler, so selecting the section already shown
    // does not rebuild it.
    sidebar_->setCurrentRow(static_cast<int>(*section));
  } else {
    sidebar_->setCurrentRow(-1);
    // If the row change has already cleared selection_ through the handler, this is skipped and
    // the page is not built twice.
    if (selection_) {
      selection_.reset();
      showPage();
    }
  }
}

void MainWindow::applyTheme() {
  Theme t = ctx_.themes.theme();
  setPalette(themePalette(t));
  for (int i = 0; i < sidebar_->count(); ++i) {
    const auto& s = allSections()[i];
    sidebar_->item(i)->setIcon(QIcon(symbolPixmap(s.icon, t.onCanvas, 16)));
  }
  update();
}

void MainWindow::showPage() {
  // The notices go on to the next page.
  notices_->setParent(nullptr);
  // The notices had to be detached first, because a widget deletes its children with itself.
  // Detaching also hides them, hence the later show() calls.
  retireWidget(pageHolder_);
  AppSection section = selection_.value_or(AppSection::overview);
  setWindowTitle(info(section).label + " — Quietframe");
  QWidget* page = nullptr;
  switch (section) {
    case AppSection::overview: page = new OverviewPage(ctx_); break;
    case AppSection::history: page = new HistoryPage(ctx_); break;
    case AppSection::settings: page = new SettingsPage(ctx_); break;
    default:
      // The factory may be empty or may return null for a section; both cases end in the
      // placeholder.
      if (otherPages_) page = otherPages_(section, ctx_);
      if (!page) page = placeholder(ctx_, section);
      break;
  }
  page->setObjectName(info(section).raw + "Page");
  page_ = page;
  if (section == AppSection::library) {
    pageHolder_ = page;
    detailLayout_->insertWidget(0, page, 1);
    // The library's grid scrolls under its header: the notices head it.
    // A page that does not take them leaves them over it.
    if (!QMetaObject::invokeMethod(page, "setBanners", Q_ARG(QWidget*, notices_))) {
      // Lifts the 680 limit that an earlier scrolled page may have left. Inserting at 0 then gives
      // the order notices, page, activity bar.
      notices_->setMaximumWidth(QWIDGETSIZE_MAX);
      detailLayout_->insertWidget(0, notices_);
      notices_->show();
    }
    return;
  }
  // Padded by 26, at most 680 wide, centred in the column, scrolling.
  auto* scroll = new QScrollArea;
  scroll->setObjectName("pageScroll");
  scroll->setAccessibleName(info(section).label);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  // A bar that is permanently there keeps the view's width the same when the content grows past
  // its height, so text does not rewrap.
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  scroll->viewport()->setAutoFillBackground(false);
  auto* holder = new QWidget;
  holder->setAutoFillBackground(false);
  auto* row = new QHBoxLayout(holder);
  row->setContentsMargins(26, 26, 26, 26);
  row->addStretch();
  auto* column = new QVBoxLayout;
  column->setSpacing(14);
  page->setMaximumWidth(680);
  page->setMinimumWidth(0);
  notices_->setMaximumWidth(680);
  column->addWidget(notices_);
  notices_->show();
  column->addWidget(page);
  column->addStretch();
  // The column takes the width first, up to its limit, and the stretches share the rest. A view
  // 1000 wide leaves 948 inside the margins: 680 for the column and 134 on each side. Below 732
  // the column simply narrows.
  row->addLayout(column, 680);
  row->addStretch();
  scroll->setWidget(holder);
  pageHolder_ = scroll;
  detailLayout_->insertWidget(0, scroll, 1);
}

void MainWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  ctx_.model.refresh();
  maybeShowOnboarding();
}

void MainWindow::maybeShowOnboarding() {
  bool fresh = ctx_.model.isFreshInstall() && !ctx_.defaults.value("didOnboard", false).toBool();
  bool forced = ctx_.defaults.value("forceOnboarding", false).toBool();
  // A forced introduction ignores didOnboard, so it appears again in a later window even after
  // being dismissed. The onboarding_ test prevents a second sheet when the window is shown again
  // while the first still exists.
  if ((!fresh && !forced) || onboarding_) return;
  auto* sheet = new Onboarding(ctx_, [this] { select(AppSection::destinations); }, this);
  onboarding_ = sheet;
  // Runs for accepting and rejecting alike, so either way counts as onboarded. Deletion is
  // deferred because the sheet is still emitting this signal.
  connect(sheet, &QDialog::finished, this, [this, sheet] {
    ctx_.defaults.setValue("didOnboard", true);
    sheet->deleteLater();
  });
  // The window that shows this page is raised and activated after its show
  // event; the sheet opens after that, and it comes back on top whenever the
  // window it blocks is activated, so a window manager that stacks the
  // window's raise after the sheet cannot leave it hidden behind.
  QTimer::singleShot(0, sheet, [sheet] {
    returnFocusAfter(sheet);
    sheet->open();
    bringToFront(sheet);
  });
  // The sheet is the context, so the connection goes away with it. Only focus on the window
  // holding this widget raises the sheet; focus on the sheet's own window does not match, which
  // avoids raising it in a loop.
  connect(qApp, &QGuiApplication::focusWindowChanged, sheet, [this, sheet](QWindow* focused) {
    if (sheet->isVisible() && focused && focused == window()->windowHandle()) bringToFront(sheet);
  });
}

}  // namespace qf::app
