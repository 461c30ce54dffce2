// Watched folders, one-off folder imports, the photo library and the camera
// choices, on the stand-in engine with scripted choosers.
#include <QDir>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include "app/core/config_writer.h"
#include "app/core/model.h"
#include "app/tests/model_fixture.h"
#include "tests/support/without_file_override.h"

namespace qf::app {
namespace {

using testing::ModelTest;
using testing::readFile;
using testing::statusDocument;
using testing::waitFor;
using testing::writeFile;

class SourceActionTest : public ModelTest {
 protected:
  QString home() const { return fake_.path("home"); }
  Model& startHome(const QByteArray& extra = {}, const QString& archive = "/a") {
    QDir().mkpath(home());
    // The archive is swapped by text. This depends on statusDocument writing exactly "archive":
    // "/a"; with other spacing nothing would be replaced and the model would keep "/a".
    setStatus(statusDocument(extra).replace(R"("archive": "/a")", R"("archive": ")" + archive.toUtf8() + '"'));
    ModelOptions o = options();
    o.home = home();
    return start(std::move(o));
  }
};

// Runs each choice through the whole of watchFolder, so the folder list, the "~" expansion and the
// overlap check are tested together.
TEST_F(SourceActionTest, WatchingRefusesTheArchiveBackupsAndOwnDataAndAllowsSiblings) {
  // The archive at ~/Pictures/Library, a backup drive given as "~/Backup".
  const QString h = fake_.path("home");
  // Real folders, so that the link has a target. "Pictures/Library/2024" is not among them: a path
  // inside the archive is refused even if it does not exist.
  for (const char* f : {"Pictures/Library", "Pictures/Shoots", "Pictures2", "Backup/2024"}) QDir(h).mkpath(f);
  QFile::link(h + "/Pictures/Library", h + "/Shortcut");
  // The second mirror has no path, which protectedFolders has to skip.
  Model& model = startHome(R"("protection": {"required_copies": 2, "fully_protected": 0, "total": 0,
      "mirrors": [{"id": "b", "path": "~/Backup", "connected": true}, {"connected": false}]})",
                           h + "/Pictures/Library");
  struct Case {
    QString chosen;
    bool refused;
  };
  const Case cases[] = {
      {h + "/Pictures", true},           // holds the archive
      {h + "/Pictures/Library/2024", true},
      {h + "/Shortcut", true},           // a link to the archive
      {h + "/Backup/2024", true},        // inside the "~" backup
      {state(), true},                   // our own data
      {h + "/Pictures2", false},         // a sibling whose name starts alike
      {h + "/Pictures/Shoots", false},   // beside the archive, not in it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chosen.toStdString());
    // Both are cleared before each case; otherwise a message or a pending folder left by the case
    // before could make this one pass.
    model.setPendingWatch(std::nullopt);
    model.setLastResult(std::nullopt, false);
    prompter_->pick(c.chosen);
    model.watchFolder();
    if (c.refused) {
      EXPECT_EQ(model.lastResult(), "Can't watch that folder — it is (or contains) the archive, a backup, or "
                                    "Quietframe's own data. Watching it would create a sync loop.");
      EXPECT_TRUE(model.lastResultIsError());
      EXPECT_FALSE(model.pendingWatch());
    } else {
      // An accepted folder is only pending: no result line yet, since confirmWatchFolder has not
      // been called.
      EXPECT_EQ(model.pendingWatch(), c.chosen);
      EXPECT_FALSE(model.lastResult());
    }
  }
  // One chooser for each of the seven cases, the refused ones too: the check comes after the
  // choice.
  ASSERT_EQ(prompter_->choosers.size(), 7);
  EXPECT_EQ(prompter_->choosers[0].prompt, "Watch");
  EXPECT_FALSE(prompter_->choosers[0].filesToo);

