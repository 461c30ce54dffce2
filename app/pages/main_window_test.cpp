#include "app/pages/main_window.h"

#include <QFileDialog>
#include <QJsonArray>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>

#include <optional>

#include "app/pages/destinations/destinations_page.h"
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

// Not only the window: the menu bar, pop-up menus, message boxes and file
// choosers take the theme, and follow a change of it.
TEST_F(MainWindowTest, TheThemeReachesMenusDialogsAndChoosers) {
  start();
  const QPalette before = QApplication::palette();
  followThemeApplicationWide(themes());
  for (const auto& kind : allThemeKinds()) {
    themes().setStoredRaw(kind.raw);
    const Theme t = themes().theme();
    QMenuBar bar;
    QMenu menu;
    QMessageBox box(QMessageBox::Warning, "Delete?", "Delete 3 photos?");
    QFileDialog chooser;
    chooser.setOption(QFileDialog::DontUseNativeDialog);
    for (QWidget* w : std::initializer_list<QWidget*>{&bar, &menu, &box, &chooser}) {
      EXPECT_EQ(w->palette().color(QPalette::Window), t.canvasBase) << w->metaObject()->className() << " in " << kind.raw.toStdString();
      EXPECT_EQ(w->palette().color(QPalette::WindowText), t.onCanvas);
    }
    box.show();
    settle();
    EXPECT_EQ(box.grab().toImage().pixelColor(2, 2).rgb(), t.canvasBase.rgb()) << "drawn in " << kind.raw.toStdString();
  }
  QApplication::setPalette(before);
}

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

// The path of a crash seen once (heap corruption after the settings were
// written): onboarding with a drive, then Add Destination… → Backup Drive or
// Folder… with the library's own folder, Required. While the chooser is open
// a status comes in and the page is built again, taking away the button and
// the menu whose item is still running. The window lives on, both drives are
// set, and the sanitized build finds no use of what was taken away.
TEST_F(MainWindowTest, OnboardingWithADriveThenTheLibraryFolderAsARequiredDrive) {
  const QString archive = fake_.path("archive");
  const QString drive = fake_.path("volumes/Backup/Photos");
  for (const QString& folder : {archive, drive}) QDir().mkpath(folder);
  setStatus(statusDocument().replace(R"("archive": "/a")", R"("archive": ")" + archive.toUtf8() + '"'));
  start();
  // With the Destinations page the application gives the window.
  auto w = std::make_unique<MainWindow>(ctx(), [](AppSection section, PageContext c) -> QWidget* {
    return section == AppSection::destinations ? new DestinationsPage(c) : nullptr;
  });
  w->show();
  settle();
  ASSERT_TRUE(w->onboarding());
  click(w->onboarding(), "continueButton");
  prompter_->pick(drive).click("Required");
  click(w->onboarding(), "addBackupDriveButton");
  ASSERT_TRUE(idle());
  click(w->onboarding(), "continueButton");
  click(w->onboarding(), "startButton");

  ASSERT_TRUE(idle());
  w->select(AppSection::destinations);
  settle();
  EXPECT_EQ(w->page()->objectName(), "destinationsPage");
  QPointer<QPushButton> add = find<QPushButton>(w->page(), "addDestinationButton");
  ASSERT_TRUE(add);
  // When the chooser opens, the menu has closed and its button is up again:
  // the menu no longer runs, so the page may be built again under it.
  std::optional<bool> downWhenOpened;
  prompter_->openUntil([&] {
    if (!downWhenOpened) {
      downWhenOpened = add && add->isDown();
      model_->refresh();
    }
    return add.isNull();
  });
  prompter_->pick(archive).click("Required");
  chooseMenuItem(add, add->menu()->findChild<QAction*>("addDriveItem"));
  ASSERT_TRUE(waitFor([&] { return prompter_->done(); }));
  EXPECT_EQ(downWhenOpened, false) << "the chooser was opened from inside the menu";
  ASSERT_TRUE(idle());
  settle();
  QStringList paths;
  for (const QJsonValue& mirror : config().value("mirrors").toArray()) paths << mirror["path"].toString();
  EXPECT_EQ(paths, (QStringList{drive, archive}));
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(w->page()->objectName(), "destinationsPage");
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
