// Where a backup drive may be: never the card, its DCIM folder, the archive,
// the state folder or a watched folder; never the computer's own disk (or
// the archive's) on sampled evidence; and a drive of a disk of its own is not
// taken back onto those disks when it is not plugged in. The folders lie on
// file systems the tests make (loop devices) or on the archive's, whatever
// else the machine has mounted.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "engine/core/json_text.h"
#include "tests/e2e/card_run_bed.h"
#include "tests/support/loop_volume.h"

namespace qf::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The bed with a folder of its own for a drive, next to the archive: on the
// archive's file system until a test mounts something there.
class DrivePlaces : public CardRunBed {
 protected:
  // The status document's entry of the first backup drive.
  json::Value firstDrive() {
    const auto r = run({"status"});
    EXPECT_EQ(r.status, 0) << r.err;
    return json::parse(r.out)["protection"]["mirrors"][0];
  }

  std::string records() const { return fileio::readFile(state + "/drives.json").value_or("(none)"); }

  const std::string drive = dir / "drive";
};

// The card on an exFAT volume below the volume folder, the drive on ext4.
class DrivePlacesOnVolumes : public DrivePlaces {
 protected:
  void SetUp() override {
    std::string why = cardVolume.mount(dir / "card.img", "CARD", "", card, "48M");
    if (why.empty()) why = driveVolume.mount(dir / "drive.img", "DRIVE", kDriveUuid, drive, "48M");
    if (!why.empty()) GTEST_SKIP() << why;
  }

  static constexpr const char* kDriveUuid = "8f3c2a10-5b4d-4e6f-9a7b-1c2d3e4f5a6b";
  const std::string card = root + "/CARD";
  testing::LoopVolume cardVolume{testing::FileSystem::exfat};
  testing::LoopVolume driveVolume;
};

TEST_F(DrivePlacesOnVolumes, TrustDriveRefusesTheCardItsDcimTheArchiveTheStateAndAWatchedFolder) {
  photo(card, "DCIM/100/IMG_0001.JPG", "one");
  ASSERT_TRUE(fileio::makeDirs(archive) && fileio::makeDirs(dir / "inbox"));
  struct Case {
    std::string id, folder, clash;
  };
  const std::vector<Case> cases = {
      {"card", card, card + " is the card"},
      {"dcim", card + "/DCIM", card + "/DCIM lies inside the card " + card},
      {"archive", archive, archive + " is the archive folder"},
      {"in-archive", archive + "/backup", archive + "/backup lies inside the archive folder " + archive},
      {"state", state, state + " is the state folder"},
      {"home", dir.path(), dir.path() + " holds the archive folder " + archive},
      {"watched", dir / "inbox", dir / "inbox is the watched folder"},
  };
  json::Value mirrors = json::Value::array();
  for (const Case& c : cases) mirrors.push_back({{"id", c.id}, {"path", c.folder}});
  settings({{"mirrors", mirrors}, {"folders", {{{"path", dir / "inbox"}}}}});
  ASSERT_EQ(run({"status"}).status, 0);
  // Private, as the engine keeps it: nothing to tighten, nothing logged.
  ASSERT_EQ(std::system(("chmod -R go-rwx '" + state + "'").c_str()), 0);
  const std::string cardBefore = everythingBelow(card);
  const std::string stateBefore = everythingBelow(state);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const auto r = run({"trust-drive", "--id", c.id});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "cannot take " + c.folder + " as backup drive '" + c.id + "': " + c.clash + "\n");
    EXPECT_EQ(r.out, "");
  }
  EXPECT_FALSE(fileio::exists(state + "/drives.json"));
  EXPECT_FALSE(fileio::exists(archive + "/.quietframe"));
  EXPECT_EQ(everythingBelow(card), cardBefore);
  EXPECT_EQ(everythingBelow(state), stateBefore);

  // Nor does a run take any of them at first sight: each is told as a clash.
  const auto r = run({"status"});
  const json::Value doc = json::parse(r.out);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].id);
    const json::Value& entry = doc["protection"]["mirrors"][i];
    EXPECT_EQ(entry["connected"], false);
    EXPECT_EQ(entry["not_connected_kind"], "clash");
    EXPECT_EQ(entry["not_connected_reason"], cases[i].clash);
    EXPECT_EQ(entry["needs_trust"], false);
  }
  EXPECT_EQ(everythingBelow(card), cardBefore);
}

