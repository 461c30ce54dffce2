/*
 * Sets up a Destinations page over a made-up status document and compares what its boxes show with
 * what that status should give. A test calls startWith with extra status fields, builds a page
 * with a recorder, then finds labels and buttons by object name. Presses end in one of two places:
 * an engine command, compared through expectRan, or a page operation, which the recorder writes
 * into calls_. The page may rebuild whenever events run, so widgets are looked up again after
 * waits and box look-ups go by page and name. Most tests walk a table of cases and check absent
 * rows as well as present ones.
 */
#include <QCheckBox>
#include <QLocale>
#include <QToolButton>

#include "app/core/formatters.h"
#include "app/pages/destinations/destinations_page.h"
#include "app/pages/destinations/destinations_test_support.h"

namespace qf::app::testing {
namespace {

// Adds look-ups limited to one box to those of the page fixture, since names such as
// "driveCaption" and "stopButton" occur in several boxes of the same page.
class DestinationBoxesTest : public DestinationsTest {
 protected:
  // The expected texts hold grouped numbers such as "1,234", which depend on the default locale.
  // With it fixed here they don't vary with the settings of the machine.
  void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

  // `fields` is the inside of a JSON object without its braces, for example "kind": "audit". The
  // time comes from the test's clock, cut to whole seconds. The fields are filled in last, so a
  // percent sign in them is not taken for a place marker.
  void setProgress(const QByteArray& fields) {
    writeFile(state() + "/progress.json",
              QString(R"({"updated_at": %1, %2})").arg(qint64(now_)).arg(QString::fromUtf8(fields)).toUtf8());
    // Polled by hand, so the test waits for no timer; settling afterwards lets the page take up
    // the new record before anything is looked up.
    model_->pollProgress();
    settle();
  }

  // A box of the page, looked up again at each use. The page rebuilds when a
  // refresh lands, which may be during any wait for events; a box held across
  // such a wait is a retired one, or already deleted.
  struct Box {
    // Not owned: the page must outlive the Box that refers to it.
    QWidget* page;
    QString name;
  };
  // Pairs page and name without looking anything up, so it can be made once and used across
  // rebuilds.
  static Box box(QWidget* page, const QString& name) { return {page, name}; }
  // Events run first, so a pending rebuild lands before the search. The result is null when the
  // page has no such box, and is good only until events run again.
  static QWidget* shown(const Box& b) {
    settle();
    return b.page->findChild<QWidget*>(b.name);
  }

