// Cards and drives whose file system a FUSE driver reads through a block
// device (exFAT mounted by exfat-fuse on a loop device, as this system mounts
// such a card), with a fault reader below the device's image: the bytes the
// driver read are kept in the device's own page cache, below the file's
// pages. The read before a delete, a copy's read-back and the full audit get
// past that cache to the card or the drive itself, or say they could not and
// delete nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/json_text.h"
#include "engine/core/test_points.h"
#include "tests/e2e/card_run_bed.h"
#include "tests/e2e/distinct_photos.h"
#include "tests/support/fault_reader.h"
#include "tests/support/loop_volume.h"

namespace qf::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr int64_t kKiB = 1024;

const std::vector<Photo> kPhotos = {{"IMG_0.JPG", 3 * kKiB}, {"IMG_1.JPG", 3 * kKiB}, {"BIG.JPG", 300 * kKiB}};
// Where in BIG.JPG the bit goes wrong, and how many bytes there tell it
// apart from every other place on the volume.
constexpr int64_t kAt = 200 * kKiB + 77;
constexpr size_t kPattern = 16;

std::string hexOf(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

const Photo& big() { return kPhotos[2]; }

class DeviceCacheBelow : public CardRunBed {
 protected:
  ~DeviceCacheBelow() override {
    // The volumes first: each reads its image through its reader.
    driveVolume_.reset();
    cardVolume_.reset();
  }

  // A new exFAT volume of `label` at `mountPoint`, its image read through
  // `reader`. Empty when mounted, else why not.
  std::string volume(std::unique_ptr<testing::LoopVolume>& v, std::unique_ptr<testing::FaultReader>& reader,
                     const std::string& label, const std::string& mountPoint) {
    v.reset();
    reader = std::make_unique<testing::FaultReader>();
    v = std::make_unique<testing::LoopVolume>(testing::FileSystem::exfat);
    v->readThrough([&r = *reader](const std::string& memory, std::string& folder) {
      // Direct I/O: the reader keeps no page of its own, so every read of
      // the device that its cache does not answer reaches the reader.
      r.setFaults(R"({"direct_io": true})");
      folder = memory + ".reader";
      return r.mount(memory, folder);
    });
    return v->mount(dir / (label + ".img"), label, "", mountPoint, "32M");
  }

  // A fresh state and archive, and the exFAT card CARD holding kPhotos,
  // mounted afresh after they were written (as a card put in the reader):
  // its device's cache holds none of their bytes. Empty when mounted, else
  // why not.
  std::string freshCard() {
    for (const std::string& folder : {state, archive}) std::filesystem::remove_all(folder);
    if (auto why = volume(cardVolume_, cardReader_, "CARD", card); !why.empty()) return why;
    for (const Photo& p : kPhotos) {
      const std::string path = card + "/DCIM/100/" + p.name;
      fileio::makeDirs(fileio::parentPath(path));
      if (!fileio::replaceFile(path, bytesOf(p)).ok()) return "could not write " + path;
      struct timespec times[2] = {{0, UTIME_OMIT}, {1714557600, 0}};  // 2024-05-01, long written
      if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) return "could not date " + path;
    }
    return cardVolume_->remount(card);
  }

  // The faults of `reader`: the `count`-th request of `op` that holds
  // BIG.JPG's bytes at kAt gets one of them with a bit flipped.
  static void flipBig(testing::FaultReader& reader, const std::string& op, int count) {
    const std::string pattern = bytesOf(big()).substr(static_cast<size_t>(kAt), kPattern);
    reader.setFaults(json::compact({{"direct_io", true},
                                    {"pattern_flips", {{{"hex", hexOf(pattern)}, {"op", op}, {"count", count}}}}}));
  }

  bool onCardWhole(const Photo& p) const { return fileio::readFile(card + "/DCIM/100/" + p.name) == bytesOf(p); }

  // The card's "safety" in a fresh status document.
  json::Value safety() { return mountedSafety("CARD"); }

  // Changes the 16 bytes of BIG.JPG at kAt in the image of `v`, below its
  // mounted file system. Empty when done, else why not.
  static std::string changeBelow(const testing::LoopVolume& v) {
    std::string image = fileio::readFile(v.imagePath()).value_or("");
    const std::string pattern = bytesOf(big()).substr(static_cast<size_t>(kAt), kPattern);
    const size_t at = image.find(pattern);
    if (at == std::string::npos) return "BIG.JPG's bytes are not in the image";
    const fileio::UniqueFd fd(::open(v.imagePath().c_str(), O_WRONLY | O_CLOEXEC));
    const std::string other(kPattern, '#');
    if (fd.get() < 0 || ::pwrite(fd.get(), other.data(), other.size(), static_cast<off_t>(at)) != 16)
      return "could not write the image";
    return "";
  }

  const std::string card = root + "/CARD";
  const std::string drive = dir / "drive";
  std::unique_ptr<testing::FaultReader> cardReader_, driveReader_;
  std::unique_ptr<testing::LoopVolume> cardVolume_, driveVolume_;
};

