// Test support for the pages: a model on the stand-in engine with a theme
// manager over the same user defaults, and look-ups of controls by name.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cmath>

#include "app/pages/page_kit.h"
#include "app/tests/model_fixture.h"

namespace qf::app::testing {

// The contrast ratio of two opaque sRGB colours (1 to 21), from their
// relative luminance.
inline double colourContrast(const QColor& a, const QColor& b) {
  auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  auto luminance = [&](const QColor& c) {
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
  };
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

class PageTest : public ModelTest {
 protected:
  PageContext ctx() {
    if (!themes_) themes_ = std::make_unique<ThemeManager>(defaults());
    return PageContext{*model_, *themes_, *defaults(), model_->gateway()};
  }
  ThemeManager& themes() {
    ctx();
    return *themes_;
  }

  // Starts the model with `document` as the engine's status.
  Model& startWith(const QByteArray& extra = {}) {
    setStatus(statusDocument(extra));
    if (model_) {  // a second model in one test: wait for its own refresh
      EXPECT_TRUE(waitFor([&] { return !model_->busy(); }));
      model_.reset();
      refreshes_ = 0;
    }
    return start();
  }

  // Lets scheduled rebuilds run.
  static void settle() {
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
  }

  // `root` must outlive the events run first: the page itself, or a widget a
  // rebuild does not retire.
  template <class T = QWidget>
  static T* find(QWidget* root, const QString& name) {
    QPointer<QWidget> alive(root);
    settle();
    if (!alive) {
      ADD_FAILURE() << "the widget that holds " << name.toStdString() << " went while events ran";
      return nullptr;
    }
    return root->findChild<T*>(name);
  }
  // Finds `name` inside `holder`, a widget below `root` that a rebuild may
  // replace: both are looked up after the events ran, with no event between.
  template <class T = QWidget>
  static T* findIn(QWidget* root, const QString& holder, const QString& name) {
    auto* h = find(root, holder);
    return h ? h->findChild<T*>(name) : nullptr;
  }
  static QString textIn(QWidget* root, const QString& holder, const QString& name) {
    auto* label = findIn<QLabel>(root, holder, name);
    return label ? label->text() : QString("<no %1 in %2>").arg(name, holder);
  }
  static QString text(QWidget* root, const QString& name) {
    auto* label = find<QLabel>(root, name);
    return label ? label->text() : QString("<no %1>").arg(name);
  }
  static QStringList texts(QWidget* root, const QString& name) {
    settle();
    QStringList out;
    for (auto* l : root->findChildren<QLabel*>(name)) out << l->text();
    return out;
  }
  static void click(QWidget* root, const QString& name) {
    auto* b = find<QAbstractButton>(root, name);
    ASSERT_TRUE(b) << "no button " << name.toStdString();
    ASSERT_TRUE(b->isEnabled()) << name.toStdString() << " is disabled";
    b->click();
    settle();
  }
  // Clicks the button `name` inside `holder`, a widget below `root` that a
  // rebuild may replace: both are found after the events ran, and the button
  // is clicked with no event between.
  static void clickIn(QWidget* root, const QString& holder, const QString& name) {
    auto* h = find(root, holder);
    ASSERT_TRUE(h) << "no " << holder.toStdString();
    auto* b = h->findChild<QAbstractButton*>(name);
    ASSERT_TRUE(b) << "no button " << name.toStdString() << " in " << holder.toStdString();
    ASSERT_TRUE(b->isEnabled()) << name.toStdString() << " is disabled";
    b->click();
    settle();
  }

  // Chooses `item` in the menu that pressing `button` opens, as a user does:
  // the press opens the menu, which runs events in a loop of its own, and
  // the item is chosen there (highlighted, then Return). Neither is touched
  // after that: the item's handler may have taken both away.
  static void chooseMenuItem(QAbstractButton* button, QAction* item) {
    ASSERT_TRUE(button && item) << "no button or no menu item";
    QPointer<QMenu> menu = qobject_cast<QMenu*>(item->parent());
    ASSERT_TRUE(menu) << "the item " << item->text().toStdString() << " is in no menu";
    QTimer::singleShot(0, menu, [menu, item] {
      if (!menu->isVisible()) {
        ADD_FAILURE() << "the menu did not open";
        return;
      }
      menu->setActiveAction(item);
      QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
      QApplication::sendEvent(menu, &enter);
      if (menu && menu->isVisible()) {
        ADD_FAILURE() << "the menu is still open after its item was chosen";
        menu->close();
      }
    });
    const QPointF at = QRectF(button->rect()).center();
    QMouseEvent press(QEvent::MouseButtonPress, at, button->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, {});
    QApplication::sendEvent(button, &press);
  }

  // Waits for the engine action `args` to have run.
  void expectRan(const QStringList& args) {
    EXPECT_TRUE(waitFor([&] { return lastCallOf(args.value(0)) == args; })) << args.join(' ').toStdString();
    EXPECT_TRUE(waitFor([&] { return !model_->busy(); })) << args.join(' ').toStdString();
  }

  std::unique_ptr<ThemeManager> themes_;
};

}  // namespace qf::app::testing