  // The page fixture's look-ups, on the box as the page shows it now: no
  // events run between finding the box and using what is in it.
  using DestinationsTest::action;
  using DestinationsTest::click;
  using DestinationsTest::find;
  using DestinationsTest::text;
  // Null when the child is missing, but also when the box itself is. A check that something is
  // absent therefore proves little unless the box is known to be there, so tests assert shown(box)
  // before such checks.
  template <class T = QWidget>
  static T* find(const Box& b, const QString& name) {
    QWidget* w = shown(b);
    return w ? w->findChild<T*>(name) : nullptr;
  }
  // A missing label gives a text such as "<no driveCaption in driveBox:home>" rather than a null
  // pointer, so the comparison fails with a message that says what was looked for.
  static QString text(const Box& b, const QString& name) {
    auto* label = find<QLabel>(b, name);
    return label ? label->text() : QString("<no %1 in %2>").arg(name, b.name);
  }
  static QAction* action(const Box& b, const QString& name) { return find<QAction>(b, name); }
  // The button must exist and be enabled, as a click on a disabled button would do nothing and the
  // failure would surface later. A failed assertion leaves only this function, not the calling
  // test. The button is not touched after settling, since the press may have replaced it.
  static void click(const Box& b, const QString& name) {
    auto* button = find<QAbstractButton>(b, name);
    ASSERT_TRUE(button) << "no button " << name.toStdString() << " in " << b.name.toStdString();
    ASSERT_TRUE(button->isEnabled()) << name.toStdString() << " is disabled";
    button->click();
    settle();
  }
};

// Each case gives the status fields, the rows they must bring up and one button to press. In the
// unfinished move the path ends in a slash, "/media/me/New Library/", while the command is
// expected to name the folder without it.
TEST_F(DestinationBoxesTest, LibraryBoxRowsFollowTheStatus) {
  struct Case {
    // Written as members of the status object, without enclosing braces; empty means the plain
    // status.
    QByteArray extra;
    QStringList shown;  // object name = text ("" for presence only)
    QString button;     // pressed last
    // Arguments of the engine command, and the page operations recorded. An empty `ran` skips the
    // command check, while `called` is compared in every case, so empty there means that no
    // operation may be recorded.
    QStringList ran, called;
  } cases[] = {
      {R"("staging": {"mode": "library", "active": false, "evicted": 1234},
          "archive_health": {"last_full_audit_at": "2026-01-02T03:04:05"})",
       {"onlyOnBackupsNote=1,234 photos are only on your backups, from when the library was off.",
        "libraryTitle=Library", "libraryCaption="},
       "copyBackButton", {"restore-archive"}, {}},
      {R"("staging": {"mode": "staging", "active": true, "staged": 0, "left_behind": 2,
                      "blocked": "the backup drive is full"})",
       {"libraryTitle=Staging on this computer", "libraryCaption=empty — every photo is protected elsewhere",
        "blockedNote=⚠ Keeping everything here for now: the backup drive is full.", "leftBehindNote="},
       "removeLeftBehindButton", {}, {"confirmReleaseLeftBehind"}},
      {R"("library_move_pending": "/media/me/New Library/")",
       {"movePendingNote=Moving your library to /media/me/New Library/ didn't finish."}, "finishMovingButton",
       {"move-library", "--to", "/media/me/New Library"}, {}},
      {"", {"libraryTitle=Library"}, "moveLibraryButton", {}, {"moveLibrary"}},
  };
  // Rows that depend on the status. Those a case doesn't name must be missing from its page, so a
  // new conditional row belongs in this list too.
  const QStringList optional{"onlyOnBackupsNote", "leftBehindNote", "blockedNote", "movePendingNote", "libraryCaption"};
  for (const Case& c : cases) {
    startWith(c.extra);
    // Calls of the case before would otherwise be counted in this one.
    calls_.clear();
    DestinationsPage page(ctx(), recorder());
    QStringList absent = optional;
    for (const QString& pair : c.shown) {
      // The name ends at the first "=" and all that follows is the text, which may hold further
      // "=" signs. "libraryCaption=" gives an empty text, so only the row's presence is checked.
      const QString name = pair.section('=', 0, 0), want = pair.section('=', 1);
      // What is left over after the loop is what must not be on the page.
      absent.removeAll(name);
      ASSERT_TRUE(find(&page, name)) << name.toStdString() << " in " << c.extra.constData();
      if (!want.isEmpty()) {
        EXPECT_EQ(text(&page, name), want);
      }
    }
    for (const QString& name : absent) EXPECT_FALSE(find(&page, name)) << name.toStdString();
    click(&page, c.button);
    if (!c.ran.isEmpty()) expectRan(c.ran);
    EXPECT_EQ(calls_, c.called);
  }
}

// Only the button of the running action changes its label: a move gives "Moving…", an audit
// "Verifying…", and a sync changes neither. All the buttons and the toggle wait in each of the
// three cases.
TEST_F(DestinationBoxesTest, LibraryButtonsNameTheRunningActionAndWait) {
  // The pending move brings up "finishMovingButton" and the evicted photo "copyBackButton", so all
  // four buttons exist to be checked.
  startWith(R"("library_move_pending": "/media/x", "staging": {"mode": "library", "active": false, "evicted": 1})");
  DestinationsPage page(ctx(), recorder());
  struct Case {
    ModelAction busy;
    QString move, verify;
  } cases[] = {{ModelAction::moveLibrary, "Moving…", "Verify All"},
               {ModelAction::audit, "Move…", "Verifying…"},
               {ModelAction::sync, "Move…", "Verify All"}};
  for (const Case& c : cases) {
    // The action stays running until release(), and the buttons are looked up afresh in each
    // round.
    hold(c.busy);
    EXPECT_EQ(find<QPushButton>(&page, "moveLibraryButton")->text(), c.move);
    EXPECT_EQ(find<QPushButton>(&page, "verifyAllButton")->text(), c.verify);
    for (const char* name : {"moveLibraryButton", "verifyAllButton", "finishMovingButton", "copyBackButton"}) {
      EXPECT_FALSE(find<QPushButton>(&page, name)->isEnabled()) << name;
    }
    EXPECT_FALSE(find<QCheckBox>(&page, "keepLibraryToggle")->isEnabled());
    release();
  }
  // With nothing running any more the button must work again, and it asks for a full audit.
  click(&page, "verifyAllButton");
  expectRan({"audit", "--full"});
}

