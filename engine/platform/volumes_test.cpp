/*
 * Checks how Volumes picks the folders that count as cards and drives. Apart from the environment
 * test, Places is built by hand with an invented user, and where mounts matter a mount table is
 * written to a temporary folder. That value then goes through roots, mounted, unmountedFolders,
 * rootsText or isDirectlyInVolumes. Exact lists are compared, so order counts as well as content.
 */
#include "engine/platform/volumes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "engine/core/file_io.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace qf::platform::Volumes {
namespace {

using testing::ScopedEnv;

TEST(Volumes, RootsAreThePerUserFoldersMediaAndTheConfiguredFolders) {
  // The two spellings of /srv/cards count as one root, which keeps the place of its first mention
  // and loses the trailing slash.
  Places places{"alice", {"/srv/cards/", "/srv/more", "/srv/cards"}, ""};
  EXPECT_EQ(roots(places), (std::vector<std::string>{"/media/alice", "/run/media/alice", "/media",
                                                     "/srv/cards", "/srv/more"}));
  EXPECT_EQ(rootsText(places),
            "/media/alice/*, /run/media/alice/*, /media/*, /srv/cards/* or /srv/more/*");

  // Without a usable login name only /media is left.
  for (const char* user : {"", "..", "a/b"}) {
    // An empty name, a parent reference or a name with a slash is not one plain folder name, so
    // both per-user roots are dropped rather than built from it.
    Places bare{user, {}, ""};
    EXPECT_EQ(roots(bare), std::vector<std::string>{"/media"}) << user;
    EXPECT_EQ(rootsText(bare), "/media/*");
  }
}

TEST(Volumes, CurrentReadsTheEnvironmentColonSeparated) {
  // The leading, doubled and trailing colons make empty fields, which must be skipped: five fields
  // yield two folders.
  ScopedEnv env("QUIETFRAME_VOLUMES", std::string(":/a/one::/b/two:"));
  auto places = current();
  EXPECT_EQ(places.extraRoots, (std::vector<std::string>{"/a/one", "/b/two"}));
  EXPECT_FALSE(places.user.empty());
  EXPECT_EQ(roots().back(), "/b/two");
  EXPECT_TRUE(isDirectlyInVolumes("/a/one/CARD"));

  ScopedEnv none("QUIETFRAME_VOLUMES", std::nullopt);
  EXPECT_TRUE(current().extraRoots.empty());

  // A test's world: its roots replace the system's, its table the kernel's.
  ScopedEnv world("QUIETFRAME_TEST_VOLUMES", std::string("/t/media::/t/run/"));
  ScopedEnv table("QUIETFRAME_TEST_MOUNTS", std::string("/t/mountinfo"));
  EXPECT_EQ(roots(), (std::vector<std::string>{"/t/media", "/t/run"}));
  EXPECT_EQ(current().mountInfoPath, "/t/mountinfo");
  // Set but empty still replaces the system's roots, so none are left. With the variable unset, as
  // further up, the system's roots apply.
  ScopedEnv empty("QUIETFRAME_TEST_VOLUMES", std::string());
  EXPECT_TRUE(roots().empty());
  EXPECT_FALSE(isDirectlyInVolumes("/media/" + current().user + "/CARD"));
}

// A test's volume roots stand for /media/<user>, /run/media/<user> and /media
// with their meaning: mount points count, other folders in them do not.
TEST(Volumes, ATestsRootsReplaceTheSystemsAndKeepTheirMeaning) {
  testing::TempDir dir;
  const std::string media = dir / "media";
  for (const char* folder : {"media/CARD/DCIM", "media/LOOSE/DCIM", "vols/X"}) fileio::makeDirs(dir / folder);
  std::string table = dir.write("mountinfo", "22 1 259:2 / / rw - ext4 /dev/nvme0n1p2 rw\n"
                                             "40 22 8:17 / /media/alice/REAL rw - vfat /dev/sdb1 rw\n"
                                             "41 22 8:18 / " + media + "/CARD rw - vfat /dev/sdc1 rw\n");
  Places places{"alice", {dir / "vols"}, table, "", std::vector<std::string>{media + "/"}};
  EXPECT_EQ(roots(places), (std::vector<std::string>{media, dir / "vols"}));
  // REAL is in the table but its parent is no root here, so it is left out. X has no row, yet
  // counts because it lies in a configured folder.
  EXPECT_EQ(mounted(places), (std::vector<std::string>{media + "/CARD", dir / "vols/X"}));
  EXPECT_EQ(unmountedFolders(places), std::vector<std::string>{media + "/LOOSE"});
  EXPECT_EQ(rootsText(places), media + "/* or " + (dir / "vols") + "/*");
  EXPECT_FALSE(isDirectlyInVolumes("/media/alice/REAL", places));
}

TEST(Volumes, MountedListsMountPointsDirectlyInRootsAndConfiguredSubFolders) {
  testing::TempDir dir;
  std::string vols = dir / "vols";
  fileio::makeDirs(vols + "/CARD/DCIM");
  fileio::makeDirs(vols + "/.hidden");
  fileio::makeDirs(dir / "elsewhere");
  dir.write("vols/notes.txt", "not a folder");
  ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), (vols + "/link").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "missing").c_str(), (vols + "/dangling").c_str()), 0);

  // In the kernel's mountinfo format the fifth field is the mount point, and a space in it is
  // written as an octal escape, as in the B Drive row.
  std::string table = dir.write(
      "mountinfo",
      "22 1 259:2 / / rw - ext4 /dev/nvme0n1p2 rw\n"
      "40 22 8:17 / /media/alice/CARD rw - vfat /dev/sdb1 rw\n"
      "41 40 8:17 / /media/alice/CARD rw - vfat /dev/sdb1 rw\n"          // mounted twice
      "42 40 8:18 / /media/alice/CARD/nested rw - vfat /dev/sdb2 rw\n"   // not directly in a root
      "43 22 8:33 / /run/media/alice/B\\040Drive rw - exfat /dev/sdc1 rw\n"
      "44 22 8:49 / /media/usb0 rw - vfat /dev/sdd1 rw\n"
      "45 22 0:40 / /media/alice rw - tmpfs tmpfs rw\n"                  // a root itself
      "46 22 8:65 / /media/bob/THEIRS rw - vfat /dev/sde1 rw\n"          // another user's
      "47 22 8:81 / /mnt/stick rw - vfat /dev/sdf1 rw\n");
  Places places{"alice", {vols, dir / "absent"}, table};

  // The expected order follows the last path component, not the full path: .hidden, B Drive, CARD,
  // CARD, link, usb0. The link to a folder is listed under its own path, while the dangling link
  // and the plain file are not.
  EXPECT_EQ(mounted(places),
            (std::vector<std::string>{vols + "/.hidden", "/run/media/alice/B Drive",
                                      "/media/alice/CARD", vols + "/CARD", vols + "/link",
                                      "/media/usb0"}));

  // An unreadable table and missing folders give nothing, not a failure.
  Places nothing{"alice", {dir / "absent"}, dir / "no-such-table"};
  EXPECT_TRUE(mounted(nothing).empty());
}

