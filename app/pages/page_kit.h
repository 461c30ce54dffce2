// What every page is built from: the model and the theme manager, the text
// styles, the platform's plain colours, labels and buttons, and a base for
// pages that rebuild their content whenever what they show changes.
#pragma once

#include <QBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QWidget>

#include <functional>

#include "app/core/health_text.h"
#include "app/core/model.h"
#include "app/pages/theme.h"

namespace qf::app {

struct PageContext {
  Model& model;
  ThemeManager& themes;
  QSettings& defaults;  // the application's user defaults
  EngineGateway& engine;  // the model's gateway, for the few engine runs a page makes itself
};

// Text styles.
QFont bodyFont();
QFont calloutFont(QFont::Weight weight = QFont::Normal);
QFont captionFont();
QFont headlineFont();
QFont title3Font(FontDesign design = FontDesign::standard);
QFont titleFont(QFont::Weight weight = QFont::DemiBold);

// The platform's plain colours, independent of the theme.
namespace plain {
QColor green();
QColor orange();
QColor red();
QColor blue();
QColor yellow();
}  // namespace plain

// The dimmed secondary colour of text in `theme`.
QColor secondary(const Theme& theme);
QColor healthColour(HealthColour colour, const Theme& theme);

// A label in `font` and `colour`; wrapping labels show their whole text.
QLabel* textLabel(const QString& text, const QFont& font, const QColor& colour, bool wrap = false,
                  const QString& objectName = {});
// A one-line label that shortens its text in the middle to the width it is
// given (a path); text() stays the whole text, and so does its tool tip.
class ElidedLabel : public QLabel {
 public:
  explicit ElidedLabel(const QString& text, QWidget* parent = nullptr);
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
};

QPushButton* button(const QString& text, const QString& objectName);
// A button of a segmented control (the theme picker, the library's views):
// checkable, and filled with the theme's tint, its text white, while it is
// the chosen one.
QPushButton* segmentButton(const Theme& theme, const QString& text, const QString& objectName, bool checked);
void setTextColour(QWidget* widget, const QColor& colour);

// Keeps the window `window` (a sheet or a panel of a fixed width) as tall as
// its layout needs at its width, so that wrapping text is never cut: on
// showing and whenever its content changes. The height is kept within the
// screen's.
void fitHeightToContent(QWidget* window);

// Takes `widget` (if any) out of the widget tree at once, so look-ups find
// only what replaces it, and deletes it once the event being handled (a
// click on one of its buttons, say) has finished with it.
void retireWidget(QWidget* widget);
// Whether `widget` lies in a retired one (nothing it would build is shown).
bool isRetired(const QWidget* widget);

// Where `widget` lies under `root`: for each widget on the way down, its
// class, object name and place among the children of its parent with the
// same class and name. Empty when `widget` is not under `root`.
QStringList widgetPath(const QWidget* root, const QWidget* widget);
// The widget at `path` under `root` now; nullptr when there is none.
QWidget* widgetAtPath(QWidget* root, const QStringList& path);

// Puts `replacement` at the end of `layout` in place of `current` (retired;
// none the first time), and makes it `current`. The focused control under
// the old one keeps the keyboard: its namesake under the replacement (by
// widgetPath), else `fallback`, takes the focus before the old one goes,
// so the focus never leaves the page.
void replaceKeepingFocus(QLayout* layout, QWidget*& current, QWidget* replacement, QWidget* fallback = nullptr);

// Adds the item `text` to `menu`. Its `action` runs from the event loop once
// the menu has closed and the click has unwound, and not at all once
// `context` is gone. A handler may ask (a modal dialog runs events) while the
// page is built again under it, taking the menu and its button away, which
// the menu's own code must no longer be running in then.
QAction* addMenuItem(QMenu* menu, const QString& text, const QObject* context, std::function<void()> action);

// When `sheet` finishes, the focus goes back to what had it when this was
// called (the control that opened the sheet, found again by its path under
// its window: the page may have been rebuilt meanwhile), else to `fallback`.
void returnFocusAfter(QWidget* sheet, QWidget* fallback = nullptr);

// A page whose content is built by build() and rebuilt (once per turn of the
// event loop) whenever the model or the theme announces a change.
class RebuildingPage : public QWidget {
 public:
  RebuildingPage(PageContext context, QWidget* parent = nullptr);

  // Rebuilds now (tests call it after changing the model by hand).
  void rebuild();

 protected:
  virtual void build(QVBoxLayout* layout) = 0;
  // Called once by the subclass's constructor after it is complete.
  void start();
  void scheduleRebuild();

  PageContext ctx_;
  Theme theme() const { return ctx_.themes.theme(); }

 private:
  QVBoxLayout* layout_;
  QWidget* content_ = nullptr;
  bool scheduled_ = false;
};

}  // namespace qf::app
