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
    disks.mount("/", "sda1");
  }

  MirrorSpec drive(const std::string& id, const std::string& root) {
    MirrorSpec m;
    m.id = id;
    m.root = root;
    return m;
  }

  // The one drive's finding.
  DriveIdentity::Found find(const MirrorSpec& m, bool withState = true) {
    return DriveIdentity::survey({m}, withState ? std::optional(state.path()) : std::nullopt, disks)[0];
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
  disks.mount(root, "sdx1");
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

TEST_F(DriveIdentityTest, ADriveSeenFirstIsNotTakenWhereItsDriveMayBeAway) {
  const std::string table = dir / "fstab-point";
  const std::string below = dir / "fstab-point/Backup";
  const std::string twin = dir / "twin";
  ASSERT_TRUE(fileio::makeDirs(below) && fileio::makeDirs(twin));
  disks.fileSystemTable = {table};
  ASSERT_EQ(find(drive("e", twin)).away, std::nullopt);
  ASSERT_TRUE(fileio::makeDirs(fileio::parentPath(DriveIdentity::idFile(below))));
  ASSERT_TRUE(fileio::replaceFile(DriveIdentity::idFile(below),
                                  fileio::readFile(DriveIdentity::idFile(twin)).value()).ok());

  // A mount point of the file-system table with nothing mounted: the folder
  // and a folder below it.
  for (const std::string& root : {table, below}) {
    const auto found = find(drive("d", root));
    ASSERT_TRUE(found.away) << root;
    EXPECT_EQ(*found.away, "nothing is mounted at " + table);
  }
  // Holding the id of another configured drive.
  auto both = DriveIdentity::survey({drive("e", twin), drive("f", dir / "twin")}, state.path(), disks);
  EXPECT_EQ(both[0].away, std::nullopt);
  ASSERT_TRUE(both[1].away);
  EXPECT_THAT(*both[1].away, HasSubstr("holds backup drive 'e'"));
  EXPECT_FALSE(fileio::exists(DriveIdentity::idFile(table)));

  // Once mounted, the fresh drive is taken.
  disks.mount(table, "sdx1");
  EXPECT_EQ(find(drive("d", table)).away, std::nullopt);
  EXPECT_TRUE(DriveIdentity::carried(table));
}

TEST_F(DriveIdentityTest, ANewRootIsANewSetupAndWithoutStateNothingIsWritten) {
  const std::string root = dir / "drive";
  const std::string moved = dir / "moved";
  ASSERT_TRUE(fileio::makeDirs(root));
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
