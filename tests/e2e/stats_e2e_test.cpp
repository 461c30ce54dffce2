/*
 * Runs the engine's stats command and checks the totals it prints for an empty manifest, one with
 * two rows, one found through the state directory, and a path that names no database.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/core/manifest.h"
#include "tests/e2e/e2e.h"

namespace qf::e2e {
namespace {

TEST(StatsCommand, CountsFilesAndBytes) {
  testing::TempDir dir;
  std::string db = dir / "m.db";
  {
    auto m = Manifest::open(db);
    ASSERT_TRUE(m.ok());
    auto r = engine({"stats", "--db", db}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "0 files, 0 bytes\n");
    // The keys differ while sha256 is shared, and both rows must count: 10 + 20 gives the 30 bytes
    // expected below. No archive file is written, so the totals come from the records alone.
    for (auto [key, size] : {std::pair{std::string(64, 'a'), 10}, std::pair{std::string(64, 'b'), 20}}) {
      Manifest::ImportRecord rec;
      rec.quickKey = key;
      rec.sha256 = std::string(64, 'c');
      rec.size = size;
      rec.srcName = "IMG.JPG";
      rec.destPath = dir / ("archive/" + key);
      rec.importedAt = "2024-05-01T14:03:22.500000";
      ASSERT_TRUE(m.value()->recordImport(rec).ok());
    }
  }
  auto r = engine({"stats", "--db", db}, dir.path());
  EXPECT_EQ(r.out, "2 files, 30 bytes\n");

  // Without --db: the state directory's manifest.
  testing::ProcessOptions opts;
  opts.env["QUIETFRAME_STATE"] = dir.path();
  dir.write("manifest.db", "");
  r = engine({"stats"}, dir / "home", opts);
  EXPECT_EQ(r.out, "0 files, 0 bytes\n");
}

TEST(StatsCommand, UnopenableDatabase) {
  testing::TempDir dir;
  auto r = engine({"stats", "--db", dir / "no/such/folder/m.db"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "no records at " + dir / "no/such/folder/m.db" + "\n");
  // Not even the first missing parent folder may be made.
  EXPECT_FALSE(std::filesystem::exists(dir / "no"));
}

}  // namespace
}  // namespace qf::e2e
