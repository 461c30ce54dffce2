// A backup drive and a card on real file systems: an ext4 drive on a loop
// device that is pulled (its mount point left behind) and brought back, seen
// for the first time where nothing is mounted, taken back after its identity
// was lost, and an exFAT card whose file changes after its import, or that
// holds copies of an imported photo; what each command reads of the world.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "engine/core/json_text.h"
#include "tests/e2e/card_run_bed.h"
#include "tests/fakes/gphotos/fake_gphotos.h"
#include "tests/support/fake_s3.h"
#include "tests/support/loop_volume.h"

namespace qf::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using qf::testing::FakeS3;

// Two loop volumes on top of CardRunBed: a card to import from and a backup drive that a test can
// unmount and mount again. Both are mounted before a test's body runs; the settings are not
// written here, so each test names its own mirror before its first command.
class DriveAndCard : public CardRunBed {
 protected:
  // LoopVolume::mount answers with an empty string on success and a reason otherwise. The drive is
  // tried only when the card is mounted, so `why` keeps the first failure, and a machine that
  // cannot mount skips the test instead of failing it.
  void SetUp() override {
    std::string why = cardVolume.mount(dir / "card.img", "CARD", "", card, "48M");
    if (why.empty()) why = driveVolume.mount(dir / "drive.img", "DRIVE", kDriveUuid, drive, "48M");
    if (!why.empty()) GTEST_SKIP() << why;
  }

  static constexpr const char* kDriveUuid = "5e2d8a41-0c7b-4f63-b1d9-3a8e6f2c7d05";
  // Both paths are built from the base's members, which exist before these initializers run. They
  // are declared ahead of the volumes because SetUp hands them over as mount points.
  const std::string card = root + "/CARD";
  const std::string drive = dir / "drive";
  // As members of the derived class the volumes are destroyed before the base's `dir`, which holds
  // their image files and the drive's mount point.
  testing::LoopVolume cardVolume{testing::FileSystem::exfat};
  testing::LoopVolume driveVolume;
};

// Takes one drive through three states: connected, pulled, and back without its copy. The same
// photos stay in play, so each run is judged against what the earlier ones recorded.
TEST_F(DriveAndCard, APulledDriveIsNotConnectedAndCopiesMissingOnItsReturnAreMadeAgain) {
  // With two copies required, the archive's copy and the one on 'd' are just enough; without the
  // drive no photo can reach the count.
  settings({{"mirrors", {{{"id", "d"}, {"path", drive}}}}, {"required_copies", 2}});
  photo(card, "DCIM/100/IMG_0001.JPG", "one");
  auto r = run({"run", card});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  ASSERT_THAT(r.out, HasSubstr("SAFE TO FORMAT " + card + " — all 1 files have 2 verified copies"));
  const std::vector<std::string> onDrive = filesBelow(drive);
  // Fatal, because onDrive[0] is used further down as the path of the one copy.
  ASSERT_EQ(onDrive.size(), 1u);

  // The drive is pulled; its mount point stays behind, empty, on this disk.
  // The copy recorded on it cannot be reached, so it neither makes the card
  // safe nor lets delete-after-import take the file it copied.
  settings({{"mirrors", {{{"id", "d"}, {"path", drive}}}},
            {"required_copies", 2},
            {"delete_from_card_after_import", true}});
  // From here `drive` is a plain folder on the test's own disk, so whatever is found below it was
  // written by mistake to the wrong file system.
  driveVolume.unmount();
  photo(card, "DCIM/100/IMG_0002.JPG", "two");
  r = run({"run", card});
  EXPECT_THAT(r.out, HasSubstr("backup drive 'd' not connected: "));
  // Both files count as unprotected: IMG_0001 has a recorded drive copy that cannot be reached,
  // and IMG_0002 never got one. Each is left with its archive copy, one short of two.
  EXPECT_THAT(r.out, HasSubstr("DO NOT FORMAT " + card + " — 2 of 2 files not yet protected"));
  EXPECT_THAT(r.out, HasSubstr("missing copies: backup drive 'd' (2): not connected"));
  EXPECT_THAT(r.out, Not(HasSubstr("SAFE TO FORMAT")));
  // Deletion is switched on in the settings above, so this shows that the missing protection held
  // it back.
  EXPECT_THAT(r.out, Not(HasSubstr("deleted ")));
  EXPECT_TRUE(fileio::exists(card + "/DCIM/100/IMG_0001.JPG"));
  EXPECT_TRUE(fileio::exists(card + "/DCIM/100/IMG_0002.JPG"));
  EXPECT_EQ(everythingBelow(drive), "");

  // Back, but without the copy it had: the run says so, copies it again and
  // only then calls the card safe.
  ASSERT_EQ(driveVolume.remount(drive), "");
  // This is IMG_0001's copy. IMG_0002 was imported while the drive was away, so the drive has no
  // file of it yet, and the next run must make two copies for two different reasons.
  ASSERT_EQ(::unlink((drive + "/" + onDrive[0]).c_str()), 0);
  r = run({"run", card});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("backup drive 'd': recorded copy " + drive + "/" + onDrive[0] +
                               " is missing on the drive — copying it again"));
  EXPECT_THAT(r.out, HasSubstr("SAFE TO FORMAT " + card + " — all 2 files have 2 verified copies"));
  // The remade copy and the first copy of IMG_0002. The archive also has two files, so filling the
  // drive did not import either photo a second time.
  EXPECT_EQ(filesBelow(drive).size(), 2u);
  EXPECT_EQ(filesBelow(archive).size(), 2u);
  EXPECT_THAT(r.out, HasSubstr("deleted 2 protected file(s) from " + card));
  EXPECT_TRUE(filesBelow(card).empty());
}