// Turning the library off needs another place that counts. A drive with "required": false doesn't
// count, even when connected; one without that field does, even when disconnected. In staging mode
// the toggle is off and can be turned on with no drive in the status.
TEST_F(DestinationBoxesTest, LibraryToggleNeedsASecondPlaceToTurnOff) {
  struct Case {
    QByteArray extra;
    bool on, enabled;
    // `called` ends in the wanted state: 0 for turning the library off, 1 for turning it on.
    QString caption, called;
  } cases[] = {
      {"", true, false, "Add a backup drive or Google Photos to be able to turn this off.", ""},
      {R"("protection": {"required_copies": 1, "fully_protected": 0, "total": 0, "mirrors": [
          {"id": "a", "connected": true, "required": false}]})",
       true, false, "Add a backup drive or Google Photos to be able to turn this off.", ""},
      {R"("protection": {"required_copies": 1, "fully_protected": 0, "total": 0, "mirrors": [
          {"id": "a", "connected": false}]})",
       true, true,
       "On: every photo stays here as one of its copies. Off: photos pass through and leave once your backups hold "
       "them.",
       "setKeepLibrary 0"},
      {R"("staging": {"mode": "staging", "active": true})", false, true,
       "Off: photos are staged here, verified, and removed once your backups hold verified copies.",
       "setKeepLibrary 1"},
  };
  for (const Case& c : cases) {
    startWith(c.extra);
    calls_.clear();
    DestinationsPage page(ctx(), recorder());
    auto* toggle = find<QCheckBox>(&page, "keepLibraryToggle");
    EXPECT_EQ(toggle->isChecked(), c.on) << c.extra.constData();
    EXPECT_EQ(toggle->isEnabled(), c.enabled) << c.extra.constData();
    EXPECT_EQ(text(&page, "libraryToggleCaption"), c.caption);
    // A disabled toggle can't be pressed, so those cases end with the caption.
    if (!c.enabled) continue;
    // Pressed directly and not through click(), which would run events and might let a rebuild
    // retire `toggle` before it is read below.
    toggle->click();
    EXPECT_EQ(calls_, QStringList{c.called});
    // A press by itself flips a check box. The page must put it back, because the mode has changed
    // only once a status says so.
    EXPECT_EQ(toggle->isChecked(), c.on) << "the switch waits for the status";
  }
}

