// "records list" and "records restore" against a backup drive that carries a
// copy of the records, written the way the records backup writes it.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>

#include "engine/core/file_io.h"
#include "engine/core/json_text.h"
#include "engine/core/local_time.h"
#include "engine/core/manifest.h"
#include "engine/protection/records_drive_copies.h"
#include "engine/protection/records_layout.h"
#include "engine/protection/records_snapshot.h"
#include "tests/e2e/e2e.h"
#include "tests/support/exif_fixture.h"

namespace qf::e2e {
namespace {

namespace fio = qf::fileio;
using ::testing::HasSubstr;

// A library with one backup drive whose records copy was saved after the
// first card's import and before the second's.
struct Library {
  // Has to stay the first member: the paths below are built from it in declaration order, and it
  // is destroyed after them.
  testing::TempDir dir;
  std::string archive = dir / "archive";
  std::string drive = dir / "drive";
  std::string original = dir / "original-state";
  std::string card1 = dir / "card1";
  std::string card2 = dir / "card2";
  // Kept so that a test can compare restored settings with what the copy carried.
  json::Value settings;
  std::string cards = R"([{"label":"CARD","uuid":"U1"}])";

  // The order of steps creates the gap the tests rely on. Card one brings three photos, the drive
  // copy is written, then card two brings two more. The copy thus lists 3 photos while the archive
  // and the original records hold 5. Checks here are EXPECT, since ASSERT cannot be used in a
  // constructor.
  Library() {
    fio::makeDirs(drive);
    fio::makeDirs(original);
    for (int i = 0; i < 3; ++i)
      dir.write("card1/DCIM/IMG_000" + std::to_string(i) + ".JPG",
                testing::fakeJpeg("2024:05:01 14:03:22", "first card " + std::to_string(i)));
    // The text differs from file to file, so no two photos have the same content and none is
    // skipped as already imported.
    for (int i = 0; i < 2; ++i)
      dir.write("card2/DCIM/IMG_010" + std::to_string(i) + ".JPG",
                testing::fakeJpeg("2024:06:01 09:00:00", "second card " + std::to_string(i)));
    settings = {{"archive", archive},
                {"mirrors", json::Value::array({{{"id", "backup"}, {"path", drive}}})},
                {"required_copies", 2}};
    EXPECT_TRUE(fio::replaceFile(original + "/config.json", json::pretty(settings)).ok());
    EXPECT_TRUE(fio::replaceFile(original + "/cards.json", cards).ok());

    EXPECT_EQ(import(card1, original).out,
              "3 new (" + std::to_string(bytes(card1)) + " bytes), 0 already imported, 0 errors\n");
    {
      // The inner block ends the manifest's lifetime before the second import opens the same
      // database from another process.
      auto manifest = Manifest::open(original + "/manifest.db").value();
      auto prepared = RecordsBackup::prepare(*manifest);
      EXPECT_TRUE(prepared.ok());
      EXPECT_EQ(RecordsBackup::writeToDrive(prepared.value(), drive, now()),
                RecordsBackup::Outcome::written());
      prepared.value().discard();
    }
    EXPECT_EQ(import(card2, original).status, 0);
  }

  // Adds up the sizes on disk, so the expected import message does not depend on how large the
  // generated JPEGs are.
  int64_t bytes(const std::string& card) const {
    int64_t sum = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(card))
      if (e.is_regular_file()) sum += static_cast<int64_t>(e.file_size());
    return sum;
  }

  // Names the archive and the database on the command line, so a card can be imported into
  // whichever state folder a test chooses.
  testing::ProcessResult import(const std::string& card, const std::string& state) const {
    return engine({"run", card, "--archive", archive, "--db", state + "/manifest.db"}, dir.path());
  }

