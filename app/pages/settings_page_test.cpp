#include "app/pages/settings_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QJsonDocument>
#include <QJsonObject>

#include "app/core/version.h"
#include "app/pages/page_fixture.h"
#include "app/pages/workspace.h"

namespace qf::app::testing {
namespace {

class SettingsPageTest : public PageTest {
 protected:
  // Text that does not parse as JSON gives an empty object, so a lookup in it yields an undefined
  // value rather than a failure.
  QJsonObject config() { return QJsonDocument::fromJson(readFile(state() + "/config.json")).object(); }
  void setConfig(const QByteArray& json) { writeFile(state() + "/config.json", json); }
};

// The last case is a null value, as distinct from "off": it reads as an empty string and so
// becomes "known".
TEST(AutoImportValueTest, TurningOnKeepsAllElseKnown) {
  EXPECT_EQ(autoImportValue(false, QJsonValue("all")), "off");
  EXPECT_EQ(autoImportValue(true, QJsonValue("all")), "all");
  EXPECT_EQ(autoImportValue(true, QJsonValue("off")), "known");
  EXPECT_EQ(autoImportValue(true, QJsonValue()), "known");
}

TEST_F(SettingsPageTest, AutomaticCardImportToggleWritesAndRefreshes) {
  startWith(R"("auto_import": "all")");
  // "other" stands for a setting this page does not handle; it must still be there after the
  // write.
  setConfig(R"({"auto_import": "all", "other": 1})");
  SettingsPage page(ctx());
  auto* toggle = find<QCheckBox>(&page, "autoImportToggle");
  ASSERT_TRUE(toggle);
  EXPECT_TRUE(toggle->isChecked());
  // Counted before the click, so that the wait below sees only a refresh that comes after it.
  int refreshes = callsOf("status");
  // The engine reports what the click writes, so the page a refresh rebuilds
  // shows the toggle off, like the one clicked.
  setStatus(statusDocument(R"("auto_import": "off")"));
  toggle->click();
  EXPECT_EQ(config()["auto_import"].toString(), "off");
  EXPECT_EQ(config()["other"].toInt(), 1);
  EXPECT_TRUE(waitFor([&] { return callsOf("status") > refreshes; }));
  // The file now holds "off", so turning the switch on gives "known", although the test began with
  // "all".
  find<QCheckBox>(&page, "autoImportToggle")->click();
  EXPECT_EQ(config()["auto_import"].toString(), "known");
}

// Covers no value from the engine (the default of 30), a value on offer, and 14, which is not on
// offer and must leave the picker blank.
TEST_F(SettingsPageTest, TrashPickerShowsTheEnginesDaysAndWritesANumber) {
  struct Case {
    QByteArray extra;
    QString shown;
  } cases[] = {{"", "30 days"}, {R"("library_marks": {"trash_days": 90})", "90 days"},
               {R"("library_marks": {"trash_days": 14})", ""}};
  for (const auto& c : cases) {
    startWith(c.extra);
    SettingsPage page(ctx());
    EXPECT_EQ(find<QComboBox>(&page, "trashDaysPicker")->currentText(), c.shown) << c.extra.constData();
  }
  SettingsPage page(ctx());
  auto* picker = find<QComboBox>(&page, "trashDaysPicker");
  // Sends the signal that a user's choice would send. Index 0 is the first entry, 7 days.
  emit picker->activated(0);
  EXPECT_TRUE(config()["trash_days"].isDouble());
  EXPECT_EQ(config()["trash_days"].toInt(), 7);
}

// Walks through the warning's conditions: no deletion, deletion with one copy, deletion with two,
// and one copy again with deletion turned off. The model starts with one required copy, which is
// why the first click is enough to bring the warning up.
TEST_F(SettingsPageTest, OneCopyWarningFollowsTheDeleteTogglesAndPolicy) {
  start();
  SettingsPage page(ctx());
  EXPECT_FALSE(find(&page, "oneCopyWarning"));
  find<QCheckBox>(&page, "deleteFromCardToggle")->click();
  EXPECT_EQ(config()["delete_from_card_after_import"].toBool(), true);
  EXPECT_TRUE(find(&page, "oneCopyWarning"));
  model_->setRequiredCopies(2);
  EXPECT_FALSE(find(&page, "oneCopyWarning"));
  model_->setRequiredCopies(1);
  find<QCheckBox>(&page, "deleteFromCardToggle")->click();
  EXPECT_FALSE(find(&page, "oneCopyWarning"));
}

TEST_F(SettingsPageTest, AChangeThatCannotBeWrittenIsToldAndTheControlGoesBack) {
  start();
  // Cut off after the comma, so it cannot be parsed.
  const QByteArray damaged = R"({"eject_after_import": false,  )";
  setConfig(damaged);
  SettingsPage page(ctx());
  struct Case {
    // The state each switch must show before the click and return to after the failed write.
    // Automatic import starts on because the status does not say "off".
    const char* control;
    bool checkedBefore;
  } cases[] = {{"ejectToggle", false}, {"deleteFromCardToggle", false}, {"autoImportToggle", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    auto* toggle = find<QCheckBox>(&page, c.control);
    ASSERT_TRUE(toggle);
    ASSERT_EQ(toggle->isChecked(), c.checkedBefore);
    toggle->click();
    EXPECT_EQ(find<QCheckBox>(&page, c.control)->isChecked(), c.checkedBefore) << "the switch went back";
    const QString line = text(&page, "resultLine");
    EXPECT_TRUE(line.startsWith("Setting not saved: “" + state() + "/config.json” is not a readable settings file ("))
        << line.toStdString();
    EXPECT_TRUE(line.endsWith("Repair or remove the file, then change the setting again.")) << line.toStdString();
    EXPECT_EQ(find<QLabel>(&page, "resultLine")->palette().color(QPalette::WindowText), plain::red());
    // Compared byte for byte: the damaged file is left for the user to repair.
    EXPECT_EQ(readFile(state() + "/config.json"), damaged) << "nothing was written over it";
  }
  // The model must have dropped the refused values too, not just the switches.
  EXPECT_FALSE(model_->ejectAfterImport());
  EXPECT_FALSE(model_->deleteFromCard());

  // The card switch asks for a status refresh; the stand-in's status never
  // names the eject setting, so it must land before the switch is tried again.
  waitForRefreshes(2);
  // With a readable file in place, the same switch must now stay on and be written.
  setConfig("{}");
  find<QCheckBox>(&page, "ejectToggle")->click();
  EXPECT_TRUE(find<QCheckBox>(&page, "ejectToggle")->isChecked());
  EXPECT_EQ(config()["eject_after_import"].toBool(), true);
}

TEST_F(SettingsPageTest, UpdatesSayWhereTheyComeFromAndTheTaskbarSwitchSaysWhenItApplies) {
  start();
  SettingsPage page(ctx());
  EXPECT_EQ(text(&page, "updatesVersion"), updatesMessage()) << "the same words as Check for Updates…";
  EXPECT_TRUE(text(&page, "updatesVersion").contains("package manager"));
  // The offscreen platform has no taskbar to ask.
  EXPECT_FALSE(find<QCheckBox>(&page, "showInDockToggle")->isEnabled());
  EXPECT_EQ(text(&page, "taskbarCaption"), "This desktop decides which windows its taskbar lists.");
}

TEST_F(SettingsPageTest, AppearanceSegmentsStoreTheThemeAndShowItsBlurb) {
  // Theme names are matched with their case, so "Noir" is not "noir": the page has no blurb to
  // show and no segment to check.
  defaults()->setValue("themeKind", "Noir");
  start();
  SettingsPage page(ctx());
  EXPECT_EQ(text(&page, "themeBlurb"), "");
  for (const auto& k : allThemeKinds()) EXPECT_FALSE(find<QPushButton>(&page, "theme:" + k.raw)->isChecked());
  click(&page, "theme:brutalist");
  EXPECT_EQ(defaults()->value("themeKind").toString(), "brutalist");
  EXPECT_EQ(text(&page, "themeBlurb"), "Raw & loud — ink on paper, hard edges, block shadows.");
  EXPECT_TRUE(find<QPushButton>(&page, "theme:brutalist")->isChecked());
  // The header is built from "Settings"; the capitals come with the brutalist theme.
  EXPECT_EQ(text(&page, "pageTitle"), "SETTINGS");
}

TEST_F(SettingsPageTest, AboutShowsVersionEngineAndOpensTheLog) {
  startWith(R"("camera_backend": "gphoto")");
  writeFile(state() + "/quietframe.log", "log");
  QList<QUrl> opened;
  // The replacement records the address instead of opening it. It refers to `opened`, a local, so
  // the previous opener is put back before the test ends.
  auto old = workspace::setOpener([&](const QUrl& url) {
    opened << url;
    return true;
  });
  SettingsPage page(ctx());
  EXPECT_EQ(text(&page, "versionLine"), "Quietframe 2.2.4");
  EXPECT_EQ(text(&page, "cameraEngine"), "camera engine: gphoto");
  click(&page, "openLogButton");
  workspace::setOpener(old);
  EXPECT_EQ(opened, QList<QUrl>{QUrl::fromLocalFile(state() + "/quietframe.log")});
}

}  // namespace
}  // namespace qf::app::testing