// While the engine does not answer, a drive is shown as last known, and one
// whose folder the application sees is no longer on the drive's file system
// (unplugged since) is not shown connected.
TEST_F(DestinationBoxesTest, WhileTheEngineDoesNotAnswerDrivesAreLastKnownAndAnUnpluggedOneIsNotConnected) {
  // Stands for the system disk: the answer for any folder that has no entry in `mounts`.
  const Mount system{"/", "/dev/sda1", "ext4", ""};
  // Keyed by the drive's folder, not its mount point: HOME keeps its backups in a subfolder of the
  // mounted drive, TRAVEL at its root.
  QHash<QString, Mount> mounts{{"/media/tester/HOME/Backups", {"/media/tester/HOME", "/dev/sdb1", "ext4", "HOME"}},
                               {"/media/tester/TRAVEL", {"/media/tester/TRAVEL", "/dev/sdc1", "ext4", "TRAVEL"}}};
  setStatus(statusDocument(R"("protection": {"required_copies": 2, "fully_protected": 0, "total": 0, "mirrors": [
      {"id": "home", "path": "/media/tester/HOME/Backups", "connected": true},
      {"id": "travel", "path": "/media/tester/TRAVEL", "connected": true}]})"));
  ModelOptions o = options();
  // The short refresh deadline lets the hanging status command below be noticed within seconds,
  // while the long query deadline keeps out of the way.
  o.deadlines = {.refreshMs = 1500, .queryMs = 60'000, .stopGraceMs = 200};
  // Holds `mounts` by reference, so an entry removed later in the test changes what the model
  // sees. A folder without an entry gives `system`, never an empty result.
  o.mountHolding = [&](const QString& folder) -> std::optional<Mount> { return mounts.value(folder, system); };
  start(o);
  DestinationsPage page(ctx(), recorder());
  const Box home = box(&page, "driveBox:home"), travel = box(&page, "driveBox:travel");
  EXPECT_EQ(text(home, "driveCaption"), "connected · up to date");
  EXPECT_EQ(text(travel, "driveCaption"), "connected · up to date");
  // Taken before the clock moves: the captions must give the time of the last answer, not that of
  // the failed refresh.
  const double answeredAt = now_;

  now_ += 120;
  // The next status command doesn't return, so the model keeps the earlier document, in which both
  // drives are still connected.
  fake_.script("status", "hang\n");
  model_->refresh();
  ASSERT_TRUE(waitFor([&] { return model_->engineNotAnswering(); }));
  mounts.remove("/media/tester/TRAVEL");  // pulled out; its folder stays behind on the system disk
  model_->mountsChanged();
  const QString lastKnown = "last known at " + clockTime(answeredAt, now_);
  EXPECT_EQ(text(home, "driveCaption"), "connected · up to date · " + lastKnown);
  // A last known connection is enough for syncing as long as the drive's folder is still mounted.
  EXPECT_TRUE(find(home, "driveSyncButton"));
  // The kept status still calls this drive connected. The mount table alone overrules it, and the
  // sync button goes with it.
  EXPECT_EQ(text(travel, "driveCaption"), "not plugged in now — its folder is no longer mounted (" + lastKnown + ")");
  EXPECT_FALSE(find(travel, "driveSyncButton"));
}

// The second drive has no id, so its box is named "driveBox:" with nothing after the colon and its
// title falls back to "backup". Pending files read "behind" on a connected drive and "waiting" on
// a disconnected one.
TEST_F(DestinationBoxesTest, DriveBoxes) {
  startWith(R"("protection": {"required_copies": 1, "fully_protected": 0, "total": 0, "mirrors": [
      {"id": "travel", "connected": true, "pending": 4, "required": false, "same_device_as_archive": true},
      {"connected": false, "last_seen": "2026-01-01T10:00:00", "pending": 5}]})");
  DestinationsPage page(ctx(), recorder());
  const Box travel = box(&page, "driveBox:travel"), unnamed = box(&page, "driveBox:");
  ASSERT_TRUE(shown(travel) && shown(unnamed));
  // A disconnected drive for which the status gives no reason is not offered for taking back, and
  // neither is a connected one.
  EXPECT_FALSE(find(unnamed, "takeBackDriveButton"));
  EXPECT_FALSE(find(travel, "takeBackDriveButton"));
  EXPECT_EQ(text(travel, "driveCaption"), "connected · 4 files behind");
  EXPECT_TRUE(find(travel, "sameDeviceNote"));
  EXPECT_TRUE(find(travel, "convenienceNote"));
  EXPECT_EQ(text(unnamed, "driveTitle"), "backup");
  // Only the start and the end are compared; the wording of the date between them is left out.
  EXPECT_TRUE(text(unnamed, "driveCaption").startsWith("disconnected · last seen "));
  EXPECT_TRUE(text(unnamed, "driveCaption").endsWith(" · 5 files waiting"));
  EXPECT_FALSE(find(unnamed, "driveSyncButton"));
  // An absent "required" or "same_device_as_archive" brings up no note.
  EXPECT_FALSE(find(unnamed, "convenienceNote"));
  EXPECT_FALSE(find(unnamed, "sameDeviceNote"));

  click(travel, "removeDriveButton");
  EXPECT_EQ(calls_, QStringList{"removeMirror travel"});
  // The command carries no drive id, although the button sits in the box of one drive.
  click(travel, "driveSyncButton");
  expectRan({"sync"});
}

