/*
 * Runs the drive rules on real folders below a temporary directory, while mounts, devices and
 * file-system UUIDs come from a fake. A typical test arranges folders and mounts, lets survey() or
 * trust() write the id file and "drives.json", then changes the folder, the mount table or the
 * evidence and asks again. What one call remembers for the next lies on disk, in the state
 * directory and in the drive's folder, so the order of calls within a test matters. Refusals are
 * checked for their reason, their kind and, in the larger tests, for a folder listing that stayed
 * the same.
 */
#include "engine/core/drive_identity.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "engine/core/file_io.h"
#include "engine/core/hashing_writer.h"
#include "engine/core/json_text.h"
#include "engine/core/real_path.h"
#include "tests/fakes/fake_disk_facts.h"
#include "tests/support/temp_dir.h"

namespace qf {
namespace {

using ::testing::HasSubstr;
using testing::FakeDiskFacts;
using Away = DriveIdentity::Away;

// A state directory, drive folders below one temporary folder, and the disks
// as a fake: the computer's own disk at "/", and a drive "sdx1" with its own
// file-system UUID that a test mounts at a folder.
class DriveIdentityTest : public ::testing::Test {
 protected:
  // "/" is both a mount of sda1 and a home, so a test folder with nothing mounted at or above it
  // counts as lying on the computer's own disk. sdx1 and sdy1 exist here but are mounted nowhere
  // until a test mounts them.
  DriveIdentityTest() {
    disks.devices["sda1"] = {"", 1000, std::nullopt, {}, "HOST-FS", std::nullopt};
    disks.devices["sdx1"] = {"", 1000, std::nullopt, {}, "DRIVE-FS", std::nullopt};
    disks.devices["sdy1"] = {"", 1000, std::nullopt, {}, "OTHER-FS", std::nullopt};
    disks.mount("/", "sda1");
    evidence.homes = {"/"};
  }

  // Leaves `identity` unset, as a drive from the settings has it; survey() fills it in the mirror
  // it returns.
  MirrorSpec drive(const std::string& id, const std::string& root) {
    MirrorSpec m;
    m.id = id;
    m.root = root;
    return m;
  }

  // The one drive's finding.
  DriveIdentity::Found find(const MirrorSpec& m, bool withState = true) {
    // Surveys this drive alone, so a clash with another configured drive's folder cannot show
    // here; tests of such clashes call survey() with all the drives. Without state, nothing is
    // remembered between calls.
    return DriveIdentity::survey({m}, withState ? std::optional(state.path()) : std::nullopt, disks,
                                 evidence)[0];
  }

  // Everything below `folder`, hidden files included.
  static std::vector<std::string> contents(const std::string& folder) {
    // Gives paths only, so it shows files added or removed but not changed bytes. Sorted because
    // the iteration order is unspecified and two listings are compared for equality. A folder that
    // does not exist makes the iterator throw.
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) out.push_back(entry.path());
    std::sort(out.begin(), out.end());
    return out;
  }