// The drive is away before any command has seen it, so the engine has no record of it to compare
// with. The same empty folder is met twice, before and after the drive becomes known, and the
// reason given differs.
TEST_F(DriveAndCard, AMountFolderWithNothingMountedIsNotTakenForTheDriveAtFirstSight) {
  settings({{"mirrors", {{{"id", "d"}, {"path", drive}}}}, {"required_copies", 2}});
  driveVolume.unmount();
  photo(card, "DCIM/100/IMG_0001.JPG", "one");
  auto r = run({"run", card});
  EXPECT_THAT(r.out, HasSubstr("backup drive 'd' not connected: " + drive +
                               " is not yet known as backup drive 'd' — nothing is mounted there? If "
                               "this folder is the drive: quietframe-native trust-drive --id d"));
  EXPECT_THAT(r.out, HasSubstr("DO NOT FORMAT " + card));
  EXPECT_EQ(everythingBelow(drive), "");
  // The refused folder must not be recorded either, or the next run would take it for a known
  // drive.
  EXPECT_FALSE(fileio::exists(state + "/drives.json"));

  r = run({"status"});
  const json::Value mirror = json::parse(r.out)["protection"]["mirrors"][0];
  EXPECT_EQ(mirror["connected"], false);
  EXPECT_EQ(mirror["not_connected_kind"], "not_plugged_in");
  // False although the reason mentions trust-drive: the state is reported as a drive not plugged
  // in. A mounted drive whose identity file is gone reports true, as a later test checks.
  EXPECT_EQ(mirror["needs_trust"], false);
  EXPECT_THAT(mirror["not_connected_reason"].get<std::string>(), HasSubstr("trust-drive --id d"));
  r = run({"sync"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out, HasSubstr("nothing to sync — no backup drive is connected"));
  EXPECT_EQ(everythingBelow(drive), "");

  // Mounted there: the drive at first sight.
  ASSERT_EQ(driveVolume.remount(drive), "");
  // Mounting is enough, with no trust-drive in between. The photo was already imported by the
  // first run, so this run has only the drive's copy left to make.
  r = run({"run", card});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("SAFE TO FORMAT " + card + " — all 1 files have 2 verified copies"));

  // Pulled again: not connected, nothing written in its mount folder.
  driveVolume.unmount();
  photo(card, "DCIM/100/IMG_0002.JPG", "two");
  r = run({"run", card});
  // The drive is known by now, so the message speaks of the missing mount and no longer of an
  // unknown folder.
  EXPECT_THAT(r.out, HasSubstr("backup drive 'd' not connected: nothing is mounted at " + drive));
  EXPECT_THAT(r.out, HasSubstr("DO NOT FORMAT " + card));
  EXPECT_EQ(everythingBelow(drive), "");
}