// A connected drive that ran out of space is called full, with its free
// space and what waits; its remedy is room, and it offers no Sync Now, which
// could copy nothing there.
TEST_F(DestinationBoxesTest, AFullDriveSaysFullAndOffersNoSync) {
  // 20480 bytes are 20 × 1024, shown as "20.0 KiB"; 505413632 bytes are 482 × 1048576, shown as
  // "482.0 MiB". The 1,259 files waiting are the 1,269 in total less the 10 protected.
  startWith(R"("protection": {"required_copies": 2, "fully_protected": 10, "total": 1269, "mirrors": [
      {"id": "small", "connected": true, "pending": 1259,
       "full": {"free": 20480, "waiting": 1259, "waiting_bytes": 505413632}}]})");
  DestinationsPage page(ctx(), recorder());
  const Box small = box(&page, "driveBox:small");
  ASSERT_TRUE(shown(small));
  EXPECT_EQ(text(small, "driveCaption"), "full · 20.0 KiB free · 1,259 files (482.0 MiB) waiting");
  // The status does say "connected": true, but the caption must lead with the reason nothing is
  // copied.
  EXPECT_FALSE(text(small, "driveCaption").contains("connected"));
  EXPECT_EQ(text(small, "driveFullNote"),
            "No room for the files waiting — free space on this drive or use another drive.");
  EXPECT_FALSE(text(small, "driveFullNote").contains("sync", Qt::CaseInsensitive));
  EXPECT_FALSE(find(small, "driveSyncButton"));
  // Being full takes away the sync button only; mirroring to the drive can still be stopped.
  EXPECT_TRUE(find(small, "removeDriveButton"));
}

// A drive away for one reason or another: only a mounted file system
// without the drive's identity may be taken back; the others say what is
// there and what to do.
TEST_F(DestinationBoxesTest, AnAwayDriveSaysWhyAndOffersTakeBackOnlyForALostIdentity) {
  struct Case {
    const char* name;
    QByteArray entry;  // the drive's fields after its id and path
    QString caption;   // how its line starts
    QString note;      // what the note says, in part
    // True in the "lost_identity" case alone. The last case has "needs_trust" without a kind, and
    // that is not enough for the button.
    bool takeBack;
  } cases[] = {
      {"a mount point with nothing mounted",
       R"("not_connected_kind": "not_plugged_in", "needs_trust": false,
          "not_connected_reason": "/media/tester/Home: No such file or directory")",
       "not plugged in", "Nothing is mounted at “/media/tester/Home”. Plug in the drive", false},
      {"a folder on the library's disk",
       R"("not_connected_kind": "not_plugged_in", "needs_trust": false,
          "not_connected_reason": "/media/tester/Home is on the disk of the archive")",
       "not plugged in", "Nothing is mounted at “/media/tester/Home”.", false},
      {"a mounted file system without the identity",
       R"("not_connected_kind": "lost_identity", "needs_trust": true,
          "not_connected_reason": "no drive identity at /media/tester/Home")",
       "not recognised", "“/media/tester/Home” is there, but it doesn't carry the identity of “home”",
       true},
      {"a folder holding another drive",
       R"("not_connected_kind": "other_drive", "not_connected_reason": "/media/tester/Home holds another drive")",
       "holds another drive",
       "Another Quietframe backup drive is mounted at “/media/tester/Home”, not “home”. Plug in “home” instead.",
       false},
      {"a folder on the card, in the engine's words",
       R"("not_connected_kind": "clash", "not_connected_reason":
          "/media/tester/Home lies inside the card /media/tester/CARD")",
       "can't be used",
       "/media/tester/Home lies inside the card /media/tester/CARD, so it can't hold backups. Stop backing up "
       "to it (×)",
       false},
      {"a drive that holds another drive",
       R"("not_connected_kind": "clash", "not_connected_reason":
          "/media/tester/Home holds backup drive 'second' /media/tester/Home/second")",
       "can't be used",
       "/media/tester/Home holds backup drive 'second' /media/tester/Home/second, so neither counts as a copy of "
       "its own. Move that drive's folder to a disk of its own, or stop backing up to it (×).",
       false},
      // An engine that does not say why: its words, and no Take Back for a
      // folder it does not show as a mounted file system.
      {"an older engine",
       R"("needs_trust": true, "not_connected_reason":
          "no drive identity at /media/tester/Home — is the drive mounted? If this folder is the drive: quietframe-native trust-drive --id home")",
       "disconnected", "no drive identity at /media/tester/Home — is the drive mounted?", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The text before the entry ends in a comma and the text after it closes the drive, the list
    // and the protection object, so an entry has no comma at either end.
    startWith(R"("protection": {"required_copies": 1, "fully_protected": 0, "total": 0, "mirrors": [
        {"id": "home", "path": "/media/tester/Home", "connected": false, "pending": 2, )" + c.entry + "}]}");
    DestinationsPage page(ctx(), recorder());
    const Box home = box(&page, "driveBox:home");
    ASSERT_TRUE(shown(home));
    // "pending": 2 is the same in every case and must follow the reason in the caption, whatever
    // that reason is.
    EXPECT_EQ(text(home, "driveCaption"), c.caption + " · 2 files waiting");
    // Notes are compared in part, so a case gives only the words that set it apart.
    EXPECT_TRUE(text(home, "driveAwayNote").contains(c.note)) << text(home, "driveAwayNote").toStdString();
    EXPECT_FALSE(find(home, "driveSyncButton"));
    EXPECT_EQ(find(home, "takeBackDriveButton") != nullptr, c.takeBack);
    if (c.takeBack) {
      calls_.clear();
      click(home, "takeBackDriveButton");
      EXPECT_EQ(calls_, QStringList{"takeBackDrive home"});
    }
  }
}