  // `state` holds "drives.json" and `dir` the drive folders; they are separate so that a drive
  // folder never lies inside the state folder unless a test puts it there.
  testing::TempDir state, dir;
  FakeDiskFacts disks;
  DriveIdentity::Evidence evidence;
};

// First sight on a mounted disk that is no home, with no copies recorded: survey() writes a new id
// and remembers it. The second survey takes the other path, comparing the folder with the record,
// and must arrive at the same id.
TEST_F(DriveIdentityTest, ADriveSeenFirstIsGivenAnIdThatKeepsItConnected) {
  const std::string root = dir / "drive";
  ASSERT_TRUE(fileio::makeDirs(root));
  disks.mount(root, "sdx1");
  const auto first = find(drive("d", root));
  ASSERT_EQ(first.away, std::nullopt);
  const auto id = DriveIdentity::carried(root);
  ASSERT_TRUE(id);
  EXPECT_EQ(first.mirror.identity, *id);
  // The file holds the id and a line end, while carried() and the records give the id without it;
  // comparisons with the raw file text have to add the "\n".
  EXPECT_EQ(fileio::readFile(DriveIdentity::idFile(root)), *id + "\n");
  const auto records = json::parse(fileio::readFile(state / "drives.json").value_or(""));
  EXPECT_EQ(records["drives"]["d"]["id"], *id);
  EXPECT_EQ(records["drives"]["d"]["file_system"], "DRIVE-FS");

  const auto again = find(drive("d", root));
  EXPECT_EQ(again.away, std::nullopt);
  EXPECT_EQ(again.mirror.identity, *id);
  EXPECT_EQ(DriveIdentity::notHeld(again.mirror), std::nullopt);
}

// Each row spoils one thing a remembered drive is checked for: the id being there, the id being
// its own, and the file system being the remembered one. survey() must refuse and must not repair
// the folder by writing an id.
TEST_F(DriveIdentityTest, AFolderThatIsNotTheRememberedDriveIsNotConnectedAndIsLeftAlone) {
  const std::string root = dir / "drive";
  const std::string other = dir / "other";
  ASSERT_TRUE(fileio::makeDirs(root) && fileio::makeDirs(other));
  disks.mount(root, "sdx1").mount(other, "sdy1");
  ASSERT_EQ(find(drive("d", root)).away, std::nullopt);
  // Gives `other` an id file of its own, which the second case below copies into `root`.
  ASSERT_EQ(find(drive("e", other)).away, std::nullopt);  // another drive, set up at its own folder

  struct Case {
    const char* what;
    // A void function, because the ASSERT macros inside it return without a value. Such a failure
    // leaves only the lambda; the loop goes on to its own checks.
    std::function<void()> arrange;
    const char* why;
    Away kind;
  };
  const std::string idFile = DriveIdentity::idFile(root);
  // Read before any case runs, since the first case deletes the file and the third needs the
  // drive's true id back.
  const std::string kept = fileio::readFile(idFile).value();
  // The rows run in order on one folder. In the first the mount table still shows sdx1 at `root`,
  // so the emptied folder is a file system of its own without an id: lostIdentity, not
  // notPluggedIn. The third restores the right id and changes only the UUID, from the remembered
  // DRIVE-FS to CLONE-FS, so the file system alone decides.
  const std::vector<Case> cases = {
      {"the drive unmounted, its mount point left empty",
       [&] {
         std::filesystem::remove_all(root);
         ASSERT_TRUE(fileio::makeDirs(root));
       },
       "no drive identity at ", Away::lostIdentity},
      {"another drive mounted there",
       [&] {
         ASSERT_TRUE(fileio::makeDirs(fileio::parentPath(idFile)));
         ASSERT_TRUE(fileio::replaceFile(idFile, fileio::readFile(DriveIdentity::idFile(other)).value()).ok());
       },
       " holds another drive", Away::otherDrive},
      {"a copy of the drive's folder on another file system",
       [&] {
         ASSERT_TRUE(fileio::replaceFile(idFile, kept).ok());
         disks.devices["sdx1"].fileSystemUuid = "CLONE-FS";
       },
       " is not on the drive's file system", Away::otherDrive},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fileio::makeDirs(root);
    c.arrange();
    // Listed after arrange(), so a difference later can only come from the survey.
    const auto before = contents(root);
    const auto found = find(drive("d", root));
    ASSERT_TRUE(found.away);
    EXPECT_THAT(*found.away, HasSubstr(c.why));
    EXPECT_EQ(found.kind, c.kind);
    // Of the three kinds here only a lost identity may be taken back by the user; a folder that
    // shows another drive offers no trust command.
    EXPECT_EQ(found.needsTrust, c.kind == Away::lostIdentity);
    EXPECT_EQ(found.mirror.identity, "");
    EXPECT_EQ(contents(root), before);
  }
}

// First sight is judged in two steps: where the folder lies, then how many recorded copies read
// back. A folder on a home's disk is refused even when all its copies are sound, and on a mounted
// drive 2 sound of 3 are enough while 1 of 3 is not.
TEST_F(DriveIdentityTest, AFolderSeenFirstIsTakenOnlyOnADiskOfItsOwnAndOnCopiesReadBack) {
  const std::string archive = dir / "archive";      // a home: the archive's own disk
  const std::string volume = dir / "media/BACKUP";  // a drive mounted below the volumes folder
  const std::string twin = dir / "twin";
  ASSERT_TRUE(fileio::makeDirs(archive + "/Backup") && fileio::makeDirs(volume) && fileio::makeDirs(twin));
  disks.devices["sdz1"] = {"", 1000, std::nullopt, {}, "ARCHIVE-FS", std::nullopt};
  disks.mount(archive, "sdz1").mount(volume, "sdx1").mount(twin, "sdy1");
  // With both disks as homes, folders below `dir / "mnt"` (on sda1) and below the archive (on
  // sdz1) are equally the computer's own.
  evidence.homes = {"/", archive};
  // Sets up drive 'e' first, so that its id is in the records and in `twin`; without it the row
  // with another drive's id would have nothing to recognize.
  ASSERT_EQ(find(drive("e", twin)).away, std::nullopt);

  // A copy recorded for the drive: the bytes it was proven with, and what
  // lies at its path now ("": nothing).
  struct Copy {
    std::string proven, there;
  };
  struct Case {
    const char* what;
    std::string root;
    std::vector<Copy> recorded;
    const char* why;  // nullptr: taken
    // The default serves the first three rows, which are refused because they lie on a home's file
    // system. Rows with a null `why` never have their kind read.
    Away kind = Away::notPluggedIn;
  };
  // Drive 'd' is unknown until the row "a new folder on a mounted drive" is taken, which remembers
  // volume + "/new". The later rows use other roots, and a changed root is a new setup, so they
  // too are judged by the first-sight rules.
  const std::vector<Case> cases = {
      {"an empty mount point on the computer's own disk", dir / "mnt", {},
       "is not yet known as backup drive 'd' — nothing is mounted there? If this folder is the drive: "
       "quietframe-native trust-drive --id d"},
      {"a folder on the archive's disk", archive + "/Backup", {}, "is not yet known as backup drive 'd'"},
      {"every recorded copy there and sound, on the computer's own disk", dir / "mnt/copied",
       {{"one", "one"}, {"two", "two"}}, "is not yet known as backup drive 'd'"},
      {"the folder of another configured drive", twin + "/.", {}, " is backup drive 'e'", Away::clash},
      {"the id of another configured drive", volume + "/twin", {}, "holds backup drive 'e'", Away::otherDrive},
      {"a new folder on a mounted drive", volume + "/new", {}, nullptr},
      {"most of the sample sound, on a mounted drive", volume + "/most",
       {{"one", "one"}, {"two", "two"}, {"six", ""}}, nullptr},
      {"one of three sound, one missing, one of other bytes", volume + "/few",
       {{"one", "one"}, {"two", ""}, {"six", "SIX"}},
       "holds only 1 sound of 3 sampled copies recorded for backup drive 'd' — is the drive mounted? If "
       "this folder is the drive: quietframe-native trust-drive --id d",
       Away::lostIdentity},
      {"every copy of its recorded size, none of its bytes", volume + "/sizes", {{"one", "ONE"}, {"two", "TWO"}},
       "holds none of the copies recorded for backup drive 'd'", Away::lostIdentity},
      {"none of the recorded copies there", volume + "/empty", {{"one", ""}},
       "holds none of the copies recorded for backup drive 'd'", Away::lostIdentity},
  };
  // Plants the id of 'e' in a folder on another disk than `twin`: the place itself clashes with
  // nothing, and only the id read from the folder can give it away.
  ASSERT_TRUE(fileio::makeDirs(volume + "/twin/.quietframe"));
  ASSERT_TRUE(fileio::replaceFile(DriveIdentity::idFile(volume + "/twin"),
                                  fileio::readFile(DriveIdentity::idFile(twin)).value())
                  .ok());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(fileio::makeDirs(c.root));
    std::vector<DriveIdentity::RecordedCopy> recorded;
    for (const Copy& copy : c.recorded) {
      // The proven text serves as file name, size and digest, and `there` as the bytes on disk.
      // For {"one", "ONE"} the file one.jpg has the recorded 3 bytes but another SHA-256, so a
      // check by size alone would wrongly count it as sound.
      const std::string path = c.root + "/2024/" + copy.proven + ".jpg";
      if (!copy.there.empty()) {
        ASSERT_TRUE(fileio::makeDirs(c.root + "/2024") && fileio::replaceFile(path, copy.there).ok());
      }
      recorded.push_back({path, static_cast<int64_t>(copy.proven.size()), sha256Hex(copy.proven)});
    }
    // Holds a reference to this round's `recorded`, so it is set anew in each round and must not
    // be called after the round ends. Drive 'e' gets an empty list.
    evidence.recorded = [&recorded](const std::string& id) {
      return id == "d" ? recorded : std::vector<DriveIdentity::RecordedCopy>{};
    };
    const auto before = contents(c.root);
    // Both drives go in together, since a clash with the folder of 'e' can only be seen when 'e'
    // is among the surveyed drives. The finding for 'd' is the second, as findings keep the order
    // of the drives.
    const auto both = DriveIdentity::survey({drive("e", twin), drive("d", c.root)}, state.path(), disks, evidence);
    const auto& found = both[1];
    if (!c.why) {
      EXPECT_EQ(found.away, std::nullopt);
      EXPECT_EQ(found.mirror.identity, DriveIdentity::carried(c.root));
      // A folder that is taken gets an id written, so the check for an unchanged listing below
      // must be skipped.
      continue;
    }
    ASSERT_TRUE(found.away);
    EXPECT_THAT(*found.away, HasSubstr(c.why));
    EXPECT_EQ(found.kind, c.kind);
    EXPECT_EQ(found.needsTrust, c.kind == Away::lostIdentity);
    EXPECT_EQ(contents(c.root), before);
  }
}

