// Backup drives, the Google sign-in and the album registry, on the stand-in
// engine with scripted answers.
#include <QJsonDocument>

#include <gtest/gtest.h>

#include "app/core/model.h"
#include "app/tests/model_fixture.h"

namespace qf::app {
namespace {

using testing::ModelTest;
using testing::readFile;
using testing::waitFor;
using testing::writeFile;

class DestinationActionTest : public ModelTest {
 protected:
  // Replaces the whole file under a running model. The next change the model makes starts from
  // this content, so each case can set its own without a new model.
  void setConfig(const QByteArray& json) { writeFile(state() + "/config.json", json); }
};

TEST_F(DestinationActionTest, AddingABackupDrive) {
  Model& model = start();
  struct Case {
    const char* name;
    QByteArray before;
    QString picked;
    QString role;
    QJsonArray mirrors;
    // What the settings must hold afterwards, where 1 also covers settings without the key.
    qint64 requiredCopies;
  };
  const QJsonObject photos{{"id", "photos"}, {"path", "/media/tester/Backup Disk/Photos"}, {"required", true}};
  // The same pick ends at 2 required copies from empty settings but at 1 with archive_mode
  // "staging". In the fourth case the id "photos" is taken, so the second Photos folder becomes
  // "photos-2" and the policy stays at 3.
  const Case cases[] = {
      {"a required drive in library mode", "{}", "/media/tester/Backup Disk/Photos", "Required", {photos}, 2},
      {"required while passing through", R"({"archive_mode": "staging"})", "/media/tester/Backup Disk/Photos",
       "Required", {photos}, 1},
      {"a convenience drive leaves the policy", R"({"required_copies": 1})", "/media/tester/Travel/Big Shots",
       "Convenience", {QJsonObject{{"id", "big-shots"}, {"path", "/media/tester/Travel/Big Shots"}, {"required", false}}},
       1},
      {"a second drive with the same folder name gets its own id",
       R"({"required_copies": 3, "mirrors": [{"id": "photos", "path": "/media/tester/Backup Disk/Photos"}]})",
       "/media/tester/Other/Photos", "Required",
       {QJsonObject{{"id", "photos"}, {"path", "/media/tester/Backup Disk/Photos"}},
        QJsonObject{{"id", "photos-2"}, {"path", "/media/tester/Other/Photos"}, {"required", true}}},
       3},
      {"a path that is already a drive changes nothing",
       R"({"required_copies": 1, "mirrors": [{"id": "p", "path": "/media/tester/P", "required": false}]})",
       "/media/tester/P", "Required", {QJsonObject{{"id", "p"}, {"path", "/media/tester/P"}, {"required", false}}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setConfig(c.before);
    const int syncs = callsOf("sync");
    const int trusts = callsOf("trust-drive");
    // Both answers are laid down before the call, because the chooser opens during it and the
    // question follows once the check has passed.
    prompter_->pick(c.picked).click(c.role);
    model.addBackupDrive();
    ASSERT_TRUE(idle());
    EXPECT_EQ(config()["mirrors"].toArray(), c.mirrors);
    // toInteger(1) reads a missing key as 1, so a case expecting 1 passes whether or not the key
    // was written.
    EXPECT_EQ(config()["required_copies"].toInteger(1), c.requiredCopies);
    // The engine judged the folder first; the drive chosen is taken as that
    // drive, then a sync follows, even for a known drive.
    EXPECT_EQ(callsOf("trust-drive"), trusts + 2);
    // The last expected entry is the drive just picked: a new one is appended, and in the final
    // case the known drive is the only one. There "p" shows that the stored id is used and not a
    // new one.
    EXPECT_EQ(lastCallOf("trust-drive"), (QStringList{"trust-drive", "--id", c.mirrors.last().toObject()["id"].toString()}));
    EXPECT_EQ(callsOf("sync"), syncs + 1);
  }
  // Index 0 is the first case's chooser and question.
  EXPECT_EQ(prompter_->choosers[0].startFolder, "/media/tester");
  EXPECT_EQ(prompter_->choosers[0].prompt, "Use as Backup");
  EXPECT_EQ(prompter_->alerts[0].buttons, (QStringList{"Required", "Convenience", "Cancel"}));

  // Cancel at the role question comes after the engine has judged the folder but before anything
  // is written.
  setConfig("{}");
  prompter_->pick("/media/tester/X").click("Cancel");
  model.addBackupDrive();
  ASSERT_TRUE(idle());
  // An empty pick must leave the settings alone too.
  prompter_->pick("");
  model.addBackupDrive();
  ASSERT_TRUE(idle());
  EXPECT_EQ(config(), QJsonObject());
  EXPECT_FALSE(model.busy());
}

// Taking a drive back names the disk that holds its folder, says so when it
// is the computer's own disk, and Return cancels; a drive that is merely not
// plugged in is never asked about.
TEST_F(DestinationActionTest, TakingADriveBackNamesTheDiskAndCancelsByDefault) {
  // Both drives are disconnected and have a path. Only not_connected_kind separates the one that
  // may be asked about from the one that may not.
  setStatus(testing::statusDocument(R"("protection": {"required_copies": 2, "fully_protected": 0, "total": 0,
      "mirrors": [{"id": "home", "path": "/media/tester/Home", "connected": false,
                   "not_connected_kind": "lost_identity", "needs_trust": true},
                  {"id": "away", "path": "/media/tester/Away", "connected": false,
                   "not_connected_kind": "not_plugged_in", "needs_trust": false}]})"));
  // The lookup below holds a reference to this, so each case changes the disk under the folder by
  // assigning it, without a new model.
  std::optional<Mount> atFolder;
  ModelOptions o = options();
  o.mountHolding = [&atFolder](const QString& folder) -> std::optional<Mount> {
    // The system disk is /dev/sda2 throughout, so just the case with that source gets the wording
    // about the computer's own disk.
    if (folder == "/") return Mount{"/", "/dev/sda2", "ext4", {}};
    return atFolder;
  };
  Model& model = start(std::move(o));

  // The cases are a disk with a label, one without, the computer's own disk and no disk found.
  // Only the start of the text is compared, since the advice after it is longer than the part that
  // tells the cases apart.
  const struct {
    std::optional<Mount> disk;
    QString title;
    QString textStart;
  } cases[] = {
      {Mount{"/media/tester/Home", "/dev/sdb1", "ext4", "Home Backup"},
       "Take back the disk “Home Backup” (/dev/sdb1, ext4) as the backup drive “home”?",
       "“/media/tester/Home” is on it, but it doesn't carry the identity of “home”."},
      {Mount{"/media/tester", "/dev/sdc1", "exfat", {}},
       "Take back the disk /dev/sdc1, exfat as the backup drive “home”?", "“/media/tester/Home” is on it"},
      {Mount{"/", "/dev/sda2", "ext4", {}},
       "Take back “/media/tester/Home” on this computer's own disk as the backup drive “home”?",
       "It is on this computer's own disk (/dev/sda2, ext4), not on a drive of its own"},
      {std::nullopt, "Take back “/media/tester/Home” as the backup drive “home”?", "“/media/tester/Home” is there"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title.toStdString());
    atFolder = c.disk;
    // Every case declines, which is why the count of trust-drive calls must still be 0 after each
    // of them.
    prompter_->click("Cancel");
    model.takeBackDrive("home");
    ASSERT_TRUE(idle());
    EXPECT_EQ(callsOf("trust-drive"), 0);
    const Alert& asked = prompter_->alerts.back();
    EXPECT_EQ(asked.buttons, (QStringList{"Take Back Drive", "Cancel"}));
    EXPECT_EQ(asked.defaultButton, 1) << "Return cancels";
    EXPECT_EQ(asked.title, c.title);
    EXPECT_TRUE(asked.text.startsWith(c.textStart)) << asked.text.toStdString();
  }

  // The last case left atFolder empty, so the drive is taken back here without a known disk. The
  // disk shapes the question but doesn't decide whether the drive can be taken.
  const int syncs = callsOf("sync");
  prompter_->click("Take Back Drive");
  model.takeBackDrive("home");
  ASSERT_TRUE(idle());
  EXPECT_EQ(lastCallOf("trust-drive"), (QStringList{"trust-drive", "--id", "home"}));
  EXPECT_EQ(callsOf("sync"), syncs + 1) << "a sync follows once the drive is taken back";

  const qsizetype alerts = prompter_->alerts.size();
  // Puts the folder on the system disk, as when an unplugged drive leaves its empty folder behind.
  // Even then the kind "not_plugged_in" must prevent the question.
  atFolder = Mount{"/", "/dev/sda2", "ext4", {}};
  model.takeBackDrive("away");
  EXPECT_EQ(prompter_->alerts.size(), alerts) << "an unplugged drive's folder is not asked about";
  // The one call is the one for "home" above.
  EXPECT_EQ(callsOf("trust-drive"), 1);
}

// The engine refuses a folder it cannot take as the drive: its line, with
// the cause and the remedy, is the result the window shows. Refused when
// asked first, nothing is asked or written; refused when taken, no sync
// follows.
TEST_F(DestinationActionTest, ARefusedDriveShowsTheEnginesLine) {
  Model& model = start();
  // Compared byte for byte further down, so even a rewrite with the same meaning would show.
  const QByteArray before = R"({"required_copies": 1, "mirrors": []})";
  const QString refusal = "cannot take /media/tester/CARD/Backup as a backup drive: /media/tester/CARD/Backup lies "
                          "inside the card /media/tester/CARD";
  setConfig(before);
  // Exits with 1 for every trust-drive call, so the refusal already meets the --check run.
  fake_.script("trust-drive", ("err " + refusal + "\nexit 1\n").toUtf8());
  // No click is laid down, because the role question must not be reached.
  prompter_->pick("/media/tester/CARD/Backup");
  model.addBackupDrive();
  // Waits for the call as well as for the model to be free, since not being busy wouldn't show by
  // itself that the check had run.
  ASSERT_TRUE(waitFor([&] { return callsOf("trust-drive") == 1 && !model.busy(); }));
  EXPECT_EQ(lastCallOf("trust-drive"), (QStringList{"trust-drive", "--check", "/media/tester/CARD/Backup"}));
  EXPECT_EQ(model.lastResult(), refusal);
  EXPECT_TRUE(model.lastResultIsError());
  EXPECT_TRUE(prompter_->alerts.isEmpty()) << "no question about a folder that cannot be a drive";
  EXPECT_EQ(readFile(state() + "/config.json"), before);

  const QString late = "cannot take /media/tester/Home as backup drive 'home': nothing is mounted at /media/tester/Home";
  // exit-if lets the --check run end with 0, so that only the later --id run is refused. The role
  // question is reached this time and the drive is written.
  fake_.script("trust-drive", ("exit-if --check 0\nerr " + late + "\nexit 1\n").toUtf8());
  prompter_->pick("/media/tester/Home").click("Required");
  model.addBackupDrive();
  // Three calls in all: the refused check from above, then this drive's check and its --id run.
  ASSERT_TRUE(waitFor([&] { return callsOf("trust-drive") == 3 && !model.busy(); }));
  EXPECT_EQ(model.lastResult(), late);
  EXPECT_TRUE(model.lastResultIsError());
  EXPECT_EQ(callsOf("sync"), 0) << "no sync to a drive that was refused";
}

// The question's wording and the stored number are checked separately, because the wording is
// worked out before the user answers.
TEST_F(DestinationActionTest, RemovingADriveAsksAndNamesThePolicyThatResults) {
  Model& model = start();
  struct Case {
    const char* name;
    QByteArray before;
    QString answer;
    QString policy;
    // The stored number after the answer. In the cancelled case the question still announces 1
    // while 3 stays in the settings.
    qint64 after;
  };
  // Drives without a "required" key count as required here: removing the only one takes 3 down to
  // 1, or to 2 with cloud_sync on. A drive with "required": false leaves the 2 alone.
  const Case cases[] = {
      {"the only required drive, Google Photos off", R"({"required_copies": 3, "mirrors": [{"id": "a", "path": "/a"}]})",
       "Stop Backing Up", "Photos will then count as protected at 1 verified copy instead of 3.", 1},
      {"Google Photos still counts", R"({"required_copies": 3, "cloud_sync": true, "mirrors": [{"id": "a", "path": "/a"}]})",
       "Stop Backing Up", "Photos will then count as protected at 2 verified copies instead of 3.", 2},
      {"a convenience drive", R"({"required_copies": 2, "mirrors": [{"id": "a", "path": "/a", "required": false},
                                  {"id": "b", "path": "/b"}]})",
       "Stop Backing Up", "Photos still count as protected at 2 verified copies.", 2},
      {"cancelled", R"({"required_copies": 3, "mirrors": [{"id": "a", "path": "/a"}]})", "Cancel",
       "Photos will then count as protected at 1 verified copy instead of 3.", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setConfig(c.before);
    // Clears the line left by the case before, so that the cancelled case can show that no new one
    // was set.
    model.setLastResult(std::nullopt, false);
    prompter_->click(c.answer);
    // No waiting is needed before the checks: the settings are written and the result line is set
    // before removeMirror returns.
    model.removeMirror("a");
    const Alert& alert = prompter_->alerts.last();
    EXPECT_EQ(alert.title, "Stop backing up to “a”?");
    // Only the end is compared, since the text opens with the sentence about the files that stay
    // on the drive.
    EXPECT_TRUE(alert.text.endsWith(c.policy)) << alert.text.toStdString();
    EXPECT_EQ(config()["required_copies"].toInteger(), c.after);
    const bool removed = c.answer != "Cancel";
    // One drive fewer than the case began with, or the same number after Cancel.
    EXPECT_EQ(config()["mirrors"].toArray().size(), QJsonDocument::fromJson(c.before)["mirrors"].toArray().size() -
                                                        (removed ? 1 : 0));
    if (removed) EXPECT_EQ(model.lastResult(), "stopped mirroring to 'a' — its files were kept");
    else EXPECT_FALSE(model.lastResult());
  }
}

TEST_F(DestinationActionTest, GoogleSignInOutcomes) {
  Model& model = start();
  struct Case {
    const char* name;
    QByteArray script;
    bool cancel;
    QString line;
    bool isError;
  };
  // The scripts cover each branch of finishSignIn. The fourth ends in a blank and an empty line,
  // which must be skipped to reach the 400 line. The last waits for a file that is never written,
  // so that only the cancel can end it.
  const Case cases[] = {
      {"approved", "out Google Photos connected\n", false, "Google Photos connected ✓", false},
      {"access denied", "out waiting for the browser…\nout sign-in failed: access_denied\nexit 1\n", false,
       "Google sign-in was cancelled or access wasn't allowed — try again, and allow access when Google asks.", true},
      {"timed out", "out sign-in timed out after 300 s\nexit 1\n", false,
       "Sign-in didn't finish in the browser — try again.", true},
      {"another failure: its last line with text", "out token exchange failed: 400\nout \n\nexit 1\n", false,
       "token exchange failed: 400", true},
      {"a failure without output", "exit 1\n", false, "setup failed", true},
      {"cancelled by the user", ("wait " + fake_.path("never") + "\n").toUtf8(), true, "Google sign-in cancelled",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_.script("cloud", c.script);
    const int refreshes = callsOf("status");
    model.setupGooglePhotos("id-1", "secret-1");
    // The busy state and the waiting line are set before setupGooglePhotos returns, so both can be
    // checked without waiting.
    EXPECT_EQ(model.busy(), ModelAction::cloudSetup);
    EXPECT_EQ(model.lastResult(), "Waiting for you to finish signing in to Google in your browser…");
    if (c.cancel) {
      ASSERT_TRUE(waitFor([&] { return fake_.calls() > 0 && lastCallOf("cloud") == QStringList{"cloud", "setup"}; }));
      model.cancelGoogleSignIn();
      // The mark stands until the stopped run's outcome arrives. Once the model is idle it must be
      // gone, or it would spill into the next sign-in.
      EXPECT_TRUE(model.signInCancelled());
    }
    ASSERT_TRUE(idle());
    EXPECT_EQ(model.lastResult(), c.line);
    EXPECT_EQ(model.lastResultIsError(), c.isError);
    EXPECT_FALSE(model.signInCancelled());
    EXPECT_TRUE(waitFor([&] { return callsOf("status") > refreshes; })) << "a refresh whatever the outcome";
  }
  for (int i = 0; i < fake_.calls(); ++i) {
    if (fake_.args(i).value(0) != "cloud") continue;
    EXPECT_EQ(fake_.args(i), (QStringList{"cloud", "setup"})) << "no credential on the command line";
    // Each value ends in its own line break, the secret too.
    EXPECT_EQ(fake_.stdinOf(i), "id-1\nsecret-1\n");
  }
}

// Follows one sign-in with a sync queued behind it, then asks for a cancel while the sync runs,
// and last tries credentials that must be refused.
TEST_F(DestinationActionTest, ActionsWaitForTheSignInAndOnlyItCanBeCancelled) {
  // Both runs hold until their file appears, so the test decides when each one ends.
  fake_.script("cloud", ("wait " + fake_.path("signed-in") + "\n").toUtf8());
  fake_.script("sync", ("wait " + fake_.path("synced") + "\n").toUtf8());
  Model& model = start();

  model.setupGooglePhotos("id", "secret");
  model.runAction(ModelAction::sync, {"sync"});
  // The sync has to wait because setupGooglePhotos has already made the model busy.
  EXPECT_EQ(model.actionQueue().size(), 1);
  model.setupGooglePhotos("id", "secret");  // one sign-in at a time
  writeFile(fake_.path("signed-in"), "");
  // finishSignIn starts the queued sync itself, without another call from the test.
  ASSERT_TRUE(waitFor([&] { return model.busy() == ModelAction::sync; }));
  // Still one call: the second sign-in was dropped while the first ran and did not join the queue.
  EXPECT_EQ(callsOf("cloud"), 1);
  EXPECT_TRUE(model.actionQueue().isEmpty());

  model.cancelGoogleSignIn();  // the sync is no sign-in
  EXPECT_FALSE(model.signInCancelled());
  writeFile(fake_.path("synced"), "");
  ASSERT_TRUE(idle());

  // Credentials that would break the engine's input lines never reach it.
  model.setupGooglePhotos("id\nmore", "secret");
  EXPECT_TRUE(model.lastResultIsError());
  EXPECT_FALSE(model.busy());
  // The refusal comes before the model turns busy and before the engine is called, so the count
  // hasn't moved.
  EXPECT_EQ(callsOf("cloud"), 1);
}

// The list offered comes from the status, while additions and removals go to the settings file.
// The two are therefore set up and checked separately.
TEST_F(DestinationActionTest, TheAlbumRegistry) {
  setStatus(testing::statusDocument(R"("cloud": {"enabled": true, "albums": ["Trips", "Birds"]})"));
  Model& model = start();
  EXPECT_EQ(model.albumRegistry(), (QStringList{"Trips", "Birds"}));

  const int refreshes = callsOf("status");
  setConfig(R"({"cloud_albums": ["Trips"]})");
  // A blank or refused name changes nothing and asks for no refresh.
  for (const QString& refused : {QString(" \t "), QString("--all"), QString("a\nb")}) model.addAlbumToRegistry(refused);
  EXPECT_EQ(config()["cloud_albums"].toArray(), QJsonArray{"Trips"});
  // This line was left by the refused names. The blank one sets no line at all.
  EXPECT_EQ(model.lastResult(), "that album name can't start with “-” or contain line breaks or other control characters");
  // Had a refused name asked for a refresh, it could still be running here.
  EXPECT_EQ(model.gateway().running(EngineCallKind::refresh), 0);

  // The blanks around the name are cut off, so "Birds" is stored. "Trips" is there already and
  // must not appear twice, though its call asks for a refresh like the others.
  model.addAlbumToRegistry(" \tBirds\t ");
  model.addAlbumToRegistry("Trips");
  EXPECT_EQ(config()["cloud_albums"].toArray(), (QJsonArray{"Trips", "Birds"}));
  model.removeAlbumFromRegistry("Trips");
  EXPECT_EQ(config()["cloud_albums"].toArray(), QJsonArray{"Birds"});
  // The first change's refresh, and one more for the changes made while it ran.
  EXPECT_TRUE(waitFor([&] {
    return callsOf("status") == refreshes + 2 && model.gateway().running(EngineCallKind::refresh) == 0;
  }));
  // Three calls asked for a refresh, two additions and one removal, but only two status runs
  // follow.
  EXPECT_EQ(callsOf("status"), refreshes + 2);
  setConfig("{}");
  model.removeAlbumFromRegistry("Trips");
  // Removing from settings without the key stores an empty list.
  EXPECT_EQ(config()["cloud_albums"].toArray(), QJsonArray());
  // Needed beside the check above, because a missing key would read as an empty array as well.
  EXPECT_TRUE(config().contains("cloud_albums"));
}

}  // namespace
}  // namespace qf::app