// A sync record belongs to the drive named as its source. Without a source it shows in no box at
// all, not in that of the first drive. Card and audit records go to the library box, cloud and
// calibrate records to the Google Photos box.
TEST_F(DestinationBoxesTest, ProgressShowsInTheBoxOfItsKindAndSource) {
  startWith(R"("protection": {"required_copies": 1, "fully_protected": 0, "total": 0, "mirrors": [
      {"id": "travel", "connected": true}, {"id": "home", "connected": true}]},
      "cloud": {"authorized": true})");
  DestinationsPage page(ctx(), recorder());
  struct Case {
    QByteArray record;
    QString box;  // the only box with a Stop button; "" for none
  } cases[] = {{R"("kind": "card", "done": 1, "total": 4)", "libraryBox"},
               {R"("kind": "audit")", "libraryBox"},
               {R"("kind": "sync", "source": "travel", "done": 1, "total": 2)", "driveBox:travel"},
               {R"("kind": "sync")", ""},
               {R"("kind": "calibrate")", "cloudBox"},
               {R"("kind": "cloud", "done": 2, "total": 9)", "cloudBox"}};
  for (const Case& c : cases) {
    // The same page takes one record after the other, so the Stop button must also leave the box
    // that had it before.
    setProgress(c.record);
    for (const char* name : {"libraryBox", "driveBox:travel", "driveBox:home", "cloudBox"}) {
      // Both sides are truth values, so each of the four boxes is checked for having the button or
      // for lacking it.
      EXPECT_EQ(bool(find(box(&page, name), "stopButton")), c.box == name) << name << " for " << c.record.constData();
    }
  }
}