// trust() is the one way to connect a folder on the computer's own disk and to replace a lost id.
// The later refusals must leave the drive as it was remembered.
TEST_F(DriveIdentityTest, OnlyTheUserTakesAFolderBackAsTheDrive) {
  const std::string root = dir / "drive";
  const std::string twin = dir / "twin";
  ASSERT_TRUE(fileio::makeDirs(root) && fileio::makeDirs(twin));
  // Nothing is mounted at either folder, so both lie on the file system of "/", a home, where a
  // first sight would refuse them.
  const std::vector<MirrorSpec> both{drive("d", root), drive("e", twin)};
  // A folder on the computer's own disk, set up by the user.
  const auto taken = DriveIdentity::trust(both[0], both, state.path(), disks, evidence);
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
  const auto again = DriveIdentity::trust(both[0], both, state.path(), disks, evidence);
  ASSERT_TRUE(again);
  // With no id left in the folder to keep, trust() writes a new random one, and the old id is no
  // longer the drive's.
  EXPECT_NE(again.value(), taken.value());
  EXPECT_EQ(find(both[0]).mirror.identity, again.value());

  // A missing folder, and a folder holding another configured drive (a
  // copy of its folder, with its id).
  EXPECT_EQ(DriveIdentity::trust(drive("d", dir / "gone"), both, state.path(), disks, evidence).error().kind,
            DriveIdentity::TrustError::Kind::noFolder);
  // 'e' must be taken before the copy is made: that puts its id into the folder that is copied and
  // into the records that tell whose id it is.
  ASSERT_TRUE(DriveIdentity::trust(both[1], both, state.path(), disks, evidence));
  std::filesystem::copy(twin, dir / "copy", std::filesystem::copy_options::recursive);
  const auto refused = DriveIdentity::trust(drive("d", dir / "copy"), both, state.path(), disks, evidence);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, DriveIdentity::TrustError::Kind::refused);
  EXPECT_EQ(refused.error().detail, dir / "copy holds backup drive 'e'");
  // Both refused calls named drive 'd' with another root. Had either changed the records, 'd'
  // would no longer be connected at its first root with this id.
  EXPECT_EQ(find(both[0]).mirror.identity, again.value());
}