TEST_F(DriveAndCard, AnEarlierStateWhoseDriveIsNotMountedCopiesNothingToTheMountFolder) {
  settings({{"mirrors", {{{"id", "d"}, {"path", drive}}}}, {"required_copies", 2}});
  photo(card, "DCIM/100/IMG_0001.JPG", "one");
  photo(card, "DCIM/100/IMG_0002.JPG", "two");
  auto r = run({"run", card});
  ASSERT_THAT(r.out, HasSubstr("SAFE TO FORMAT " + card));

  // The state as the engine before drive identities left it: no drive
  // records; the copies are recorded in the manifest.
  ASSERT_EQ(::unlink((state + "/drives.json").c_str()), 0);
  // The manifest still lists two copies below `drive`, while the folder there is now empty.
  // Reading that as copies lost from the drive would fill the mount folder, hence the check below
  // that nothing is copied again.
  driveVolume.unmount();
  r = run({"run", card});
  EXPECT_THAT(r.out, HasSubstr("backup drive 'd' not connected: " + drive +
                               " is not yet known as backup drive 'd'"));
  EXPECT_THAT(r.out, Not(HasSubstr("copying it again")));
  EXPECT_THAT(r.out, HasSubstr("DO NOT FORMAT " + card));
  EXPECT_EQ(everythingBelow(drive), "");
}

// The drive stays mounted throughout and only its contents change, which separates a lost identity
// from a drive that is not there.
TEST_F(DriveAndCard, ADriveThatLostItsIdentityIsTakenBackByTheUserAndGetsOnlyWhatItLacks) {
  settings({{"mirrors", {{{"id", "d"}, {"path", drive}}}}, {"required_copies", 2}});
  photo(card, "DCIM/100/IMG_0001.JPG", "one");
  photo(card, "DCIM/100/IMG_0002.JPG", "two");
  auto r = run({"run", card});
  ASSERT_THAT(r.out, HasSubstr("SAFE TO FORMAT " + card));
  const std::vector<std::string> onDrive = filesBelow(drive);
  ASSERT_EQ(onDrive.size(), 2u);
  // Taken before anything is removed, to compare with the same file after the repair.
  struct stat kept;
  ASSERT_EQ(::stat((drive + "/" + onDrive[1]).c_str(), &kept), 0);

  // Only the identity on the drive goes; the engine's own record in drives.json stays, so the two
  // no longer agree.
  ASSERT_EQ(::unlink((drive + "/.quietframe/drive_id").c_str()), 0);
  // One of two copies is removed, so trust-drive has exactly one to report and the next run one to
  // make, while onDrive[1] must be left alone.
  ASSERT_EQ(::unlink((drive + "/" + onDrive[0]).c_str()), 0);
  r = run({"run", card});
  EXPECT_THAT(r.out, HasSubstr("backup drive 'd' not connected: no drive identity at " + drive +
                               " — is the drive mounted? If this folder is the drive: "
                               "quietframe-native trust-drive --id d"));
  EXPECT_THAT(r.out, HasSubstr("DO NOT FORMAT " + card));
  // The run that refuses the drive must not write a new identity by itself; taking the drive back
  // is left to the user's command.
  EXPECT_FALSE(fileio::exists(drive + "/.quietframe/drive_id"));
  r = run({"status"});
  const json::Value mirror = json::parse(r.out)["protection"]["mirrors"][0];
  EXPECT_EQ(mirror["not_connected_kind"], "lost_identity");
  EXPECT_EQ(mirror["needs_trust"], true);

  r = run({"trust-drive", "--id", "d"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "backup drive 'd' is known at " + drive +
                       "; 1 recorded copy is missing there and will be copied again by the next run or sync\n");
  r = run({"run", card});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("SAFE TO FORMAT " + card + " — all 2 files have 2 verified copies"));
  // The same relative paths as before: the lost copy returns under its old name, with no second
  // file beside it.
  EXPECT_EQ(filesBelow(drive), onDrive);
  struct stat after;
  ASSERT_EQ(::stat((drive + "/" + onDrive[1]).c_str(), &after), 0);
  // A copy written anew and moved into place would have another inode, and one rewritten in place
  // another modification time, so the pair shows that the sound copy was not touched.
  EXPECT_EQ(after.st_ino, kept.st_ino);
  EXPECT_EQ(after.st_mtim.tv_nsec, kept.st_mtim.tv_nsec);
}

