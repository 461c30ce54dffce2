/*
 * Runs the photo library source against a library held in memory, whose assets, access answer and
 * transfer failure a test sets directly. The fixture records the resources it is asked to
 * transfer, and the bytes it delivers tell which resource was chosen. The last test uses the
 * platform's own backend instead and expects it to have no library.
 */
#include "engine/devices/photos_library_source.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/core/file_io.h"
#include "tests/support/temp_dir.h"

namespace qf {
namespace {

namespace fio = qf::fileio;
using PhotoLibrary::Access;
using PhotoLibrary::Asset;
using PhotoLibrary::Resource;
using ::testing::ElementsAre;

// A library held in memory; each resource's bytes are its file name repeated.
class FixtureLibrary : public PhotoLibrary::Backend {
 public:
  PhotoLibrary::AccessAnswer requestAccess() override { return {access, ""}; }
  std::vector<Asset> fetchAssets() override { return assets; }
  std::optional<Asset> fetchAsset(const std::string& id) override {
    for (const auto& a : assets) {
      if (a.localIdentifier == id) return a;
    }
    return std::nullopt;
  }
  Status<> requestData(const Asset&, const Resource& r,
                       const std::function<void(std::string_view)>& onData) override {
    // Recorded before any data is delivered, so a failed transfer counts as requested too.
    requested.push_back(r);
    onData(r.originalFilename);
    // Fails after the first piece has been handed over, so that the source has already written
    // part of the file when the error arrives.
    if (failTransfer) return IoError{0, "network unavailable"};
    // The type number follows the name in the bytes, which tells two resources of the same name
    // apart.
    onData(":" + std::to_string(r.type));
    return Done{};
  }