// Every row must be refused by survey() and trust() alike, in the same words and with nothing
// written. At the end a drive that is already remembered and trusted is refused as well once its
// folder becomes guarded.
TEST_F(DriveIdentityTest, NoDriveIsACardTheArchiveTheStateOrAWatchedFolder) {
  const std::string archive = dir / "archive";
  const std::string watched = dir / "inbox/watched";
  const std::string card = dir / "volumes/CARD";
  const std::string camera = dir / "mnt/camera";  // a card mounted outside the volume folders
  for (const std::string& folder : {archive, watched, card + "/DCIM/100", camera + "/DCIM", dir / "copies/DCIM/100"})
    ASSERT_TRUE(fileio::makeDirs(folder));
  // The refusal still begins with the link's own path, because settling a root keeps its text when
  // that names the folder the kernel finds.
  ASSERT_EQ(::symlink(archive.c_str(), (dir / "link").c_str()), 0);
  disks.devices["sdc1"] = {"", 1000, std::nullopt, {}, "CARD-FS", std::nullopt};
  disks.devices["sdd1"] = {"", 1000, std::nullopt, {}, "CAMERA-FS", std::nullopt};
  disks.mount(card, "sdc1", "exfat").mount(camera, "sdd1", "vfat");
  // The card's device mounted a second time, and a folder of the archive
  // mounted elsewhere: the mount table tells where each lies.
  disks.mount(dir / "again", "sdc1", "fuseblk").mount(dir / "bound", "sda1", "ext4", "", archive + "/inside");
  const std::vector<DriveIdentity::Guarded> guarded = {{archive, "the archive folder"},
                                                       {state.path(), "the state folder"},
                                                       {watched, "the watched folder"},
                                                       {card, "the card"}};
  struct Case {
    const char* what;
    std::string root;
    std::string why;  // what follows the root
  };
  // The guarded places win over the DCIM rules: the card's DCIM folder "lies inside the card", and
  // the card itself "is the card". Only `camera`, which is not in the guarded list, is known by
  // the DCIM folder at the top of its volume.
  const std::vector<Case> cases = {
      {"the archive", archive, " is the archive folder"},
      {"a link to the archive", dir / "link", " is the archive folder"},
      {"a folder in the state folder", state / "backup", " lies inside the state folder " + state.path()},
      {"a folder holding a watched folder", dir / "inbox", " holds the watched folder " + watched},
      {"the card", card, " is the card"},
      {"the card's DCIM folder", card + "/DCIM", " lies inside the card " + card},
      {"a folder of the card's device mounted again", dir / "again/BACKUP", " lies inside the card " + card},
      {"a folder of the archive mounted elsewhere", dir / "bound", " lies inside the archive folder " + archive},
      {"a DCIM folder of copies", dir / "copies/DCIM/100", " lies inside the DCIM folder " + dir / "copies/DCIM" + ", where a camera keeps its photos"},
      {"the mount point of a volume with a DCIM folder", camera, " is a card: a volume with a DCIM folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(fileio::makeDirs(c.root));
    evidence.guarded = guarded;
    const auto before = contents(c.root);
    const auto found = find(drive("d", c.root));
    ASSERT_TRUE(found.away);
    EXPECT_EQ(*found.away, c.root + c.why);
    EXPECT_EQ(found.kind, Away::clash);
    EXPECT_FALSE(found.needsTrust);
    const auto refused = DriveIdentity::trust(drive("d", c.root), {drive("d", c.root)}, state.path(), disks, evidence);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, DriveIdentity::TrustError::Kind::clash);
    EXPECT_EQ(refused.error().detail, c.root + c.why);
    EXPECT_EQ(contents(c.root), before);
    // Holds because no row has been taken so far; the trust() call that does write the records has
    // to stay after this loop.
    EXPECT_FALSE(fileio::exists(state / "drives.json"));
  }

  // The archive, taken as a drive before the rule: no longer connected.
  evidence.guarded.clear();
  ASSERT_TRUE(DriveIdentity::trust(drive("d", archive), {drive("d", archive)}, state.path(), disks, evidence));
  ASSERT_EQ(find(drive("d", archive)).away, std::nullopt);
  evidence.guarded = guarded;
  const auto found = find(drive("d", archive));
  EXPECT_EQ(found.away, archive + " is the archive folder");
  EXPECT_EQ(found.mirror.identity, "");
}