  // Importing once refuses the same folders with its own line and queues nothing.
  prompter_->pick(h + "/Backup/2024");
  model.importFolder();
  EXPECT_EQ(model.lastResult(), "that folder holds Quietframe's own copies — choose a folder of photos to bring in");
  EXPECT_TRUE(model.lastResultIsError());
  EXPECT_FALSE(model.busy());
  prompter_->pick("");  // cancelled: nothing at all
  model.importFolder();
  EXPECT_FALSE(model.busy());
  // Counts over the whole test, so it also shows that the two accepted folders started no import
  // while they were pending.
  EXPECT_EQ(callsOf("run"), 0);
}

// Follows the ids through four states of the settings: an id known to both status and settings, a
// repeated path, an id only the settings know, and removal.
TEST_F(SourceActionTest, ConfirmingAWatchedFolderAddsItOnceWithAUniqueId) {
  Model& model = startHome(R"("folders": [{"id": "card-dumps", "path": "/old/Card Dumps", "connected": true}])");
  // The settings and the status agree here, so "card-dumps" is taken whichever of them is asked.
  writeFile(state() + "/config.json", R"({"folders": [{"id": "card-dumps", "path": "/old/Card Dumps"}]})");
  model.setPendingWatch("/new/Card Dumps");

  model.confirmWatchFolder("/new/Card Dumps", true, "Trips");
  EXPECT_FALSE(model.pendingWatch());
  ASSERT_TRUE(idle());
  EXPECT_EQ(lastCallOf("run"), (QStringList{"run", "/new/Card Dumps"}));
  const QJsonArray folders = config()["folders"].toArray();
  ASSERT_EQ(folders.size(), 2);
  // The folder name gives "card-dumps", which is taken, so the new entry gets "card-dumps-2". The
  // import date flag is stored as "date_from"; the folder added further down without the flag has
  // no such key.
  EXPECT_EQ(folders[1].toObject(), (QJsonObject{{"id", "card-dumps-2"},
                                                {"path", "/new/Card Dumps"},
                                                {"date_from", "import"},
                                                {"album", "Trips"}}));

  // The same path again: nothing changes and nothing runs.
  const int runs = callsOf("run");
  // The options differ from the first call but the path is the same, and the path alone makes it a
  // repeat.
  model.confirmWatchFolder("/new/Card Dumps", false, std::nullopt);
  EXPECT_EQ(model.lastResult(), "already watching Card Dumps");
  EXPECT_FALSE(model.lastResultIsError());
  EXPECT_FALSE(model.busy());
  EXPECT_EQ(config()["folders"].toArray().size(), 2);

  // No album, or an empty one, adds no "album" key; an album the engine
  // would read as an option is refused before anything is written.
  model.confirmWatchFolder("/x/Other", false, "");
  // The import has to end here, or the busy() check after the refused albums would see this run.
  ASSERT_TRUE(idle());
  EXPECT_EQ(config()["folders"].toArray()[2].toObject(), (QJsonObject{{"id", "other"}, {"path", "/x/Other"}}));
  // The second name holds a line break, which is refused like the leading dashes.
  for (const QString& bad : {QString("--delete"), QString("two\nlines")}) {
    model.confirmWatchFolder("/x/Third", false, bad);
    EXPECT_TRUE(model.lastResultIsError());
    EXPECT_EQ(config()["folders"].toArray().size(), 3);
  }
  // The one further run is that of "/x/Other"; the repeated path and the two refused albums added
  // none.
  EXPECT_EQ(callsOf("run"), runs + 1);
  EXPECT_FALSE(model.busy()) << "a refused album starts nothing";

  // An id the settings hold but the last status did not list is taken too.
  writeFile(state() + "/config.json", R"({"folders": [{"id": "late", "path": "/p/late"}]})");
  // The status still lists only "card-dumps", so the id "late" can be seen as taken only by
  // reading the settings during the write.
  model.confirmWatchFolder("/q/Late", false, std::nullopt);
  // Read before waiting for idle: the settings are already stored when the import is started.
  EXPECT_EQ(config()["folders"].toArray()[1].toObject()["id"], "late-2");
  ASSERT_TRUE(idle());
  writeFile(state() + "/config.json", R"({"folders": [{"id": "card-dumps-2", "path": "/new/Card Dumps"},
                                                       {"id": "x", "path": "/x"}]})");

  // Entries go by id, and the other folder must come through unchanged.
  model.unwatchFolder("card-dumps-2");
  EXPECT_EQ(model.lastResult(), "stopped watching 'card-dumps-2' — its imported files were kept");
  EXPECT_EQ(config()["folders"].toArray(), QJsonArray{QJsonObject({{"id", "x"}, {"path", "/x"}})});
}

