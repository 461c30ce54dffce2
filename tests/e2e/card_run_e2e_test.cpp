// The card and watched-folder run, the sync pass and "trust" going on into a
// run, with folders under a QUIETFRAME_VOLUMES root standing in for cards.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/core/manifest.h"
#include "engine/core/manifest_sql.h"
#include "engine/cli/frame.h"
#include "tests/e2e/card_run_bed.h"
#include "tests/support/held_lock.h"

namespace qf::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Runs the engine as a separate process on folders that stand in for cards, watched folders and
// backup drives, and checks its exit status, its output and the files and records it leaves. A
// typical test writes the settings, lays out photos, runs one or more commands and compares counts
// in the summary with the photos it made. State carries over between the commands of a test, so
// their order matters: a drive is trusted only after its folder exists, and a backlog must be
// built before it can be caught up. Tests that loop over cases either wipe that state or rely on
// it being harmless.
class CardRun : public CardRunBed {};

TEST_F(CardRun, AutomaticRunsFollowTheAutoImportSettingAndTheTrustedCards) {
  struct Case {
    std::string setting;
    bool autoStart;
    bool cardImported;
    bool folderImported;
    std::string line;
  };
  // The card and the folder hold one photo each, so "2 new (" means both were read. With "known",
  // an automatic run leaves out the untrusted card and reads only the folder, while a run started
  // by hand takes both.
  const Case cases[] = {
      {"off", true, false, false, "auto-import is paused (auto_import: off) — skipping"},
      {"all", true, true, true, "2 new ("},
      {"known", true, false, true, "skipping unknown card " + root + "/CARD (no volume UUID) — approve it in Quietframe (or run `quietframe-native trust`)"},
      {"known", false, true, true, "2 new ("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting + (c.autoStart ? " auto" : ""));
    // The photos have the same bytes in every case, so records or archive files left by one case
    // would make them known, not new, in the next.
    std::filesystem::remove_all(state);
    std::filesystem::remove_all(archive);
    std::filesystem::remove_all(root);
    ::unlink((dir / "notify.log").c_str());
    card("CARD", 1);
    const std::string folder = dir / "drop";
    photo(folder, "a.jpg", "folder photo");
    settings({{"auto_import", c.setting}, {"folders", {{{"path", folder}}}}});

    std::vector<std::string> args{"run"};
    if (c.autoStart) args.push_back("--auto");
    const auto r = run(args);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr(c.line));
    // Comparing the two truth values checks both ways: the line must be there when an import is
    // expected and absent when it isn't.
    EXPECT_EQ(r.out.find("importing from " + root + "/CARD ...") != std::string::npos, c.cardImported);
    EXPECT_EQ(r.out.find("importing from " + folder + " ...") != std::string::npos, c.folderImported);
    if (c.setting == "known" && c.autoStart) {
      EXPECT_THAT(recordedOnce("notify.log", "Quietframe New card 'CARD' — open Quietframe to import it"), HasSubstr("Quietframe New card 'CARD' — open Quietframe to import it"));
      EXPECT_THAT(r.out, HasSubstr("1 new ("));
    }
  }
}

TEST_F(CardRun, OnlyTrustedUntrustedCardsAreSkippedWithoutASummary) {
  card("CARD", 1);
  settings();
  const auto r = run({"run", "--auto"});
  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(r.out, HasSubstr("skipping unknown card"));
  EXPECT_THAT(r.out, Not(HasSubstr(" new (")));
  // The run had no source left after skipping the card, so it must not leave a record that would
  // pass for a finished import.
  EXPECT_FALSE(fileio::exists(state + "/last_run.json"));
}

TEST_F(CardRun, TrustGoesOnIntoTheImportOfTheNewCardUnlessToldNot) {
  const std::string a = card("CARD_A", 2);
  const std::string b = card("CARD_B", 1);
  settings();
  auto r = run({"trust", "--no-import", b});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("trusted " + b));
  EXPECT_THAT(r.out, Not(HasSubstr("importing from")));

  // CARD_B is trusted already, so only CARD_A is new and goes on into an import. Its two photos
  // give "2 new ("; reading CARD_B as well would give 3.
  r = run({"trust", a, b});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("importing from " + a + " ..."));
  EXPECT_THAT(r.out, Not(HasSubstr("importing from " + b)));
  EXPECT_THAT(r.out, HasSubstr("2 new ("));
  EXPECT_THAT(r.out, HasSubstr("SAFE TO FORMAT " + a + " — all 2 files have 1 verified copy"));
  EXPECT_THAT(r.out, HasSubstr(" · Safe to format this card"));
  EXPECT_EQ(json::parse(fileio::readFile(state + "/last_run.json").value())["kind"], "card");
}