// No drive is, lies inside or holds another configured drive's folder,
// under whatever name, nor lies on a file system kept in memory: each such
// drive is not connected, and neither trust() nor a first sight takes it.
TEST_F(DriveIdentityTest, NoDriveIsInsideAnotherDriveOrInMemory) {
  const std::string first = dir / "first";
  const std::string inside = first + "/second";
  ASSERT_TRUE(fileio::makeDirs(inside) && fileio::makeDirs(dir / "bound") && fileio::makeDirs(dir / "ram/bk") &&
              fileio::makeDirs(dir / "zram/bk") && fileio::makeDirs(dir / "apart"));
  ASSERT_EQ(::symlink(first.c_str(), (dir / "link").c_str()), 0);
  disks.devices["zram0"] = {"", 1000, std::nullopt, {}, "ZRAM-FS", std::nullopt};
  // The first drive's folder "second" mounted elsewhere as well.
  disks.mount(first, "sdx1").mount(dir / "bound", "sdx1", "ext4", "", "/second");
  disks.mount(dir / "apart", "sdy1").mount(dir / "ram", std::nullopt, "tmpfs", "tmpfs");
  disks.mount(dir / "zram", "zram0");
  struct Case {
    const char* what;
    std::vector<MirrorSpec> drives;
    // One entry for each drive, in the order of `drives`; the loop below uses one index for both
    // lists and for the findings.
    std::vector<std::string> why;  // of each drive, after its root; "" when it is connected
  };
  const std::string memory = "): whatever is written there is gone when the computer stops";
  const std::vector<Case> cases = {
      {"one inside the other",
       {drive("a", first), drive("b", inside)},
       {" holds backup drive 'b' " + inside, " lies inside backup drive 'a' " + first}},
      {"a folder of one mounted elsewhere",
       {drive("a", first), drive("b", dir / "bound")},
       {" holds backup drive 'b' " + dir / "bound", " lies inside backup drive 'a' " + first}},
      {"one folder twice", {drive("a", first), drive("b", dir / "link")}, {" is backup drive 'b'", " is backup drive 'a'"}},
      {"a memory file system", {drive("a", dir / "ram/bk"), drive("b", dir / "apart")},
       {" lies on a file system kept in memory (tmpfs" + memory, ""}},
      {"a memory disk", {drive("a", dir / "zram/bk")}, {" lies on a file system kept in memory (ext4 on /dev/zram0" + memory}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A case may connect a drive and so write records; without them each case begins at first
    // sight. Removing a file that is not there is no error.
    std::filesystem::remove(state / "drives.json");
    std::vector<std::vector<std::string>> before;
    // Listed for all drives before the one survey that judges them together, since it may write
    // into any of them.
    for (const MirrorSpec& m : c.drives) before.push_back(contents(m.root));
    const auto found = DriveIdentity::survey(c.drives, state.path(), disks, evidence);
    for (size_t i = 0; i < c.drives.size(); ++i) {
      const MirrorSpec& m = c.drives[i];
      SCOPED_TRACE(m.id);
      if (c.why[i].empty()) {
        EXPECT_EQ(found[i].away, std::nullopt);
        // The connected drive was given an id; removing it returns the folder to how the case
        // found it. `continue` skips trust(), which is only asked about refused drives.
        std::filesystem::remove_all(m.root + "/.quietframe");
        continue;
      }
      EXPECT_EQ(found[i].away, m.root + c.why[i]);
      EXPECT_EQ(found[i].kind, Away::clash);
      const auto refused = DriveIdentity::trust(m, c.drives, state.path(), disks, evidence);
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error().kind, DriveIdentity::TrustError::Kind::clash);
      EXPECT_EQ(refused.error().detail, m.root + c.why[i]);
      EXPECT_EQ(contents(m.root), before[i]);
    }
  }
}

