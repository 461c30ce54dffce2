/*
 * Drives the Destinations page with a scripted engine and a real model, then checks the widgets,
 * the engine calls and the settings written. Most tests pass a recorder as the page's operations,
 * so a click is noted in calls_ and goes no further; one uses the model's own operations to prove
 * the wiring end to end. Widgets are looked up by object name after each change, since the page
 * replaces its content when the model changes. Where timing matters, the engine script waits for a
 * file or the test polls until a condition holds.
 */
#include "app/pages/destinations/destinations_page.h"

#include <QComboBox>
#include <QJsonDocument>
#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QMessageBox>

#include "app/core/formatters.h"
#include "app/pages/destinations/destinations_test_support.h"
#include "app/pages/devices/devices_page.h"

namespace qf::app::testing {
namespace {

class DestinationsPageTest : public DestinationsTest {};

// Holds the first action open so that the queue behind it can be read, once with the photos
// library enabled and once without.
TEST_F(DestinationsPageTest, SyncAllRunsImportThenQueuesPhotosAndSync) {
  struct Case {
    QByteArray photos;
    QStringList queued;
  } cases[] = {{R"("photos_library": {"enabled": true})", {"photos", "sync"}},
               {R"("photos_library": {"enabled": false})", {"sync"}}};
  for (const Case& c : cases) {
    startWith(kConnectedDrive + ", " + c.photos);
    // The scripted import waits for the release file, which keeps the model busy and the other
    // actions queued while the checks run.
    fake_.script("run", ("wait " + fake_.path("release") + "\n").toUtf8());
    // The previous case created this file. Left in place, it would let the import finish at once
    // and the queue could drain before it is read.
    QFile::remove(fake_.path("release"));
    DestinationsPage page(ctx(), recorder());
    click(&page, "syncAllButton");
    EXPECT_EQ(model_->busy(), ModelAction::import);
    QStringList queued;
    for (const EngineAction& a : model_->actionQueue()) queued << a.args.join(' ');
    EXPECT_EQ(queued, c.queued) << c.photos.constData();
    EXPECT_FALSE(find<QPushButton>(&page, "syncAllButton")->isEnabled());
    // Creating the file lets the import end, and the queue then runs down to the sync.
    writeFile(fake_.path("release"), "");
    expectRan({"sync"});
    EXPECT_EQ(lastCallOf("run"), QStringList{"run"});
  }
}

// The second case lists three destinations that all fail to count: a drive that is not connected,
// and a cloud and a remote that are not authorized. Each of the last three cases has one usable
// destination, which is enough to enable the button.
TEST_F(DestinationsPageTest, SyncAllNeedsSomethingToSync) {
  struct Case {
    QByteArray extra;
    bool enabled;
  } cases[] = {
      {"", false},
      {R"("protection": {"required_copies": 1, "fully_protected": 0, "total": 0, "mirrors": [
          {"id": "a", "connected": false}]}, "cloud": {"enabled": true},
          "remotes": [{"id": "r", "bucket": "b", "region": "x"}])",
       false},
      {kConnectedDrive, true},
      {R"("cloud": {"enabled": true, "authorized": true})", true},
      {R"("remotes": [{"id": "r", "bucket": "b", "region": "x", "authorized": true}])", true},
  };
  for (const Case& c : cases) {
    startWith(c.extra);
    DestinationsPage page(ctx(), recorder());
    EXPECT_EQ(find<QPushButton>(&page, "syncAllButton")->isEnabled(), c.enabled) << c.extra.constData();
  }
}

