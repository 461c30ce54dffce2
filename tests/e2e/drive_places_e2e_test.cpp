// Where a backup drive may be: never the card, its DCIM folder, the archive,
// the state folder or a watched folder; never the computer's own disk (or
// the archive's) on sampled evidence; and a drive of a disk of its own is not
// taken back onto those disks when it is not plugged in. A place is what the
// kernel says it is: the card, the archive or the state folder under another
// name (a bind mount, a second mount, a ".." after a link) is still that
// place, and a copy that is the archive's own file is no copy. The folders lie on
// file systems the tests make (loop devices) or on the archive's, whatever
// else the machine has mounted.
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "engine/core/json_text.h"
#include "engine/core/real_path.h"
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

  // A drive's folder that is some guarded place under another name.
  struct Alias {
    std::string id, folder, clash;
  };

  // Each of `aliases`, a required drive, is refused on first sight by a run
  // of `card` (whose verdict never leans on it) and by trust-drive, with the
  // clash named, and nothing is written on the card or remembered.
  void expectNoDrive(const std::vector<Alias>& aliases, const std::string& card) {
    json::Value mirrors = json::Value::array();
    for (const Alias& a : aliases) mirrors.push_back({{"id", a.id}, {"path", a.folder}});
    settings({{"mirrors", mirrors}, {"required_copies", 2}});
    const std::string cardBefore = everythingBelow(card);

    auto r = run({"run", card});
    EXPECT_THAT(r.out, HasSubstr("DO NOT FORMAT " + card));
    EXPECT_THAT(r.out, Not(HasSubstr("SAFE TO FORMAT")));
    const json::Value doc = json::parse(run({"status"}).out);
    for (size_t i = 0; i < aliases.size(); ++i) {
      SCOPED_TRACE(aliases[i].id);
      const json::Value& entry = doc["protection"]["mirrors"][i];
      EXPECT_EQ(entry["connected"], false);
      EXPECT_EQ(entry["not_connected_kind"], "clash");
      EXPECT_EQ(entry["not_connected_reason"], aliases[i].clash);
    }
    for (const Alias& a : aliases) {
      SCOPED_TRACE(a.id);
      r = run({"trust-drive", "--id", a.id});
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "cannot take " + a.folder + " as backup drive '" + a.id + "': " + a.clash + "\n");
      r = run({"trust-drive", "--check", a.folder});
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "cannot take " + a.folder + " as a backup drive: " + a.clash + "\n");
    }
    EXPECT_EQ(everythingBelow(card), cardBefore);
    EXPECT_FALSE(fileio::exists(state + "/drives.json"));
  }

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

  // Two drives at `folders` on the disk `disk`: each counts, the line that
  // calls the card safe names the disk they share, and status warns of it.
  void expectOneDisk(const std::vector<std::string>& folders, const std::string& disk) {
    for (const std::string& folder : folders) ASSERT_TRUE(fileio::makeDirs(folder));
    settings({{"mirrors", {{{"id", "one"}, {"path", folders[0]}}, {{"id", "two"}, {"path", folders[1]}}}},
              {"required_copies", 3}});
    photo(card, "DCIM/100/IMG_0001.JPG", "one");
    auto r = run({"run", card});
    EXPECT_THAT(r.out, HasSubstr("SAFE TO FORMAT " + card + " — all 1 files have 3 verified copies · the copies "
                                 "on backups 'one' and 'two' lie on one disk (" + disk + "), not on drives of "
                                 "their own\n"));
    EXPECT_THAT(sharedDevices(), ::testing::ElementsAre(HasSubstr("Backups 'one' and 'two' are on the same physical "
                                                                  "device")));
  }

  // The messages of the "same_failure_domain" items of a fresh status
  // document, sorted.
  std::vector<std::string> sharedDevices() {
    const auto r = run({"status"});
    EXPECT_EQ(r.status, 0) << r.err;
    const json::Value doc = json::parse(r.out);
    std::vector<std::string> shared;
    for (const auto& item : doc["attention"]) {
      if (item["code"] == "same_failure_domain") shared.push_back(item["message"]);
    }
    std::sort(shared.begin(), shared.end());
    return shared;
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

// The card reached through a bind mount of itself or of one of its folders:
// the same place, whatever the path.
TEST_F(DrivePlacesOnVolumes, TheCardBoundElsewhereIsNoDrive) {
  photo(card, "DCIM/100/IMG_0001.JPG", "one");
  ASSERT_TRUE(fileio::makeDirs(card + "/BACKUP") && fileio::makeDirs(card + "/Folder"));
  testing::SecondMount whole, folder;
  std::string why = whole.bind(card, dir / "cardtoo");
  if (why.empty()) why = folder.bind(card + "/Folder", dir / "cardsub");
  if (!why.empty()) GTEST_SKIP() << why;
  expectNoDrive({{"whole", dir / "cardtoo/BACKUP", dir / "cardtoo/BACKUP lies inside the card " + card},
                 {"folder", dir / "cardsub", dir / "cardsub lies inside the card " + card},
                 {"itself", dir / "cardtoo", dir / "cardtoo is the card"}},
                card);
}

// The card's device mounted a second time (FUSE gives that mount a device
// number of its own): the mount table names the same device.
TEST_F(DrivePlacesOnVolumes, TheCardsDeviceMountedAgainIsNoDrive) {
  photo(card, "DCIM/100/IMG_0001.JPG", "one");
  ASSERT_TRUE(fileio::makeDirs(card + "/BACKUP"));
  testing::SecondMount again;
  if (auto why = cardVolume.mountAgain(dir / "cardfuse", again); !why.empty()) GTEST_SKIP() << why;
  expectNoDrive({{"again", dir / "cardfuse/BACKUP", dir / "cardfuse/BACKUP lies inside the card " + card}}, card);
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

// A drive inside another drive's folder, there or through a bind mount of
// that folder elsewhere, is no copy of its own: both drives are refused, at
// first sight and by trust-drive, no verdict leans on them and nothing
// leaves the card.
TEST_F(DrivePlacesOnVolumes, ADriveInsideAnotherIsNoCopyOfItsOwn) {
  photo(card, "DCIM/100/IMG_0001.JPG", "one");
  const json::Value first = {{"id", "backup1"}, {"path", drive}};
  settings({{"mirrors", json::Value::array({first})}, {"required_copies", 2}});
  auto r = run({"run", card});
  ASSERT_THAT(r.out, HasSubstr("SAFE TO FORMAT " + card + " — all 1 files have 2 verified copies"));
  ASSERT_TRUE(fileio::makeDirs(drive + "/second"));
  testing::SecondMount bound;
  if (auto why = bound.bind(drive + "/second", dir / "bound"); !why.empty()) GTEST_SKIP() << why;
  photo(card, "DCIM/100/IMG_0002.JPG", "two");
  const std::string cardBefore = everythingBelow(card);

  for (const std::string& second : {drive + "/second", dir / "bound"}) {
    SCOPED_TRACE(second);
    const json::Value both = {first, {{"id", "backup2"}, {"path", second}}};
    settings({{"mirrors", both}, {"required_copies", 3}, {"delete_from_card_after_import", true}});
    const std::string inside = second + " lies inside backup drive 'backup1' " + drive;
    const std::string holds = drive + " holds backup drive 'backup2' " + second;
    r = run({"run", card});
    EXPECT_THAT(r.out, HasSubstr("backup drive 'backup2' not connected: " + inside));
    EXPECT_THAT(r.out, HasSubstr("backup drive 'backup1' not connected: " + holds));
    EXPECT_THAT(r.out, HasSubstr("DO NOT FORMAT " + card));
    EXPECT_THAT(r.out, Not(HasSubstr("SAFE TO FORMAT")));
    EXPECT_THAT(r.out, Not(HasSubstr("deleted ")));
    const json::Value doc = json::parse(run({"status"}).out);
    for (const auto& [i, why] : {std::pair{0, holds}, std::pair{1, inside}}) {
      const json::Value& entry = doc["protection"]["mirrors"][i];
      EXPECT_EQ(entry["connected"], false);
      EXPECT_EQ(entry["not_connected_kind"], "clash");
      EXPECT_EQ(entry["not_connected_reason"], why);
    }
    r = run({"trust-drive", "--id", "backup2"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "cannot take " + second + " as backup drive 'backup2': " + inside + "\n");
    r = run({"trust-drive", "--check", second});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "cannot take " + second + " as a backup drive: " + inside + "\n");
    EXPECT_EQ(everythingBelow(drive + "/second"), "");
  }
  EXPECT_EQ(everythingBelow(card), cardBefore);
}

// A drive on a file system kept in memory is no drive: refused at first
// sight, by trust-drive and when an engine before remembered it, so no copy
// on it counts and nothing leaves the card.
TEST_F(DrivePlacesOnVolumes, ADriveInMemoryIsNoDrive) {
  testing::SecondMount ram;
  if (auto why = ram.memory(dir / "ram"); !why.empty()) GTEST_SKIP() << why;
  const std::string folder = dir / "ram/backup";
  ASSERT_TRUE(fileio::makeDirs(folder));
  photo(card, "DCIM/100/IMG_0001.JPG", "one");
  settings({{"mirrors", {{{"id", "r"}, {"path", folder}}}},
            {"required_copies", 2},
            {"delete_from_card_after_import", true}});
  const std::string why = folder + " lies on a file system kept in memory (tmpfs): whatever is written there is "
                                   "gone when the computer stops";
  const std::string cardBefore = everythingBelow(card);
  auto r = run({"run", card});
  EXPECT_THAT(r.out, HasSubstr("backup drive 'r' not connected: " + why));
  EXPECT_THAT(r.out, HasSubstr("DO NOT FORMAT " + card));
  EXPECT_THAT(r.out, Not(HasSubstr("SAFE TO FORMAT")));
  r = run({"trust-drive", "--id", "r"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "cannot take " + folder + " as backup drive 'r': " + why + "\n");
  r = run({"trust-drive", "--check", folder});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "cannot take " + folder + " as a backup drive: " + why + "\n");
  EXPECT_EQ(everythingBelow(folder), "");
  EXPECT_FALSE(fileio::exists(state + "/drives.json"));

  const std::string id = "3f2b7c1e-8d4a-4e6b-9c0f-1a2b3c4d5e6f";
  dir.write("ram/backup/.quietframe/drive_id", id + "\n");
  dir.write("state/drives.json",
            json::compact({{"drives", {{"r", {{"root", folder}, {"id", id}, {"trusted", true}}}}}}) + "\n");
  r = run({"run", card});
  EXPECT_THAT(r.out, HasSubstr("backup drive 'r' not connected: " + why));
  EXPECT_THAT(r.out, HasSubstr("DO NOT FORMAT " + card));
  EXPECT_THAT(r.out, Not(HasSubstr("deleted ")));
  EXPECT_EQ(firstDrive()["not_connected_kind"], "clash");
  EXPECT_EQ(filesBelow(folder), std::vector<std::string>{});
  EXPECT_EQ(everythingBelow(card), cardBefore);
}

TEST_F(DrivePlacesOnVolumes, TwoDrivesOnOneFileSystemAreSaidToShareItsDisk) {
  expectOneDisk({drive + "/one", drive + "/two"}, driveVolume.device());
}

// Two drives made of one image file, at two offsets of it, each on a loop
// device of its own: in memory (a disk of its own) they share that disk;
// beside the archive they lie on the computer's own disk, as the image does.
TEST_F(DrivePlacesOnVolumes, TwoDrivesReadingOneImageFileAreSaidToShareItsDisk) {
  {
    testing::ImageSlices slices(true);
    if (auto why = slices.mount(dir / "drives.img", {dir / "slice1", dir / "slice2"}); !why.empty())
      GTEST_SKIP() << why;
    expectOneDisk({dir / "slice1/one", dir / "slice2/two"}, slices.devices()[0]);
  }
  std::filesystem::remove_all(state);
  std::filesystem::remove_all(archive);
  testing::ImageSlices slices(false);
  if (auto why = slices.mount(dir / "drives.img", {dir / "slice1", dir / "slice2"}); !why.empty()) GTEST_SKIP() << why;
  settings({{"mirrors", {{{"id", "one"}, {"path", dir / "slice1/one"}}, {{"id", "two"}, {"path", dir / "slice2/two"}}}},
            {"required_copies", 3}});
  for (const std::string folder : {"slice1/one", "slice2/two"}) ASSERT_TRUE(fileio::makeDirs(dir / folder));
  const auto r = run({"run", card});
  EXPECT_THAT(r.out, HasSubstr("SAFE TO FORMAT " + card + " — all 1 files have 3 verified copies · the copies "
                               "on backups 'one' and 'two' lie on this computer's own disk, not on a drive of "
                               "their own\n"));
  const std::vector<std::string> shared = sharedDevices();
  ASSERT_EQ(shared.size(), 3u);
  EXPECT_THAT(shared[0], HasSubstr("Backup 'one' is on the same physical device as the archive"));
  EXPECT_THAT(shared[1], HasSubstr("Backup 'two' is on the same physical device as the archive"));
  EXPECT_THAT(shared[2], HasSubstr("Backups 'one' and 'two' are on the same physical device"));
}

TEST_F(DrivePlacesOnVolumes, TwoDrivesOnPartitionsOfOneDiskAreSaidToShareIt) {
  testing::PartitionedDisk disk;
  if (auto why = disk.mount(dir / "disk.img", {dir / "part1", dir / "part2"}); !why.empty()) GTEST_SKIP() << why;
  expectOneDisk({dir / "part1/one", dir / "part2/two"}, disk.device());
}

// The archive and the state folder under other names: bind mounts of them
// and of a folder inside the archive, and a path whose ".." follows a link
// into the archive (the kernel's reading, not the text's).
TEST_F(DrivePlaces, TheArchiveAndTheStateUnderAnotherNameAreNoDrive) {
  const std::string card = this->card("CARD", 2);
  ASSERT_TRUE(fileio::makeDirs(archive + "/inside") && fileio::makeDirs(archive + "/bk") && fileio::makeDirs(state));
  ASSERT_EQ(::symlink((archive + "/inside").c_str(), (dir / "link").c_str()), 0);
  testing::SecondMount pictures, inside, stateToo;
  std::string why = pictures.bind(archive, dir / "pics");
  if (why.empty()) why = inside.bind(archive + "/inside", dir / "insidetoo");
  if (why.empty()) why = stateToo.bind(state, dir / "statetoo");
  if (!why.empty()) GTEST_SKIP() << why;
  expectNoDrive({{"pics", dir / "pics", dir / "pics is the archive folder"},
                 {"inside", dir / "insidetoo", dir / "insidetoo lies inside the archive folder " + archive},
                 {"state", dir / "statetoo", dir / "statetoo is the state folder"},
                 {"link", dir / "link/../bk", archive + "/bk lies inside the archive folder " + archive}},
                card);
  EXPECT_EQ(everythingBelow(archive + "/bk"), "");
  EXPECT_FALSE(fileio::exists(archive + "/.quietframe/drive_id"));
}

// A drive's path whose ".." follows a link: the identity, the copies and the
// journal all go to the one folder the kernel reads it as.
TEST_F(DrivePlaces, ADrivePathThroughALinkIsWrittenAtOnePlace) {
  const std::string card = this->card("CARD", 2);
  ASSERT_TRUE(fileio::makeDirs(dir / "disk/deep") && fileio::makeDirs(dir / "disk/bk"));
  ASSERT_EQ(::symlink((dir / "disk/deep").c_str(), (dir / "link").c_str()), 0);
  const std::string place = RealPath::of(dir / "disk/bk").value();
  settings({{"mirrors", {{{"id", "d"}, {"path", dir / "link/../bk"}}}}, {"required_copies", 2}});
  auto r = run({"trust-drive", "--check", dir / "link/../bk"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, dir / "link/../bk can be taken as a backup drive\n");
  r = run({"trust-drive", "--id", "d"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "backup drive 'd' is known at " + place + "\n");
  EXPECT_EQ(run({"trust-drive", "--check", place}).status, 0) << "the drive's own folder is no other drive";
  r = run({"run", card});
  EXPECT_THAT(r.out, HasSubstr("SAFE TO FORMAT " + card + " — all 2 files have 2 verified copies"));
  EXPECT_TRUE(fileio::exists(place + "/.quietframe/drive_id"));
  EXPECT_TRUE(fileio::exists(place + "/.quietframe/journal.jsonl"));
  EXPECT_EQ(filesBelow(place).size(), 2u);
  EXPECT_FALSE(fileio::exists(dir / "bk")) << "the text's reading of the path got nothing";
}

// A drive copy that is the archive's own file (a hard link on the same disk)
// is no second copy: the verdict does not count it, and the run says so and
// makes a real copy in its place before it judges.
TEST_F(DrivePlaces, ACopyThatIsTheArchivesOwnFileDoesNotCount) {
  const std::string card = this->card("CARD", 2);
  settings({{"mirrors", {{{"id", "d"}, {"path", drive}}}}, {"required_copies", 2}});
  ASSERT_TRUE(fileio::makeDirs(drive));
  trustDrive("d");
  auto r = run({"run", card});
  ASSERT_THAT(r.out, HasSubstr("SAFE TO FORMAT " + card + " — all 2 files have 2 verified copies"));
  const std::vector<std::string> copies = filesBelow(drive);
  ASSERT_EQ(copies.size(), 2u);
  const std::string copy = drive + "/" + copies[0], itself = archive + "/" + copies[0];
  ASSERT_TRUE(fileio::exists(itself));
  ASSERT_EQ(::unlink(copy.c_str()), 0);
  ASSERT_EQ(::link(itself.c_str(), copy.c_str()), 0);

  r = run({"run", card});
  EXPECT_THAT(r.out, HasSubstr("backup drive 'd': recorded copy " + copy +
                               " is the archive's own file, not a second copy — it does not count"));
  EXPECT_THAT(r.err, HasSubstr("WARNING: " + copy + " on backup drive d was " + itself +
                               " itself (a second name of one file), not a second copy; a real copy takes its place"));
  EXPECT_THAT(r.out, HasSubstr("SAFE TO FORMAT " + card + " — all 2 files have 2 verified copies"));
  EXPECT_FALSE(RealPath::sameNode(copy, itself));
  EXPECT_EQ(fileio::readFile(copy), fileio::readFile(itself)) << "the archive's file is left as it was";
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
