// The camera source over libgphoto2's "Directory Browse" driver, which shows a
// folder as a camera on a "disk:" port. That driver offers no range reads, so
// the quick key goes through a download.
#include "engine/devices/gphoto_camera_source.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <random>

#include "engine/core/file_io.h"
#include "engine/core/quick_key.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/without_file_override.h"

namespace qf {
namespace {

// The generator is seeded, so a given size and seed produce the same bytes on every run. The
// callers pass different seeds, so a mix-up of two files shows as a content mismatch.
std::string noise(size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string bytes(size, '\0');
  for (auto& c : bytes) c = static_cast<char>(gen());
  return bytes;
}

class GphotoSource : public ::testing::Test {
 protected:
  void SetUp() override {
    // One byte longer than head plus tail, so the two ranges of the quick key neither meet nor
    // cover the whole file. IMG_0002.JPG, at 1000 bytes, is the short case.
    big_ = camera_.write("DCIM/100CANON/IMG_0001.JPG", noise(QuickKey::head + QuickKey::tail + 1, 1));
    small_ = camera_.write("DCIM/100CANON/IMG_0002.JPG", noise(1000, 2));
    camera_.write("DCIM/101CANON/IMG_0001.JPG", noise(3000, 3));
    camera_.write("top.jpg", noise(10, 4));
  }
  // The source holds a unique_ptr and declares its destructor, so it can be neither copied nor
  // moved. Returning the temporary directly builds it in the caller's variable; returning a named
  // local would not compile.
  GphotoCameraSource source() {
    return GphotoCameraSource({"Directory Browse", "disk:" + camera_.path()});
  }
  // The result points into `all`, so it is valid only while that vector lives unchanged; null when
  // no entry matches both folder and name.
  static const CameraFileEntry* find(const std::vector<CameraFileEntry>& all, const std::string& folder,
                                     const std::string& name) {
    for (const auto& e : all) {
      if (e.folder == folder && e.name == name) return &e;
    }
    return nullptr;
  }