// "enabled" without "authorized" is not enough for direct sync: the third case has it and shows
// folder backup, because `done` is set. With neither authorization nor `done` the box is not
// connected.
TEST_F(DestinationBoxesTest, GooglePhotosBoxStates) {
  struct Case {
    QByteArray cloud;
    // The choice kept by the model that the user relies on folder backup; it is not part of the
    // status.
    bool done;
    QString state;
    QStringList buttons;
  } cases[] = {
      {R"("cloud": {"enabled": true, "authorized": true, "confirmed": 12345, "albums": ["Trips", "Family"]})", false,
       "direct sync active — every upload confirmed as a persistent media item", {"cloudSyncButton", "cloudMenu", "albumsRow"}},
      {R"("cloud": {"enabled": false, "authorized": true})", false,
       "disabled — your authorization is saved, no sign-in needed to turn it back on (Disconnect deletes it)",
       {"enableCloudButton", "disconnectCloudButton"}},
      {R"("cloud": {"enabled": true, "authorized": false})", true,
       "folder backup (Google's client watches the archive) — uploads are not confirmable. Add Destination → Google "
       "Photos for confirmed uploads.",
       {}},
      {"", false, "not connected — photos are not reaching Google Photos yet",
       {"openGooglePhotosButton", "folderBackupButton"}},
  };
  // All the parts that depend on the state, so that a case also proves which of them are missing.
  const QStringList all{"cloudSyncButton", "cloudMenu", "albumsRow", "enableCloudButton", "disconnectCloudButton",
                        "openGooglePhotosButton", "folderBackupButton"};
  for (const Case& c : cases) {
    startWith(c.cloud);
    model_->setGphotosDone(c.done);
    DestinationsPage page(ctx(), recorder());
    const Box cloud = box(&page, "cloudBox");
    EXPECT_EQ(text(cloud, "cloudState"), c.state);
    for (const QString& name : all) EXPECT_EQ(bool(find(cloud, name)), c.buttons.contains(name)) << name.toStdString();
  }
  model_->setGphotosDone(false);
  startWith(R"("cloud": {"enabled": true, "authorized": true, "confirmed": 12345})");
  DestinationsPage page(ctx(), recorder());
  // The status gives no number of queued files, which must read as 0.
  EXPECT_EQ(text(&page, "cloudCounts"), "12,345 confirmed · 0 queued");
  EXPECT_EQ(text(&page, "albumsLine"), "No albums — sources upload to the library only");
  click(&page, "manageAlbumsButton");
  EXPECT_EQ(calls_, QStringList{"manageAlbums"});
  // Uploading the history first opens a confirmation, whereas disabling below runs its command at
  // once.
  action(&page, "uploadHistoryItem")->trigger();
  settle();
  EXPECT_TRUE(page.findChild<QMessageBox*>("confirmHistoryUpload"));
  action(&page, "disableCloudItem")->trigger();
  expectRan({"cloud", "disable"});
}

// The five names are far too long for the width, so the line must end in "…" and must not wrap.
TEST_F(DestinationBoxesTest, LongAlbumListStaysOnOneLine) {
  startWith(R"("cloud": {"enabled": true, "authorized": true, "albums": ["Weddings of the summer", "Family archive",
               "Mountain trips 2019 to 2026", "Street photography", "Everything else that fits nowhere"]})");
  DestinationsPage page(ctx(), recorder());
  // Narrow enough to force the cut. Showing the page and settling gives the label its real width
  // and the resize event on which the cut is made.
  page.resize(480, 900);
  page.show();
  settle();
  auto* line = find<QLabel>(&page, "albumsLine");
  ASSERT_TRUE(line);
  EXPECT_TRUE(line->text().startsWith("Albums: Weddings of the summer, "));
  EXPECT_TRUE(line->text().endsWith("…")) << line->text().toStdString();
  EXPECT_FALSE(line->wordWrap());
}

TEST_F(DestinationBoxesTest, GooglePhotosBoxActions) {
  startWith(R"("cloud": {"authorized": true})");
  {
    // Gone before its model is.
    DestinationsPage page(ctx(), recorder());
    click(&page, "disconnectCloudButton");
    EXPECT_TRUE(page.findChild<QMessageBox*>("confirmDisconnect"));
    // Cancelling closes the question and leaves the box as it was, so the enable button can be
    // pressed next.
    answer(&page, "confirmDisconnect", "Cancel");
    click(&page, "enableCloudButton");
    expectRan({"cloud", "enable"});
  }

  // A status without a cloud part, for the box that is not connected.
  startWith();
  DestinationsPage fresh(ctx(), recorder());
  EXPECT_EQ(find<QPushButton>(&fresh, "openGooglePhotosButton")->text(), "Open photos.google.com…");
  click(&fresh, "openGooglePhotosButton");
  // Asserted, because the next line reads the first entry.
  ASSERT_EQ(desktop_->opened.size(), 1);
  EXPECT_EQ(desktop_->opened[0].host(), "photos.google.com");
  // The choice must reach the model, the stored settings and the text of the box; no engine
  // command is expected for it.
  click(&fresh, "folderBackupButton");
  EXPECT_TRUE(model_->gphotosDone());
  EXPECT_TRUE(defaults()->value("gphotosDone").toBool());
  EXPECT_TRUE(text(&fresh, "cloudState").startsWith("folder backup"));
}

