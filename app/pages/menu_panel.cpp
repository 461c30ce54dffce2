#include "app/pages/menu_panel.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QProgressBar>

#include "app/core/attention_text.h"
#include "app/core/damaged_records.h"
#include "app/core/formatters.h"
#include "app/pages/activity_bar.h"
#include "app/pages/main_window.h"
#include "app/pages/page_widgets.h"
#include "app/pages/symbols.h"

namespace qf::app {

namespace {

// The health symbol, white, on a rounded square in a gradient of its colour.
class Badge : public QWidget {
 public:
  Badge(QString icon, QColor colour) : icon_(std::move(icon)), colour_(colour) { setFixedSize(26, 26); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, 0, height());
    g.setColorAt(0, colour_.lighter(120));
    g.setColorAt(1, colour_);
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawRoundedRect(rect(), 7, 7);
    p.drawPixmap(QPoint(6, 6), symbolPixmap(icon_, Qt::white, 14));
  }

 private:
  QString icon_;
  QColor colour_;
};

QFrame* divider() {
  auto* line = new QFrame;
  line->setFrameShape(QFrame::HLine);
  return line;
}

// The first attention item, the most severe, under the headline that only
// names its kind; a count of the others. The log it may point to is named.
std::optional<QString> attentionLine(const Status* status, const QString& logFile) {
  if (!status || !status->attention || status->attention->isEmpty()) return std::nullopt;
  const QList<AttentionItem>& items = *status->attention;
  QString line = attentionText(items.first(), logFile);
  if (items.size() > 1) line += " (and " + counted(items.size() - 1, "more item", "more items") + ")";
  return line;
}

}  // namespace

MenuPanel::MenuPanel(PageContext context, MenuPanelActions actions, QWidget* parent)
    : RebuildingPage(context, parent), actions_(std::move(actions)) {
  setObjectName("menuPanel");
  setFixedWidth(300);
  connect(&ctx_.themes, &ThemeManager::changed, this, [this] { setPalette(themePalette(theme())); });
  setPalette(themePalette(theme()));
  setAutoFillBackground(true);
  start();
}

void MenuPanel::showEvent(QShowEvent* event) {
  RebuildingPage::showEvent(event);
  // The panel grows and shrinks with its rows, in whatever window holds it.
  fitHeightToContent(window());
  ctx_.model.refresh();
}

void MenuPanel::build(QVBoxLayout* layout) {
  Theme t = theme();
  Model& m = ctx_.model;
  layout->setContentsMargins(12, 12, 12, 12);
  layout->setSpacing(10);

  HealthState health = m.healthState();
  auto* header = new QHBoxLayout;
  header->setSpacing(8);
  auto* badge = new Badge(health.icon, healthColour(health.colour, t));
  badge->setObjectName("healthBadge:" + health.icon);
  header->addWidget(badge);
  // A waiting card's name makes the title long: it wraps in the narrow panel.
  header->addWidget(textLabel(health.title, themeFont(FontDesign::rounded, 13, QFont::DemiBold), t.onCanvas, true,
                              "healthTitle"),
                    1);
  if (m.importActive()) {
    auto* spinner = new QProgressBar;
    spinner->setObjectName("activityIndicator");
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(24, 6);
    header->addWidget(spinner);
  }
  layout->addLayout(header);
  if (QWidget* activity = activityLine(ctx_)) layout->addWidget(activity);
  // What of the application's own set-up does not work, as the window's
  // notice tells it (with the reason there).
  const QList<SetupProblem> problems = m.setupProblems();
  for (const SetupProblem& problem : problems) {
    QFont bold = captionFont();
    bold.setWeight(QFont::DemiBold);
    layout->addWidget(textLabel("⚠ " + problem.title, bold, plain::orange(), true, "setupProblemTitle"));
  }
  if (!problems.isEmpty()) {
    auto* again = button(m.checkingSetup() ? "Checking…" : "Try Again", "setupTryAgainButton");
    again->setEnabled(!m.checkingSetup());
    again->setFont(captionFont());
    connect(again, &QPushButton::clicked, this, [this] { ctx_.model.retrySetup(); });
    layout->addWidget(again, 0, Qt::AlignLeft);
  }
  // Before anything else, and whole: until the records are restored no card
  // is judged, and the remedy is in the message.
  const Status* status = m.status() ? &*m.status() : nullptr;
  if (const auto damaged = manifestDamage(status)) {
    layout->addWidget(textLabel(*damaged, captionFont(), plain::red(), true, "manifestDamaged"));
  } else if (const auto line = attentionLine(status, m.logFileShown())) {
    layout->addWidget(textLabel(*line, captionFont(), t.onCanvas, true, "attentionLine"));
  }
  if (const auto shortfall = policyShortfall(status)) {
    layout->addWidget(textLabel(policyShortfallText(*shortfall), captionFont(), plain::orange(), true, "policyShortfall"));
  }
  if (const auto& error = m.error()) {
    layout->addWidget(textLabel(*error, captionFont(), plain::red(), true, "engineError"));
  }
  // A stopped import's line is the activity line's above.
  if (auto line = m.lastRunLine(); line && !m.stoppedImport())
    layout->addWidget(textLabel(*line, captionFont(), secondary(t), true, "lastRunLine"));
  // The running action's line above has the Stop already.
  if (m.progress()) layout->addWidget(progressLine(ctx_, *m.progress(), !(m.busy() && m.canStop())));
  layout->addWidget(divider());
  const QList<DeviceRow> rows = m.deviceRows();
  if (rows.isEmpty()) {
    layout->addWidget(emptyHint(t, sym("sdcard"), m.status() ? "No card or camera connected" : "Cards not known yet"));
  }
  for (const DeviceRow& row : rows) {
    QWidget* w = actions_.deviceRow ? actions_.deviceRow(row) : nullptr;
    if (!w) {
      w = new QWidget;
      auto* v = new QVBoxLayout(w);
      v->setContentsMargins(0, 0, 0, 0);
      v->addWidget(textLabel(row.name, bodyFont(), t.onCanvas));
      v->addWidget(textLabel(row.caption, captionFont(), secondary(t), true));
    }
    w->setObjectName("deviceRow:" + row.id);
    layout->addWidget(w);
  }
  if (const auto& result = m.lastResult()) {
    // Shown whole: a failure's cause and remedy may take more than two lines.
    layout->addWidget(textLabel(*result, captionFont(), m.lastResultIsError() ? plain::red() : secondary(t), true,
                                "resultLine"));
  }
  layout->addWidget(divider());
  auto* footer = new QHBoxLayout;
  auto* open = button("Open Quietframe", "openQuietframeButton");
  auto* quit = button("Quit", "quitButton");
  for (QPushButton* b : {open, quit}) {
    b->setFlat(true);
    b->setFont(captionFont());
    setTextColour(b, secondary(t));
  }
  connect(open, &QPushButton::clicked, this, [this] {
    if (actions_.openWindow) actions_.openWindow();
  });
  connect(quit, &QPushButton::clicked, this, [this] {
    if (actions_.quit) actions_.quit();
  });
  footer->addWidget(open);
  footer->addStretch();
  footer->addWidget(quit);
  layout->addLayout(footer);
}

}  // namespace qf::app