  // Must stay above homeVar_, which reads home_.path() when it is built. Members are destroyed in
  // reverse, so homeVar_ also goes before the folder it names.
  testing::TempDir home_, camera_, out_;
  // libgphoto2 keeps its settings under HOME.
  testing::ScopedEnv homeVar_{"HOME", home_.path()};
  std::string big_, small_;
};

TEST_F(GphotoSource, ListsDownloadsAndKeysEveryFile) {
  auto src = source();
  EXPECT_EQ(src.model(), "Directory Browse");
  auto listed = src.listFiles();
  ASSERT_TRUE(listed.ok()) << listed.error().describe();
  const auto& all = listed.value();
  ASSERT_EQ(all.size(), 4u);
  const auto* big = find(all, "/DCIM/100CANON", "IMG_0001.JPG");
  const auto* other = find(all, "/DCIM/101CANON", "IMG_0001.JPG");
  ASSERT_NE(big, nullptr);
  ASSERT_NE(other, nullptr);
  ASSERT_NE(find(all, "/", "top.jpg"), nullptr);
  EXPECT_EQ(big->size, QuickKey::head + QuickKey::tail + 1);
  EXPECT_TRUE(big->mtime.has_value());

  // Same name in two folders: each folder gives its own file.
  for (const auto* e : {big, other}) {
    // Both entries are written to the same path in out_, so each must be compared before the next
    // download. The longer file goes first: bytes left behind it would make the 3000-byte one
    // differ.
    auto path = src.download(*e, out_.path());
    ASSERT_TRUE(path.ok()) << path.error().describe();
    EXPECT_EQ(path.value(), out_ / "IMG_0001.JPG");
    // Dropping the leading slash turns "/DCIM/100CANON" into the relative
    // "DCIM/100CANON/IMG_0001.JPG" below the camera folder.
    EXPECT_EQ(fileio::readFile(path.value()),
              fileio::readFile(camera_ / (e->folder.substr(1) + "/" + e->name)));
  }

  for (const auto& [path, entry] : {std::pair{big_, *big}, std::pair{small_, *find(all, "/DCIM/100CANON", "IMG_0002.JPG")}}) {
    auto key = src.contentKey(entry);
    ASSERT_TRUE(key.ok()) << key.error().describe();
    EXPECT_EQ(key.value(), QuickKey::compute(path, entry.size).value());
  }
  src.close();
}

TEST_F(GphotoSource, FilesNotOnTheCameraFailAndDeleteRemovesOnlyWhatIsThere) {
  auto src = source();
  auto all = src.listFiles().value();
  // Name and size are those of the file in 101CANON; only the folder differs. A lookup that
  // ignored the folder would fetch or delete that file instead of failing.
  const CameraFileEntry wrongFolder{"/DCIM/102CANON", "IMG_0001.JPG", 3000, std::nullopt};
  EXPECT_FALSE(src.download(wrongFolder, out_.path()).ok());
  EXPECT_FALSE(src.contentKey(wrongFolder).ok());

  const auto* small = find(all, "/DCIM/100CANON", "IMG_0002.JPG");
  ASSERT_NE(small, nullptr);
  // The absent entry comes first to show that it does not stop the deletes, unlike a delete the
  // camera fails. Results are matched to entries by position.
  const auto removed = src.remove({wrongFolder, *small});
  ASSERT_EQ(removed.size(), 2u);
  ASSERT_FALSE(removed[0].ok());
  EXPECT_EQ(removed[0].error().describe(), "no such file on the camera: /DCIM/102CANON/IMG_0001.JPG");
  EXPECT_TRUE(removed[1].ok());
  EXPECT_FALSE(fileio::exists(small_));
  EXPECT_TRUE(fileio::exists(big_));
  // Four files less the one deleted, listed again over the same source.
  EXPECT_EQ(src.listFiles().value().size(), 3u);
  src.close();
  src.close();  // a second close does nothing
}

TEST_F(GphotoSource, ADeletedFileWithoutSessionIsReallyDeleted) {
  // remove() before any other call opens the session itself.
  auto src = source();
  const auto removed = src.remove({{"/", "top.jpg", 10, std::nullopt}});
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_TRUE(removed[0].ok());
  EXPECT_FALSE(fileio::exists(camera_ / "top.jpg"));
}

// The camera fails a delete (its folder cannot be written): the deletes end
// there, and the file after it is told as not tried, never as deleted.
TEST_F(GphotoSource, AFailedDeleteEndsTheDeletesAndTellsTheFilesAfterIt) {
  // Root's override ignores permission bits, so the locked folder below would not stop a delete
  // and the test would prove nothing.
  const testing::WithoutFileOverride asAUser;
  if (!asAUser.permissionsBind()) GTEST_SKIP() << "file permissions do not bind this test";
  const std::string locked = camera_ / "DCIM/100CANON";
  // Deleting a file needs write permission on its folder, not on the file; read and search stay,
  // so the file can still be found. The mode is put back before the next ASSERT, which could
  // return early and leave a folder that cannot be emptied.
  ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
  auto src = source();
  const auto removed = src.remove({{"/", "top.jpg", 10, std::nullopt},
                                   {"/DCIM/100CANON", "IMG_0002.JPG", 1000, std::nullopt},
                                   {"/DCIM/101CANON", "IMG_0001.JPG", 3000, std::nullopt}});
  ::chmod(locked.c_str(), 0755);
  ASSERT_EQ(removed.size(), 3u);
  EXPECT_TRUE(removed[0].ok());
  ASSERT_FALSE(removed[1].ok());
  EXPECT_EQ(removed[1].error().kind, CameraError::Kind::failed);
  ASSERT_FALSE(removed[2].ok());
  EXPECT_EQ(removed[2].error().describe(),
            "not tried after the camera failed to delete /DCIM/100CANON/IMG_0002.JPG");
  EXPECT_FALSE(fileio::exists(camera_ / "top.jpg"));
  EXPECT_TRUE(fileio::exists(small_));
  // This folder was never locked, so the file is still there only because its delete was not
  // tried.
  EXPECT_TRUE(fileio::exists(camera_ / "DCIM/101CANON/IMG_0001.JPG"));
  src.close();
}

}  // namespace
}  // namespace qf
