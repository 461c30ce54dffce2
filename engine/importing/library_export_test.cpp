#include "engine/core/manifest_sql.h"
#include "engine/importing/library_export.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "engine/core/file_io.h"
#include "engine/core/quick_key.h"
#include "engine/core/tags.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trusted_drives.h"

namespace qf {
namespace {

std::set<std::string> namesIn(const std::string& folder) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(folder)) out.insert(e.path().filename());
  return out;
}

class LibraryExportTest : public ::testing::Test {
 protected:
  void SetUp() override { m = Manifest::open(dir / "manifest.db").value(); }
  void add(const std::string& key, const std::string& name, const std::string& bytes) {
    const std::string path = dir.write("arc/" + key + "/" + name, bytes);
    ASSERT_TRUE(m->recordImport({key, QuickKey::fullHash(path).value(), static_cast<int64_t>(bytes.size()),
                                 name, path, "t", "v", std::nullopt, std::nullopt})
                    .ok());
  }
  Library::ExportResult run(const std::vector<std::string>& keys) {
    const World world = World::take(config, m.get());  // as the command does at its start
    auto done = Library::exportKeys(*m, world, keys, dir / "out");
    EXPECT_TRUE(done.ok()) << done.error().describe();
    return done.ok() ? done.value() : Library::ExportResult{};
  }
  testing::TempDir dir;
  std::unique_ptr<Manifest> m;
  Config config{"/arc"};
};

TEST_F(LibraryExportTest, SidecarsOfOneStemGetTheirOwnNames) {
  add("jpg", "IMG_0001.JPG", "jpeg bytes");
  add("raw", "IMG_0001.CR2", "raw bytes");
  add("plain", "NOEXT", "plain");
  Tags::add(*m, {"jpg", "raw", "plain"}, {"Trip"});
  EXPECT_EQ(run({"jpg", "raw", "plain"}), (Library::ExportResult{.exported = 3, .sidecars = 3}));
  EXPECT_EQ(namesIn(dir / "out"), (std::set<std::string>{"IMG_0001.JPG", "IMG_0001.xmp", "IMG_0001.CR2",
                                                         "IMG_0001.CR2.xmp", "NOEXT", "NOEXT.xmp"}));
  // Again: the same bytes are there already, and nothing is written.
  EXPECT_EQ(run({"jpg"}), (Library::ExportResult{.already = 1}));
  EXPECT_EQ(namesIn(dir / "out").size(), 6u);
  // Another file under the photo's name: a numbered copy with its sidecar;
  // nothing replaced.
  fileio::replaceFile(dir / "out/IMG_0001.JPG", "other bytes");
  EXPECT_EQ(run({"jpg"}), (Library::ExportResult{.exported = 1, .sidecars = 1}));
  EXPECT_EQ(fileio::readFile(dir / "out/IMG_0001.JPG"), "other bytes");
  EXPECT_EQ(fileio::readFile(dir / "out/IMG_0001_1.JPG"), "jpeg bytes");
  EXPECT_TRUE(fileio::exists(dir / "out/IMG_0001_1.xmp"));
  // A third time: the numbered copy is found as the photo's.
  EXPECT_EQ(run({"jpg"}), (Library::ExportResult{.already = 1}));
}

// A name too long for the folder's file system is cut as the archive cuts it.
TEST_F(LibraryExportTest, ANameTooLongIsCutToFit) {
  const std::string cut = std::string(242, 'b') + "~longlong.JPG";
  const std::string path = dir.write("arc/" + cut, "long");
  ASSERT_TRUE(m->recordImport({"longlong", QuickKey::fullHash(path).value(), 4, std::string(300, 'b') + ".JPG",
                               path, "t", "v", std::nullopt, std::nullopt})
                  .ok());
  EXPECT_EQ(run({"longlong"}), (Library::ExportResult{.exported = 1}));
  EXPECT_EQ(namesIn(dir / "out"), std::set<std::string>{cut});
}

TEST_F(LibraryExportTest, CountsEveryKeyOnceAndReadsFromADriveWhenTheArchiveLacksIt) {
  add("plain", "A.JPG", "aaaa");
  add("gone", "B.JPG", "bbbb");
  add("onDrive", "C.JPG", "cccc");
  add("changed", "D.JPG", "dddd");
  ::unlink((dir / "arc/gone/B.JPG").c_str());
  ::unlink((dir / "arc/onDrive/C.JPG").c_str());
  const std::string copy = dir.write("drive/C.JPG", "cccc");
  ASSERT_TRUE(m->recordCopy({"onDrive", "d", copy, std::nullopt, 4, "v"}).ok());
  config.mirrors = {MirrorSpec{"d", dir / "drive", std::nullopt, true}};
  testing::trustDrives(config, dir / "state");
  fileio::replaceFile(dir / "arc/changed/D.JPG", "DDDD");  // same size, other bytes
  ASSERT_TRUE(ManifestSql::run(*m, "INSERT INTO files (quick_key, size, src_name, dest_path, imported_at)"
                           " VALUES ('partial', 4, 'E.JPG', '/arc/E.JPG', 't')").ok());
  // Without tags, stars or a reject flag there is no sidecar.
  // A key given twice finds its first copy there.
  EXPECT_EQ(run({"plain", "gone", "onDrive", "changed", "partial", "unknown", "plain"}),
            (Library::ExportResult{
                .exported = 2,
                .already = 1,
                .unreachable = 1,
                .errors = 3,
                .problems = {dir / "out/D.JPG: the copy did not match its SHA-256 and was removed",
                             "no photo with key partial", "no photo with key unknown"}}));
  EXPECT_EQ(namesIn(dir / "out"), (std::set<std::string>{"A.JPG", "C.JPG"}));
}

// A folder that cannot be one is refused before any photo, with its reason.
TEST_F(LibraryExportTest, AFileInPlaceOfTheFolderExportsNothing) {
  add("plain", "A.JPG", "aaaa");
  dir.write("out", "a file the user has");
  const World world = World::take(config, m.get());
  const auto done = Library::exportKeys(*m, world, {"plain"}, dir / "out");
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error().describe(), "cannot export into " + dir / "out" + ": it is a file, not a folder");
  EXPECT_EQ(fileio::readFile(dir / "out"), "a file the user has");
}

}  // namespace
}  // namespace qf
