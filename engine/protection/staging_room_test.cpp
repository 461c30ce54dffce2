// Whether a card's new photos fit beside the archive, with the capacity
// reader given.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/quick_key.h"
#include "engine/protection/staging.h"
#include "tests/support/temp_dir.h"

namespace qf::Staging {
namespace {

TEST(StagingRoom, NewFilesMustFitWithAMargin) {
  constexpr int64_t GiB = 1024LL * 1024 * 1024;
  testing::TempDir tmp;
  const std::string card = tmp / "card";
  // Two sparse files of 512 MiB make 1 GiB of new photos; one more is
  // already in the manifest.
  auto sparse = [&](const std::string& rel, int64_t size) {
    std::string path = tmp.write("card/" + rel, "");
    EXPECT_EQ(::truncate(path.c_str(), size), 0);
    return path;
  };
  sparse("DCIM/100/A.JPG", GiB / 2);
  sparse("DCIM/100/B.MOV", GiB / 2 + 1);
  std::string known = sparse("DCIM/100/C.JPG", 12345);
  sparse("DCIM/100/notes.txt", GiB);
  auto manifest = Manifest::open(tmp / "m.db").value();
  Manifest::ImportRecord r;
  r.quickKey = QuickKey::compute(known, 12345).value();
  r.sha256 = r.quickKey;
  r.size = 12345;
  r.srcName = "C.JPG";
  r.destPath = "/nowhere/C.JPG";
  r.importedAt = "2024-05-01T10:00:00.000000";
  ASSERT_TRUE(manifest->recordImport(r).ok());

  std::vector<std::string> measured;
  auto capacity = [&](std::optional<int64_t> bytes) {
    return [&, bytes](const std::string& folder) {
      measured.push_back(folder);
      return bytes;
    };
  };
  const int64_t needed = GiB + 1;
  const std::string archive = tmp / "no/such/archive";
  const MediaRules& media = MediaRules::builtIn();
  EXPECT_EQ(lacksRoom(card, archive, media, *manifest, capacity(GiB * 14 / 10)),
            (std::pair{needed, GiB * 14 / 10}));
  EXPECT_EQ(measured, std::vector<std::string>{tmp.path()});  // nearest existing parent
  EXPECT_EQ(lacksRoom(card, archive, media, *manifest, capacity(GiB * 16 / 10)), std::nullopt);
  EXPECT_EQ(lacksRoom(card, archive, media, *manifest, capacity(std::nullopt)), std::nullopt);

  // Nothing new: the capacity is not even read.
  measured.clear();
  std::filesystem::remove(tmp / "card/DCIM/100/A.JPG");
  std::filesystem::remove(tmp / "card/DCIM/100/B.MOV");
  EXPECT_EQ(lacksRoom(card, archive, media, *manifest, capacity(0)), std::nullopt);
  EXPECT_TRUE(measured.empty());

  EXPECT_TRUE(availableCapacity(tmp.path()).value_or(-1) >= 0);
  EXPECT_FALSE(availableCapacity(tmp / "missing"));
}

}  // namespace
}  // namespace qf::Staging
