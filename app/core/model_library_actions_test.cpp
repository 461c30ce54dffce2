// Library mode, copying back, releasing what was left behind, moving the
// library and showing it, with scripted answers.
#include <QJsonDocument>

#include <gtest/gtest.h>

#include "app/core/model.h"
#include "app/tests/model_fixture.h"

namespace qf::app {
namespace {

using testing::ModelTest;
using testing::readFile;
using testing::statusDocument;
using testing::waitFor;
using testing::writeFile;

// Drives the model's library actions against a scripted engine and scripted answers, and checks
// the questions asked, the settings written and the engine commands run. A test sets the status
// document and, where needed, config.json, then starts the model, queues answers in the prompter
// and calls the action. The prompter and the engine's call log outlive a model made anew by
// restart(), so checks inside loops compare counts from before and after. Actions that run the
// engine finish later, hence the idle() before their results are read.
class LibraryActionTest : public ModelTest {
 protected:
  // A fresh model (one test may try several states).
  Model& restart() {
    // The old model is left to finish its engine work before it is destroyed, and the refresh
    // count starts again from zero for the new one.
    if (model_) idle();
    model_.reset();
    refreshes_ = 0;
    return start();
  }
  // Returns three members of the status object without the braces around them, for statusDocument
  // to place. The mirrors argument is JSON text for the inside of the array, so an empty string
  // means no drives.
  static QByteArray staging(const char* mode, int evicted, const char* mirrors, bool cloud) {
    return QStringLiteral(R"("staging": {"mode": "%1", "active": false, "evicted": %2},
        "protection": {"required_copies": 2, "fully_protected": 0, "total": 0, "mirrors": [%3]},
        "cloud": {"enabled": %4})")
        .arg(mode)
        .arg(evicted)
        .arg(mirrors)
        .arg(cloud ? "true" : "false")
        .toUtf8();
  }
};

TEST_F(LibraryActionTest, PassThroughNeedsAnotherPlaceForTheRequiredCopy) {
  struct Case {
    const char* name;
    QByteArray status;
    bool asks;
  };
  // A drive counts as the other place unless it says "required": false, and cloud on counts
  // without a drive. The last row has such a drive but asks nothing, since the mode is already
  // staging.
  const Case cases[] = {
      {"only a convenience drive, cloud off", staging("library", 0, R"({"connected": true, "required": false})", false),
       false},
      {"a drive that is required by default", staging("library", 0, R"({"connected": false})", false), true},
      {"Google Photos on", staging("library", 0, "", true), true},
      {"already passing through", staging("staging", 0, R"({"connected": false})", false), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setStatus(statusDocument(c.status));
    // Written before restart(), so the new model starts with this setting in place.
    writeFile(state() + "/config.json", R"({"required_copies": 1})");
    Model& model = restart();
    // Alerts pile up over the rows, so each row checks only how many it added.
    const qsizetype asked = prompter_->alerts.size();
    if (c.asks) prompter_->click("Cancel");
    model.setKeepLibrary(false);
    EXPECT_EQ(prompter_->alerts.size(), asked + (c.asks ? 1 : 0));
    EXPECT_FALSE(model.busy());
    // Neither a refused nor a cancelled change may leave a trace in the settings.
    EXPECT_FALSE(config().contains("archive_mode"));
    EXPECT_FALSE(model.lastResult());
  }
  // Two of the four rows ask, and none of the others may have added an alert.
  ASSERT_EQ(prompter_->alerts.size(), 2);
  EXPECT_EQ(prompter_->alerts.last().title, "Let new photos pass through this computer?");

  setStatus(statusDocument(staging("library", 0, R"({"connected": false})", false)));
  restart();
  prompter_->click("Let New Photos Pass Through");
  model_->setKeepLibrary(false);
  // The whole object is compared, so a further key written by mistake would fail here too.
  EXPECT_EQ(config(), (QJsonObject{{"archive_mode", "staging"}, {"required_copies", 1}}));  // never below 1
  ASSERT_TRUE(idle());
  EXPECT_EQ(lastCallOf("sync"), QStringList{"sync"});
}

TEST_F(LibraryActionTest, TurningTheLibraryBackOnRaisesThePolicyAndOffersCopyBack) {
  struct Case {
    qint64 stored;
    qint64 raised;
  };
  // A stored 2 becomes 3 while a stored 3 stays 3, so the change is not a plain increment.
  for (const Case& c : {Case{2, 3}, Case{3, 3}}) {
    setStatus(statusDocument(staging("staging", 0, "", false)));
    writeFile(state() + "/config.json", QStringLiteral(R"({"required_copies": %1})").arg(c.stored).toUtf8());
    Model& model = restart();
    model.setKeepLibrary(true);
    EXPECT_EQ(config()["required_copies"].toInteger(), c.raised);
    EXPECT_EQ(config()["archive_mode"], "library");
    EXPECT_EQ(model.lastResult(), "Keeping a library on this computer again.");
    EXPECT_TRUE(prompter_->alerts.isEmpty()) << "nothing to copy back";
  }

  // One evicted photo is enough to bring the offer, and its title must use the singular.
  setStatus(statusDocument(staging("staging", 1, "", false)));
  Model& model = restart();
  prompter_->click("Not Now");
  model.setKeepLibrary(true);
  ASSERT_EQ(prompter_->alerts.size(), 1);
  EXPECT_EQ(prompter_->alerts[0].title, "Copy 1 photo back to this computer?");
  EXPECT_EQ(prompter_->alerts[0].buttons, (QStringList{"Copy Back", "Not Now"}));
  // Declining the copy back must start no engine run; the switch to library mode doesn't depend on
  // the answer.
  EXPECT_EQ(callsOf("restore-archive"), 0);
}

TEST_F(LibraryActionTest, ReleasingWhatWasLeftBehind) {
  struct Case {
    const char* name;
    QByteArray script;
  };
  // All three end in the same plain result. In the second row the exit status outweighs the
  // printed count of 5.
  const Case nothing[] = {
      {"nothing to release", "out {\"count\": 0, \"bytes\": 0}\n"},
      {"a failed preview", "out {\"count\": 5}\nexit 1\n"},
      {"not JSON", "out five\n"},
  };
  Model& model = start();
  for (const Case& c : nothing) {
    SCOPED_TRACE(c.name);
    fake_.script("staging-release", c.script);
    // Taken before the call, because the refresh that follows may end only after the model is
    // idle; the check below waits for it.
    const int refreshes = callsOf("status");
    model.confirmReleaseLeftBehind();
    ASSERT_TRUE(idle());
    EXPECT_EQ(model.lastResult(),
              "nothing to remove: every photo here is either passing through or not on your backups yet");
    EXPECT_FALSE(model.lastResultIsError());
    EXPECT_TRUE(waitFor([&] { return callsOf("status") > refreshes; }));
  }
  EXPECT_TRUE(prompter_->alerts.isEmpty());

  // 4321000 bytes divided by 1048576 is about 4.12, shown as 4.1 MiB, and 1234 gets a thousands
  // separator.
  fake_.script("staging-release", "out {\"count\": 1234, \"bytes\": 4321000}\n");
  prompter_->click("Cancel");
  model.confirmReleaseLeftBehind();
  ASSERT_TRUE(idle());
  ASSERT_EQ(prompter_->alerts.size(), 1);
  EXPECT_EQ(prompter_->alerts[0].title, "Remove 1,234 photos from this computer?");
  EXPECT_EQ(prompter_->alerts[0].buttons, (QStringList{"Remove 1,234 from This Computer", "Cancel"}));
  EXPECT_TRUE(prompter_->alerts[0].text.startsWith("These photos (4.1 MiB) were in your library"));
  // Three previews from the loop and one here make four; a real release after Cancel would make
  // five.
  EXPECT_EQ(callsOf("staging-release"), 4);  // previews only
}

TEST_F(LibraryActionTest, MovingTheLibraryChecksFirstThenConfirms) {
  setStatus(statusDocument().replace(R"("archive": "/a")", R"("archive": "/home/me/Pictures/Quietframe")"));
  ModelOptions o = options();
  o.picturesFolder = "/home/me/Pictures";
  Model& model = start(std::move(o));

  // The engine refuses during the check, so its own line becomes the error and no question is
  // asked.
  fake_.script("move-library", "out that folder is not empty — choose an empty folder\nexit 1\n");
  prompter_->pick("/media/tester/Big/Library");
  model.moveLibrary();
  ASSERT_TRUE(idle());
  EXPECT_EQ(model.lastResult(), "that folder is not empty — choose an empty folder");
  EXPECT_TRUE(model.lastResultIsError());
  EXPECT_TRUE(prompter_->alerts.isEmpty());
  EXPECT_FALSE(model.busy());
  ASSERT_EQ(prompter_->choosers.size(), 1);
  EXPECT_EQ(prompter_->choosers[0].startFolder, "/home/me/Pictures");
  EXPECT_TRUE(prompter_->choosers[0].canCreateFolders);

  // With no failure scripted the check passes, and the question follows. Its title names only the
  // last part of the chosen path.
  fake_.script("move-library", "");
  prompter_->pick("/media/tester/Big/Library").click("Cancel");
  model.moveLibrary();
  ASSERT_TRUE(idle());
  ASSERT_EQ(prompter_->alerts.size(), 1);
  EXPECT_EQ(prompter_->alerts[0].title, "Move your library to “Library”?");
  EXPECT_TRUE(prompter_->alerts[0].text.contains("only then removed from /home/me/Pictures/Quietframe."));
  EXPECT_FALSE(model.busy());
  EXPECT_EQ(callsOf("move-library"), 2);  // the two checks
  prompter_->pick("");
  model.moveLibrary();  // cancelled chooser: no check
  EXPECT_EQ(callsOf("move-library"), 2);
}

TEST_F(LibraryActionTest, OpeningTheArchiveAndRevealingAFile) {
  // Output that can't be decoded leaves the model without a status, so it knows no archive folder
  // to open.
  setStatus("not a status\n");
  Model& model = start();
  model.openArchive();  // no status yet
  EXPECT_TRUE(desktop_->opened.isEmpty());
  setStatus(statusDocument());
  model.refresh();
  // Changing the script alone doesn't reach the model. The second refresh, after the one from
  // start(), brings the readable status.
  waitForRefreshes(2);
  model.openArchive();
  model.reveal("/a/2024/06/IMG_1.JPG");
  EXPECT_EQ(desktop_->opened, QList<QUrl>{QUrl::fromLocalFile("/a")});
  EXPECT_EQ(desktop_->revealed, QStringList{"/a/2024/06/IMG_1.JPG"});
  model.openGooglePhotos();
  EXPECT_EQ(desktop_->opened.last().scheme(), "https");
}

}  // namespace
}  // namespace qf::app