TEST_F(DestinationsPageTest, PolicyPickerAndRequireItWriteTheSetting) {
  // One required drive and Google Photos on: the second destination is named
  // in full, and "Require it" raises the policy so the caption goes.
  startWith(R"("protection": {"required_copies": 1, "fully_protected": 0, "total": 0, "mirrors": [
               {"id": "a", "connected": true}]}, "cloud": {"enabled": true})");
  DestinationsPage page(ctx(), recorder());
  auto* picker = find<QComboBox>(&page, "policyPicker");
  ASSERT_TRUE(picker);
  EXPECT_EQ(picker->currentText(), "1 copy");
  EXPECT_TRUE(text(&page, "policyCaption").startsWith("You have a second destination (Google Photos and a backup), "));
  // Writes 2 to the settings, and the rebuilt page has to show it in the picker. With two copies
  // required and met, no caption is left.
  click(&page, "requireItButton");
  EXPECT_EQ(config()["required_copies"].toInt(), 2);
  EXPECT_EQ(find<QComboBox>(&page, "policyPicker")->currentText(), "2 copies");
  EXPECT_FALSE(find(&page, "policyCaption"));
  // Fetched again because the policy change rebuilt the page, so the earlier pointer may no longer
  // be valid.
  picker = find<QComboBox>(&page, "policyPicker");
  // Emitted by hand, since changing the index from code would not send activated. Index 2 carries
  // the count 3, which is the value expected in the settings.
  emit picker->activated(2);
  EXPECT_EQ(config()["required_copies"].toInt(), 3);
  // The library, the drive and Google Photos (on, as the engine counts it,
  // signed in or not): three places, enough for 3 copies.
  EXPECT_FALSE(find(&page, "policyCaption"));
}

TEST_F(DestinationsPageTest, BeforeTheFirstStatusTheLibraryIsTheOnlyPlace) {
  // Text that does not parse leaves the model without a status, so the page has to build from
  // defaults: library and cloud boxes present, drive and offsite boxes absent, path empty.
  setStatus("not a status\n");
  start();
  DestinationsPage page(ctx(), recorder());
  EXPECT_EQ(text(&page, "policyCaption"),
            "The local archive only. Add a backup drive or Google Photos, then raise this to 2 for real redundancy.");
  EXPECT_FALSE(find<QPushButton>(&page, "syncAllButton")->isEnabled());
  EXPECT_TRUE(find(&page, "libraryBox"));
  EXPECT_TRUE(find(&page, "cloudBox"));
  EXPECT_FALSE(find(&page, "mirrorBoxes"));
  EXPECT_FALSE(find(&page, "remoteBoxes"));
  EXPECT_EQ(text(&page, "libraryTitle"), "Library");
  EXPECT_EQ(text(&page, "libraryPath"), "");
}

// Covers the four combinations of enabled and authorized. Being authorized decides whether the
// item opens the sheet or enables uploads directly, and having both disables it.
TEST_F(DestinationsPageTest, AddMenuItems) {
  struct Case {
    QByteArray cloud;
    bool cloudItemEnabled;
    bool opensSheet;
  } cases[] = {{"", true, true},
               {R"("cloud": {"enabled": true})", true, true},
               {R"("cloud": {"authorized": true})", true, false},
               {R"("cloud": {"enabled": true, "authorized": true})", false, false}};
  for (const Case& c : cases) {
    startWith(c.cloud);
    DestinationsPage page(ctx(), recorder());
    QAction* cloud = action(&page, "addGooglePhotosItem");
    ASSERT_TRUE(cloud);
    EXPECT_EQ(cloud->isEnabled(), c.cloudItemEnabled) << c.cloud.constData();
    // A disabled item has nothing to trigger, so the case ends here.
    if (!c.cloudItemEnabled) continue;
    cloud->trigger();
    settle();
    EXPECT_EQ(bool(page.findChild<QDialog*>("googlePhotosSheet")), c.opensSheet) << c.cloud.constData();
    // Already authorized, so the engine call takes the place of the sheet.
    if (!c.opensSheet) expectRan({"cloud", "enable"});
  }
  DestinationsPage page(ctx(), recorder());
  action(&page, "addDriveItem")->trigger();
  settle();
  // The recorder took the call, so no real folder prompt is involved. The offsite item below is
  // not one of the operations; the page opens that sheet itself.
  EXPECT_EQ(calls_, QStringList{"addBackupDrive"});
  action(&page, "addRemoteItem")->trigger();
  settle();
  EXPECT_TRUE(page.findChild<QDialog*>("remoteAddSheet"));
}