TEST_F(CardRun, DryRunChangesNothingAndSaysSo) {
  const std::string c = card("CARD", 2);
  settings();
  const auto r = run({"run", c, "--dry-run"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("DRY RUN: 2 new ("));
  // The plan is what was asked for, not an error.
  EXPECT_THAT(r.out, HasSubstr("would import " + c + "/DCIM/100/IMG_0.JPG -> "));
  EXPECT_THAT(r.err, Not(HasSubstr("would import")));
  EXPECT_THAT(r.out, Not(HasSubstr("verified")));
  EXPECT_THAT(r.out, Not(HasSubstr("FORMAT")));
  EXPECT_FALSE(fileio::exists(state + "/last_run.json"));
  EXPECT_TRUE(filesBelow(archive).empty());
}

// The archive's day folder cannot be made: the verdict names the archive
// copy that failed, not the drive that could not have the file yet.
TEST_F(CardRun, AFailedArchiveCopyIsWhatTheCardLacks) {
  const std::string c = card("CARD", 1);
  // The drive's folder is never made, so with two copies required both the archive and the drive
  // lack the photo. That gives the verdict two candidates to blame.
  settings({{"mirrors", {{{"id", "backup"}, {"path", dir / "drive"}}}}, {"required_copies", 2}});
  // The photo is dated 2024:05:01, so its archive path goes through 2024. A plain file of that
  // name makes creating the folder fail, even for root, where removing permissions would not.
  dir.write("archive/2024", "a file where the year's folder goes");
  const auto r = run({"run", c});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_THAT(r.err, HasSubstr("ERROR copying " + c + "/DCIM/100/IMG_0.JPG: "));
  EXPECT_THAT(r.out, HasSubstr("DO NOT FORMAT " + c + " — 1 of 1 files not yet protected\n"));
  EXPECT_THAT(r.out, HasSubstr(" missing copies: the archive (1): not copied, see the errors above\n"));
  EXPECT_THAT(r.out, Not(HasSubstr("backup drive 'backup' (1)")));
}

// What a run cannot list is told as what it is, on a card still there: a
// folder below the card as that folder, the card's own folder as the card
// not read; never as a photo, and nobody is asked whether the card was
// removed. The one error is counted once, in the summary and in
// "last_run.json", and its line is in the log.
TEST_F(CardRun, AFolderThatCannotBeListedIsToldAsThatFolder) {
  // Root may list a folder whatever its mode, so the engine has to run without that privilege for
  // chmod to have an effect.
  if (!canDropOverride()) GTEST_SKIP() << "as root this needs setpriv to make a folder unreadable";
  const std::string c = card("CARD", 2);
  for (int i = 0; i < 3; ++i) photo(c, "DCIM/101/IMG_" + std::to_string(i) + ".JPG", "locked" + std::to_string(i));
  settings({{"required_copies", 1}});
  struct Case {
    std::string locked;
    std::string verdict;
  };
  const Case cases[] = {
      {c + "/DCIM/101", "DO NOT FORMAT " + c + " — the folder DCIM/101 could not be listed\n"},
      {c, "DO NOT FORMAT " + c + " — the card could not be read: its photos were not imported\n"},
  };
  for (const Case& k : cases) {
    ASSERT_EQ(::chmod(k.locked.c_str(), 0), 0);
    const auto r = engineWithoutOverride({"run", c}, dir / "home", options());
    // The mode is put back before the results are checked, so that a failed check can't leave the
    // folder locked for the next case or for the clean-up.
    ASSERT_EQ(::chmod(k.locked.c_str(), 0755), 0);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr(k.verdict)) << r.out;
    EXPECT_THAT(r.out, Not(HasSubstr("photo could not be read")));
    EXPECT_THAT(r.out, Not(HasSubstr("was the card removed")));
    EXPECT_THAT(r.out, HasSubstr(", 1 errors in "));
    EXPECT_THAT(recorded("state/quietframe.log"), HasSubstr(" ERROR reading " + k.locked + ": Permission denied\n"));
    const json::Value last = json::parse(recorded("state/last_run.json"));
    EXPECT_EQ(last["errors"], 1) << last;
  }
}