// What is older and not uploaded is the backlog less what is pending: 10 − 3 = 7 for "cloud-b2".
// For "even" it is 4 − 4 = 0, so the offer to upload everything is missing. "nokey" has no
// authorization, so it has no sync button but can still be tested and removed.
TEST_F(DestinationBoxesTest, RemoteBoxes) {
  startWith(R"("remotes": [
      {"id": "nokey", "bucket": "b", "region": "x", "prefix": "qf", "required": false, "pending": 1, "backlog": 5},
      {"id": "cloud-b2", "bucket": "photos", "region": "x", "authorized": true, "pending": 3, "backlog": 10,
       "verified_copies": 20},
      {"id": "even", "bucket": "e", "region": "x", "authorized": true, "pending": 4, "backlog": 4}])");
  DestinationsPage page(ctx(), recorder());
  const Box nokey = box(&page, "remoteBox:nokey"), b2 = box(&page, "remoteBox:cloud-b2"),
            even = box(&page, "remoteBox:even");
  ASSERT_TRUE(shown(nokey) && shown(b2) && shown(even));
  // Bucket and prefix are joined by a slash; the remote below has no prefix and shows its bucket
  // alone.
  EXPECT_EQ(text(nokey, "remoteDetail"), "b/qf · no access key on this computer — remove and add it again");
  EXPECT_FALSE(find(nokey, "remoteSyncButton"));
  EXPECT_TRUE(find(nokey, "convenienceNote"));
  EXPECT_TRUE(action(nokey, "testRemoteItem") && action(nokey, "removeRemoteItem"));
  EXPECT_EQ(text(b2, "remoteDetail"), "photos · 20 verified · 3 waiting · 7 older not uploaded");
  EXPECT_FALSE(find(b2, "convenienceNote"));
  EXPECT_TRUE(action(b2, "uploadAllItem"));
  EXPECT_FALSE(action(even, "uploadAllItem"));

  action(b2, "uploadAllItem")->trigger();
  settle();
  auto* confirm = page.findChild<QMessageBox*>("confirmUploadAll");
  ASSERT_TRUE(confirm);
  EXPECT_EQ(confirm->text(), "Upload your whole library to “cloud-b2”?");
  // The question counts the whole backlog of 10, not just the 7 older photos.
  EXPECT_TRUE(confirm->informativeText().startsWith("10 photos imported before this destination was added"));
  // While an action runs the box waits, yet an open confirmation still acts.
  hold(ModelAction::audit);
  EXPECT_FALSE(find<QToolButton>(b2, "remoteMenu")->isEnabled());
  EXPECT_FALSE(find<QPushButton>(b2, "remoteSyncButton")->isEnabled());
  answer(&page, "confirmUploadAll", "Upload Everything");
  // The answer is queued behind the running audit rather than dropped, and runs after release().
  ASSERT_EQ(model_->actionQueue().size(), 1);
  EXPECT_EQ(model_->actionQueue()[0].args, QStringList({"remote", "sync", "--remote", "cloud-b2", "--all"}));
  release();
  expectRan({"remote", "sync", "--remote", "cloud-b2", "--all"});

  action(nokey, "removeRemoteItem")->trigger();
  settle();
  EXPECT_EQ(page.findChild<QMessageBox*>("confirmRemoveRemote")->text(), "Stop backing up to “nokey”?");
  answer(&page, "confirmRemoveRemote", "Stop Backing Up");
  expectRan({"remote", "remove", "--remote", "nokey"});
  // Testing changes nothing that needs a question, so the command runs straight from the menu, as
  // Sync Now does below.
  action(even, "testRemoteItem")->trigger();
  expectRan({"remote", "test", "--remote", "even"});
  click(even, "remoteSyncButton");
  expectRan({"remote", "sync", "--remote", "even"});
}

}  // namespace
}  // namespace qf::app::testing
