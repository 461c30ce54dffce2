// The model's start-up, status refresh, progress polling and camera arrival,
// on the stand-in engine with an injected clock.
#include "app/core/model.h"

#include <QFile>

#include <functional>

#include "app/core/health_text.h"

#include <gtest/gtest.h>

#include "app/tests/model_fixture.h"

namespace qf::app {
namespace {

using testing::ModelTest;
using testing::readFile;
using testing::statusDocument;
using testing::waitFor;
using testing::writeFile;

TEST_F(ModelTest, FirstStartStoresOnlyTheCameraDefault) {
  Model& model = start();
  EXPECT_TRUE(model.autoCameraImport());
  EXPECT_EQ(defaults()->value("autoCameraImport"), true);
  EXPECT_TRUE(model.showInDock());
  // showInDock() answers true while its key is absent, so a default must come from the getter and
  // not be stored by reading it. Only autoCameraImport is written at start.
  EXPECT_FALSE(defaults()->contains("showInDock"));
  EXPECT_FALSE(model.gphotosDone());
  EXPECT_TRUE(model.isFreshInstall());
  EXPECT_FALSE(model.settlingCamera());
  EXPECT_FALSE(model.pendingWatch());
}

TEST_F(ModelTest, StoredDefaultsAndDiagnosticsAreRead) {
  defaults()->setValue("autoCameraImport", false);
  defaults()->setValue("showInDock", false);
  defaults()->setValue("gphotosDone", true);
  defaults()->setValue("forceReading", true);
  defaults()->setValue("watchSheet", "/home/tester/Pictures");
  // The manifest has no content, so isFreshInstall() turning false below cannot depend on anything
  // read from inside it.
  writeFile(state() + "/manifest.db", "");
  Model& model = start();
  EXPECT_FALSE(model.autoCameraImport());
  EXPECT_FALSE(model.showInDock());
  EXPECT_TRUE(model.gphotosDone());
  EXPECT_FALSE(model.isFreshInstall());
  // No camera is announced in this test: the stored forceReading alone gives the model a settling
  // camera, and readingCamera() follows from it.
  EXPECT_EQ(model.settlingCamera(), "Canon EOS R10");
  EXPECT_TRUE(model.readingCamera());
  EXPECT_EQ(model.pendingWatch(), "/home/tester/Pictures");
}

TEST_F(ModelTest, RefreshCopiesTheEngineSettingsWithoutWritingThemBack) {
  setStatus(statusDocument(R"("eject_after_import": true, "delete_from_card_after_import": true,
      "protection": {"required_copies": 3, "fully_protected": 0, "total": 0, "mirrors": []},
      "folders": [{"id": "a", "path": "~/Pictures/in", "connected": true},
                  {"id": "b", "path": "/mnt/gone", "connected": false},
                  {"id": "c", "path": "/srv/photos", "connected": true}])"));
  Model& model = start();
  ASSERT_TRUE(model.status());
  EXPECT_FALSE(model.error());
  EXPECT_TRUE(model.ejectAfterImport());
  // The document carries the card's key and not the camera's. The two deletions are separate
  // settings, and one must never switch on the other.
  EXPECT_FALSE(model.deleteFromCamera());
  EXPECT_TRUE(model.deleteFromCard());
  EXPECT_EQ(model.requiredCopies(), 3);
  // The setters at the end of this test create this file, so its absence shows that values copied
  // from a status do not pass through the path that saves a user's change.
  EXPECT_FALSE(QFile::exists(state() + "/config.json"));
  ASSERT_FALSE(folders_.watched.isEmpty());
  // Of the three folders, "b" is left out because it is not connected, and "~" is expanded to the
  // home folder before the path reaches the watcher. The document's order is kept.
  EXPECT_EQ(folders_.watched.last(), (QStringList{"/home/tester/Pictures/in", "/srv/photos"}));

  // Without those keys the copies fall back, still without a write.
  setStatus(statusDocument());
  model.refresh();
  // The number is a running total: the refresh made by start() is the first, this one the second.
  waitForRefreshes(2);
  EXPECT_FALSE(model.ejectAfterImport());
  EXPECT_FALSE(model.deleteFromCard());
  EXPECT_EQ(model.requiredCopies(), 1);
  // The watcher must be handed an empty list when the folders disappear. Skipping the call would
  // leave the two earlier folders watched.
  EXPECT_EQ(folders_.watched.last(), QStringList{});
  EXPECT_FALSE(QFile::exists(state() + "/config.json"));

  // A change by the user is written.
  model.setDeleteFromCamera(true);
  model.setRequiredCopies(2);
  // The exact text shows that only the two keys changed here are written, not the other settings
  // copied from the engine.
  EXPECT_EQ(readFile(state() + "/config.json"),
            "{\n  \"delete_from_camera_after_import\" : true,\n  \"required_copies\" : 2\n}");
}

TEST_F(ModelTest, AFailedRefreshNamesItsCauseAndKeepsTheLastDocument) {
  // The 7 marks this document, so that the loop below can tell it is still the one held after a
  // failure.
  setStatus(statusDocument(R"("archive_health": {"verified_files": 7})"));
  Model& model = start();
  ASSERT_TRUE(model.status());
  const QString notAProgram = fake_.path("not-a-program");
  writeFile(notAProgram, "neither a program nor a script");
  // With the execute permission the file is a candidate that fails only when started. That
  // separates this case from the missing engine, whose two paths are never created.
  QFile::setPermissions(notAProgram, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  struct Case {
    const char* name;
    QByteArray script;
    QStringList searchPaths;  // empty: the stand-in engine
    QString headline, text;
  };
  // Each text is compared as a prefix, which lets the last case stop at the parenthesis and leave
  // open the reason that follows it.
  const Case cases[] = {
      {"a failing engine", "err cannot open manifest\nexit 1\n", {}, "Engine failing",
       "Quietframe's engine could not report its status (exit 1): cannot open manifest. The log (Settings › Open "
       "Log) has the details. Quietframe asks again every 15 seconds."},
      {"a broken document", "out {\"manifest\": {}}\n", {}, "Status unreadable",
       "Quietframe could not read its engine's status (manifest.files: missing). The application and its engine "
       "may be from different versions: reinstall Quietframe."},
      {"no engine", "", {fake_.path("beside/quietframe-native"), fake_.path("installed/quietframe-native")},
       "Engine missing",
       "Quietframe's engine (quietframe-native) is missing: it is not at “" + fake_.path("beside/quietframe-native") +
           "” nor at “" + fake_.path("installed/quietframe-native") + "”. Reinstall Quietframe to put it back."},
      {"an engine that cannot start", "", {notAProgram}, "Engine won't start",
       "Quietframe's engine could not be started ("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto o = options();
    if (!c.searchPaths.isEmpty()) o.engine.searchPaths = c.searchPaths;
    fake_.script("status", c.script);
    Model failing(std::move(o));
    ASSERT_TRUE(waitFor([&] { return failing.error().has_value(); }));
    EXPECT_TRUE(failing.error()->startsWith(c.text)) << failing.error()->toStdString();
    EXPECT_EQ(failing.healthState().title, c.headline);
    EXPECT_EQ(failing.healthState().colour, HealthColour::red);

    // The model that had a document keeps it, and says why it has no newer one.
    model.refresh();
    if (c.searchPaths.isEmpty()) {
      ASSERT_TRUE(waitFor([&] { return model.error() == failing.error(); }));
      EXPECT_EQ(model.status()->archive_health->verified_files, 7);
      EXPECT_NE(model.healthState().title, c.headline) << "the last document still speaks";
    }
    // A good status ends each round, so the next failure starts from a model without an error. It
    // also shows that a successful refresh clears the old one.
    setStatus(statusDocument(R"("archive_health": {"verified_files": 7})"));
    model.refresh();
    ASSERT_TRUE(waitFor([&] { return !model.error(); }));
  }
}

TEST_F(ModelTest, TheEnginesErrorLinesAreKeptBesideTheDocument) {
  // The script writes one line to standard error and then sends the status document, so both
  // streams carry something in the same run.
  fake_.script("status", "err WARNING: config.json is not readable JSON; using default settings for this run\nfile " +
                             fake_.path("status.json").toUtf8() + "\n");
  Model& model = start();
  ASSERT_TRUE(model.status()) << "the warning on standard error does not spoil the document";
  EXPECT_FALSE(model.error());
  EXPECT_EQ(model.engineMessages(),
            QStringList{"WARNING: config.json is not readable JSON; using default settings for this run"});
  // The messages belong to the latest run and do not pile up: a status without error lines empties
  // the list.
  setStatus(statusDocument());
  model.refresh();
  ASSERT_TRUE(waitFor([&] { return model.engineMessages().isEmpty(); }));
}

TEST_F(ModelTest, AChangeThatCannotBeSavedStartsNothingElseAndSaysWhy) {
  const QByteArray damaged = "{\"mirrors\": [";
  writeFile(state() + "/config.json", damaged);
  Model& model = start();
  struct Case {
    const char* name;
    std::function<void()> act;
  };
  const Case cases[] = {
      {"add a backup drive",
       [&] {
         // Both answers are laid down before the call, since addBackupDrive() asks its questions
         // while it runs: first the folder, then the button.
         prompter_->pick("/media/tester/Travel").click("Required");
         model.addBackupDrive();
       }},
      {"stop backing up to a drive",
       [&] {
         prompter_->click("Stop Backing Up");
         model.removeMirror("travel");
       }},
      {"watch a folder", [&] { model.confirmWatchFolder("/home/tester/Inbox", false, std::nullopt); }},
      {"stop watching a folder", [&] { model.unwatchFolder("inbox"); }},
      {"import the photo library", [&] { model.setPhotosLibraryEnabled(true); }},
      {"change the protection policy", [&] { model.setRequiredCopies(2); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing the line first makes sure that the message checked below comes from this case and
    // not from the one before.
    model.setLastResult(std::nullopt, false);
    c.act();
    ASSERT_TRUE(idle());
    const QString line = model.lastResult().value_or("");
    EXPECT_TRUE(line.startsWith("Setting not saved: “" + state() + "/config.json” is not a readable settings file (not "
                                "JSON: "))
        << line.toStdString();
    EXPECT_TRUE(model.lastResultIsError());
    // A file that cannot be parsed must stay as it was, byte for byte. Writing a new one over it
    // would lose whatever settings it still holds.
    EXPECT_EQ(readFile(state() + "/config.json"), damaged);
  }
  EXPECT_EQ(fake_.calls(), callsOf("status") + 1) << "nothing but status refreshes and the drive's check";
  // This is the one call beyond the status refreshes. Had the drive been trusted after the failed
  // save, that later call would be the last one and would not match.
  EXPECT_EQ(lastCallOf("trust-drive"), (QStringList{"trust-drive", "--check", "/media/tester/Travel"}));
  // The failed save must not leave the requested 2 in memory, where it would differ from the file.
  EXPECT_EQ(model.requiredCopies(), 1);
}

TEST_F(ModelTest, ProgressIsLiveForLessThanFiveSecondsThenRefreshesOnce) {
  Model& model = start();
  const QString progress = state() + "/progress.json";
  writeFile(progress, R"({"kind": "camera", "done": 1, "updated_at": 1800000000, "pid": 5})");

  // The age is 1800000004.9 - 1800000000 = 4.9 seconds, just inside the limit.
  now_ = 1'800'000'004.9;
  model.pollProgress();
  ASSERT_TRUE(model.progress());
  EXPECT_TRUE(model.readingCamera());
  EXPECT_TRUE(model.importActive());

  now_ = 1'800'000'005.0;  // exactly five seconds: the run has ended
  model.pollProgress();
  EXPECT_FALSE(model.progress());
  waitForRefreshes(2);

  QFile::remove(progress);
  model.pollProgress();
  model.pollProgress();
  // Lets a refresh that was wrongly queued by the two polls start before the calls are counted.
  QCoreApplication::processEvents();
  EXPECT_EQ(callsOf("status"), 2) << "a poll without a run refreshed again";

  // Updated at the very second the clock shows, so its age is 0 and the run is live. Its kind is
  // "card", which keeps readingCamera() false.
  writeFile(progress, R"({"kind": "card", "updated_at": 1800000005})");
  model.pollProgress();
  ASSERT_TRUE(model.progress());
  EXPECT_FALSE(model.readingCamera());
  writeFile(progress, R"({"kind": "card", "updated_at": 18000)");  // caught half written
  model.pollProgress();
  EXPECT_FALSE(model.progress());
  // An unreadable file counts as no run, so it ends the live one and causes the third refresh.
  waitForRefreshes(3);
}

TEST_F(ModelTest, ACameraIsReadAfterItSettles) {
  Model& model = start();
  model.camerasChanged({"Canon EOS R6"});
  model.cameraArrived("Canon EOS R6");
  EXPECT_EQ(model.settlingCamera(), "Canon EOS R6");
  EXPECT_EQ(model.lastResult(), "camera 'Canon EOS R6' connected — reading…");
  // The camera counts as being read while it is still settling, before the engine is called, and
  // only under its own name.
  EXPECT_TRUE(model.isReading("Canon EOS R6"));
  EXPECT_FALSE(model.isReading("Other"));

  ASSERT_TRUE(waitFor([&] { return callsOf("camera") == 1 && !model.busy(); }));
  EXPECT_EQ(lastCallOf("camera"), (QStringList{"camera", "--auto"}));
  EXPECT_FALSE(model.settlingCamera());
  // Exactly one pause followed by one resume around the reading; without the resume the camera
  // side would stay paused.
  EXPECT_EQ(camera_.calls, (QStringList{"pause", "resume"}));
}

TEST_F(ModelTest, ACameraArrivingWhileBusyOrPausedChangesNothing) {
  // The run lasts until the file "release" appears, which keeps the model busy for as long as the
  // test needs.
  fake_.script("run", ("wait " + fake_.path("release") + "\n").toUtf8());
  Model& model = start();
  model.setAutoCameraImport(false);
  model.cameraArrived("A");
  EXPECT_FALSE(model.settlingCamera());
  EXPECT_FALSE(model.lastResult());

  model.setAutoCameraImport(true);
  model.runAction(ModelAction::import, {"run"});
  model.cameraArrived("A");
  EXPECT_FALSE(model.settlingCamera());
  writeFile(fake_.path("release"), "");
  ASSERT_TRUE(waitFor([&] { return !model.busy(); }));
}

TEST_F(ModelTest, ASecondCameraWithinTheSettlingTimeOnlyClearsItself) {
  // Holding the first reading open makes a second request visible in the queue instead of letting
  // it run unnoticed.
  fake_.script("camera", ("wait " + fake_.path("release") + "\n").toUtf8());
  Model& model = start();
  model.cameraArrived("A");
  model.cameraArrived("B");
  EXPECT_EQ(model.settlingCamera(), "B");
  ASSERT_TRUE(waitFor([&] { return model.busy().has_value(); }));
  ASSERT_TRUE(waitFor([&] { return !model.settlingCamera(); }));
  // Leaves time for a late settling timer to fire while the first reading is held, so that the
  // empty queue means something.
  QThread::msleep(150);
  QCoreApplication::processEvents();
  EXPECT_TRUE(model.actionQueue().isEmpty());
  writeFile(fake_.path("release"), "");
  ASSERT_TRUE(waitFor([&] { return !model.busy(); }));
  EXPECT_EQ(callsOf("camera"), 1);
}

TEST_F(ModelTest, AnEqualBlockedCameraReportChangesNothing) {
  Model& model = start();
  int changes = 0;
  QObject::connect(&model, &Model::blockedCamerasChanged, [&] { ++changes; });
  const QList<BlockedCamera> report{{3, "Fuji", "held by another program"}};
  model.blockedCamerasReported(report);
  // Reports are compared by value: the same list again must not emit the signal.
  model.blockedCamerasReported(report);
  EXPECT_EQ(changes, 1);
  model.blockedCamerasReported({});
  EXPECT_EQ(changes, 2);
  EXPECT_TRUE(model.blockedCameras().isEmpty());
}

TEST_F(ModelTest, RecentImportsGetThumbnailsFromTheEngineFileOrThePhoto) {
  const QString thumb = fake_.path("thumb.png"), photo = fake_.path("photo.png");
  QImage small(20, 10, QImage::Format_RGB32);
  small.fill(Qt::red);
  ASSERT_TRUE(small.save(thumb));
  QImage large(400, 200, QImage::Format_RGB32);
  large.fill(Qt::blue);
  ASSERT_TRUE(large.save(photo));
  QByteArray recent = "\"recent\": [";
  // Three entries, three outcomes: the first has a thumbnail file, the second only a readable
  // photo, the third neither and so gets no entry.
  recent += R"({"path": "/archive/a.jpg", "name": "a.jpg", "size": 1, "imported_at": "t", "thumb": ")" + thumb.toUtf8() + "\"},";
  recent += R"({"path": ")" + photo.toUtf8() + R"(", "name": "p", "size": 1, "imported_at": "t", "thumb": "/no/such.jpg"},)";
  recent += R"({"path": "/archive/gone.jpg", "name": "g", "size": 1, "imported_at": "t"}])";
  setStatus(statusDocument(recent));
  Model& model = start();
  ASSERT_TRUE(waitFor([&] { return model.thumbnails().size() == 2; }));
  EXPECT_EQ(model.thumbnails().value("/archive/a.jpg").size(), QSize(20, 10));
  // The photo is scaled down from 400 by 200 with its proportions kept: 96 / 400 = 0.24, and 200 ×
  // 0.24 = 48. The engine's 20 by 10 file above is not enlarged.
  EXPECT_EQ(model.thumbnails().value(photo).size(), QSize(96, 48));
  EXPECT_FALSE(model.thumbnails().contains("/archive/gone.jpg"));
}

}  // namespace
}  // namespace qf::app