TEST_F(DrivePlacesOnVolumes, AFolderOnAnApprovedCardIsNoDriveThoughTheCardLostItsDcim) {
  photo(card, "DCIM/100/IMG_0001.JPG", "one");
  auto r = run({"trust", card, "--no-import"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // Formatted in the computer: no DCIM folder, the same volume.
  ASSERT_EQ(testing::runProcess({"rm", "-r", card + "/DCIM"}).status, 0);
  ASSERT_TRUE(fileio::makeDirs(card + "/Backup"));
  settings({{"mirrors", {{{"id", "d"}, {"path", card + "/Backup"}}}}});
  r = run({"trust-drive", "--id", "d"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "cannot take " + card + "/Backup as backup drive 'd': " + card +
                       "/Backup lies inside the card " + card + "\n");
  EXPECT_EQ(everythingBelow(card + "/Backup"), "");
  EXPECT_EQ(firstDrive()["not_connected_kind"], "clash");
  EXPECT_EQ(everythingBelow(card + "/Backup"), "");
}

TEST_F(DrivePlacesOnVolumes, AnUnpluggedDriveOfItsOwnDiskIsNotTakenBackOntoTheArchivesDisk) {
  settings({{"mirrors", {{{"id", "d"}, {"path", drive}}}}, {"required_copies", 2}});
  photo(card, "DCIM/100/IMG_0001.JPG", "one");
  auto r = run({"run", card});
  ASSERT_THAT(r.out, HasSubstr("SAFE TO FORMAT " + card));
  EXPECT_EQ(firstDrive()["not_connected_kind"], nullptr);
  const std::string remembered = records();
  ASSERT_THAT(remembered, HasSubstr(kDriveUuid));

  // Pulled: its mount folder, on the archive's file system, is not the drive.
  driveVolume.unmount();
  r = run({"trust-drive", "--id", "d"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "cannot take " + drive + " as backup drive 'd': nothing is mounted at " + drive +
                       ": backup drive 'd' is a disk of its own, plug it in (to keep its backups elsewhere, "
                       "remove the drive and add a new one)\n");
  EXPECT_EQ(everythingBelow(drive), "");
  EXPECT_EQ(records(), remembered);
  const json::Value entry = firstDrive();
  EXPECT_EQ(entry["connected"], false);
  EXPECT_EQ(entry["not_connected_kind"], "not_plugged_in");
  EXPECT_EQ(entry["not_connected_reason"], "nothing is mounted at " + drive + " — is the drive plugged in?");
  EXPECT_EQ(entry["needs_trust"], false);
  photo(card, "DCIM/100/IMG_0002.JPG", "two");
  r = run({"run", card});
  EXPECT_THAT(r.out, HasSubstr("DO NOT FORMAT " + card));
  EXPECT_EQ(everythingBelow(drive), "");

  // Plugged in again: the drive, as it was.
  ASSERT_EQ(driveVolume.remount(drive), "");
  r = run({"run", card});
  EXPECT_THAT(r.out, HasSubstr("SAFE TO FORMAT " + card + " — all 2 files have 2 verified copies"));
  EXPECT_EQ(records(), remembered);
}

TEST_F(DrivePlacesOnVolumes, FilesOfTheRecordedSizesInABareMountFolderAreNoDrive) {
  settings({{"mirrors", {{{"id", "d"}, {"path", drive}}}}, {"required_copies", 2}});
  photo(card, "DCIM/100/IMG_0001.JPG", "one");
  photo(card, "DCIM/100/IMG_0002.JPG", "two");
  auto r = run({"run", card});
  ASSERT_THAT(r.out, HasSubstr("SAFE TO FORMAT " + card));
  const std::vector<std::string> copies = filesBelow(drive);
  ASSERT_EQ(copies.size(), 2u);
  std::vector<int64_t> sizes;
  for (const std::string& copy : copies) sizes.push_back(fileio::fileSize(drive + "/" + copy).value_or(-1));

  // Records brought to a new computer (no drives.json), the drive away, and
  // in its mount folder on the archive's disk two files at the recorded
  // paths, of the recorded sizes, with other bytes.
  ASSERT_EQ(::unlink((state + "/drives.json").c_str()), 0);
  driveVolume.unmount();
  for (size_t i = 0; i < copies.size(); ++i) {
    ASSERT_GT(sizes[i], 0);
    ASSERT_TRUE(fileio::makeDirs(fileio::parentPath(drive + "/" + copies[i])));
    ASSERT_TRUE(fileio::replaceFile(drive + "/" + copies[i], std::string(static_cast<size_t>(sizes[i]), 'x')).ok());
  }
  const std::string before = everythingBelow(drive);

  const json::Value entry = firstDrive();
  EXPECT_EQ(entry["connected"], false);
  EXPECT_EQ(entry["not_connected_kind"], "not_plugged_in");
  EXPECT_THAT(entry["not_connected_reason"].get<std::string>(),
              HasSubstr(drive + " is not yet known as backup drive 'd' — nothing is mounted there? If this "
                                "folder is the drive: quietframe-native trust-drive --id d"));
  photo(card, "DCIM/100/IMG_0003.JPG", "three");
  r = run({"run", card});
  EXPECT_THAT(r.out, HasSubstr("DO NOT FORMAT " + card));
  EXPECT_THAT(r.out, Not(HasSubstr("SAFE TO FORMAT")));
  EXPECT_EQ(everythingBelow(drive), before);
  EXPECT_FALSE(fileio::exists(state + "/drives.json"));
}

// Without loop devices: a state the engine before left behind, in which a
// bare mount folder next to the archive was taken at first sight.
TEST_F(DrivePlaces, ABareFolderTakenByTheEngineBeforeIsNotConnectedUntilTheUserTakesIt) {
  const std::string card = this->card("CARD", 2);
  settings({{"mirrors", {{{"id", "d"}, {"path", drive}}}}, {"required_copies", 2}});
  ASSERT_TRUE(fileio::makeDirs(drive));
  trustDrive("d");
  auto r = run({"run", card});
  ASSERT_THAT(r.out, HasSubstr("SAFE TO FORMAT " + card));

  // Its entry as that engine wrote it: no file system, not the user's word.
  json::Value doc = json::parse(records());
  const std::string id = doc["drives"]["d"]["id"];
  const std::string old = json::compact({{"drives", {{"d", {{"root", drive}, {"id", id}}}}}}) + "\n";
  dir.write("state/drives.json", old);
  const std::string before = everythingBelow(drive);

  const json::Value entry = firstDrive();
  EXPECT_EQ(entry["connected"], false);
  EXPECT_EQ(entry["not_connected_kind"], "not_plugged_in");
  EXPECT_THAT(entry["not_connected_reason"].get<std::string>(), HasSubstr("trust-drive --id d"));
  photo(card, "DCIM/100/IMG_9.JPG", "new");
  r = run({"run", card});
  EXPECT_THAT(r.out, HasSubstr("backup drive 'd' not connected: " + drive + " is not yet known"));
  EXPECT_THAT(r.out, HasSubstr("DO NOT FORMAT " + card));
  EXPECT_EQ(everythingBelow(drive), before);
  EXPECT_EQ(records(), old);

  // The user's word takes it again, for good.
  trustDrive("d");
  EXPECT_EQ(firstDrive()["connected"], true);
  r = run({"run", card});
  EXPECT_THAT(r.out, HasSubstr("SAFE TO FORMAT " + card + " — all 3 files have 2 verified copies"));
}

}  // namespace
}  // namespace qf::e2e
