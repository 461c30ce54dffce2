/*
 * Supplies the fonts, colours, labels and buttons that pages are put together from, and the
 * machinery that swaps a page's content without losing the keyboard focus. A change in the model
 * or the theme reaches scheduleRebuild(), which waits for the event loop and then calls rebuild();
 * that fills a fresh content widget and hands it to replaceKeepingFocus(). Focus is carried over
 * by path: widgetPath() describes the old control before the swap, and widgetAtPath() looks for
 * its namesake afterwards. Old content goes through retireWidget(), whose mark isRetired() reads
 * to stop a rebuild that was still waiting.
 */
#include "app/pages/page_kit.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QPointer>
#include <QLayout>
#include <QPainter>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace qf::app {

QFont bodyFont() { return themeFont(FontDesign::standard, 13); }
QFont calloutFont(QFont::Weight weight) { return themeFont(FontDesign::standard, 12, weight); }
QFont captionFont() { return themeFont(FontDesign::standard, 10); }
QFont headlineFont() { return themeFont(FontDesign::standard, 13, QFont::DemiBold); }
QFont title3Font(FontDesign design) { return themeFont(design, 15); }
QFont titleFont(QFont::Weight weight) { return themeFont(FontDesign::standard, 22, weight); }

namespace plain {
QColor green() { return QColor(52, 199, 89); }
QColor orange() { return QColor(255, 149, 0); }
QColor red() { return QColor(255, 59, 48); }
QColor blue() { return QColor(0, 122, 255); }
QColor yellow() { return QColor(255, 204, 0); }
}  // namespace plain

QColor secondary(const Theme& theme) { return theme.faint; }

// With no default branch, a compiler can warn when a new enumerator is left out; `secondary`
// leaves the switch for the return below.
QColor healthColour(HealthColour colour, const Theme& theme) {
  switch (colour) {
    case HealthColour::green: return plain::green();
    case HealthColour::orange: return plain::orange();
    case HealthColour::red: return plain::red();
    case HealthColour::secondary: break;
  }
  return secondary(theme);
}

// Which role colours the text depends on the widget: labels use WindowText, entry fields Text,
// buttons ButtonText. Starting from the widget's own palette keeps its other roles.
void setTextColour(QWidget* widget, const QColor& colour) {
  QPalette pal = widget->palette();
  pal.setColor(QPalette::WindowText, colour);
  pal.setColor(QPalette::Text, colour);
  pal.setColor(QPalette::ButtonText, colour);
  widget->setPalette(pal);
}

QLabel* textLabel(const QString& text, const QFont& font, const QColor& colour, bool wrap,
                  const QString& objectName) {
  auto* label = new QLabel(text);
  label->setFont(font);
  setTextColour(label, colour);
  label->setWordWrap(wrap);
  // Otherwise QLabel guesses the format, and a name that looks like markup would be rendered
  // instead of shown as written.
  label->setTextFormat(Qt::PlainText);
  if (!objectName.isEmpty()) label->setObjectName(objectName);
  return label;
}

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
  setTextFormat(Qt::PlainText);
  // Ignored makes the layout disregard the text's full width, so a long path cannot widen the
  // page.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  setToolTip(text);
}

QSize ElidedLabel::minimumSizeHint() const { return {20, QLabel::minimumSizeHint().height()}; }

// The shortened text is worked out from the current width at each paint and stored nowhere, so
// text() stays whole and a resize needs no extra handling. QLabel's own painting is not called, so
// its alignment setting has no effect here.
void ElidedLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setPen(palette().color(QPalette::WindowText));
  p.setFont(font());
  p.drawText(contentsRect(), Qt::AlignLeft | Qt::AlignVCenter,
             fontMetrics().elidedText(text(), Qt::ElideMiddle, contentsRect().width()));
}

QPushButton* button(const QString& text, const QString& objectName) {
  auto* b = new QPushButton(text);
  b->setObjectName(objectName);
  b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  return b;
}

QPushButton* segmentButton(const Theme& theme, const QString& text, const QString& objectName, bool checked) {
  auto* b = new QPushButton(text);
  b->setObjectName(objectName);
  b->setCheckable(true);
  // An empty palette sets no role: the unchosen segments keep the window's.
  auto look = [b, tint = theme.tint](bool on) {
    QPalette pal;
    if (on) {
      pal.setColor(QPalette::Button, tint);
      pal.setColor(QPalette::ButtonText, Qt::white);
    }
    b->setPalette(pal);
  };
  // The tint is captured by value, so the button does not depend on `theme` outliving this call;
  // nor does it follow a later theme change.
  QObject::connect(b, &QPushButton::toggled, b, look);
  b->setChecked(checked);
  // A new button is already unchecked, so setChecked(false) emits no toggled signal; this call
  // sets the look in that case too.
  look(checked);
  return b;
}

