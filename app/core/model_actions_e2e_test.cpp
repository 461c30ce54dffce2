// The model's actions against the real engine on a state directory the test
// builds: each family's settings are read back by the engine's own "status",
// and its commands run for real. (The camera and photo-library runs and the
// clear commands are exercised on the stand-in engine.)
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

#include <signal.h>

#include <gtest/gtest.h>

#include "app/core/formatters.h"
#include "app/core/model.h"
#include "app/tests/model_fixture.h"
#include "tests/support/loop_volume.h"

namespace qf::app {
namespace {

using testing::readFile;
using testing::waitFor;
using testing::writeFile;

class RealEngineActionTest : public testing::ModelTest {
 protected:
  QString root(const QString& name) const { return fake_.path("real/" + name); }
  QString archive() const { return root("archive"); }
  QString drive() const { return root("volumes/Backup Disk/Photos"); }

  Model& startReal(const QJsonObject& settings, const QProcessEnvironment& extra = {}) {
    for (const QString& folder : {archive(), drive(), root("home"), root("bin")}) QDir().mkpath(folder);
    QJsonObject config = settings;
    config["archive"] = archive();
    writeFile(state() + "/config.json", QJsonDocument(config).toJson());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", root("home"));
    env.insert("QUIETFRAME_STATE", state());
    env.insert("QUIETFRAME_VOLUMES", root("volumes"));
    for (const QString& key : extra.keys()) env.insert(key, extra.value(key));
    ModelOptions o = options();
    o.engine = {{testing::kRealEngine}, env};
    o.home = root("home");
    return start(std::move(o));
  }
  // The model with its engine held at the test point `point`; unheld() is
  // its engine without the hold, for the test's own runs.
  Model& startHeldAt(const QString& point) {
    QProcessEnvironment hold;
    hold.insert("QUIETFRAME_TEST_HOLD", point);
    return startReal({}, hold);
  }
  EngineSetup unheld() const {
    EngineSetup plain = model_->gateway().setup();
    plain.env.remove("QUIETFRAME_TEST_HOLD");
    return plain;
  }
  // The backup drive `id` at `folder`, taken as that drive.
  void addDrive(const QString& id, const QString& folder) {
    QJsonObject settings = QJsonDocument::fromJson(readFile(state() + "/config.json")).object();
    settings["mirrors"] = QJsonArray{QJsonObject{{"id", id}, {"path", folder}, {"required", true}}};
    writeFile(state() + "/config.json", QJsonDocument(settings).toJson());
    QDir().mkpath(folder);
    const EngineOutcome trusted = testing::runToEnd(unheld(), {"trust-drive", "--id", id});
    ASSERT_TRUE(trusted.started() && trusted.run->status == 0) << trusted.run->output.toStdString();
  }
  // The model with its engine held in "sync" once it has copied a file, over
  // four photos imported from a card and the backup drive "qf" taken.
  Model& startWithSyncHeld() {
    const QString card = root("volumes/EOS_DIGITAL");
    for (int n = 1000; n < 1004; ++n)
      writeFile(card + QString("/DCIM/100CANON/IMG_%1.JPG").arg(n), QByteArray(3000 + n, char('a' + n % 26)));
    Model& model = startHeldAt("sync-copied");
    const EngineOutcome imported = testing::runToEnd(unheld(), {"run", card});
    EXPECT_TRUE(imported.started() && imported.run->status == 0) << imported.run->output.toStdString();
    addDrive("qf", drive());
    return model;
  }
  // Runs Sync Now until its progress record says it copied a file. The
  // record is judged by the model's clock: the real one here.
  bool syncUntilOneCopied() {
    model_->runAction(ModelAction::sync, {"sync"});
    return waitFor([&] {
      now_ = QDateTime::currentMSecsSinceEpoch() / 1000.0;
      model_->pollProgress();
      const auto& record = model_->progress();
      return record && record->kind == "sync" && record->copied == 1 && record->pid;
    });
  }
  int photosOnDrive() const {
    int n = 0;
    for (QDirIterator it(drive(), {"*.JPG"}, QDir::Files, QDirIterator::Subdirectories); it.hasNext(); it.next()) ++n;
    return n;
  }
  // Runs the engine's "status" until the model's document satisfies `holds`
  // (a refresh started earlier may still bring an older document).
  bool statusShows(const std::function<bool(const Status&)>& holds) {
    return waitFor(
        [&] {
          if (model_->status() && holds(*model_->status())) return true;
          const int before = refreshesApplied();
          model_->refresh();
          waitFor([&] { return refreshesApplied() > before; });
          return false;
        });
  }
};

TEST_F(RealEngineActionTest, SourceSettingsAreWhatTheEngineReads) {
  Model& model = startReal({{"photos_library", QJsonObject{{"enabled", true}}}});
  const QString inbox = root("Card Dumps");
  writeFile(inbox + "/IMG_0001.JPG", QByteArray(5000, 'x'));
  {  // an old file: a watched folder's import leaves files still being written
    QFile photo(inbox + "/IMG_0001.JPG");
    ASSERT_TRUE(photo.open(QIODevice::ReadWrite));
    photo.setFileTime(QDateTime::currentDateTime().addSecs(-7200), QFileDevice::FileModificationTime);
  }
  model.confirmWatchFolder(inbox, true, "Trips");
  ASSERT_TRUE(idle());
  EXPECT_TRUE(model.lastResult().value_or("").startsWith("1 new (")) << model.lastResult().value_or("").toStdString();
  EXPECT_FALSE(model.lastResultIsError());
  model.setPhotosLibraryEnabled(false);
  EXPECT_TRUE(statusShows([&](const Status& s) {
    const auto& f = s.folders;
    return f && f->size() == 1 && (*f)[0].id == "card-dumps" && (*f)[0].path == inbox &&
           (*f)[0].date_from == "import" && (*f)[0].album == "Trips" && s.photos_library &&
           s.photos_library->enabled == false;
  }));

  // A second folder of the same name gets the next id, by the engine's list.
  QDir().mkpath(root("elsewhere/Card Dumps"));
  model.confirmWatchFolder(root("elsewhere/Card Dumps"), false, std::nullopt);
  ASSERT_TRUE(idle());
  EXPECT_TRUE(statusShows([](const Status& s) { return s.folders->size() == 2; }));
  EXPECT_EQ((*model.status()->folders)[1].id, "card-dumps-2");
  model.unwatchFolder("card-dumps");
  EXPECT_TRUE(statusShows([](const Status& s) {
    return s.folders->size() == 1 && (*s.folders)[0].id == "card-dumps-2";
  }));

  // Importing a folder once: what is already in the library is skipped.
  prompter_->pick(inbox);
  model.importFolder();
  ASSERT_TRUE(idle());
  EXPECT_TRUE(model.lastResult().value_or("").startsWith("0 new")) << model.lastResult().value_or("").toStdString();
  EXPECT_FALSE(model.lastResultIsError());
}

TEST_F(RealEngineActionTest, RecordsBackedUpThenRestoredFromTheDriveAndFromAPickedFolder) {
  Model& model = startReal(
      {{"mirrors", QJsonArray{QJsonObject{{"id", "photos"}, {"path", drive()}, {"required", true}}}},
       {"required_copies", 2}});
  // Settings written by hand: the user takes the folder as the drive once.
  model.runAction(ModelAction::trustDrive, {"trust-drive", "--id", "photos"});
  ASSERT_TRUE(idle());
  EXPECT_FALSE(model.lastResultIsError()) << model.lastResult().value_or("").toStdString();
  model.backUpRecords();
  ASSERT_TRUE(idle());
  EXPECT_EQ(model.lastResult(), "records backed up to photos");
  EXPECT_FALSE(model.lastResultIsError());

  prompter_->click("Restore");
  model.restoreRecords();
  ASSERT_TRUE(waitFor([&] { return prompter_->alerts.size() == 1; }, 20000));
  EXPECT_TRUE(prompter_->alerts[0].text.contains("The copy on “photos” (0 photos, saved "))
      << prompter_->alerts[0].text.toStdString();
  ASSERT_TRUE(idle());
  EXPECT_FALSE(model.lastResultIsError()) << model.lastResult().value_or("").toStdString();

  prompter_->pick(drive()).click("Restore");
  model.chooseRecordsLocation(0);
  ASSERT_TRUE(waitFor([&] { return prompter_->alerts.size() == 2; }, 20000));
  EXPECT_TRUE(prompter_->alerts[1].text.contains("The copy on “Photos” (0 photos, saved "));
  ASSERT_TRUE(idle());
  EXPECT_FALSE(model.lastResultIsError()) << model.lastResult().value_or("").toStdString();
  EXPECT_FALSE(QFile::exists(model.chosenRecords()));
}

TEST_F(RealEngineActionTest, MovingTheLibraryAndReleasingNothing) {
  Model& model = startReal({});
  model.confirmReleaseLeftBehind();  // the library is on: the engine has nothing to release
  ASSERT_TRUE(idle());
  EXPECT_EQ(model.lastResult(),
            "nothing to remove: every photo here is either passing through or not on your backups yet");

  prompter_->pick(archive() + "/inside");
  model.moveLibrary();
  ASSERT_TRUE(idle());
  EXPECT_TRUE(model.lastResultIsError());
  EXPECT_FALSE(model.lastResult().value_or("").isEmpty());
  EXPECT_FALSE(model.lastResult()->endsWith('\n'));
  EXPECT_TRUE(prompter_->alerts.isEmpty()) << "a refused move asks nothing";

  const QString target = root("volumes/Big/Library");
  QDir().mkpath(target);
  prompter_->pick(target).click("Move Library");
  model.moveLibrary();
  ASSERT_TRUE(waitFor([&] { return prompter_->alerts.size() == 1; }, 20000));
  ASSERT_TRUE(idle());
  EXPECT_FALSE(model.lastResultIsError()) << model.lastResult().value_or("").toStdString();
  EXPECT_EQ(config()["archive"].toString(), target);
  EXPECT_TRUE(statusShows([&](const Status& s) { return s.archive == target; }));
}

TEST_F(RealEngineActionTest, BackupDrivesAsTheEngineSeesThem) {
  Model& model = startReal({});
  prompter_->pick(drive()).click("Required");
  model.addBackupDrive();
  ASSERT_TRUE(idle());
  EXPECT_FALSE(model.lastResultIsError()) << model.lastResult().value_or("").toStdString();
  EXPECT_TRUE(statusShows([&](const Status& s) {
    return s.protection && s.protection->required_copies == 2 && s.protection->mirrors.size() == 1 &&
           s.protection->mirrors[0].id == "photos" && s.protection->mirrors[0].path == drive() &&
           s.protection->mirrors[0].connected;
  }));
  EXPECT_TRUE(model.canTurnOffLibrary());

  prompter_->click("Stop Backing Up");
  model.removeMirror("photos");
  EXPECT_TRUE(prompter_->alerts.last().text.endsWith("at 1 verified copy instead of 2."));
  EXPECT_TRUE(statusShows([](const Status& s) {
    return s.protection->mirrors.isEmpty() && s.protection->required_copies == 1;
  }));
}

// A card's import that Stop, or SIGKILL, ends midway is told as stopped, or
// as ended unexpectedly, with this run's count of the card's new photos
// apart from those imported before (not the files it had handled, nor the
// photos the records hold): the engine's last words are not the result line,
// and the card's row tells the end, with the new photos found, in place of
// a verdict.
TEST_F(RealEngineActionTest, AnImportEndedMidwayIsToldWithThisRunsCountOfTheNewPhotos) {
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  const QString card = root("volumes/EOS_DIGITAL");
  auto photos = [&](int from, int count) {
    for (int n = from; n < from + count; ++n)
      writeFile(card + QString("/DCIM/100CANON/IMG_%1.JPG").arg(n), QByteArray(3000 + n, char('a' + n % 26)));
  };
  photos(1000, 5);
  // The progress record is judged by the model's clock: the real one here.
  auto tick = [this] { now_ = QDateTime::currentMSecsSinceEpoch() / 1000.0; };
  tick();
  QProcessEnvironment hold;
  hold.insert("QUIETFRAME_TEST_HOLD", "card-import-copied");
  Model& model = startReal({}, hold);
  EngineSetup plain = model.gateway().setup();
  plain.env.remove("QUIETFRAME_TEST_HOLD");
  const EngineOutcome first = testing::runToEnd(plain, {"run", card});
  ASSERT_TRUE(first.started() && first.run->status == 0) << (first.started() ? first.run->output : first.error).toStdString();
  photos(2000, 3);

  // The run is held once its first new photo is copied, before the batch
  // that holds it is recorded: at the 7th file of 8, the 5 known ones found
  // imported before, 1 new one found and none imported.
  const QString counts = ": 0 of 1 new photo found imported; 5 were imported before; 2 photos not checked yet — "
                         "not safe to format";
  const struct {
    const char* name;
    bool kill;
    QString line;
  } cases[] = {
      {"stopped", false, "the import was stopped" + counts},
      {"killed", true, "the import ended unexpectedly (the engine was killed)" + counts},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    model.runAction(ModelAction::import, {"run", card});
    ASSERT_TRUE(waitFor([&] {
      tick();
      model.pollProgress();
      return model.progress() && model.progress()->done == 7 && model.progress()->pid;
    }));
    EXPECT_EQ(model.progress()->recorded, 5);
    if (c.kill)
      ::kill(pid_t(*model.progress()->pid), SIGKILL);
    else
      model.stopImport();
    ASSERT_TRUE(idle());

    EXPECT_EQ(model.lastRunLine(), c.line);
    EXPECT_EQ(model.lastResult(), std::nullopt);
    EXPECT_TRUE(statusShows([&](const Status& s) { return s.manifest.files == 5; }));
    QStringList captions;
    for (const DeviceRow& row : model.deviceRows()) captions << row.caption;
    EXPECT_EQ(captions, QStringList{"new card · " + c.line});
  }
  const EngineOutcome next = testing::runToEnd(plain, {"run", card});
  ASSERT_TRUE(next.started());
  EXPECT_TRUE(next.run->output.contains("3 new (") && next.run->output.contains(", 5 already imported"))
      << next.run->output.toStdString();
}

// A sync that SIGKILL ends while it copies is told as killed, with the files
// it had copied to the drive by the progress record it left (a file missing
// from the archive, handled first, is not among them), never as an exit
// status.
TEST_F(RealEngineActionTest, ASyncKilledMidwayIsToldKilledWithTheFilesItCopied) {
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  Model& model = startWithSyncHeld();
  // The first file in the sync's order is gone from the archive: handled, not copied.
  QStringList photos;
  for (QDirIterator it(archive(), {"*.JPG"}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
    photos << it.next();
  photos.sort();
  ASSERT_EQ(photos.size(), 4);
  ASSERT_TRUE(QFile::remove(photos.first()));

  ASSERT_TRUE(syncUntilOneCopied());
  EXPECT_EQ(model.progress()->done, 2);
  ::kill(pid_t(*model.progress()->pid), SIGKILL);
  ASSERT_TRUE(idle());

  EXPECT_EQ(model.lastResult(), "syncing the backups ended unexpectedly (the engine was killed): 1 of 4 files copied to “qf”");
  EXPECT_TRUE(model.lastResultIsError());
  EXPECT_EQ(photosOnDrive(), 1) << "the count told is the count of what happened";
}

// A sync that the application's quit ends while it copies is told at the next
// start, with the files it had copied by the progress record read before
// the quit asked it to end: the engine's handler of SIGTERM takes the
// record with it.
TEST_F(RealEngineActionTest, ASyncTheQuitEndsIsToldAtTheNextStartWithTheFilesItCopied) {
  Model& model = startWithSyncHeld();
  ASSERT_TRUE(syncUntilOneCopied());
  const ModelOptions again = [&] {
    ModelOptions o = options();
    o.engine = model.gateway().setup();
    o.home = root("home");
    return o;
  }();
  model.quit();
  EXPECT_FALSE(QFile::exists(state() + "/progress.json")) << "the engine ended by its handler of SIGTERM";

  model_.reset();
  defaults_.reset();
  refreshes_ = 0;
  Model& next = start(again);
  EXPECT_EQ(next.lastResult(), "syncing the backups was stopped (the application closed): 1 of 4 files copied to “qf”"
                               " · at " + clockTime(now_, now_));
  EXPECT_TRUE(next.lastResultIsError());
  EXPECT_EQ(photosOnDrive(), 1) << "the count told is the count of what happened";
}

// A sync that fills its drive ends with its own last line; the warning of its
// side step (the records copy, which found no room either) is told beside it.
TEST_F(RealEngineActionTest, ASyncThatFillsTheDriveEndsWithItsOwnLineAndTheWarningBeside) {
  const QString mounted = root("volumes/qf");
  qf::testing::LoopVolume volume;
  QDir().mkpath(root("."));
  const std::string why = volume.mount(root("qf.img").toStdString(), "qf", "0b9e3c52-7a41-4d8e-9f16-2c5d8e7a3b90",
                                         mounted.toStdString(), "6M");
  if (!why.empty()) GTEST_SKIP() << why;
  const QString card = root("volumes/EOS_DIGITAL");
  for (int n = 0; n < 24; ++n)
    writeFile(card + QString("/DCIM/100CANON/IMG_%1.JPG").arg(1000 + n), QByteArray(300'000, char('a' + n)));
  Model& model = startReal({});
  const EngineOutcome imported = testing::runToEnd(unheld(), {"run", card});
  ASSERT_TRUE(imported.started() && imported.run->status == 0) << imported.run->output.toStdString();
  addDrive("qf", mounted + "/Photos");

  model.runAction(ModelAction::sync, {"sync"});
  ASSERT_TRUE(idle());
  const QString line = model.lastResult().value_or("");
  EXPECT_TRUE(line.startsWith("protection: ") && line.endsWith(" of 24 files have their required verified copies"))
      << line.toStdString();
  EXPECT_TRUE(model.lastResultIsError());
  EXPECT_TRUE(model.lastResultWarning().startsWith("WARNING: records not copied to 'qf': ") &&
              model.lastResultWarning().contains("No space left on device"))
      << model.lastResultWarning().toStdString();
}

// A folder the engine would refuse as a drive never reaches the settings:
// the window shows the engine's own line, and nothing is asked.
TEST_F(RealEngineActionTest, TheCardOrTheLibraryIsNeverAddedAsADrive) {
  Model& model = startReal({{"required_copies", 1}});
  const QString card = root("volumes/CARD");
  QDir().mkpath(card + "/DCIM/100TEST");
  const QByteArray before = readFile(state() + "/config.json");
  const struct {
    QString folder;
    QString clash;
  } cases[] = {
      {card, card + " is the card"},
      {card + "/DCIM", card + "/DCIM lies inside the card " + card},
      {archive(), archive() + " is the archive folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder.toStdString());
    prompter_->pick(c.folder);
    model.addBackupDrive();
    ASSERT_TRUE(waitFor([&] { return !model.busy() && model.lastResult(); }));
    EXPECT_EQ(model.lastResult(), "cannot take " + c.folder + " as a backup drive: " + c.clash);
    EXPECT_TRUE(model.lastResultIsError());
    EXPECT_TRUE(prompter_->alerts.isEmpty());
    EXPECT_EQ(readFile(state() + "/config.json"), before);
    model.setLastResult(std::nullopt, false);
  }
  EXPECT_FALSE(QFile::exists(card + "/.quietframe"));
}

// The fake Google service on 127.0.0.1, and a browser that follows its
// sign-in page at once.
class GoogleSignInTest : public RealEngineActionTest {
 protected:
  void SetUp() override {
    const QString dir = QStringLiteral(QF_FAKE_GPHOTOS_DIR);
    const QString portFile = fake_.path("gphotos-port");
    service_.start(QStringLiteral(QF_PYTHON3), {dir + "/fake_gphotos.py", "--port-file", portFile});
    ASSERT_TRUE(waitFor([&] { return !readFile(portFile).isEmpty(); })) << "the fake service did not start";
    base_ = "http://127.0.0.1:" + QString::fromUtf8(readFile(portFile)).trimmed();
    QDir().mkpath(root("bin"));
    const QString browser = root("bin/xdg-open");
    writeFile(browser, QStringLiteral("#!/bin/sh\nexec '%1' '%2/client.py' browse \"$1\" >/dev/null 2>&1\n")
                           .arg(QStringLiteral(QF_PYTHON3), dir)
                           .toUtf8());
    QFile::setPermissions(browser, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  void TearDown() override {
    service_.kill();
    service_.waitForFinished(3000);
  }
  QProcessEnvironment env() const {
    QProcessEnvironment e;
    e.insert("PATH", root("bin") + ":/usr/bin:/bin");
    e.insert("QUIETFRAME_GOOGLE_AUTH_URL", base_ + "/auth");
    e.insert("QUIETFRAME_GOOGLE_TOKEN_URL", base_ + "/token");
    e.insert("QUIETFRAME_GOOGLE_REVOKE_URL", base_ + "/revoke");
    e.insert("QUIETFRAME_GOOGLE_API_BASE", base_ + "/v1");
    return e;
  }
  void configure(const QByteArray& change) {
    QProcess client;
    client.start(QStringLiteral(QF_PYTHON3),
                 {QStringLiteral(QF_FAKE_GPHOTOS_DIR) + "/client.py", "post", base_ + "/_ctl/config", change});
    ASSERT_TRUE(client.waitForFinished(60000));
  }

  QProcess service_;
  QString base_;
};

TEST_F(GoogleSignInTest, ApprovedThenDenied) {
  Model& model = startReal({}, env());
  model.setupGooglePhotos("client-1.apps.example", "s3cr3t-value");
  ASSERT_TRUE(idle());
  EXPECT_EQ(model.lastResult(), "Google Photos connected ✓");
  EXPECT_FALSE(model.lastResultIsError());
  EXPECT_TRUE(QFile::exists(state() + "/gphotos_token.json"));

  configure(R"({"auth_mode": "deny"})");
  model.setupGooglePhotos("client-1.apps.example", "s3cr3t-value");
  ASSERT_TRUE(idle());
  EXPECT_EQ(model.lastResult(),
            "Google sign-in was cancelled or access wasn't allowed — try again, and allow access when Google asks.");
  EXPECT_TRUE(model.lastResultIsError());
}

TEST_F(RealEngineActionTest, ADamagedSettingsFileStillGivesAStatusWithTheFaultFirst) {
  Model& model = startReal({});
  writeFile(state() + "/config.json", "{\"archive\": ");
  model.refresh();
  const auto faultFirst = [&] {
    const auto& status = model.status();
    return status && status->attention && !status->attention->isEmpty() &&
           status->attention->first().code == "settings_unreadable";
  };
  ASSERT_TRUE(waitFor(faultFirst, 20000));
  const QString message = model.status()->attention->first().message;
  EXPECT_TRUE(message.contains("config.json")) << message.toStdString();
  EXPECT_EQ(model.status()->attention->first().severity, "error");
  EXPECT_FALSE(model.error()) << model.error().value_or("").toStdString();

  model.setEjectAfterImport(true);
  EXPECT_FALSE(model.ejectAfterImport());
  EXPECT_TRUE(model.lastResultIsError());
  EXPECT_EQ(readFile(state() + "/config.json"), "{\"archive\": ") << "left for the user to repair";
}

}  // namespace
}  // namespace qf::app