// Follows one page through changing results: no row at first, then a failure in red, a failure
// with a warning beside it, and a plain line that clears the warning.
TEST_F(DestinationsPageTest, ResultRowAndCancelSignIn) {
  startWith();
  DestinationsPage page(ctx(), recorder());
  EXPECT_FALSE(find(&page, "resultRow"));
  const QString killed = "syncing the backups ended unexpectedly (the engine was killed): 65 of 500 files copied to “qf”";
  model_->setLastResult(killed, true);
  EXPECT_EQ(text(&page, "resultLine"), killed);
  EXPECT_EQ(find<QLabel>(&page, "resultLine")->palette().color(QPalette::WindowText), plain::red());
  EXPECT_FALSE(find(&page, "resultWarning"));
  // A side step's warning goes beside the outcome, never in its place.
  const QString warning = "WARNING: records not copied to 'qf': write x: No space left on device";
  model_->setLastResult(QString("protection: 15 of 40 files have their required verified copies"), true, warning);
  EXPECT_EQ(text(&page, "resultLine"), "protection: 15 of 40 files have their required verified copies");
  EXPECT_EQ(text(&page, "resultWarning"), warning);
  EXPECT_EQ(find<QLabel>(&page, "resultWarning")->palette().color(QPalette::WindowText), plain::orange());
  model_->setLastResult(QString("Queued: sync (runs when the current operation finishes)"), false);
  EXPECT_FALSE(find(&page, "resultWarning")) << "the warning goes with its line";
  EXPECT_FALSE(find(&page, "cancelSignInButton"));
  // Holds the model in the sign-in state without running an engine, which is enough to bring up
  // the cancel button.
  model_->holdBusy(ModelAction::cloudSetup);
  click(&page, "cancelSignInButton");
  EXPECT_EQ(calls_, QStringList{"cancelGoogleSignIn"});
  model_->releaseBusy();
  // Another cloud action, held the same way, must not offer to cancel a sign-in.
  model_->holdBusy(ModelAction::cloud);
  EXPECT_FALSE(find(&page, "cancelSignInButton"));
  model_->releaseBusy();
}

// Sync Now, when the application quits while the sync copies: the next
// start tells on the line, on Destinations and Devices alike, that the quit
// stopped it and how far it got, until the next action's line replaces it.
TEST_F(DestinationsPageTest, ASyncTheQuitStoppedIsToldOnTheLineAtTheNextStartUntilTheNextAction) {
  startWith(kConnectedDrive);
  const QString copying = fake_.path("copying");
  // The script creates a file to show that it has started and then hangs, so the quit is sure to
  // meet a sync still under way.
  fake_.script("sync", ("touch " + copying + "\nhang\n").toUtf8());
  {
    DestinationsPage page(ctx(), recorder());
    click(&page, "driveSyncButton");
  }
  // The page is already gone here; the action belongs to the model and carries on without it.
  ASSERT_TRUE(waitFor([&] { return QFile::exists(copying); }));
  const int call = lastCallNumber("sync");
  // The progress record written next names the process, so its identifier has to be known first.
  ASSERT_TRUE(waitFor([&] { return fake_.pid(call) > 0; }));
  // Records 65 of 500 files for the drive shown as “home”; the line after the restart has to
  // repeat these figures.
  writeSyncProgress(fake_.pid(call), "home", 65, 500);
  model_->quit();
  // Destroys the model as closing the application would, so the next start cannot draw on anything
  // held in memory.
  model_.reset();
  // With the progress file removed, the figures on the next start's line have to come from what
  // the quit itself stored.
  QFile::remove(state() + "/progress.json");

  // The next start, over the user defaults the quit left on disk.
  defaults_.reset();
  refreshes_ = 0;
  startWith(kConnectedDrive);
  const QString line = "syncing the backups was stopped (the application closed): 65 of 500 files copied to “home”"
                       " · at " + clockTime(now_, now_);
  DestinationsPage page(ctx(), recorder());
  EXPECT_EQ(text(&page, "resultLine"), line);
  EXPECT_EQ(find<QLabel>(&page, "resultLine")->palette().color(QPalette::WindowText), plain::red());
  // A second page on the same model, to show that the line belongs to the model and not to the
  // page where the sync was started.
  DevicesPage devices(ctx());
  EXPECT_EQ(text(&devices, "resultLine"), line);

  fake_.script("sync", "out protection: 3 of 3 files have their required verified copies\n");
  // A new action's outcome replaces the stored line, and both pages have to follow.
  click(&page, "driveSyncButton");
  ASSERT_TRUE(idle());
  EXPECT_EQ(text(&page, "resultLine"), "protection: 3 of 3 files have their required verified copies");
  EXPECT_EQ(text(&devices, "resultLine"), "protection: 3 of 3 files have their required verified copies");
}