// A drive's path is settled to one folder: its text while the text names
// the folder the kernel finds, else that folder.
TEST_F(DriveIdentityTest, ADrivesPathIsSettledToTheFolderTheKernelFinds) {
  // Both disk/bk and bk exist, so a wrong reading would find a folder and write there instead of
  // failing on a missing one.
  ASSERT_TRUE(fileio::makeDirs(dir / "disk/deep") && fileio::makeDirs(dir / "disk/bk") && fileio::makeDirs(dir / "bk"));
  ASSERT_EQ(::symlink((dir / "disk/deep").c_str(), (dir / "deep").c_str()), 0);
  // The temporary folder's own path may contain links, so where the kernel's form is expected it
  // has to start from the resolved path.
  const std::string real = RealPath::of(dir.path()).value();
  const struct {
    std::string root, settled;
  } cases[] = {
      {dir / "bk/", dir / "bk"},
      {dir / "deep", dir / "deep"},                  // a link: its text names the same folder
      {dir / "disk/deep/../bk", dir / "disk/bk"},    // ".." without a link
      {dir / "deep/../bk", real + "/disk/bk"},       // the kernel leaves the link's target
      {dir / "deep/../new", real + "/disk/new"},     // not there yet: read the same way
      {dir / "gone/x/../y", dir / "gone/y"},
  };
  for (const auto& c : cases) EXPECT_EQ(DriveIdentity::settledRoot(c.root), c.settled) << c.root;

  // The drive found at such a path is written at the settled folder only.
  ASSERT_TRUE(fileio::makeDirs(dir / "disk/deep/sub"));
  disks.mount(dir / "disk", "sdx1");
  const auto found = find(drive("d", dir / "deep/../bk"));
  ASSERT_EQ(found.away, std::nullopt);
  EXPECT_EQ(found.mirror.root, real + "/disk/bk");
  EXPECT_EQ(DriveIdentity::carried(real + "/disk/bk"), found.mirror.identity);
  // The folder the text would name must stay untouched; an id written here would mean that judging
  // and writing used different folders.
  EXPECT_TRUE(contents(dir / "bk").empty());
}