TEST_F(CardRun, AnOnlyListChoosesTheFilesAndAnEmptyListImportsNothing) {
  const std::string c = card("CARD", 3);
  settings();
  dir.write("empty.txt", "\n\n");
  auto r = run({"run", c, "--only", dir / "empty.txt"});
  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(r.out, HasSubstr("names no file — nothing imported"));
  // Two blank lines name no file, and the run must stop before it makes even the archive folder.
  // An empty list must not be read as no list, which would import the whole card.
  EXPECT_FALSE(fileio::exists(archive));

  r = run({"run", c, "--only", dir / "missing.txt"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, cli::refusalLine("run", "can't read the --only list \"" + dir / "missing.txt" +
                                              "\": No such file or directory") + "\n");

  dir.write("one.txt", "DCIM/100/IMG_1.JPG\n");
  r = run({"run", c, "--only", dir / "one.txt"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("1 new ("));
  // The list holds paths relative to the card. One of its three photos is chosen, so the other 2
  // are counted as left out by choice and keep the card from being cleared.
  EXPECT_THAT(r.out, HasSubstr("DO NOT FORMAT " + c + " — 2 photo(s) weren't imported (your choice)"));
}

TEST_F(CardRun, AWatchedFolderKeepsItsRouteAndTagsAndWaitsForAFileStillBeingWritten) {
  const std::string folder = dir / "drop";
  photo(folder, "old.jpg", "settled photo");
  // A file still being written: its modification time stays "just now" however
  // slowly the machine gets to the run.
  dir.write("drop/fresh.jpg", testing::fakeJpeg("2024:05:01 10:00:00", "still being written" + std::string(3000, 'f')));
  // A time one hour ahead can't grow old enough to count as settled during the test.
  ASSERT_EQ(std::system(("touch -d '+1 hour' '" + folder + "/fresh.jpg'").c_str()), 0);
  settings({{"folders", {{{"path", folder}, {"id", "drop"}, {"destination", {{"album", "Drops"}}}}}}});
  auto r = run({"source-tags", "--folder", "drop", "--tags", "Work, Print"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;

  r = run({"run", folder});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("1 new ("));
  EXPECT_THAT(r.out, HasSubstr("ALL DISCOVERED MEDIA PROTECTED in " + folder + " — 1 file(s) verified"));
  EXPECT_THAT(r.out, HasSubstr(" · All discovered media protected"));
  EXPECT_EQ(json::parse(fileio::readFile(state + "/last_run.json").value())["kind"], "folder");
  auto m = Manifest::open(state + "/manifest.db").value();
  // One row shows that fresh.jpg was held back entirely, not recorded and left for later. The
  // album comes from the folder's destination setting.
  const auto rows = ManifestSql::rows(*m, "SELECT src_name, album FROM files");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "old.jpg");
  EXPECT_EQ(rows[0][1], "Drops");
  EXPECT_EQ(ManifestSql::rows(*m, "SELECT tag FROM library_tags ORDER BY tag").size(), 2u);

  // Backdating the file settles it. The next run must then report 1 new, the file that waited, and
  // not count old.jpg again.
  const std::string touch = "touch -d '-1 minute' '" + folder + "/fresh.jpg'";
  ASSERT_EQ(std::system(touch.c_str()), 0);
  r = run({"run", folder});
  EXPECT_THAT(r.out, HasSubstr("1 new ("));
}

TEST_F(CardRun, WithoutACardAnAutomaticRunCatchesTheDriveUp) {
  const std::string c = card("CARD", 2);
  const std::string drive = dir / "drive";
  settings({{"mirrors", {{{"id", "d"}, {"path", drive}}}}, {"required_copies", 2}});
  auto r = run({"run", c});  // the drive is not connected yet
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // The import itself succeeds with status 0, but each photo has only its archive copy of the two
  // required. Those 2 missing drive copies are the backlog caught up below.
  EXPECT_THAT(r.out, HasSubstr("DO NOT FORMAT " + c + " — 2 of 2 files not yet protected"));
  std::filesystem::remove_all(root);
  fileio::makeDirs(root);
  fileio::makeDirs(drive);
  // The drive's folder exists only from here on, and it needs the user's word that it is that
  // drive before it is written to.
  trustDrive("d");

  r = run({"run"});
  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(r.out, HasSubstr("no SD card found (no "));
  // A run started by hand without a card only says so and leaves the backlog alone; the automatic
  // run below copies it.
  EXPECT_TRUE(filesBelow(drive).empty());

  r = run({"run", "--auto"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, Not(HasSubstr("no SD card found")));
  EXPECT_EQ(filesBelow(drive).size(), 2u);
  EXPECT_THAT(recordedOnce("notify.log", "Quietframe Backup caught up: 2 file(s) mirrored"), HasSubstr("Quietframe Backup caught up: 2 file(s) mirrored"));
}

TEST_F(CardRun, TheSyncPassCatchesUpWhatIsConfiguredOrSaysThereIsNothing) {
  settings();
  auto r = run({"sync"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "nothing to sync — add a backup drive, Google Photos or offsite storage\n");

  const std::string drive = dir / "drive";
  settings({{"mirrors", {{{"id", "d"}, {"path", drive}}}}});
  r = run({"sync"});
  // A configured drive that isn't connected still gives status 1, as with no drive at all, but the
  // output tells the two apart.
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out, HasSubstr("mirrors: none connected (their backlog waits)\n"
                               "nothing to sync — no backup drive is connected\n"));

  // The drive is still missing during this import, so both photos wait for it and the pass below
  // has exactly 2 to copy.
  r = run({"run", card("CARD", 2)});
  ASSERT_EQ(r.status, 0) << r.err;
  fileio::makeDirs(drive);
  trustDrive("d");
  // The state folder comes from the option alone here, without the bed's environment. The last
  // call does the reverse, and is refused with status 2 although QUIETFRAME_STATE is set.
  r = engine({"sync-all", "--state", state}, dir / "home");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "d: 2 copied, 0 errors\nprotection: 2 of 2 files have their required verified copies\n");
  EXPECT_TRUE(fileio::exists(drive + "/.quietframe/manifest.snapshot.db"));

  r = engine({"sync-all"}, dir / "home", options());
  EXPECT_EQ(r.status, 2);
}

}  // namespace
}  // namespace qf::e2e