// Switches the library on and then off, and checks both the stored keys and which engine call
// follows.
TEST_F(SourceActionTest, PhotoLibrarySwitchKeepsItsOtherKeys) {
  Model& model = startHome();
  writeFile(state() + "/config.json", R"({"photos_library": {"album": "Phone"}})");
  model.setPhotosLibraryEnabled(true);
  // Compares the whole object, so a lost "album" or a stray key would fail.
  EXPECT_EQ(config()["photos_library"].toObject(), (QJsonObject{{"album", "Phone"}, {"enabled", true}}));
  ASSERT_TRUE(idle());
  EXPECT_EQ(lastCallOf("photos"), QStringList{"photos"});

  // Taken before the switch, so that only a status call made after it can meet the wait below.
  const int refreshes = callsOf("status");
  model.setPhotosLibraryEnabled(false);
  EXPECT_EQ(model.lastResult(), "stopped syncing the Photos library — imported photos were kept");
  // The default is true, so a missing "enabled" key fails here: off has to be stored as an
  // explicit false.
  EXPECT_FALSE(config()["photos_library"].toObject()["enabled"].toBool(true));
  EXPECT_TRUE(waitFor([&] { return callsOf("status") > refreshes; }));
  // Still the one run from switching on; switching off asks for a status only.
  EXPECT_EQ(callsOf("photos"), 1);
}

TEST_F(SourceActionTest, CardAndCameraAlbumsAndTheCamerasDeleteChoice) {
  // "U-1" is the uuid of the second card and the name of the third, so the order of the list
  // decides between them.
  Model& model = startHome(R"("trusted_cards": [{"name": "EOS", "album": "Old"},
      {"uuid": "U-1", "destination": {"service": "gphotos", "album": "Trips"}},
      {"name": "U-1", "album": "Never"}])");
  // The entries cover a model listed twice, a destination of another service, and a delete choice
  // that is text instead of a boolean.
  writeFile(state() + "/cameras.json", R"([
      {"model": "R6", "destination": {"album": "Birds"}, "album": "Ignored", "delete_after_import": true},
      {"model": "R6", "delete_after_import": false},
      {"model": "X100", "destination": {"service": "s3", "album": "No"}, "album": "Street"},
      {"model": "Z", "destination": {"service": "gphotos"}, "album": "Unused", "delete_after_import": "yes"}])");
  EXPECT_EQ(model.cardAlbum("EOS"), "Old");
  EXPECT_EQ(model.cardAlbum("U-1"), "Trips");  // the first card that matches, by uuid or name
  EXPECT_FALSE(model.cardAlbum("none"));
  // The destination names no service and so counts as Google Photos: its album wins over the outer
  // "Ignored".
  EXPECT_EQ(model.cameraAlbum("R6"), "Birds");
  // The "s3" destination is passed over, so the album "No" is not used and the outer one is.
  EXPECT_EQ(model.cameraAlbum("X100"), "Street");
  EXPECT_FALSE(model.cameraAlbum("Z"));  // a Google destination without an album
  EXPECT_EQ(model.cameraDeleteOverride("R6"), true);
  // "yes" is text, not a boolean, so it is no choice at all.
  EXPECT_FALSE(model.cameraDeleteOverride("Z"));
  EXPECT_FALSE(model.cameraDeleteOverride("none"));

  // Two changes in a row: the second reads the file the first wrote, and the checks below need
  // both to be there.
  model.setCameraDeleteOverride("R6", std::nullopt);
  model.setCameraDeleteOverride("X100", false);
  EXPECT_EQ(model.lastResult(), "updated delete setting for X100");
  EXPECT_FALSE(model.lastResultIsError());
  const QByteArray written = readFile(state() + "/cameras.json");
  const QJsonArray cameras = QJsonDocument::fromJson(written).array();
  EXPECT_EQ(written, prettyJson(cameras));  // pretty, keys sorted
  // The choice is gone from both "R6" entries, not just from the first, which is the one the
  // getter reads.
  EXPECT_FALSE(cameras[0].toObject().contains("delete_after_import"));
  EXPECT_FALSE(cameras[1].toObject().contains("delete_after_import"));
  // Here false is a stored value, while the "R6" entries have no key.
  EXPECT_EQ(cameras[2].toObject()["delete_after_import"], false);
  EXPECT_EQ(cameras[3].toObject()["album"], "Unused");  // other keys untouched
}

