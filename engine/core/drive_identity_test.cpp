#include "engine/core/drive_identity.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "engine/core/file_io.h"
#include "engine/core/json_text.h"
#include "tests/fakes/fake_disk_facts.h"
#include "tests/support/temp_dir.h"

namespace qf {
namespace {

using ::testing::HasSubstr;
using testing::FakeDiskFacts;

// A state directory, drive folders below one temporary folder, and the disks
// as a fake: the computer's own disk at "/", and a drive "sdx1" with its own
// file-system UUID that a test mounts at a folder.
class DriveIdentityTest : public ::testing::Test {
 protected:
  DriveIdentityTest() {
    disks.devices["sda1"] = {"", 1000, std::nullopt, {}, "HOST-FS", std::nullopt};
    disks.devices["sdx1"] = {"", 1000, std::nullopt, {}, "DRIVE-FS", std::nullopt};
    disks.devices["sdy1"] = {"", 1000, std::nullopt, {}, "OTHER-FS", std::nullopt};
    disks.mount("/", "sda1");
    evidence.homes = {"/"};
  }

  MirrorSpec drive(const std::string& id, const std::string& root) {
    MirrorSpec m;
    m.id = id;
    m.root = root;
    return m;
  }

  // The one drive's finding.
  DriveIdentity::Found find(const MirrorSpec& m, bool withState = true) {
    return DriveIdentity::survey({m}, withState ? std::optional(state.path()) : std::nullopt, disks,
                                 evidence)[0];
  }

  // Everything below `folder`, hidden files included.
  static std::vector<std::string> contents(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) out.push_back(entry.path());
    std::sort(out.begin(), out.end());
    return out;
  }