namespace qf::e2e {
namespace {

TEST_F(CardRun, TheSyncPassPurgesOnlyWhileNoImportHoldsTheLock) {
  const std::string drive = dir / "drive";
  fileio::makeDirs(drive);
  extraEnv["XDG_DATA_HOME"] = dir / "xdg";  // the desktop's Trash, on the home file system
  fileio::makeDirs(dir / "home");
  // With zero trash days a deleted photo is due for removal at once, so only the held lock can
  // explain why the first sync keeps it.
  settings({{"mirrors", {{{"id", "d"}, {"path", drive}}}}, {"trash_days", 0}, {"notify", false}});
  trustDrive("d");
  auto r = run({"run", card("CARD", 1)});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string key, archived;
  {
    // The inner scope closes the manifest before the engine is started again on the same state
    // folder.
    auto m = Manifest::open(state + "/manifest.db").value();
    const auto rows = ManifestSql::rows(*m, "SELECT quick_key, dest_path FROM files");
    ASSERT_EQ(rows.size(), 1u);
    key = *rows[0][0];
    archived = *rows[0][1];
  }
  auto o = options();
  // The key goes in on standard input, which "--keys -" reads.
  o.input = key + "\n";
  r = engine({"delete", "--keys", "-"}, dir / "home", o);
  ASSERT_EQ(r.status, 0) << r.out << r.err;

  {
    // The lock is held only within this block. The sync inside it must still succeed, but leave
    // the archived file alone; the same command after the block removes it.
    testing::HeldLock held(state);
    r = run({"sync"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("an import is running: damaged archive files, Recently Deleted and the staging "
                                 "area wait"));
    EXPECT_THAT(r.out, Not(HasSubstr("Recently Deleted: ")));
    EXPECT_TRUE(fileio::exists(archived));
  }
  r = run({"sync"});
  EXPECT_EQ(r.status, 0) << r.err;
  // One photo counts as 2 copies, in the archive and on the drive. With its record gone too, the
  // protection line counts 0 of 0.
  EXPECT_THAT(r.out, HasSubstr("Recently Deleted: 1 photo(s) removed, 2 copies moved to the Trash or deleted"));
  EXPECT_FALSE(fileio::exists(archived));
  EXPECT_THAT(r.out, HasSubstr("protection: 0 of 0 files have their required verified copies"));
}

}  // namespace
}  // namespace qf::e2e

namespace qf::e2e {
namespace {

TEST_F(CardRun, RunFullNeedsAStateFolderAndTakesOptionValuesForNoSource) {
  const std::string c = card("CARD", 1);
  settings();
  auto r = engine({"run-full", c}, dir / "home", options());
  EXPECT_EQ(r.status, 2);
  // The address stands between the options and the card, so a parser that took it for a source
  // would try to import from it.
  r = engine({"run-full", "--state", state, "--api", "http://127.0.0.1:9/v1", c}, dir / "home");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("importing from " + c + " ..."));
  EXPECT_THAT(r.out, Not(HasSubstr("importing from http")));
  EXPECT_THAT(r.out, HasSubstr("1 new ("));
}

}  // namespace
}  // namespace qf::e2e