RebuildingPage::RebuildingPage(PageContext context, QWidget* parent) : QWidget(parent), ctx_(context) {
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
}

// The first rebuild cannot run in the base constructor: build() is virtual, and the subclass's
// part does not exist there yet.
void RebuildingPage::start() {
  Model* m = &ctx_.model;
  // The braced list needs one common pointer type, so a signal with other parameters has to be
  // connected separately.
  for (auto signal : {&Model::statusChanged, &Model::busyChanged, &Model::progressChanged,
                      &Model::lastResultChanged, &Model::thumbnailsChanged, &Model::settlingCameraChanged,
                      &Model::connectedCamerasChanged, &Model::autoCameraImportChanged,
                      &Model::showInDockChanged, &Model::startAtLoginChanged, &Model::ejectAfterImportChanged,
                      &Model::deleteFromCameraChanged, &Model::deleteFromCardChanged,
                      &Model::requiredCopiesChanged, &Model::errorChanged, &Model::foundCardsChanged,
                      &Model::quietChanged, &Model::setupProblemsChanged, &Model::mountTableChanged}) {
    connect(m, signal, this, &RebuildingPage::scheduleRebuild);
  }
  connect(&ctx_.themes, &ThemeManager::changed, this, &RebuildingPage::scheduleRebuild);
  rebuild();
}

// Several changes in one turn cost one rebuild: the first sets the flag and starts the timer, the
// rest return early. A direct rebuild() clears the flag, so a timer still waiting then finds
// nothing to do. With `this` as the timer's context, a deleted page is not called.
void RebuildingPage::scheduleRebuild() {
  if (scheduled_) return;
  scheduled_ = true;
  QTimer::singleShot(0, this, [this] {
    // A page retired meanwhile (a theme change replaces it) builds nothing:
    // what it builds from may be gone before it is.
    if (scheduled_ && !isRetired(this)) rebuild();
  });
}

namespace {

// A window's layout gives a top-level widget the height of its size hint,
// which leaves out what wrapping labels need at the window's width.
// Known among the window's children by its name: without Q_OBJECT of its
// own, findChild<HeightFitter*> would take any child (the window's layout)
// for it.
class HeightFitter : public QObject {
 public:
  static constexpr const char* kName = "qf-height-fitter";

  explicit HeightFitter(QWidget* window) : QObject(window) {
    setObjectName(kName);
    window->installEventFilter(this);
  }

  // `watched` is the window, the one object the constructor installs this filter on, so the cast
  // holds. Returning false lets the window handle the event as usual.
  bool eventFilter(QObject* watched, QEvent* event) override {
    const auto type = event->type();
    if (type == QEvent::Show || type == QEvent::LayoutRequest || type == QEvent::Resize) {
      fit(static_cast<QWidget*>(watched));
    }
    return false;
  }

  // Both setters can send events that lead back here through the filter. Comparing first ends that
  // loop once the height fits.
  static void fit(QWidget* window) {
    QLayout* layout = window->layout();
    if (!layout || !layout->hasHeightForWidth()) return;
    int need = layout->totalHeightForWidth(window->width());
    if (QScreen* screen = window->screen()) need = std::min(need, screen->availableGeometry().height());
    // The minimum changes before the size: when the need drops from 300 to 200, a resize made
    // first would be held at the old minimum of 300.
    if (window->minimumHeight() != need) window->setMinimumHeight(need);
    if (window->height() != need) window->resize(window->width(), need);
  }
};

}  // namespace

// A second call finds the first fitter by name and adds no other; the window owns it as its child.
// A hidden window is fitted by its Show event instead.
void fitHeightToContent(QWidget* window) {
  if (!window->findChild<QObject*>(HeightFitter::kName, Qt::FindDirectChildrenOnly)) new HeightFitter(window);
  if (window->isVisible()) HeightFitter::fit(window);
}

// The mark is set first, so whatever hiding or detaching sets off already finds the widget
// retired. Null is accepted because a first swap has nothing to retire.
void retireWidget(QWidget* widget) {
  if (!widget) return;
  widget->setProperty("retired", true);
  widget->hide();
  widget->setParent(nullptr);
  widget->deleteLater();
}

namespace {

// Gives one step such as "QPushButton#stopButton[0]"; the second unnamed QLabel of a parent is
// "QLabel#[1]". Only siblings of the same class and name are counted, so a different widget added
// before it does not change the step. A class without Q_OBJECT reports its base's name: an
// ElidedLabel counts as a QLabel.
QString pathStep(const QWidget* widget) {
  const QWidget* parent = widget->parentWidget();
  int place = 0;
  if (parent) {
    for (const QObject* sibling : parent->children()) {
      if (sibling == widget) break;
      const auto* w = qobject_cast<const QWidget*>(sibling);
      if (w && w->objectName() == widget->objectName() &&
          qstrcmp(w->metaObject()->className(), widget->metaObject()->className()) == 0) {
        ++place;
      }
    }
  }
  return QStringLiteral("%1#%2[%3]").arg(widget->metaObject()->className(), widget->objectName()).arg(place);
}

}  // namespace

