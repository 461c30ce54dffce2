/*
 * Drives the devices page's sheets against a fake engine and checks the effects: the engine calls
 * with their arguments, the configuration on disk, the model's pending requests and the texts
 * shown. A typical test starts with a status, builds the page or a single sheet, sets a request on
 * the model, lets events settle and then works a control found by its object name. Requests go
 * through the model where the page reacts to its signals, and through the page's sheets object
 * where the page itself asks.
 */
#include "app/pages/devices/devices_sheets.h"

#include <QComboBox>
#include <QDateEdit>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>

#include "app/pages/devices/devices_albums.h"
#include "app/pages/devices/devices_page.h"
#include "app/pages/devices/devices_verify_clear.h"
#include "app/pages/devices/devices_watch_options.h"
#include "app/pages/page_fixture.h"

namespace qf::app::testing {
namespace {

// A member of the status document, without outer braces, handed to startWith. Its path is what a
// clear target must match to count as mounted: "/media/u/EOS" is found, "/media/u/GONE" isn't.
const QByteArray kCard = R"("mounted": [{"path": "/media/u/EOS", "name": "EOS", "trusted": true}])";

class DevicesSheetsTest : public PageTest {
 protected:
  // The tests write a plan here themselves, in the engine's place, before loadClearPlan() reads
  // it.
  QString planPath() const { return state() + "/clear_plan.json"; }
  static void pick(QComboBox* box, const QString& text) {
    const int i = box->findText(text);
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_GE(i, 0) << text.toStdString();
    box->setCurrentIndex(i);
    // setCurrentIndex doesn't emit activated, which Qt keeps for choices made by the user, so it
    // is emitted by hand for code that listens to it.
    emit box->activated(i);
    settle();
  }
  static QStringList items(QComboBox* box) {
    QStringList out;
    for (int i = 0; i < box->count(); ++i) out << box->itemText(i);
    return out;
  }
};

TEST_F(DevicesSheetsTest, AlbumEditSheetBuildsTheSetAlbumArguments) {
  startWith(R"("cloud": {"albums": ["Trips", "Family"]})");
  QWidget parent;
  // A case without a choice leaves the picker as the sheet set it up, and one without typed text
  // leaves the new name alone. The rows cover keeping the current album, choosing "None" (which
  // becomes "--clear"), a source without a key, and a typed name that loses its surrounding
  // blanks.
  struct Case {
    QString flag, key, current, choice, typed;
    QStringList args;
  } cases[] = {
      {"--card", "AB-12", "Trips", "", "", {"set-album", "--card", "AB-12", "Trips"}},
      {"--camera", "Canon EOS R6", "Trips", "None", "", {"set-album", "--camera", "Canon EOS R6", "--clear"}},
      {"--photos", "", "", "None", "", {"set-album", "--photos", "--clear"}},
      {"--folder", "scans", "", "New Album…", "  Imports {date}\t", {"set-album", "--folder", "scans", "Imports {date}"}},
  };
  for (const auto& c : cases) {
    AlbumEditTarget target{.kindFlag = c.flag, .key = c.key, .display = c.key, .current = std::nullopt};
    // A case without a current album leaves the optional unset instead of storing a blank name in
    // it.
    if (!c.current.isEmpty()) target.current = c.current;
    AlbumEditSheet sheet(ctx(), target, &parent);
    if (!c.choice.isEmpty()) pick(find<QComboBox>(&sheet, "albumPicker"), c.choice);
    if (!c.typed.isEmpty()) sheet.chooser()->setCustomName(c.typed);
    EXPECT_EQ(sheet.saveArguments(), c.args) << c.flag.toStdString();
  }
}

TEST_F(DevicesSheetsTest, AlbumEditSheetShowsAnUnregisteredAlbumAndSavesANewOne) {
  startWith(R"("cloud": {"albums": ["Trips"]})");
  DevicesPage page(ctx());
  page.sheets().editAlbum({.kindFlag = "--folder", .key = "scans", .display = "scans", .current = "Old"});
  auto* sheet = page.sheets().albumSheet();
  ASSERT_TRUE(sheet);
  EXPECT_EQ(text(sheet, "sheetTitle"), "Destination for “scans”");
  auto* picker = find<QComboBox>(sheet, "albumPicker");
  // "Old" is the source's current album but isn't among the registered ones. It is listed after
  // "Trips" and stays selected, so opening the sheet doesn't change the destination.
  EXPECT_EQ(items(picker), QStringList({"None", "Trips", "Old", "", "New Album…"}));
  EXPECT_EQ(picker->currentText(), "Old");

  pick(picker, "New Album…");
  auto* save = find<QAbstractButton>(sheet, "saveButton");
  ASSERT_TRUE(find<QLineEdit>(sheet, "newAlbumName")->isVisibleTo(sheet));
  find<QLineEdit>(sheet, "newAlbumName")->setText(" \t ");
  // setText emits textChanged but not textEdited, so the edit is signalled by hand to stand for
  // typing.
  emit find<QLineEdit>(sheet, "newAlbumName")->textEdited(" \t ");
  // Blanks and tabs alone don't make a name, so there is nothing to save yet.
  EXPECT_FALSE(save->isEnabled());
  find<QLineEdit>(sheet, "newAlbumName")->setText("  Road trip ");
  emit find<QLineEdit>(sheet, "newAlbumName")->textEdited("  Road trip ");
  save->click();
  expectRan({"set-album", "--folder", "scans", "Road trip"});
  // Saving also registers the album, with its blanks trimmed. "Trips" came from the status and was
  // not in the configuration, so the list holds just the new name.
  EXPECT_EQ(config()["cloud_albums"].toArray(), QJsonArray({"Road trip"}));
  settle();
  // The sheet's finished handler has cleared the request.
  EXPECT_FALSE(page.sheets().albumEdit());

  // A second request for the same source opens a fresh sheet with its own
  // selection.
  page.sheets().editAlbum({.kindFlag = "--folder", .key = "scans", .display = "scans", .current = std::nullopt});
  EXPECT_EQ(find<QComboBox>(page.sheets().albumSheet(), "albumPicker")->currentText(), "None");
}

TEST_F(DevicesSheetsTest, ManageAlbumsAddsTrimmedNamesAndRemovesAll) {
  // "Trips" stands twice in both the configuration and the status, to show how adding and removing
  // treat duplicates.
  writeFile(state() + "/config.json", R"({"cloud_albums": ["Trips", "Kids", "Trips"]})");
  startWith(R"("cloud": {"albums": ["Trips", "Kids", "Trips"]})");
  QWidget parent;
  ManageAlbumsSheet sheet(ctx(), &parent);
  EXPECT_EQ(texts(&sheet, "albumName"), QStringList({"Trips", "Kids", "Trips"}));
  auto* field = find<QLineEdit>(&sheet, "newAlbumField");
  field->setText("   ");
  EXPECT_FALSE(find<QAbstractButton>(&sheet, "addAlbumButton")->isEnabled());
  // Emitted directly, since Return in the field is a second way to add that doesn't go through the
  // disabled button.
  emit field->returnPressed();
  EXPECT_EQ(field->text(), "") << "a blank name only clears the field";
  field->setText(" Imports {date} ");
  click(&sheet, "addAlbumButton");
  // The trimmed name goes to the end, and the existing duplicate is left as it was.
  EXPECT_EQ(config()["cloud_albums"].toArray(), QJsonArray({"Trips", "Kids", "Trips", "Imports {date}"}));
  click(&sheet, "removeAlbum:Trips");
  // Removal goes by name and not by position: both "Trips" entries leave, so four become two.
  EXPECT_EQ(config()["cloud_albums"].toArray(), QJsonArray({"Kids", "Imports {date}"}));
}

TEST_F(DevicesSheetsTest, WatchOptionsWithDefaultsAddTheFolderAndImportIt) {
  start();
  DevicesPage page(ctx());
  const QString folder = fake_.path("Card Dumps");
  QDir().mkpath(folder);
  model_->setPendingWatch(folder);
  settle();
  QDialog* sheet = page.sheets().watchSheet();
  ASSERT_TRUE(sheet);
  EXPECT_EQ(text(sheet, "sheetTitle"), "Watch “Card Dumps”");
  click(sheet, "startWatchingButton");
  expectRan({"run", folder});
  const QJsonArray folders = config()["folders"].toArray();
  ASSERT_EQ(folders.size(), 1);
  // With the options untouched, the entry has just an id and a path, with no date_from or album.
  // The id comes from the folder's name: "Card Dumps" becomes "card-dumps".
  EXPECT_EQ(folders[0].toObject(), QJsonObject({{"id", "card-dumps"}, {"path", folder}}));
  EXPECT_FALSE(model_->pendingWatch());
}

TEST_F(DevicesSheetsTest, WatchOptionsNewAlbumDefaultsToTheFolderName) {
  start();
  DevicesPage page(ctx());
  const QString folder = fake_.path("Scans");
  QDir().mkpath(folder);
  model_->setPendingWatch(folder);
  settle();
  auto* sheet = static_cast<WatchOptionsSheet*>(page.sheets().watchSheet());
  ASSERT_TRUE(sheet);
  // This switch is what puts "date_from": "import" into the saved entry, checked below.
  find<QAbstractButton>(sheet, "importDateToggle")->click();
  pick(find<QComboBox>(sheet, "albumPicker"), "New Album…");
  // The new album's name starts out as the last part of the folder's path.
  EXPECT_EQ(find<QLineEdit>(sheet, "newAlbumName")->text(), "Scans");
  sheet->chooser()->setCustomName("  ");
  // A blank name blocks starting only while "New Album…" is chosen; going to "None" below enables
  // the button again.
  EXPECT_FALSE(find<QAbstractButton>(sheet, "startWatchingButton")->isEnabled());
  pick(find<QComboBox>(sheet, "albumPicker"), "None");
  EXPECT_TRUE(find<QAbstractButton>(sheet, "startWatchingButton")->isEnabled());
  pick(find<QComboBox>(sheet, "albumPicker"), "New Album…");
  sheet->chooser()->setCustomName("Scans");
  click(sheet, "startWatchingButton");
  expectRan({"run", folder});
  const QJsonObject entry = config()["folders"].toArray()[0].toObject();
  EXPECT_EQ(entry["date_from"].toString(), "import");
  EXPECT_EQ(entry["album"].toString(), "Scans");
  // The album is saved in two places: on the folder's own entry and in the list of registered
  // albums.
  EXPECT_EQ(config()["cloud_albums"].toArray(), QJsonArray({"Scans"}));
}

TEST_F(DevicesSheetsTest, CancellingWatchOptionsDropsThePendingFolder) {
  start();
  DevicesPage page(ctx());
  model_->setPendingWatch(fake_.path("Somewhere"));
  settle();
  ASSERT_TRUE(page.sheets().watchSheet());
  click(page.sheets().watchSheet(), "cancelButton");
  EXPECT_FALSE(model_->pendingWatch());
  // No configuration file came into being, so cancelling saved nothing about the folder.
  EXPECT_FALSE(QFile::exists(state() + "/config.json"));
}

TEST_F(DevicesSheetsTest, VerifyClearSheetPassesTheCutoffOnlyWhenAskedTo) {
  startWith(kCard);
  QWidget parent;
  {
    // The picker starts 30 days before the day the sheet is made; the day is
    // read before and after, so a test running across midnight still knows it.
    const QDate dayBefore = QDate::currentDate();
    VerifyClearSheet sheet(ctx(), std::nullopt, std::nullopt, &parent);
    const QDate dayAfter = QDate::currentDate();
    // Without a path and a name, the sheet titles itself for the camera.
    EXPECT_EQ(text(&sheet, "sheetTitle"), "Verify & Clear Camera");
    EXPECT_TRUE(text(&sheet, "clearExplanation").endsWith("from the camera. Files that don't yet meet your "
                                                          "protection policy are always kept. Reading a full camera "
                                                          "can take a while."));
    auto* picker = find<QDateEdit>(&sheet, "beforePicker");
    EXPECT_TRUE(picker->date() == dayBefore.addDays(-30) || picker->date() == dayAfter.addDays(-30))
        << picker->date().toString(Qt::ISODate).toStdString();
    EXPECT_FALSE(picker->isEnabled());
    picker->setDate(QDate(2020, 1, 1));  // ignored while the switch is off
    click(&sheet, "clearButton");
    // There is no "--before" here although the picker holds a date: the cutoff counts only once
    // onlyOlderToggle is on.
    expectRan({"camera", "--verify-clear", "--plan"});
  }
  // The path turns the command from "camera --verify-clear" into "clear-card" with that path,
  // while the name appears just in the title.
  VerifyClearSheet sheet(ctx(), QString("/media/u/EOS"), QString("EOS"), &parent);
  EXPECT_EQ(text(&sheet, "sheetTitle"), "Clear Card “EOS”");
  EXPECT_EQ(find<QAbstractButton>(&sheet, "clearButton")->text(), "Clear Card");
  find<QAbstractButton>(&sheet, "onlyOlderToggle")->click();
  EXPECT_TRUE(find(&sheet, "workingSetNote")->isVisibleTo(&sheet));
  find<QDateEdit>(&sheet, "beforePicker")->setDate(QDate(2025, 3, 5));
  click(&sheet, "clearButton");
  // The cutoff is passed as an ISO date with padded month and day: 5 March 2025 becomes
  // "2025-03-05".
  expectRan({"clear-card", "/media/u/EOS", "--plan", "--before", "2025-03-05"});
  // A card without a name still gets the card title, with nothing between the quotes.
  EXPECT_EQ(VerifyClearSheet(ctx(), QString("/x"), std::nullopt, &parent).title(), "Clear Card “”");
}

TEST_F(DevicesSheetsTest, ClearConfirmationNamesTheDeviceThePlanIsFor) {
  // A plan with a source_path speaks of the card, one without it of the camera. The first plan has
  // no "kept" and is told as 0 files; the last has one and needs the singular, "1 file that
  // isn't".
  struct Case {
    QByteArray plan;
    QString title, message;
  } cases[] = {
      {R"({"model": "EOS", "count": 3, "source_path": "/media/u/EOS"})", "Delete 3 photos from the card?",
       "These are verified, protected, and safely archived. 0 files that aren't yet protected will be kept. "
       "Nothing is deleted until you choose Delete."},
      {R"({"model": "Canon EOS R6", "count": 12, "kept": 4})", "Delete 12 photos from the camera?",
       "These are verified, protected, and safely archived. 4 files that aren't yet protected will be kept. "
       "Nothing is deleted until you choose Delete."},
      // The files the planning kept for a reason of their own are named.
      {R"({"model": "EOS", "count": 5, "kept": 1, "source_path": "/media/u/EOS",)"
       R"( "kept_files": [{"name": "IMG_0002.JPG", "why": "its bytes differ from the imported file"}]})",
       "Delete 5 photos from the card?",
       "These are verified, protected, and safely archived. 1 file that isn't yet protected will be kept. "
       "Kept for a reason of their own: IMG_0002.JPG: its bytes differ from the imported file. "
       "Nothing is deleted until you choose Delete."},
  };
  for (const auto& c : cases) {
    const auto plan = readClearPlan(c.plan);
    ASSERT_TRUE(plan);
    EXPECT_EQ(clearConfirmTitle(*plan), c.title);
    EXPECT_EQ(clearConfirmMessage(*plan), c.message);
  }
}

TEST_F(DevicesSheetsTest, CancellingTheConfirmationDropsThePlan) {
  startWith(kCard);
  DevicesPage page(ctx());
  // Written to the file and then loaded, the way a plan made by the engine reaches the model.
  writeFile(planPath(), R"({"model": "EOS", "count": 3, "kept": 1, "source_path": "/media/u/EOS"})");
  model_->loadClearPlan();
  settle();
  ASSERT_TRUE(page.sheets().clearAlert());
  EXPECT_EQ(page.sheets().clearAlert()->text(), "Delete 3 photos from the card?");
  click(page.sheets().clearAlert(), "cancelButton");
  EXPECT_FALSE(model_->pendingClear());
  // Cancelling removes the file as well as the model's plan, so a later load can't bring the same
  // question back.
  EXPECT_FALSE(QFile::exists(planPath()));
  EXPECT_EQ(model_->lastResult(), "clear cancelled — nothing deleted");
}

// The clear carried out here deleted less than it meant to and ends with a
// failure status: the page tells the engine's count of what went and what
// was kept, not a bare failure.
TEST_F(DevicesSheetsTest, DeleteCarriesOutThePlanAndTellsHowItEnded) {
  const QString told = "verify & clear: deleted 6 file(s), kept 2 — 2 could not be deleted";
  // The script makes the fake print two "kept" lines and the summary, then exit with 1. The
  // numbers agree with the plan below: 6 deleted and 2 kept make its 8.
  fake_.script("execute-clear",
               ("out kept IMG_2.JPG: it could not be deleted: delete /media/u/EOS/DCIM/100/IMG_2.JPG: "
                "Input/output error\nout kept BIG.JPG: it could not be deleted: delete "
                "/media/u/EOS/DCIM/100/BIG.JPG: Input/output error\nout " +
                told + "\nexit 1\n")
                   .toUtf8());
  startWith(kCard);
  DevicesPage page(ctx());
  writeFile(planPath(), R"({"model": "EOS", "count": 8, "source_path": "/media/u/EOS"})");
  model_->loadClearPlan();
  settle();
  ASSERT_TRUE(page.sheets().clearAlert());
  click(page.sheets().clearAlert(), "deleteButton");
  expectRan({"execute-clear"});
  EXPECT_TRUE(QFile::exists(planPath())) << "the engine reads the plan";
  // Of the three printed lines, the page shows the summary.
  EXPECT_EQ(text(&page, "resultLine"), told);
  // The colour still marks the run as failed, even though the text is the engine's own count.
  EXPECT_EQ(find<QLabel>(&page, "resultLine")->palette().color(QPalette::WindowText), plain::red());
}

TEST_F(DevicesSheetsTest, APlanMadeWhileThePageWasAwayIsShownWhenItReturns) {
  startWith(kCard);
  writeFile(planPath(), R"({"model": "Canon EOS R6", "count": 2})");
  // The plan is loaded before the page exists, so no sheet hears pendingClearChanged. The alert
  // comes from the sync in the DevicesSheets constructor.
  model_->loadClearPlan();
  DevicesPage page(ctx());
  settle();
  ASSERT_TRUE(page.sheets().clearAlert());
  EXPECT_EQ(page.sheets().clearAlert()->text(), "Delete 2 photos from the camera?");
}

TEST_F(DevicesSheetsTest, AClearTargetForACardNoLongerMountedIsDropped) {
  startWith(kCard);
  model_->setCardClearTarget(CardClearTarget{.path = "/media/u/GONE", .name = "GONE"});
  {
    DevicesPage page(ctx());
    settle();
    EXPECT_FALSE(page.sheets().cardClearSheet());
    // The status is known and doesn't list the path, so the first sync drops the target from the
    // model without opening a sheet.
    EXPECT_FALSE(model_->cardClearTarget());
  }
  // A card that goes while its sheet is open takes the sheet with it.
  DevicesPage page(ctx());
  model_->setCardClearTarget(CardClearTarget{.path = "/media/u/EOS", .name = "EOS"});
  settle();
  ASSERT_TRUE(page.sheets().cardClearSheet());
  EXPECT_EQ(text(page.sheets().cardClearSheet(), "sheetTitle"), "Clear Card “EOS”");
  // The new status has no mounted card. Once refresh() brings it in, statusChanged leads to
  // syncCardClear, which closes the sheet.
  setStatus(statusDocument());
  model_->refresh();
  EXPECT_TRUE(waitFor([&] { return !model_->cardClearTarget(); }));
  settle();
  // The sheet deletes itself after closing, so the pointer may be null already or still point to a
  // hidden sheet; both are accepted.
  EXPECT_FALSE(page.sheets().cardClearSheet() && page.sheets().cardClearSheet()->isVisible());
}

TEST_F(DevicesSheetsTest, ImportTagsRequestsOpenTheRegisteredSheetAndClearOnClose) {
  start();
  QStringList opened;
  DevicesSheets::setImportTagsSheetFactory([&](PageContext, const AlbumEditTarget& t, QWidget* parent) {
    opened << t.kindFlag + " " + t.key;
    return new QDialog(parent);
  });
  DevicesPage page(ctx());
  model_->setImportTagsTarget(AlbumEditTarget{.kindFlag = "--folder", .key = "scans", .display = "scans",
                                              .current = std::nullopt});
  settle();
  // One request calls the factory once, with the target as the model holds it.
  EXPECT_EQ(opened, QStringList({"--folder scans"}));
  ASSERT_TRUE(page.sheets().tagsSheet());
  // Rejecting emits finished, whose handler clears the model's target as long as the ids match.
  page.sheets().tagsSheet()->reject();
  settle();
  EXPECT_FALSE(model_->importTagsTarget());
  // The factory is shared by the whole process and its lambda refers to the local `opened`. Left
  // registered, it could run in a later test after that list is gone.
  DevicesSheets::setImportTagsSheetFactory({});
}

TEST_F(DevicesSheetsTest, CancellingThePhotoLibraryQuestionChangesNothing) {
  start();
  DevicesPage page(ctx());
  // Asked for directly, because the page's own button for this is disabled.
  page.sheets().askAddPhotosLibrary();
  ASSERT_TRUE(page.sheets().photosDialog());
  EXPECT_TRUE(page.sheets().confirmingPhotosLibrary());
  click(page.sheets().photosDialog(), "cancelButton");
  EXPECT_FALSE(page.sheets().confirmingPhotosLibrary());
  EXPECT_FALSE(QFile::exists(state() + "/config.json"));
  // Nothing was enabled or saved, and the engine was not asked to sync photos.
  EXPECT_EQ(callsOf("photos"), 0);
}

}  // namespace
}  // namespace qf::app::testing