namespace qf::e2e {
namespace {

// What an audit learnt of a drive copy survives a restore of the records
// from a copy saved before it: the next run replaces the damaged copy before
// it calls the card safe, or calls it not safe and deletes nothing.
TEST_F(CardRun, ADamagedDriveCopyFoundByTheAuditSurvivesARecordsRestore) {
  const std::string c = card("CARD", 2);
  const std::string drive = dir / "drive";
  fileio::makeDirs(drive);
  json::Value more = {{"mirrors", {{{"id", "d"}, {"path", drive}}}}, {"required_copies", 2}, {"notify", false}};
  settings(more);
  dir.write("state/cards.json", R"([{"name":"CARD","match":"name"}])");
  trustDrive("d");
  auto r = run({"run", "--auto"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // The records are saved while both drive copies are sound. Restoring them later brings back a
  // state that knows nothing of the damage, which is what the audit's finding has to outlive.
  ASSERT_EQ(run({"records", "backup"}).status, 0);
  const auto copies = filesBelow(drive);
  // Hidden files are left out of this list, so the engine's own .quietframe folder on the drive
  // doesn't add to the two photos.
  ASSERT_EQ(copies.size(), 2u);
  const std::string damaged = drive + "/" + copies[0];
  const std::string sound = fileio::readFile(damaged).value();
  std::string other = sound;
  // Flipping one bit in the middle keeps the file's size, so the damage shows only when the
  // content is read.
  other[other.size() / 2] ^= 0x20;
  ASSERT_TRUE(fileio::replaceFile(damaged, other).ok());

  r = run({"audit", "--full"});
  EXPECT_THAT(r.out + r.err, HasSubstr(copies[0])) << r.out << r.err;
  r = run({"records", "restore", "--from", "d", "--replace"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;

  // Deletion is turned on only now, so the first run left both photos on the card and this one has
  // to decide on them.
  more["delete_from_card_after_import"] = true;
  settings(more);
  r = run({"run", "--auto"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // One missing photo is enough to count as deletion, so a partly emptied card is held to the same
  // proof as an empty one.
  const bool deleted = !fileio::exists(c + "/DCIM/100/IMG_0.JPG") || !fileio::exists(c + "/DCIM/100/IMG_1.JPG");
  if (deleted) {
    EXPECT_THAT(r.out, HasSubstr("SAFE TO FORMAT"));
    // Both outcomes are accepted, but a deletion is allowed only if the drive copy has its
    // original bytes again. Otherwise the card's photo might have been the better copy.
    EXPECT_EQ(fileio::readFile(damaged), sound) << "a card was emptied while its drive copy was damaged";
  } else {
    EXPECT_THAT(r.out, HasSubstr("DO NOT FORMAT"));
  }
}

}  // namespace
}  // namespace qf::e2e
