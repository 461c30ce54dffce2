#include "app/pages/main_window.h"

#include <QListWidget>
#include <QScrollArea>

#include "app/pages/onboarding.h"
#include "app/pages/page_fixture.h"

namespace qf::app::testing {
namespace {

class MainWindowTest : public PageTest {
 protected:
  std::unique_ptr<MainWindow> open() {
    auto w = std::make_unique<MainWindow>(ctx());
    w->show();
    settle();
    return w;
  }
};

TEST_F(MainWindowTest, StartSectionOpensItsPageOnlyWhenExact) {
  start();
  struct Case {
    const char* stored;
    const char* page;
    const char* title;
  } cases[] = {{"history", "historyPage", "History — Quietframe"},
               {"History", "overviewPage", "Overview — Quietframe"},
               {"nowhere", "overviewPage", "Overview — Quietframe"},
               {"settings", "settingsPage", "Settings — Quietframe"}};
  for (const auto& c : cases) {
    defaults()->setValue("startSection", c.stored);
    auto w = open();
    EXPECT_EQ(w->page()->objectName(), c.page) << c.stored;
    EXPECT_EQ(w->windowTitle(), c.title);
  }
}

TEST_F(MainWindowTest, SidebarSelectsPagesAndNoSelectionShowsOverview) {
  start();
  auto w = open();
  auto* sidebar = find<QListWidget>(w.get(), "sidebar");
  ASSERT_TRUE(sidebar);
  QStringList labels;
  for (int i = 0; i < sidebar->count(); ++i) labels << sidebar->item(i)->text();
  EXPECT_EQ(labels, QStringList({"Overview", "Library", "Devices", "Destinations", "History", "Settings"}));
  sidebar->setCurrentRow(4);
  EXPECT_EQ(w->page()->objectName(), "historyPage");
  EXPECT_EQ(w->windowTitle(), "History — Quietframe");
  w->select(std::nullopt);
  EXPECT_EQ(w->page()->objectName(), "overviewPage");
  EXPECT_EQ(w->windowTitle(), "Overview — Quietframe");
  EXPECT_EQ(w->findChildren<QScrollArea*>("pageScroll").size(), 1) << "the old page is gone";
}

TEST_F(MainWindowTest, ThemeChangeRebuildsThePageAndFlipsTheLook) {
  defaults()->setValue("themeKind", "daylight");
  defaults()->setValue("startSection", "settings");
  start();
  auto w = open();
  QWidget* before = w->page();
  EXPECT_LT(w->palette().color(QPalette::Window).lightness(), 255);
  EXPECT_GT(w->palette().color(QPalette::Window).lightness(), 200) << "light";
  click(w.get(), "theme:noir");
  EXPECT_NE(w->page(), before) << "rebuilt";
  EXPECT_LT(w->palette().color(QPalette::Window).lightness(), 40) << "dark";
  EXPECT_EQ(w->palette().color(QPalette::Highlight), Theme::accentHot());
  EXPECT_EQ(defaults()->value("themeKind").toString(), "noir");
}

TEST_F(MainWindowTest, ShowingTheWindowRefreshesTheStatus) {
  start();
  int before = callsOf("status");
  auto w = open();
  EXPECT_TRUE(waitFor([&] { return callsOf("status") > before; }));
}

TEST_F(MainWindowTest, OnboardingShowsOnAFreshInstallUntilDismissedOnce) {
  start();  // no manifest in the state directory: a fresh installation
  ASSERT_TRUE(model_->isFreshInstall());
  {
    auto w = open();
    ASSERT_TRUE(w->onboarding());
    EXPECT_TRUE(w->onboarding()->isVisible());
    w->onboarding()->reject();
    settle();
  }
  EXPECT_TRUE(defaults()->value("didOnboard").toBool());
  auto again = open();
  EXPECT_FALSE(again->onboarding());
  defaults()->setValue("forceOnboarding", true);
  auto forced = open();
  EXPECT_TRUE(forced->onboarding());
}

TEST_F(MainWindowTest, ExistingInstallationSkipsOnboardingAndGooglePhotosGoesToDestinations) {
  writeFile(state() + "/manifest.db", "x");
  start();
  EXPECT_FALSE(open()->onboarding());

  defaults()->setValue("forceOnboarding", true);
  auto w = open();
  ASSERT_TRUE(w->onboarding());
  click(w->onboarding(), "continueButton");
  click(w->onboarding(), "setUpGooglePhotosButton");
  EXPECT_EQ(w->selection(), AppSection::destinations);
  EXPECT_EQ(w->page()->objectName(), "destinationsPage");
  EXPECT_FALSE(w->onboarding() && w->onboarding()->isVisible());
  EXPECT_TRUE(defaults()->value("didOnboard").toBool());
}

}  // namespace
}  // namespace qf::app::testing