  Access access = Access::authorized;
  bool failTransfer = false;
  std::vector<Asset> assets;
  std::vector<Resource> requested;
};

// Whole days after a fixed moment, 86400 seconds each: day(2) is 1700000000 + 172800 = 1700172800.
// Fixed dates keep the expected order independent of the clock.
Date day(int d) { return fromSecondsSince1970(1700000000.0 + d * 86400.0); }

std::vector<std::string> names(const std::vector<CameraFileEntry>& es) {
  std::vector<std::string> out;
  for (const auto& e : es) out.push_back(e.name);
  return out;
}

TEST(PhotosLibrarySourceTest, ListsPrimaryThenPairedResourcesOldestFirst) {
  auto lib = std::make_shared<FixtureLibrary>();
  lib->assets = {
      {"C", day(3), {{PhotoLibrary::kPhoto, "C.HEIC", 30}}},
      {"A", day(1), {{PhotoLibrary::kPhoto, "A.HEIC", 10}, {PhotoLibrary::kPairedVideo, "A.MOV", std::nullopt}}},
      {"B", day(2), {{7, "B_adjusted.JPG", 20}, {8, "B_other.JPG", 21}}},
      {"E", day(0), {}},
  };
  PhotosLibrarySource s(lib);
  auto entries = s.listFiles().value();
  // By date the assets come as E, A, B, C. E has no resources and gives no entry, A gives its
  // photo and then its paired video, and B gives its first resource but not its second.
  EXPECT_THAT(names(entries), ElementsAre("A.HEIC", "A.MOV", "B_adjusted.JPG", "C.HEIC"));
  EXPECT_EQ(entries[1].folder, "A");
  // A.MOV was set up without a size, which is listed as 0.
  EXPECT_EQ(entries[1].size, 0);
  EXPECT_EQ(entries[1].mtime, day(1));
  EXPECT_EQ(s.model(), "Photos Library");
}

TEST(PhotosLibrarySourceTest, DownloadPicksTheResourceByNameElseThePrimary) {
  testing::TempDir dir;
  auto lib = std::make_shared<FixtureLibrary>();
  // Two resources share the name A.MOV, the paired video ahead of the plain one, so a search by
  // name has to settle for one of them.
  lib->assets = {{"A", day(1),
                  {{PhotoLibrary::kPhoto, "A.HEIC", 10},
                   {PhotoLibrary::kPairedVideo, "A.MOV", 5},
                   {PhotoLibrary::kVideo, "A.MOV", 6}}}};
  PhotosLibrarySource s(lib);
  auto movie = s.download({"A", "A.MOV", 5, std::nullopt}, dir.path());
  ASSERT_TRUE(movie.ok());
  EXPECT_EQ(fio::readFile(movie.value()).value_or(""), "A.MOV:9");  // the first of that name
  // No resource is called A_old.HEIC, so the primary photo's bytes are expected under the
  // requested name.
  auto renamed = s.download({"A", "A_old.HEIC", 10, std::nullopt}, dir.path());
  ASSERT_TRUE(renamed.ok());
  EXPECT_EQ(fio::readFile(dir / "A_old.HEIC").value_or(""), "A.HEIC:1");
}

TEST(PhotosLibrarySourceTest, DownloadFailures) {
  testing::TempDir dir;
  auto lib = std::make_shared<FixtureLibrary>();
  lib->assets = {{"A", day(1), {{PhotoLibrary::kPhoto, "A.HEIC", 10}}}, {"N", day(1), {}}};
  PhotosLibrarySource s(lib);
  struct Case {
    CameraFileEntry entry;
    CameraError::Kind kind;
  };
  // In order: an asset the library does not hold, an asset with no resources to fall back on, and
  // a name that would lead out of the target directory.
  const std::vector<Case> cases = {
      {{"gone", "A.HEIC", 1, std::nullopt}, CameraError::Kind::denied},
      {{"N", "N.HEIC", 1, std::nullopt}, CameraError::Kind::denied},
      {{"A", "../A.HEIC", 1, std::nullopt}, CameraError::Kind::denied},
  };
  for (const auto& c : cases) {
    auto d = s.download(c.entry, dir.path());
    ASSERT_FALSE(d.ok()) << c.entry.name;
    EXPECT_EQ(d.error().kind, c.kind);
  }
  // Each of the three refusals has to come before a transfer is started.
  EXPECT_TRUE(lib->requested.empty());

  lib->failTransfer = true;
  auto broken = s.download({"A", "A.HEIC", 10, std::nullopt}, dir.path());
  ASSERT_FALSE(broken.ok());
  // A transfer that breaks off is told apart from a refusal by its kind, and the library's own
  // text is passed on.
  EXPECT_EQ(broken.error().kind, CameraError::Kind::failed);
  EXPECT_EQ(broken.error().describe(), "network unavailable");
}

TEST(PhotosLibrarySourceTest, NeverDeletesOrKeys) {
  PhotosLibrarySource s(std::make_shared<FixtureLibrary>());
  const auto removed = s.remove({{"A", "A.HEIC", 1, std::nullopt}, {"B", "B.MOV", 1, std::nullopt}});
  // Two entries in, two outcomes back: the refusal is given per entry and not once for the call.
  ASSERT_EQ(removed.size(), 2u);
  for (const auto& outcome : removed) EXPECT_EQ(outcome.error().kind, CameraError::Kind::denied);
  EXPECT_EQ(s.contentKey({"A", "A.HEIC", 1, std::nullopt}).error().kind, CameraError::Kind::denied);
}

TEST(PhotosLibrarySourceTest, AuthorizeGrantsAuthorizedAndLimitedOnly) {
  FixtureLibrary lib;
  const std::vector<std::pair<Access, bool>> cases = {
      {Access::authorized, true}, {Access::limited, true},        {Access::denied, false},
      {Access::restricted, false}, {Access::notDetermined, false}};
  for (auto [access, granted] : cases) {
    lib.access = access;
    EXPECT_EQ(PhotosLibrarySource::authorize(lib), granted);
  }
}

TEST(PhotosLibrarySourceTest, ThisPlatformHasNoLibrary) {
  std::string why;
  // Depends on the platform backend of the machine running the test: it must refuse access with
  // the fixed message and list no assets.
  EXPECT_FALSE(PhotosLibrarySource::authorize(&why));
  EXPECT_EQ(why, PhotoLibrary::kNoLibraryMessage);
  PhotosLibrarySource s;
  EXPECT_TRUE(s.listFiles().value().empty());
}

}  // namespace
}  // namespace qf