// The choice decides whether photos are deleted from the camera: a change
// that was not stored says so, naming the file and the reason, and the file
// stays as it was.
TEST_F(SourceActionTest, ACameraDeleteChoiceThatIsNotStoredIsToldAsAnError) {
  Model& model = startHome();
  const QByteArray approved = R"([{"model": "R6", "delete_after_import": false}])";
  const QString file = state() + "/cameras.json";
  const struct {
    const char* name;
    std::optional<QByteArray> found;  // nothing: no file
    const char* camera;
    bool readOnlyFolder;
    // Compared as a beginning only, so the last case can stop after the path and leave the
    // system's own wording open.
    QString said;
  } cases[] = {
      {"not a list of cameras", QByteArray("[1, {}]"), "R6", false, file + ": not a list of cameras"},
      {"not JSON", QByteArray("{not json"), "R6", false, file + ": not a list of cameras"},
      {"no file", std::nullopt, "R6", false, file + ": No such file or directory"},
      {"a camera not approved", approved, "X100", false, "it is not an approved camera"},
      {"a folder it cannot write into", approved, "R6", true, file + ": "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts without the file of the case before, so that "no file" really has none.
    QFile::remove(file);
    if (c.found) writeFile(file, *c.found);
    model.setLastResult(std::nullopt, false);
    // The folder can still be read and entered, so cameras.json is read as usual and the failure
    // comes only when a new file has to be created beside it.
    if (c.readOnlyFolder) QFile::setPermissions(state(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    {
      const qf::testing::WithoutFileOverride asAUser;
      // If permissions did not hold for this process, as for root, the read-only case would store
      // its change and prove nothing.
      ASSERT_TRUE(asAUser.permissionsBind());
      model.setCameraDeleteOverride(c.camera, true);
    }
    // Write permission comes back before the checks, as nothing can be created or removed in the
    // folder without it.
    QFile::setPermissions(state(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    ASSERT_TRUE(model.lastResult());
    EXPECT_TRUE(model.lastResult()->startsWith(QString("the delete setting for ") + c.camera + " was not changed: " +
                                               c.said))
        << model.lastResult()->toStdString();
    EXPECT_TRUE(model.lastResultIsError());
    // Compares the exact bytes, and where there was no file, none may have been created.
    EXPECT_EQ(QFile::exists(file) ? std::optional(readFile(file)) : std::nullopt, c.found);
    // Read back through the getter: false where the approved list was in place, and no choice for
    // a missing or malformed file.
    EXPECT_EQ(model.cameraDeleteOverride("R6"), c.found == approved ? std::optional(false) : std::nullopt);
  }
}

}  // namespace
}  // namespace qf::app