  // The state folder is passed through the environment here, not as an option. The arguments are
  // taken by value because "records" is put in front of them.
  testing::ProcessResult records(std::vector<std::string> args, const std::string& state) const {
    testing::ProcessOptions opts;
    opts.env["QUIETFRAME_STATE"] = state;
    opts.env["LC_ALL"] = "C";
    args.insert(args.begin(), "records");
    return engine(args, dir.path(), opts);
  }
};

TEST(RecordsRestoreCommand, BringsBackRecordsAndSettingsIntoAnEmptyStateFolder) {
  Library lib;
  const std::string state = lib.dir / "new-state";
  fio::makeDirs(state);

  // Listing also prepares the new state folder with an empty manifest and default settings. That
  // is why the restore below finds records in place and keeps them as a .bak file.
  auto list = lib.records({"list", "--from", lib.drive}, state);
  ASSERT_EQ(list.status, 0) << list.err;
  // These settings know no drive at this path, so the copy goes by its folder's name, "drive".
  // Once the settings are restored, the same copy is listed under the id "backup".
  EXPECT_THAT(list.out,
              ::testing::StartsWith(R"({"copies":[{"drive":"drive","files":3,"last_import":")"));
  auto doc = json::parse(list.out);
  ASSERT_TRUE(doc.is_object()) << list.out;
  // An empty manifest counts 0 files and has null, not an empty text, as its last import.
  EXPECT_EQ(doc["current"], (json::Value{{"files", 0}, {"last_import", nullptr}}));
  ASSERT_EQ(doc["copies"].size(), 1u);
  EXPECT_EQ(doc["copies"][0]["path"], RecordsBackup::latestFile(lib.drive));

  auto restore = lib.records({"restore", "--from", lib.drive}, state);
  EXPECT_EQ(restore.status, 0) << restore.err;
  // The total of 5 is the 3 photos in the copy plus the 2 from card two, which the restore finds
  // in the archive.
  EXPECT_EQ(restore.out,
            "restored Quietframe's records: 5 photo(s), 2 of them found in your library and added"
            " because the copy was saved before they were imported; the records that were in place are kept as " +
                state + "/manifest.db.bak\n");

  // The settings the copy carried replaced the ones "list" settled by itself.
  EXPECT_EQ(json::parse(fio::readFile(state + "/config.json").value()), lib.settings);
  EXPECT_EQ(json::parse(fio::readFile(state + "/cards.json").value()), json::parse(lib.cards));
  EXPECT_TRUE(fio::exists(state + "/manifest.db.bak"));  // the empty manifest "list" made

  // Nothing the records know counts as new.
  for (const auto& card : {lib.card1, lib.card2}) {
    // Card two is the telling case: its photos were not in the copy, so they count as known just
    // because the restore added them from the archive.
    auto again = lib.import(card, state);
    EXPECT_THAT(again.out, ::testing::StartsWith("0 new (0 bytes), ")) << card;
  }
  // On this new state folder the user takes the drive of the restored settings.
  testing::ProcessOptions here;
  here.env["QUIETFRAME_STATE"] = state;
  ASSERT_EQ(engine({"trust-drive", "--id", "backup"}, lib.dir.path(), here).status, 0);
  // No --from this time: the drive has to be found through the restored settings.
  list = lib.records({"list"}, state);
  doc = json::parse(list.out);
  EXPECT_EQ(doc["current"]["files"], 5);
  ASSERT_EQ(doc["copies"].size(), 1u);  // the drive of the restored settings
  EXPECT_EQ(doc["copies"][0]["drive"], "backup");
}

TEST(RecordsRestoreCommand, RefusalsAndAStateFolderThatKeepsItsSettings) {
  Library lib;
  const std::string state = lib.dir / "state";
  fio::makeDirs(state);
  // A plain file that exists but holds no database, to tell an unreadable copy from a missing one.
  const std::string garbage = lib.dir.write("garbage.db", std::string(4096, 'x'));
  fio::makeDirs(lib.dir / "empty-folder");

  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const std::vector<Case> cases = {
      {{"restore", "--from", lib.dir / "empty-folder"}, "no copy of Quietframe's records there\n"},
      {{"restore", "--from", lib.dir / "no-such-place"}, "no copy of Quietframe's records there\n"},
      {{"restore", "--from", garbage},
       "the records weren't restored: " + garbage + " is not a readable Quietframe manifest\n"},
  };
  // These command lines are well formed and fail at the work itself, hence status 1; the argument
  // refusals further down give 2.
  for (const auto& c : cases) {
    auto r = lib.records(c.args, state);
    EXPECT_EQ(r.status, 1) << c.out;
    EXPECT_EQ(r.out, c.out);
  }
  // A refused restore must not leave even an empty manifest behind.
  EXPECT_FALSE(fio::exists(state + "/manifest.db"));
  // Without a place to restore from, the argument screen refuses it, as every
  // missing value.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"restore"}, {"restore", "--from", ""}}) {
    auto r = lib.records(args, state);
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    // Both streams are joined because the check is about the message, not about where it is
    // printed.
    EXPECT_THAT(r.out + r.err, HasSubstr("quietframe-native: records: "));
    EXPECT_THAT(r.out + r.err, HasSubstr("--from"));
  }

  // Another process's run holds the lock.
  {
    // The lock belongs to this open descriptor, so the engine, opening the file for itself, finds
    // it taken until the close below. LOCK_NB makes the test fail at once instead of hanging if
    // the lock cannot be had.
    int fd = ::open((state + "/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    auto r = lib.records({"restore", "--from", lib.drive}, state);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "an import or sync is running \u2014 try again when it's done\n");
    ::close(fd);
  }
  EXPECT_FALSE(fio::exists(state + "/manifest.db"));

  // Settings the user chose stay as they are; the restore walks their archive.
  const std::string mine = json::pretty({{"archive", lib.archive}, {"notify", false}});
  ASSERT_TRUE(fio::replaceFile(state + "/config.json", mine).ok());
  // Here --from names the copy's file itself instead of the drive's folder; both forms are
  // accepted.
  auto r = lib.records({"restore", "--from", RecordsBackup::latestFile(lib.drive)}, state);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, ::testing::StartsWith("restored Quietframe's records: 5 photo(s), 2 of them"));
  EXPECT_EQ(fio::readFile(state + "/config.json"), mine);
  // The copy's cards stay out as well: with settings already in place, just the records are
  // restored.
  EXPECT_FALSE(fio::exists(state + "/cards.json"));
}

// "records list" names a drive's copies by the drive's id; "records restore
// --from" takes that id, and says so when the drive is away.
TEST(RecordsRestoreCommand, TakesTheDriveIdThatTheListShows) {
  Library lib;
  // Works on the original state, whose records hold all 5 photos and are therefore ahead of the
  // copy with its 3.
  const std::string& state = lib.original;
  testing::ProcessOptions here;
  here.env["QUIETFRAME_STATE"] = state;
  ASSERT_EQ(engine({"trust-drive", "--id", "backup"}, lib.dir.path(), here).status, 0);
  const auto doc = json::parse(lib.records({"list"}, state).out);
  ASSERT_EQ(doc["copies"].size(), 1u) << doc;
  EXPECT_EQ(doc["copies"][0]["drive"], "backup");

  // Renaming the folder makes the drive's path vanish, as unplugging it would, and keeps its
  // content for the way back.
  const std::string away = lib.dir / "drive-unplugged";
  std::filesystem::rename(lib.drive, away);
  // The raw bytes serve three checks: neither refusal may alter the manifest, and the .bak file
  // must equal it in the end.
  const std::string manifest = fio::readFile(state + "/manifest.db").value();
  auto r = lib.records({"restore", "--from", "backup"}, state);
  EXPECT_EQ(r.status, 1);
  // Only the start and the end of the message are fixed; the reason in parentheses is left open.
  EXPECT_THAT(r.out, ::testing::StartsWith("backup drive 'backup' is not connected at " + lib.drive + " ("));
  EXPECT_THAT(r.out, ::testing::EndsWith(") \u2014 connect it and try again\n"));
  EXPECT_EQ(fio::readFile(state + "/manifest.db"), manifest);

  std::filesystem::rename(away, lib.drive);
  // The records in place are sound and newer than the copy: replaced only
  // when the user says so.
  r = lib.records({"restore", "--from", "backup"}, state);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  // The 2 photos are those of card two: 5 in place less 3 in the copy. The comparison is with the
  // copy alone, although the archive could supply them again.
  EXPECT_EQ(r.out,
            "the records weren't restored: the records in place are sound and hold 2 photo(s) that this copy "
            "lacks \u2014 nothing was replaced; to replace them anyway (they are then kept aside), run records "
            "restore again with --replace\n");
  EXPECT_EQ(fio::readFile(state + "/manifest.db"), manifest);
  // With --replace the result still counts 5 photos, because the 2 that the copy lacks are taken
  // from the archive again.
  r = lib.records({"restore", "--from", "backup", "--replace"}, state);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out,
            "restored Quietframe's records: 5 photo(s), 2 of them found in your library and added"
            " because the copy was saved before they were imported; the records that were in place are kept as " +
                state + "/manifest.db.bak\n");
  EXPECT_EQ(fio::readFile(state + "/manifest.db.bak"), manifest);
}

}  // namespace
}  // namespace qf::e2e