// Runs both confirmations through the same steps: cancel and see no new engine call, then open
// again, accept and see exactly the expected arguments.
TEST_F(DestinationsPageTest, GooglePhotosConfirmationsRunOnlyTheirChoice) {
  struct Case {
    // A pointer to the page's opening method, so that one loop can serve both confirmations.
    void (DestinationsPage::*open)();
    QString name, accept;
    QStringList args;
  } cases[] = {{&DestinationsPage::confirmHistoryUpload, "confirmHistoryUpload", "Upload Everything",
                {"cloud", "sync", "--all"}},
               {&DestinationsPage::confirmDisconnect, "confirmDisconnect", "Disconnect", {"cloud", "disconnect"}}};
  startWith(R"("cloud": {"enabled": true, "authorized": true})");
  for (const Case& c : cases) {
    DestinationsPage page(ctx(), recorder());
    // Counted before each case, because the first case has already made a cloud call by the time
    // the second starts.
    const int before = callsOf("cloud");
    (page.*c.open)();
    answer(&page, c.name, "Cancel");
    EXPECT_FALSE(page.findChild<QMessageBox*>(c.name));
    EXPECT_EQ(callsOf("cloud"), before);
    (page.*c.open)();
    model_->setLastResult(QString("x"), false);  // a rebuild keeps the open confirmation
    settle();
    answer(&page, c.name, c.accept);
    expectRan(c.args);
  }
}

TEST_F(DestinationsPageTest, TheModelsOwnOperationsAreWired) {
  startWith(R"("protection": {"required_copies": 1, "fully_protected": 0, "total": 0, "mirrors": [
               {"id": "travel", "connected": false}]})");
  // Removing a drive edits the configuration, so the drive has to be listed there as well as in
  // the status.
  writeFile(state() + "/config.json", R"({"mirrors": [{"id": "travel", "path": "/media/tester/travel"}]})");
  {
    // The page goes before its model does: a rebuild it has scheduled reads
    // the model.
    DestinationsPage page(ctx());
    // The answer is prepared before the click, so that it is ready when the removal asks for
    // confirmation.
    prompter_->click("Stop Backing Up");
    click(&page, "removeDriveButton");
    EXPECT_TRUE(config()["mirrors"].toArray().isEmpty());
    EXPECT_EQ(model_->lastResult(), QString("stopped mirroring to 'travel' — its files were kept"));

    // Google sign-in from the setup sheet, cancelled from the result row.
    fake_.script("cloud", ("wait " + fake_.path("never") + "\n").toUtf8());
    action(&page, "addGooglePhotosItem")->trigger();
    auto* sheet = find(&page, "googlePhotosSheet");
    ASSERT_TRUE(sheet);
    // The space around the identifier and the line end after the secret have to be gone when the
    // engine reads them, as each value is sent on a line of its own.
    find<QLineEdit>(sheet, "clientIdField")->setText(" my-client ");
    find<QLineEdit>(sheet, "clientSecretField")->setText("my-secret\n");
    click(sheet, "signInButton");
    // The engine starts some time after the click, so its call is waited for before the arguments
    // are checked.
    ASSERT_TRUE(waitFor([&] { return callsOf("cloud") == 1; }));
    EXPECT_EQ(lastCallOf("cloud"), QStringList({"cloud", "setup"}));
    // The stand-in engine records its standard input once it has read all of it.
    EXPECT_TRUE(waitFor([&] { return fake_.stdinOf(lastCallNumber("cloud")) == "my-client\nmy-secret\n"; }))
        << fake_.stdinOf(lastCallNumber("cloud")).toStdString();
    EXPECT_EQ(text(&page, "resultLine"), "Waiting for you to finish signing in to Google in your browser…");
    // The row is rebuilt after the model turns busy, so the button may appear a moment later than
    // the text.
    ASSERT_TRUE(waitFor([&] { return find(&page, "cancelSignInButton") != nullptr; }));
    click(&page, "cancelSignInButton");
    EXPECT_TRUE(waitFor([&] { return model_->lastResult() == QString("Google sign-in cancelled"); }));
  }

  // Starts afresh with a signed-in account and an album, because the album button needs an active
  // cloud box. The sheet it opens comes from the default operations with this page as parent.
  startWith(R"("cloud": {"enabled": true, "authorized": true, "albums": ["Trips"]})");
  DestinationsPage synced(ctx());
  click(&synced, "manageAlbumsButton");
  EXPECT_TRUE(synced.findChild<QDialog*>("manageAlbumsSheet"));
}

}  // namespace
}  // namespace qf::app::testing