// One wrong bit in the device's read the import made its copies from: every
// road that deletes reads the photo again from the card itself, below the
// device's cache that still holds the wrong bit, finds that it differs, and
// keeps it; the card run says the card is not safe to format.
TEST_F(DeviceCacheBelow, AWrongBitTheDevicesCacheKeptNeverLetsThePhotoGo) {
  struct Road {
    std::string name;
    json::Value settings;
    std::vector<std::vector<std::string>> commands;  // "CARD" stands for the card
    bool cardRun;
  };
  const std::vector<Road> roads = {
      {"the card run with delete",
       {{"required_copies", 1}, {"delete_from_card_after_import", true}},
       {{"run", "CARD"}},
       true},
      {"clear-card", json::Value::object(), {{"clear-card", "CARD"}}, false},
      {"the camera run with delete",
       {{"delete_from_camera_after_import", true}, {"auto_camera_import", "all"}},
       {{"camera", "--auto", "--fake-source", "CARD"}},
       false},
      {"clear-card --plan, then execute-clear",
       json::Value::object(),
       {{"camera", "--fake-source", "CARD"}, {"clear-card", "CARD", "--plan"}, {"execute-clear"}},
       false},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    const std::string why = freshCard();
    if (!why.empty()) GTEST_SKIP() << why;
    json::Value s = road.settings;
    s["notify"] = false;
    settings(s);
    flipBig(*cardReader_, "read", 1);
    std::string said;
    int status = 0;
    for (std::vector<std::string> args : road.commands) {
      for (std::string& a : args) {
        if (a == "CARD") a = card;
      }
      const auto r = run(args);
      said += r.out + r.err;
      status = r.status;
    }
    ASSERT_EQ(cardReader_->pathsOf("flip").size(), 1u) << "no read met the wrong bit\n" << said;
    EXPECT_NE(fileio::readFile(archive + "/2024/2024-05-01/BIG.JPG").value_or(""), bytesOf(big()))
        << "the copy holds the true bytes: the fault did not reach it\n" << said;
    EXPECT_TRUE(onCardWhole(big())) << said;
    EXPECT_FALSE(fileio::exists(card + "/DCIM/100/IMG_0.JPG")) << "the sound photos go\n" << said;
    if (road.cardRun) {
      EXPECT_EQ(status, 1) << said;
      EXPECT_THAT(said, HasSubstr("ERROR " + card + "/DCIM/100/BIG.JPG: read again from the card, its bytes "
                                  "differ from its copies' — it stays on the card"));
      EXPECT_THAT(said, Not(HasSubstr("SAFE TO FORMAT")));
      EXPECT_EQ(safety()["safe"], false);
    } else {
      EXPECT_THAT(said, HasSubstr("kept BIG.JPG: its bytes differ from the imported file with its quick key"));
    }
  }
}

// The card's bytes change below its mounted file system while the run waits
// before its second read (what the card now holds): the read reaches them.
TEST_F(DeviceCacheBelow, BytesChangedOnTheCardBeforeTheSecondReadAreFound) {
  const std::string why = freshCard();
  if (!why.empty()) GTEST_SKIP() << why;
  settings({{"required_copies", 1}, {"delete_from_card_after_import", true}, {"notify", false}});
  const auto r = runHeldAt(std::string(TestPoints::cardReadAgain), {"run", card},
                           [&] { return changeBelow(*cardVolume_); });
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("ERROR " + card + "/DCIM/100/BIG.JPG: read again from the card, its bytes differ"));
  EXPECT_THAT(r.out, HasSubstr("DO NOT FORMAT " + card));
  EXPECT_TRUE(fileio::exists(card + "/DCIM/100/BIG.JPG"));
  EXPECT_FALSE(fileio::exists(card + "/DCIM/100/IMG_1.JPG")) << r.out;
}