// What a user may take for a card: a folder where cards are mounted that
// nothing is mounted on. The configured folders' sub-folders are volumes.
TEST(Volumes, UnmountedFoldersAreThoseInTheMountRootsWithNothingMounted) {
  testing::TempDir dir;
  const std::string top = dir / "system";
  for (const char* folder : {"/media/alice/CARD/DCIM", "/media/alice/MOUNTED", "/run/media/alice/COPY",
                             "/media/usb0", "/media/bob/THEIRS"})
    fileio::makeDirs(top + folder);
  fileio::makeDirs(dir / "vols/X");
  std::string table = dir.write("mountinfo", "22 1 259:2 / / rw - ext4 /dev/nvme0n1p2 rw\n"
                                             "40 22 8:17 / " + top + "/media/alice/MOUNTED rw - vfat /dev/sdb1 rw\n");
  Places places{"alice", {dir / "vols"}, table, top};
  // The folder bob is listed because it lies unmounted in the /media root, whereas alice beside it
  // is a root itself. Capitals sort before small letters, hence CARD and COPY come first.
  EXPECT_EQ(unmountedFolders(places), (std::vector<std::string>{top + "/media/alice/CARD", top + "/run/media/alice/COPY",
                                                                top + "/media/bob", top + "/media/usb0"}));
  EXPECT_EQ(mounted(places), (std::vector<std::string>{top + "/media/alice/MOUNTED", dir / "vols/X"}));
}

TEST(Volumes, DirectlyInVolumesIsATextTestOnTheParentFolder) {
  Places places{"alice", {"/srv/cards"}, ""};
  // None of these paths has to exist: a trailing slash is ignored and the parent reference is
  // resolved in the text before the parent is compared with the roots.
  struct Case {
    const char* path;
    bool in;
  } cases[] = {
      {"/media/alice/CARD", true},
      {"/media/alice/CARD/", true},
      {"/media/alice/../alice/CARD", true},
      {"/run/media/alice/CARD", true},
      {"/media/usb0", true},
      {"/srv/cards/CARD", true},
      {"/media/alice/CARD/DCIM", false},
      {"/media/alice", false},   // a root is not a volume
      {"/media", false},
      {"/media/bob/CARD", false},
      {"/home/alice/CARD", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isDirectlyInVolumes(c.path, places), c.in) << c.path;
}

}  // namespace
}  // namespace qf::platform::Volumes