TEST_F(DriveAndCard, ANewFolderOnAMountedDriveCountsAtFirstSight) {
  const std::string folder = root + "/BACKUP/Quietframe";
  ASSERT_EQ(driveVolume.remount(root + "/BACKUP"), "");
  // Made after the mount, so the folder lies on the drive; made earlier, it would be hidden
  // beneath the mounted volume. The mirror's path is thus a folder inside the mount, not the mount
  // point itself.
  ASSERT_TRUE(fileio::makeDirs(folder));
  settings({{"mirrors", {{{"id", "d"}, {"path", folder}}}}, {"required_copies", 2}});
  photo(card, "DCIM/100/IMG_0001.JPG", "one");
  auto r = run({"run", card});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("SAFE TO FORMAT " + card + " — all 1 files have 2 verified copies"));
  EXPECT_EQ(filesBelow(folder).size(), 1u);
}

TEST_F(DriveAndCard, TrustDriveRefusesWhatItCannotTake) {
  // 'gone' is in the settings but its folder is never made. That gives a refusal by the state of
  // the disk, status 1, beside the two refusals of the arguments, status 2.
  settings({{"mirrors", {{{"id", "d"}, {"path", drive}}, {{"id", "gone"}, {"path", dir / "gone"}}}}});
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string says;  // on standard error
  };
  const std::vector<Case> cases = {
      {{"trust-drive"}, 2, "trust-drive needs --id ID"},
      {{"trust-drive", "--id", "nope"}, 2, "no backup drive 'nope' in the settings"},
      {{"trust-drive", "--id", "gone"}, 1, "cannot take " + dir / "gone" + " as backup drive 'gone': "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const auto r = run(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_THAT(r.err, HasSubstr(c.says));
    EXPECT_EQ(r.out, "");
  }
  // None of the refusals may leave a drive record behind.
  EXPECT_FALSE(fileio::exists(state + "/drives.json"));
  const auto r = run({"help", "trust-drive"});
  EXPECT_THAT(r.out, HasSubstr("quietframe-native trust-drive --id ID"));
}

// Runs each command under strace and counts how often it opens three files. One read per command
// means that all its parts work from the same keys, sign-in and mount table.
TEST_F(DriveAndCard, EachCommandReadsTheKeysTheSignInAndTheMountTableOnce) {
  const auto strace = testing::systemTool("strace");
  if (!strace) GTEST_SKIP() << "strace is not installed";
  FakeS3 s3;
  ASSERT_NE(s3.port(), 0);
  testing::FakeGphotos google;
  settings({{"mirrors", {{{"id", "d"}, {"path", drive}}}}, {"required_copies", 2}});
  connectOffsite(s3, google);
  photo(card, "DCIM/100/IMG_0001.JPG", "one");

  // The commands share one state and run in this order: status sees the photo before its import,
  // and the commands after run find it imported.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"status"}, {"run", card}, {"sync"}, {"records", "backup"}, {"cloud", "sync"},
        {"tag", "link", "--tag", "trip", "--album", "Trip"}}) {
    SCOPED_TRACE(args.front());
    const std::string trace = dir / "trace.txt";
    // -f also follows threads and child processes, whose opens count too. -o sends the trace to a
    // file, rewritten by each command, and keeps it out of the engine's own output.
    std::vector<std::string> argv{*strace, "-f", "-qq", "-e", "trace=open,openat,openat2", "-o", trace, kEngine};
    argv.insert(argv.end(), args.begin(), args.end());
    auto traced = options();
    traced.env["HOME"] = dir / "home";
    // LeakSanitizer (a sanitized build's engine) cannot look for leaks in a
    // traced process and fails it; the untraced runs of the suite look.
    const char* asan = ::getenv("ASAN_OPTIONS");
    // Appended after the caller's options, so those stay in force and this one wins over an
    // earlier detect_leaks.
    traced.env["ASAN_OPTIONS"] = std::string(asan ? asan : "") + ":detect_leaks=0";
    const auto r = testing::runProcess(argv, traced);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string text = fileio::readFile(trace).value_or("");
    // strace prints paths in double quotes; searching with both quotes keeps a longer name that
    // merely begins or ends alike from counting. Failed opens are in the trace as well, so
    // attempts are counted.
    const auto opens = [&text](const std::string& path) {
      int n = 0;
      for (size_t at = text.find("\"" + path + "\""); at != std::string::npos; at = text.find("\"" + path + "\"", at + 1)) ++n;
      return n;
    };
    for (const std::string& file : {state + "/s3-credentials.json", state + "/gphotos_token.json",
                                    std::string("/proc/self/mountinfo")}) {
      // Zero fails as well as two, so an empty or unreadable trace cannot pass.
      EXPECT_EQ(opens(file), 1) << file;
    }
  }
}