  testing::TempDir state, dir;
  FakeDiskFacts disks;
  DriveIdentity::Evidence evidence;
};

TEST_F(DriveIdentityTest, ADriveSeenFirstIsGivenAnIdThatKeepsItConnected) {
  const std::string root = dir / "drive";
  ASSERT_TRUE(fileio::makeDirs(root));
  disks.mount(root, "sdx1");
  const auto first = find(drive("d", root));
  ASSERT_EQ(first.away, std::nullopt);
  const auto id = DriveIdentity::carried(root);
  ASSERT_TRUE(id);
  EXPECT_EQ(first.mirror.identity, *id);
  EXPECT_EQ(fileio::readFile(DriveIdentity::idFile(root)), *id + "\n");
  const auto records = json::parse(fileio::readFile(state / "drives.json").value_or(""));
  EXPECT_EQ(records["drives"]["d"]["id"], *id);
  EXPECT_EQ(records["drives"]["d"]["file_system"], "DRIVE-FS");

  const auto again = find(drive("d", root));
  EXPECT_EQ(again.away, std::nullopt);
  EXPECT_EQ(again.mirror.identity, *id);
  EXPECT_EQ(DriveIdentity::notHeld(again.mirror), std::nullopt);
}

TEST_F(DriveIdentityTest, AFolderThatIsNotTheRememberedDriveIsNotConnectedAndIsLeftAlone) {
  const std::string root = dir / "drive";
  const std::string other = dir / "other";
  ASSERT_TRUE(fileio::makeDirs(root) && fileio::makeDirs(other));
  disks.mount(root, "sdx1").mount(other, "sdy1");
  ASSERT_EQ(find(drive("d", root)).away, std::nullopt);
  ASSERT_EQ(find(drive("e", other)).away, std::nullopt);  // another drive, set up at its own folder

  struct Case {
    const char* what;
    std::function<void()> arrange;
    const char* why;
  };
  const std::string idFile = DriveIdentity::idFile(root);
  const std::string kept = fileio::readFile(idFile).value();
  const std::vector<Case> cases = {
      {"the drive unmounted, its mount point left empty",
       [&] {
         std::filesystem::remove_all(root);
         ASSERT_TRUE(fileio::makeDirs(root));
       },
       "no drive identity at "},
      {"another drive mounted there",
       [&] {
         ASSERT_TRUE(fileio::makeDirs(fileio::parentPath(idFile)));
         ASSERT_TRUE(fileio::replaceFile(idFile, fileio::readFile(DriveIdentity::idFile(other)).value()).ok());
       },
       " holds another drive"},
      {"a copy of the drive's folder on another file system",
       [&] {
         ASSERT_TRUE(fileio::replaceFile(idFile, kept).ok());
         disks.devices["sdx1"].fileSystemUuid = "CLONE-FS";
       },
       " is not on the drive's file system"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fileio::makeDirs(root);
    c.arrange();
    const auto before = contents(root);
    const auto found = find(drive("d", root));
    ASSERT_TRUE(found.away);
    EXPECT_THAT(*found.away, HasSubstr(c.why));
    EXPECT_EQ(found.mirror.identity, "");
    EXPECT_EQ(contents(root), before);
  }
}

TEST_F(DriveIdentityTest, AFolderSeenFirstIsTakenOnlyOnEvidenceThatItIsTheDrive) {
  const std::string bare = dir / "mnt/backup";        // a mount point, nothing mounted
  const std::string archive = dir / "archive";         // a home: the archive's own disk
  const std::string volume = dir / "media/BACKUP";     // a drive mounted below the volumes folder
  const std::string onVolume = volume + "/Quietframe"; // a new folder the user made on it
  const std::string twin = dir / "twin";
  ASSERT_TRUE(fileio::makeDirs(bare) && fileio::makeDirs(archive + "/Backup") && fileio::makeDirs(onVolume));
  disks.devices["sdz1"] = {"", 1000, std::nullopt, {}, "ARCHIVE-FS", std::nullopt};
  disks.mount(archive, "sdz1").mount(volume, "sdx1").mount(twin, "sdy1");
  evidence.homes = {"/", archive};
  ASSERT_TRUE(fileio::makeDirs(twin));
  ASSERT_EQ(find(drive("e", twin)).away, std::nullopt);
  // Copies recorded for drive "r": one of them at `bare`, none on the drive.
  ASSERT_TRUE(fileio::makeDirs(bare + "/2024") && fileio::replaceFile(bare + "/2024/a.jpg", "12345").ok());
  const auto recordedForR = [&](const std::string& id) {
    if (id != "r") return std::vector<DriveIdentity::RecordedCopy>{};
    return std::vector<DriveIdentity::RecordedCopy>{{bare + "/2024/missing.jpg", 9}, {bare + "/2024/a.jpg", 5}};
  };
  evidence.recorded = recordedForR;
  auto recordedAt = [&](const std::string& root) {
    evidence.recorded = [root](const std::string&) {
      return std::vector<DriveIdentity::RecordedCopy>{{root + "/2024/a.jpg", 5}};
    };
  };

  struct Case {
    const char* what;
    std::string id, root;
    std::function<void()> arrange;
    const char* why;  // nullptr: taken
  };
  const std::vector<Case> cases = {
      {"an empty mount point on the computer's own disk", "d", dir / "mnt", [] {},
       "is not yet known as backup drive 'd' — nothing is mounted there? If this folder is the drive: "
       "quietframe-native trust-drive --id d"},
      {"a folder on the archive's disk", "d", archive + "/Backup", [] {}, "is not yet known as backup drive 'd'"},
      {"the id of another configured drive", "f", twin + "/.", [] {}, "holds backup drive 'e'"},
      {"recorded copies, none of them there, on a mounted drive", "d", onVolume,
       [&] { recordedAt(dir / "elsewhere"); }, "holds none of the copies recorded for backup drive 'd'"},
      {"a new folder on a mounted drive", "d", onVolume, [&] { evidence.recorded = {}; }, nullptr},
      {"one recorded copy there, on the computer's own disk", "r", bare,
       [&] { evidence.recorded = recordedForR; }, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    const auto before = contents(c.root);
    const auto both = DriveIdentity::survey({drive("e", twin), drive(c.id, c.root)}, state.path(), disks, evidence);
    const auto& found = both[1];
    if (!c.why) {
      EXPECT_EQ(found.away, std::nullopt);
      EXPECT_EQ(found.mirror.identity, DriveIdentity::carried(c.root));
      continue;
    }
    ASSERT_TRUE(found.away);
    EXPECT_THAT(*found.away, HasSubstr(c.why));
    EXPECT_EQ(found.needsTrust, std::string(c.why).find("holds backup drive") == std::string::npos);
    EXPECT_EQ(contents(c.root), before);
  }
}

TEST_F(DriveIdentityTest, OnlyTheUserTakesAFolderBackAsTheDrive) {
  const std::string root = dir / "drive";
  const std::string twin = dir / "twin";
  ASSERT_TRUE(fileio::makeDirs(root) && fileio::makeDirs(twin));
  const std::vector<MirrorSpec> both{drive("d", root), drive("e", twin)};
  // A folder on the computer's own disk, set up by the user.
  const auto taken = DriveIdentity::trust(both[0], both, state.path(), disks);
  ASSERT_TRUE(taken);
  EXPECT_EQ(DriveIdentity::carried(root), taken.value());
  EXPECT_EQ(find(both[0]).mirror.identity, taken.value());

  // Its identity lost: refused with the remedy until the user takes it again.
  ASSERT_EQ(::unlink(DriveIdentity::idFile(root).c_str()), 0);
  const auto lost = find(both[0]);
  ASSERT_TRUE(lost.away);
  EXPECT_EQ(*lost.away, "no drive identity at " + root +
                            " — is the drive mounted? If this folder is the drive: quietframe-native "
                            "trust-drive --id d");
  EXPECT_TRUE(lost.needsTrust);
  EXPECT_FALSE(DriveIdentity::carried(root));
  const auto again = DriveIdentity::trust(both[0], both, state.path(), disks);
  ASSERT_TRUE(again);
  EXPECT_NE(again.value(), taken.value());
  EXPECT_EQ(find(both[0]).mirror.identity, again.value());

  // A missing folder, and a folder holding another configured drive.
  EXPECT_EQ(DriveIdentity::trust(drive("d", dir / "gone"), both, state.path(), disks).error().kind,
            DriveIdentity::TrustError::Kind::noFolder);
  ASSERT_TRUE(DriveIdentity::trust(both[1], both, state.path(), disks));
  const auto refused = DriveIdentity::trust(drive("d", twin), both, state.path(), disks);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, DriveIdentity::TrustError::Kind::refused);
  EXPECT_EQ(find(both[0]).mirror.identity, again.value());
}

TEST_F(DriveIdentityTest, ANewRootIsANewSetupAndWithoutStateNothingIsWritten) {
  const std::string root = dir / "drive";
  const std::string moved = dir / "moved";
  ASSERT_TRUE(fileio::makeDirs(root));
  disks.mount(root, "sdx1").mount(moved, "sdx1");
  const auto nothing = find(drive("d", root), false);
  EXPECT_EQ(nothing.away, std::nullopt);
  EXPECT_EQ(nothing.mirror.identity, "");
  EXPECT_TRUE(contents(root).empty());

  const std::string id = find(drive("d", root)).mirror.identity;
  ASSERT_FALSE(id.empty());
  ASSERT_EQ(::rename(root.c_str(), moved.c_str()), 0);  // mounted elsewhere, the settings follow
  const auto found = find(drive("d", moved));
  EXPECT_EQ(found.away, std::nullopt);
  EXPECT_EQ(found.mirror.identity, id);
  EXPECT_EQ(find(drive("d", moved), false).mirror.identity, id);
}

TEST_F(DriveIdentityTest, DamagedRecordsTrustNoDriveAndStayAsTheyAre) {
  const std::string root = dir / "drive";
  ASSERT_TRUE(fileio::makeDirs(root));
  for (const char* damage : {"{not json", "[]", R"({"drives": {"d": {"id": 3}}})", R"({"drives": []})"}) {
    SCOPED_TRACE(damage);
    state.write("drives.json", damage);
    const auto found = find(drive("d", root));
    ASSERT_TRUE(found.away);
    EXPECT_EQ(*found.away, state / "drives.json is damaged");
    EXPECT_EQ(fileio::readFile(state / "drives.json"), damage);
    EXPECT_TRUE(contents(root).empty());
  }
}

TEST_F(DriveIdentityTest, AFolderThatLostItsIdIsNotHeld) {
  const std::string root = dir / "drive";
  ASSERT_TRUE(fileio::makeDirs(root));
  disks.mount(root, "sdx1");
  const MirrorSpec m = find(drive("d", root)).mirror;
  EXPECT_EQ(DriveIdentity::notHeld(m), std::nullopt);
  EXPECT_EQ(DriveIdentity::notHeld(drive("d", dir / "anything")), std::nullopt);  // no identity to hold
  ASSERT_EQ(::unlink(DriveIdentity::idFile(root).c_str()), 0);
  EXPECT_TRUE(DriveIdentity::notHeld(m));
  ASSERT_TRUE(fileio::replaceFile(DriveIdentity::idFile(root), "not-an-id\n").ok());
  EXPECT_EQ(DriveIdentity::carried(root), std::nullopt);
  EXPECT_TRUE(DriveIdentity::notHeld(m));
}

}  // namespace
}  // namespace qf
