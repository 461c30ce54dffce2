// A backup drive and a card on real file systems: an ext4 drive on a loop
// device that is pulled (its mount point left behind) and brought back, and
// an exFAT card whose file changes after its import, or that holds copies of
// an imported photo.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/e2e/card_run_bed.h"
#include "tests/support/loop_volume.h"

namespace qf::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class DriveAndCard : public CardRunBed {
 protected:
  void SetUp() override {
    std::string why = cardVolume.mount(dir / "card.img", "CARD", "", card, "48M");
    if (why.empty()) why = driveVolume.mount(dir / "drive.img", "DRIVE", kDriveUuid, drive, "48M");
    if (!why.empty()) GTEST_SKIP() << why;
  }

  // Everything below `folder`, hidden files included (find's lines).
  static std::string everythingBelow(const std::string& folder) {
    return testing::runProcess({"find", folder, "-mindepth", "1"}).out;
  }

  static constexpr const char* kDriveUuid = "5e2d8a41-0c7b-4f63-b1d9-3a8e6f2c7d05";
  const std::string card = root + "/CARD";
  const std::string drive = dir / "drive";
  testing::LoopVolume cardVolume{testing::FileSystem::exfat};
  testing::LoopVolume driveVolume;
};

TEST_F(DriveAndCard, APulledDriveIsNotConnectedAndCopiesMissingOnItsReturnAreMadeAgain) {
  settings({{"mirrors", {{{"id", "d"}, {"path", drive}}}}, {"required_copies", 2}});
  photo(card, "DCIM/100/IMG_0001.JPG", "one");
  auto r = run({"run", card});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  ASSERT_THAT(r.out, HasSubstr("SAFE TO FORMAT " + card + " — all 1 files have 2 verified copies"));
  const std::vector<std::string> onDrive = filesBelow(drive);
  ASSERT_EQ(onDrive.size(), 1u);

  // The drive is pulled; its mount point stays behind, empty, on this disk.
  // The copy recorded on it cannot be reached, so it neither makes the card
  // safe nor lets delete-after-import take the file it copied.
  settings({{"mirrors", {{{"id", "d"}, {"path", drive}}}},
            {"required_copies", 2},
            {"delete_from_card_after_import", true}});
  driveVolume.unmount();
  photo(card, "DCIM/100/IMG_0002.JPG", "two");
  r = run({"run", card});
  EXPECT_THAT(r.out, HasSubstr("backup drive 'd' not connected: "));
  EXPECT_THAT(r.out, HasSubstr("DO NOT FORMAT " + card + " — 2 of 2 files not yet protected"));
  EXPECT_THAT(r.out, HasSubstr("missing copies: backup drive 'd' (2): not connected"));
  EXPECT_THAT(r.out, Not(HasSubstr("SAFE TO FORMAT")));
  EXPECT_THAT(r.out, Not(HasSubstr("deleted ")));
  EXPECT_TRUE(fileio::exists(card + "/DCIM/100/IMG_0001.JPG"));
  EXPECT_TRUE(fileio::exists(card + "/DCIM/100/IMG_0002.JPG"));
  EXPECT_EQ(everythingBelow(drive), "");

  // Back, but without the copy it had: the run says so, copies it again and
  // only then calls the card safe.
  ASSERT_EQ(driveVolume.remount(drive), "");
  ASSERT_EQ(::unlink((drive + "/" + onDrive[0]).c_str()), 0);
  r = run({"run", card});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("backup drive 'd': recorded copy " + drive + "/" + onDrive[0] +
                               " is missing on the drive — copying it again"));
  EXPECT_THAT(r.out, HasSubstr("SAFE TO FORMAT " + card + " — all 2 files have 2 verified copies"));
  EXPECT_EQ(filesBelow(drive).size(), 2u);
  EXPECT_EQ(filesBelow(archive).size(), 2u);
  EXPECT_THAT(r.out, HasSubstr("deleted 2 protected file(s) from " + card));
  EXPECT_TRUE(filesBelow(card).empty());
}

// 64 KiB rewritten at 5 MiB in a 9 MiB file: its quick key, which reads the
// first 4 MiB and the last 64 KiB, stays the same.
void rewriteMiddle(const std::string& path) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(5 << 20);
  const std::string changed(64 << 10, 'X');
  f.write(changed.data(), static_cast<std::streamsize>(changed.size()));
  ASSERT_TRUE(f.good()) << path;
}

TEST_F(DriveAndCard, ACardFileChangedInItsMiddleAfterItsImportIsNeverDeleted) {
  settings({{"mirrors", {{{"id", "d"}, {"path", drive}}}}, {"required_copies", 2}});
  const std::string first = photo(card, "DCIM/100/MVI_0001.JPG", "1" + std::string(9 << 20, 'm'));
  const std::string second = photo(card, "DCIM/100/MVI_0002.JPG", "2" + std::string(9 << 20, 'm'));
  auto r = run({"run", card});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  ASSERT_THAT(r.out, HasSubstr("SAFE TO FORMAT " + card + " — all 2 files"));

  // Changed after its import: a prepared clear leaves it out.
  rewriteMiddle(first);
  r = run({"clear-card", card, "--plan"});
  EXPECT_THAT(r.out, HasSubstr("kept MVI_0001.JPG: it changed since it was imported"));
  const std::string plan = fileio::readFile(state + "/clear_plan.json").value_or("");
  EXPECT_THAT(plan, HasSubstr("MVI_0002.JPG"));
  EXPECT_THAT(plan, Not(HasSubstr("MVI_0001.JPG")));

  // Changed between the plan and its execution: kept.
  rewriteMiddle(second);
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
  EXPECT_THAT(r.out, HasSubstr("DO NOT FORMAT " + card + " — 2 of 2 files not yet protected"));
  EXPECT_THAT(r.out, HasSubstr("  MVI_0001.JPG: not imported, its bytes differ from the imported file with its quick key"));
  EXPECT_THAT(r.out, Not(HasSubstr("SAFE TO FORMAT")));
  EXPECT_THAT(r.out, Not(HasSubstr("deleted ")));
  EXPECT_TRUE(fileio::exists(first));
  EXPECT_TRUE(fileio::exists(second));
  // The verdict worked out again for the status says the same.
  r = run({"status"});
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
  ASSERT_EQ(std::system(("touch -d '-2 hours' '" + copy + "'").c_str()), 0);
  auto r = run({"run", card});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("SAFE TO FORMAT " + card + " — all 2 files have 2 verified copies"));
  EXPECT_EQ(filesBelow(archive).size(), 1u);

  const std::string other = card + "/DCIM/102/IMG_0001.JPG";
  fileio::makeDirs(card + "/DCIM/102");
  ASSERT_TRUE(fileio::replaceFile(other, *fileio::readFile(original)).ok());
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
  EXPECT_EQ(filesBelow(card).size(), 3u);
  EXPECT_EQ(filesBelow(archive).size(), 1u);
}

}  // namespace
}  // namespace qf::e2e