// Only the top of a retired tree carries the mark, so the ancestors have to be asked as well.
bool isRetired(const QWidget* widget) {
  for (const QWidget* w = widget; w; w = w->parentWidget()) {
    if (w->property("retired").toBool()) return true;
  }
  return false;
}

// Climbs from `widget`, putting each step in front, so the path reads downwards. `root` itself is
// not a step; asking for the path of `root` therefore gives an empty list too.
QStringList widgetPath(const QWidget* root, const QWidget* widget) {
  QStringList path;
  for (const QWidget* w = widget; w; w = w->parentWidget()) {
    if (w == root) return path;
    path.prepend(pathStep(w));
  }
  return {};
}

QWidget* widgetAtPath(QWidget* root, const QStringList& path) {
  QWidget* at = root;
  for (const QString& step : path) {
    QWidget* next = nullptr;
    for (QObject* child : at->children()) {
      auto* w = qobject_cast<QWidget*>(child);
      if (w && pathStep(w) == step) {
        next = w;
        break;
      }
    }
    if (!next) return nullptr;
    at = next;
  }
  // An empty path is also how widgetPath() says "not found", so it must not lead to `root`.
  return path.isEmpty() ? nullptr : at;
}

void replaceKeepingFocus(QLayout* layout, QWidget*& current, QWidget* replacement, QWidget* fallback) {
  QWidget* focused = QApplication::focusWidget();
  // Taken while the old content is still in the tree. It stays empty when the focus lies outside
  // `current`, and then the focus is left alone.
  const QStringList path = current && focused ? widgetPath(current, focused) : QStringList();
  QWidget* old = std::exchange(current, replacement);
  layout->addWidget(replacement);
  if (!path.isEmpty()) {
    replacement->show();  // a hidden widget cannot take the focus
    QWidget* again = widgetAtPath(replacement, path);
    // The namesake may have come back disabled or unable to take the focus; without a fallback, no
    // focus is set here.
    if (!again || !again->isEnabled() || again->focusPolicy() == Qt::NoFocus) again = fallback;
    if (again) again->setFocus(Qt::OtherFocusReason);
  }
  // Comes last, because hiding the focused widget would make Qt move the focus on by itself.
  retireWidget(old);
}

QAction* addMenuItem(QMenu* menu, const QString& text, const QObject* context, std::function<void()> action) {
  QAction* item = menu->addAction(text);
  // The queued call is posted to `context`, so it still runs if the menu and its item are
  // destroyed first.
  QObject::connect(item, &QAction::triggered, context, [action = std::move(action)] { action(); },
                   Qt::QueuedConnection);
  return item;
}

// Has to be called before the sheet takes the focus, since the control to return to is read here.
// With no focus, or with the focus already in the sheet, only `fallback` is left.
void returnFocusAfter(QWidget* sheet, QWidget* fallback) {
  QWidget* focused = QApplication::focusWidget();
  QWidget* window = focused ? focused->window() : nullptr;
  if (!window || window == sheet) {
    if (fallback) QObject::connect(sheet, &QObject::destroyed, fallback, [fallback] { fallback->setFocus(); });
    return;
  }
  const QStringList path = widgetPath(window, focused);
  // The zero timer below has no context object, so the window or the fallback may be gone when
  // giveBack runs; a QPointer is null by then.
  QPointer<QWidget> home(window);
  QPointer<QWidget> spare(fallback);
  auto giveBack = [home, path, spare] {
    QWidget* again = home ? widgetAtPath(home, path) : nullptr;
    if (!again || !again->isVisible() || !again->isEnabled()) again = spare;
    if (again) again->setFocus(Qt::OtherFocusReason);
  };
  if (auto* dialog = qobject_cast<QDialog*>(sheet)) {
    // After the dialog has handed the focus back itself.
    QObject::connect(dialog, &QDialog::finished, window, [giveBack] { QTimer::singleShot(0, giveBack); });
  } else {
    QObject::connect(sheet, &QObject::destroyed, window, giveBack);
  }
}

// The flag is cleared before build(), so a change announced during the build schedules another
// round. content_ is passed by reference and points to the new widget afterwards.
void RebuildingPage::rebuild() {
  scheduled_ = false;
  auto* content = new QWidget;
  auto* inner = new QVBoxLayout(content);
  inner->setContentsMargins(0, 0, 0, 0);
  build(inner);
  replaceKeepingFocus(layout_, content_, content);
}

}  // namespace qf::app