TEST_F(DriveAndCard, ADriveOnABindMountOfTheArchivesDiskIsOneDeviceWithIt) {
  const std::string folder = dir / "on-archive-disk";
  const std::string bound = dir / "bound";
  // No import has run in this test, so the archive folder has to be made here for status to have a
  // device to compare with.
  ASSERT_TRUE(fileio::makeDirs(folder) && fileio::makeDirs(bound) && fileio::makeDirs(archive));
  const auto mountTool = testing::systemTool("mount");
  if (!mountTool || testing::runProcess({*mountTool, "--bind", folder, bound}).status != 0)
    GTEST_SKIP() << "cannot make a bind mount here";
  // Unmounts when the test leaves by any path, a failed ASSERT included, and before the fixture's
  // directory goes. It is declared only after the mount succeeded, so a skipped test unmounts
  // nothing.
  struct Unbind {
    std::string at;
    ~Unbind() { testing::runProcess({testing::systemTool("umount").value_or("umount"), at}); }
  } unbind{bound};
  settings({{"mirrors", {{{"id", "b"}, {"path", bound}}}}});
  // After the settings, since trust-drive looks the id up there.
  trustDrive("b");

  const auto r = run({"status"});
  ASSERT_EQ(r.status, 0) << r.err;
  const json::Value doc = json::parse(r.out);
  const json::Value mirror = doc["protection"]["mirrors"][0];
  EXPECT_EQ(mirror["connected"], true);
  EXPECT_EQ(mirror["same_device_as_archive"], true);
  std::vector<std::string> codes;
  for (const auto& item : doc["attention"]) {
    // Only items that name 'b' are gathered, so the code expected below cannot come from a warning
    // about something else.
    if (item["message"].get<std::string>().find("'b'") != std::string::npos) codes.push_back(item["code"]);
  }
  EXPECT_THAT(codes, ::testing::Contains("same_failure_domain"));
}

// 64 KiB rewritten at 5 MiB in a 9 MiB file: its quick key, which reads the
// first 4 MiB and the last 64 KiB, stays the same.
void rewriteMiddle(const std::string& path) {
  // Opening for both reading and writing keeps the existing content; writing alone would truncate
  // the file.
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  // Bytes 5,242,880 to 5,308,415 are rewritten. The quick key's first part ends at 4,194,304, and
  // in the tests' files of 9 MiB and one byte its last part begins at 9,371,649, so neither is
  // touched and the size stays the same.
  f.seekp(5 << 20);
  const std::string changed(64 << 10, 'X');
  f.write(changed.data(), static_cast<std::streamsize>(changed.size()));
  // A failure here returns from this helper only; the calling test goes on, already marked as
  // failed.
  ASSERT_TRUE(f.good()) << path;
}

TEST_F(DriveAndCard, ACardFileChangedInItsMiddleAfterItsImportIsNeverDeleted) {
  settings({{"mirrors", {{{"id", "d"}, {"path", drive}}}}, {"required_copies", 2}});
  // The leading "1" and "2" give the two files different quick keys; with the same bytes they
  // would count as copies of one photo.
  const std::string first = photo(card, "DCIM/100/MVI_0001.JPG", "1" + std::string(9 << 20, 'm'));
  const std::string second = photo(card, "DCIM/100/MVI_0002.JPG", "2" + std::string(9 << 20, 'm'));
  auto r = run({"run", card});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  ASSERT_THAT(r.out, HasSubstr("SAFE TO FORMAT " + card + " — all 2 files"));

  // Changed after its import: a prepared clear leaves it out.
  rewriteMiddle(first);
  r = run({"clear-card", card, "--plan"});
  EXPECT_THAT(r.out, HasSubstr("kept MVI_0001.JPG: it changed since it was imported"));
  const json::Value plan = json::parse(fileio::readFile(state + "/clear_plan.json").value_or(""));
  // One file is left to clear, the one not yet changed. The plan is read back from disk because
  // execute-clear works from that saved state.
  ASSERT_EQ(plan["files"].size(), 1u);
  EXPECT_EQ(plan["files"][0]["name"], "MVI_0002.JPG");
  // It is named among what the plan keeps.
  EXPECT_EQ(plan["kept_files"][0]["name"], "MVI_0001.JPG");

  // Changed between the plan and its execution: kept.
  rewriteMiddle(second);
  // The plan's only file is now kept too, so both are still on the card for the run below.
  r = run({"execute-clear"});
  EXPECT_THAT(r.out, HasSubstr("kept MVI_0002.JPG: it changed since the plan"));

  // A run with delete-after-import reads both whole, imports neither, calls
  // the card unsafe and deletes nothing.
  settings({{"mirrors", {{{"id", "d"}, {"path", drive}}}},
            {"required_copies", 2},
            {"delete_from_card_after_import", true}});
  r = run({"run", card});
  EXPECT_NE(r.status, 0);
  EXPECT_THAT(r.out + r.err, HasSubstr("not importing " + first + ": its bytes differ from the imported file "));
  // Both files have been rewritten by now, and the copies in the archive and on the drive hold the
  // old bytes, so neither file on the card is protected by them.
  EXPECT_THAT(r.out, HasSubstr("DO NOT FORMAT " + card + " — 2 of 2 files not yet protected"));
  EXPECT_THAT(r.out, HasSubstr("  MVI_0001.JPG: not imported, its bytes differ from the imported file with its quick key"));
  EXPECT_THAT(r.out, Not(HasSubstr("SAFE TO FORMAT")));
  EXPECT_THAT(r.out, Not(HasSubstr("deleted ")));
  EXPECT_TRUE(fileio::exists(first));
  EXPECT_TRUE(fileio::exists(second));
  // The verdict worked out again for the status says the same.
  r = run({"status"});
  // Matched as text, so the spaces around the colon belong to the expected output.
  EXPECT_THAT(r.out, HasSubstr(R"("unprotected" : 2)"));
}