// Once a drive is remembered on a disk of its own, its folder on a home's file system means an
// absent drive, whatever the folder holds. Neither survey() nor trust() may move it there, but a
// new file system mounted at the folder may be taken.
TEST_F(DriveIdentityTest, ADriveOfADiskOfItsOwnIsNeverTakenBackOntoTheComputersDisks) {
  const std::string root = dir / "drive";
  const std::string archiveDisk = dir / "pictures";
  const std::string onArchiveDisk = archiveDisk + "/drive";
  ASSERT_TRUE(fileio::makeDirs(root) && fileio::makeDirs(onArchiveDisk));
  disks.devices["sdz1"] = {"", 1000, std::nullopt, {}, "ARCHIVE-FS", std::nullopt};
  disks.mount(root, "sdx1").mount(archiveDisk, "sdz1").mount(onArchiveDisk, "sdy1");
  // The second home is a folder inside `archiveDisk`; what counts is its file system, sdz1.
  // `onArchiveDisk` is no home's folder yet, because sdy1 is mounted on it.
  evidence.homes = {"/", archiveDisk + "/archive"};
  const std::vector<MirrorSpec> both{drive("d", root), drive("a", onArchiveDisk)};
  for (const auto& found : DriveIdentity::survey(both, state.path(), disks, evidence))
    ASSERT_EQ(found.away, std::nullopt) << found.mirror.id;
  const std::string keptId = fileio::readFile(DriveIdentity::idFile(root)).value();

  // Both pulled: their mount folders are left on the computer's disk and the
  // archive's; one of them still holds a copy of the drive's id file.
  disks.mountList.erase(std::remove_if(disks.mountList.begin(), disks.mountList.end(),
                                       [](const MountFacts& m) { return m.device != "sda1" && m.device != "sdz1"; }),
                        disks.mountList.end());
  // Drive 'a' loses its id and 'd' keeps it, and both must get the same answer: a matching id on
  // the wrong file system does not connect a drive.
  std::filesystem::remove_all(onArchiveDisk + "/.quietframe");
  // Taken before the refusals and compared after each, so that neither call can quietly replace
  // the remembered file system.
  const std::string records = fileio::readFile(state / "drives.json").value();
  for (const MirrorSpec& m : both) {
    SCOPED_TRACE(m.id);
    const auto before = contents(m.root);
    const auto found = DriveIdentity::survey({m}, state.path(), disks, evidence)[0];
    EXPECT_EQ(found.away, "nothing is mounted at " + m.root + " — is the drive plugged in?");
    EXPECT_EQ(found.kind, Away::notPluggedIn);
    EXPECT_FALSE(found.needsTrust);
    const auto refused = DriveIdentity::trust(m, both, state.path(), disks, evidence);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, DriveIdentity::TrustError::Kind::unplugged);
    EXPECT_THAT(refused.error().detail, HasSubstr("nothing is mounted at " + m.root + ": backup drive '" + m.id +
                                                  "' is a disk of its own, plug it in"));
    EXPECT_EQ(contents(m.root), before);
    EXPECT_EQ(fileio::readFile(state / "drives.json"), records);
  }

  // The drive reformatted (a new file system, no id): the user may take it.
  std::filesystem::remove_all(root + "/.quietframe");
  disks.devices["sdw1"] = {"", 1000, std::nullopt, {}, "NEW-FS", std::nullopt};
  disks.mount(root, "sdw1");
  const auto lost = find(both[0]);
  EXPECT_EQ(lost.kind, Away::lostIdentity);
  EXPECT_TRUE(lost.needsTrust);
  const auto taken = DriveIdentity::trust(both[0], both, state.path(), disks, evidence);
  ASSERT_TRUE(taken);
  // `keptId` is the raw text of the id file with its line end, so the new id needs one too;
  // without it the two would differ even if the id were the same.
  EXPECT_NE(taken.value() + "\n", keptId);
  EXPECT_EQ(find(both[0]).mirror.identity, taken.value());
  // trust() replaces the whole memory of the drive: DRIVE-FS gives way to NEW-FS, which later
  // surveys will compare with.
  EXPECT_EQ(json::parse(fileio::readFile(state / "drives.json").value())["drives"]["d"]["file_system"], "NEW-FS");
}