// A user who may not open the card's device cannot make a read reach the
// card: nothing is deleted, the card is not called safe, and the words say
// why and what to do.
TEST_F(DeviceCacheBelow, AUserWhoCannotReachTheCardDeletesNothing) {
  const auto setpriv = testing::systemTool("setpriv");
  if (!setpriv) GTEST_SKIP() << "setpriv (util-linux) is missing";
  const std::string why = freshCard();
  if (!why.empty()) GTEST_SKIP() << why;
  settings({{"required_copies", 1}, {"delete_from_card_after_import", true}, {"notify", false}});
  fileio::makeDirs(dir / "home");
  fileio::makeDirs(archive);
  // A copy of the engine in the test's folder: the build's own folder may
  // lie where that user may not go (a clone below /root).
  const std::string engine = dir / "quietframe-native";
  std::filesystem::copy_file(kEngine, engine);
  // Not across the mounts below: the card is the engine's to read as it is.
  testing::runProcess({"find", dir.path(), "-xdev", "-exec", "chown", "65534:65534", "{}", "+"});
  auto o = options();
  o.env["HOME"] = dir / "home";
  const auto r = testing::runProcess(
      {*setpriv, "--reuid=65534", "--regid=65534", "--clear-groups", engine, "run", card}, o);

  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("3 new ("));
  EXPECT_THAT(r.out, HasSubstr("ERROR " + card + ": nothing on it will be deleted: it could not be read again "
                               "from the card itself: its file system reads " + cardVolume_->device() +
                               " through a cache of its own, which this user may not open to empty it"));
  EXPECT_THAT(r.out, HasSubstr("DO NOT FORMAT " + card + " — nothing on it was deleted"));
  EXPECT_THAT(r.out, HasSubstr("run clear-card as a user who may read the card's device"));
  EXPECT_THAT(r.out, Not(HasSubstr("SAFE TO FORMAT")));
  for (const Photo& p : kPhotos) EXPECT_TRUE(onCardWhole(p)) << p.name;
  // As that user the card has no key of its own (its device cannot be
  // read), so no verdict is stored: never safe.
  EXPECT_NE(safety()["safe"], true);
}

// A backup drive of the same kind: a copy written to it with one wrong bit
// is read back from the drive itself and does not count, so the card's photo
// waits for a sound second copy; a copy damaged below the mounted drive
// later is found by the full audit.
TEST_F(DeviceCacheBelow, ADrivesCopyIsReadBackFromTheDriveItself) {
  std::string why = freshCard();
  if (why.empty()) why = volume(driveVolume_, driveReader_, "DRIVE", drive);
  if (!why.empty()) GTEST_SKIP() << why;
  settings({{"mirrors", {{{"id", "d"}, {"path", drive}}}},
            {"required_copies", 2},
            {"delete_from_card_after_import", true},
            {"notify", false}});
  trustDrive("d");
  flipBig(*driveReader_, "write", 1);

  auto r = run({"run", card});
  ASSERT_EQ(driveReader_->pathsOf("flip").size(), 1u) << "no write met the wrong bit\n" << r.out << r.err;
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_THAT(r.out + r.err, HasSubstr("verification failed for " + drive)) << r.err;
  EXPECT_THAT(r.out, Not(HasSubstr("SAFE TO FORMAT")));
  // A run whose copy failed deletes nothing.
  for (const Photo& p : kPhotos) EXPECT_TRUE(onCardWhole(p)) << p.name << "\n" << r.out;

  // The next run copies it again, soundly this time, and proves it.
  r = run({"run", card});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_FALSE(fileio::exists(card + "/DCIM/100/BIG.JPG")) << r.out;

  // Damage below the mounted drive: the full audit reads the drive.
  ASSERT_EQ(changeBelow(*driveVolume_), "");
  r = run({"audit", "--full"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("DAMAGED  d: " + drive));
}

}  // namespace
}  // namespace qf::e2e