// A same-bytes copy of an imported photo under another name and time is
// proven once, and the card is safe; a copy that differs past the bytes the
// quick key reads is not imported, and the card is not safe.
TEST_F(DriveAndCard, ACopyUnderAnotherNameIsReadWholeBeforeTheCardIsCalledSafe) {
  settings({{"mirrors", {{{"id", "d"}, {"path", drive}}}}, {"required_copies", 2}});
  const std::string original = photo(card, "DCIM/100/IMG_0001.JPG", "1" + std::string(9 << 20, 'm'));
  ASSERT_EQ(run({"run", card}).status, 0);

  const std::string copy = card + "/DCIM/101/IMG_0001_COPY.JPG";
  fileio::makeDirs(card + "/DCIM/101");
  ASSERT_TRUE(fileio::replaceFile(copy, *fileio::readFile(original)).ok());
  // Another time as well as another folder and name, so only the content can tie this file to the
  // imported photo.
  ASSERT_EQ(std::system(("touch -d '-2 hours' '" + copy + "'").c_str()), 0);
  auto r = run({"run", card});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("SAFE TO FORMAT " + card + " — all 2 files have 2 verified copies"));
  // The copy counts as protected through the photo already in the archive: two files on the card,
  // one in the archive.
  EXPECT_EQ(filesBelow(archive).size(), 1u);

  const std::string other = card + "/DCIM/102/IMG_0001.JPG";
  fileio::makeDirs(card + "/DCIM/102");
  ASSERT_TRUE(fileio::replaceFile(other, *fileio::readFile(original)).ok());
  // Rewritten after being copied, so only `other` differs; the original and its true copy stay
  // protected, which gives the 1 of 3 below.
  rewriteMiddle(other);
  settings({{"mirrors", {{{"id", "d"}, {"path", drive}}}},
            {"required_copies", 2},
            {"delete_from_card_after_import", true}});
  r = run({"run", card});
  EXPECT_NE(r.status, 0);
  EXPECT_THAT(r.out + r.err, HasSubstr("not importing " + other + ": its bytes differ from the imported file " +
                                       archive + "/2024/2024-05-01/IMG_0001.JPG with the same quick key"));
  EXPECT_THAT(r.out, HasSubstr("DO NOT FORMAT " + card + " — 1 of 3 files not yet protected"));
  EXPECT_THAT(r.out, HasSubstr("  IMG_0001.JPG: not imported, its bytes differ from the imported file with its quick key"));
  EXPECT_THAT(r.out, Not(HasSubstr("deleted ")));
  // One unprotected file holds back deletion for the whole card, including the two files that are
  // protected.
  EXPECT_EQ(filesBelow(card).size(), 3u);
  EXPECT_EQ(filesBelow(archive).size(), 1u);
}

}  // namespace
}  // namespace qf::e2e
