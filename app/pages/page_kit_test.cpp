// The pages that rebuild at every status keep the keyboard focus where the
// user put it, a sheet gives it back to what opened it, and a window fitted
// to its content follows it.
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QVBoxLayout>

#include "app/pages/destinations/destinations_page.h"
#include "app/pages/devices/devices_page.h"
#include "app/pages/menu_panel.h"
#include "app/pages/overview_page.h"
#include "app/pages/page_fixture.h"
#include "app/pages/settings_page.h"

namespace qf::app::testing {
namespace {

class FocusTest : public PageTest {
 protected:
  // Shows `page` in a window of its own that has the keyboard.
  static void showActive(QWidget* page) {
    if (!page->isVisible()) page->resize(700, 900);
    page->show();
    page->activateWindow();
    QApplication::setActiveWindow(page);
    ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == page; }, 5000));
  }
};

TEST_F(FocusTest, ARefreshKeepsTheFocusedControlOfEveryRebuildingPage) {
  // History shows no control that takes the focus; the others each have one.
  struct Case {
    const char* name;
    std::function<QWidget*(PageContext)> make;
    QString control;
  } cases[] = {
      {"Overview", [](PageContext c) { return new OverviewPage(c); }, "restoreRecordsButton"},
      {"Devices", [](PageContext c) { return new DevicesPage(c); }, "addCameraButton"},
      {"Destinations", [](PageContext c) { return new DestinationsPage(c); }, "addDestinationButton"},
      {"Settings", [](PageContext c) { return new SettingsPage(c); }, "openLogButton"},
      {"the tray panel", [](PageContext c) { return new MenuPanel(c, {}); }, "openQuietframeButton"},
  };
  startWith(R"("records_missing": {"copies": 0})");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<QWidget> page(c.make(ctx()));
    showActive(page.get());
    QPointer<QWidget> control = find(page.get(), c.control);
    ASSERT_TRUE(control);
    control->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), control.data());
    QStringList focused;  // every widget that had the focus meanwhile
    auto watch = QObject::connect(qApp, &QApplication::focusChanged, [&](QWidget*, QWidget* now) {
      focused << (now ? now->objectName() : QString("<none>"));
    });
    const int before = refreshesApplied();
    model_->refresh();
    waitForRefreshes(before + 1);
    settle();
    QObject::disconnect(watch);
    EXPECT_FALSE(control) << "the page was rebuilt";
    ASSERT_TRUE(QApplication::focusWidget());
    EXPECT_EQ(QApplication::focusWidget()->objectName(), c.control);
    EXPECT_EQ(QApplication::focusWidget()->window(), page.get());
    for (const QString& name : focused) EXPECT_EQ(name, c.control) << "the focus went elsewhere on the way";
  }
}

TEST_F(FocusTest, ASheetGivesTheFocusBackToTheControlThatOpenedIt) {
  startWith();
  DevicesPage page(ctx());
  showActive(&page);
  auto* opener = find<QPushButton>(&page, "importFolderButton");
  ASSERT_TRUE(opener);
  opener->setFocus();
  auto* sheet = new QDialog(&page);
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  auto* inSheet = new QPushButton("OK", sheet);
  returnFocusAfter(sheet);
  sheet->open();
  // The keyboard is in the sheet while the page is rebuilt: the opener is a
  // new button, and the page remembers the old one.
  showActive(sheet);
  inSheet->setFocus();
  page.rebuild();
  sheet->reject();
  // The page's own focus (what the keyboard reaches when it is active).
  ASSERT_TRUE(waitFor([&] {
    QWidget* focused = page.focusWidget();
    return focused && focused->objectName() == "importFolderButton" && focused->window() == &page &&
           focused->isVisible();
  }, 5000)) << (page.focusWidget() ? page.focusWidget()->objectName().toStdString() : "nothing");
}

// A window fitted to its content, laid out as every sheet is, follows it:
// a caption that wraps onto more lines makes the window taller.
TEST(FittedWindow, GrowsWhenItsContentWrapsOntoMoreLines) {
  const auto settle = [] {
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
  };
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* caption = new QLabel("Short.");
  caption->setWordWrap(true);
  layout->addWidget(caption);
  window.resize(240, 40);
  window.show();
  fitHeightToContent(&window);
  settle();
  const int before = window.height();
  caption->setText(QString("A caption long enough to wrap onto many lines. ").repeated(12));
  settle();
  EXPECT_GT(window.height(), before + 40);
}

}  // namespace
}  // namespace qf::app::testing