// Two drives are remembered in the same way, with an id and no file system. Only the place
// differs: the bare folder lies on a home's disk and waits for the user, while the share is a
// mount of its own and is connected by its id alone.
TEST_F(DriveIdentityTest, ARememberedFolderWithoutAFileSystemOnTheComputersDiskWaitsForTheUser) {
  // As the engine before left it: a bare mount folder taken at first sight,
  // its id written there, remembered without a file system (the computer's
  // disk gave none); and a network share, which has none either.
  const std::string bare = dir / "mnt/backup";
  const std::string share = dir / "share";
  const std::string bareId = "0b6a1f54-3c2e-4d7a-9e18-5f4c3b2a1d09";
  const std::string shareId = "7c1d2e3f-4a5b-4c6d-8e7f-901a2b3c4d5e";
  // Each folder holds the id its record names, so a missing or foreign id cannot be the reason for
  // the refusal below.
  for (const auto& [root, id] : {std::pair{bare, bareId}, std::pair{share, shareId}}) {
    ASSERT_TRUE(fileio::makeDirs(fileio::parentPath(DriveIdentity::idFile(root))));
    ASSERT_TRUE(fileio::replaceFile(DriveIdentity::idFile(root), id + "\n").ok());
  }
  // Leaves trust() no UUID to remember for the computer's disk. The "trusted" mark is then the
  // only thing that sets the taken folder apart from the one refused before.
  disks.devices["sda1"].fileSystemUuid.reset();
  disks.mount(share, std::nullopt, "nfs4", "server:/photos");
  const std::string records = json::compact(
      {{"drives", {{"d", {{"root", bare}, {"id", bareId}}}, {"n", {{"root", share}, {"id", shareId}}}}}});
  state.write("drives.json", records);
  const std::vector<MirrorSpec> both{drive("d", bare), drive("n", share)};

  const auto found = DriveIdentity::survey(both, state.path(), disks, evidence);
  ASSERT_TRUE(found[0].away);
  EXPECT_EQ(*found[0].away, bare + " is not yet known as backup drive 'd' — nothing is mounted there? If this "
                                   "folder is the drive: quietframe-native trust-drive --id d");
  EXPECT_EQ(found[0].kind, Away::notPluggedIn);
  EXPECT_EQ(found[1].away, std::nullopt);
  EXPECT_EQ(found[1].mirror.identity, shareId);
  EXPECT_EQ(fileio::readFile(state / "drives.json"), records);

  // The user's word takes it, and keeps it though its disk gives no file
  // system to remember.
  const auto taken = DriveIdentity::trust(both[0], both, state.path(), disks, evidence);
  ASSERT_TRUE(taken);
  // The folder still carried an id, so trust() keeps it instead of writing a new one.
  EXPECT_EQ(taken.value(), bareId);
  EXPECT_EQ(json::parse(fileio::readFile(state / "drives.json").value())["drives"]["d"]["trusted"], true);
  EXPECT_EQ(find(both[0]).mirror.identity, bareId);
}

// The id travels with the folder: after a change of root the drive is set up anew and the id found
// there is adopted. Without a state directory an id is only read, never made.
TEST_F(DriveIdentityTest, ANewRootIsANewSetupAndWithoutStateNothingIsWritten) {
  const std::string root = dir / "drive";
  const std::string moved = dir / "moved";
  ASSERT_TRUE(fileio::makeDirs(root));
  // `moved` is in the mount table before its folder exists; the rename below creates it, and both
  // paths are on sdx1 from the start.
  disks.mount(root, "sdx1").mount(moved, "sdx1");
  // Connected by the first-sight rules but with an empty identity: with nowhere to remember an id,
  // none is written to the drive.
  const auto nothing = find(drive("d", root), false);
  EXPECT_EQ(nothing.away, std::nullopt);
  EXPECT_EQ(nothing.mirror.identity, "");
  EXPECT_TRUE(contents(root).empty());

  const std::string id = find(drive("d", root)).mirror.identity;
  ASSERT_FALSE(id.empty());
  // Carries the id file along with the folder. The record still names the old root, so the next
  // survey treats this as a new setup.
  ASSERT_EQ(::rename(root.c_str(), moved.c_str()), 0);  // mounted elsewhere, the settings follow
  const auto found = find(drive("d", moved));
  EXPECT_EQ(found.away, std::nullopt);
  EXPECT_EQ(found.mirror.identity, id);
  EXPECT_EQ(find(drive("d", moved), false).mirror.identity, id);
}

// Damaged records must not pass for empty ones: that would set drives up anew and overwrite what
// is left of the file. The four texts fail at different depths: no JSON at all, a list at the top,
// an id that is a number, and a list where the drives belong.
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

// notHeld() compares the identity in the mirror with the id file as it is now, without records or
// mount table. A deleted file and one whose first line is no UUID both count as not held.
TEST_F(DriveIdentityTest, AFolderThatLostItsIdIsNotHeld) {
  const std::string root = dir / "drive";
  ASSERT_TRUE(fileio::makeDirs(root));
  disks.mount(root, "sdx1");
  // Keeps the surveyed mirror, since it has the identity set; a mirror straight from drive() has
  // none and would pass every check.
  const MirrorSpec m = find(drive("d", root)).mirror;
  EXPECT_EQ(DriveIdentity::notHeld(m), std::nullopt);
  // With no identity there is nothing to compare, so the answer is the same even for a folder that
  // does not exist.
  EXPECT_EQ(DriveIdentity::notHeld(drive("d", dir / "anything")), std::nullopt);  // no identity to hold
  ASSERT_EQ(::unlink(DriveIdentity::idFile(root).c_str()), 0);
  EXPECT_TRUE(DriveIdentity::notHeld(m));
  ASSERT_TRUE(fileio::replaceFile(DriveIdentity::idFile(root), "not-an-id\n").ok());
  EXPECT_EQ(DriveIdentity::carried(root), std::nullopt);
  EXPECT_TRUE(DriveIdentity::notHeld(m));
}

}  // namespace
}  // namespace qf
