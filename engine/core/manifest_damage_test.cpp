#include "engine/core/manifest_damage.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "engine/core/file_io.h"
#include "engine/core/manifest.h"
#include "engine/core/manifest_sql.h"
#include "tests/support/temp_dir.h"

namespace qf {
namespace {

// A manifest of `files` imported files whose table "files" and its indexes
// (one page each at this size) are zeroed in place: it opens, and any read of
// that table meets damage.
std::string manifestWithZeroedFiles(const testing::TempDir& dir, int files) {
  const std::string path = dir / "manifest.db";
  std::vector<int64_t> roots;
  {
    auto m = Manifest::open(path);
    EXPECT_TRUE(m.ok());
    for (int i = 0; i < files; ++i) {
      const std::string key = "k" + std::to_string(i);
      EXPECT_TRUE(m.value()->recordImport({key, "d" + key, 10, key + ".JPG", "/a/" + key + ".JPG",
                                           "2024-05-01T10:00:00.000000", std::nullopt, std::nullopt,
                                           std::nullopt})
                      .ok());
    }
    for (const auto& row : ManifestSql::rows(*m.value(), "SELECT rootpage FROM sqlite_schema "
                                                         "WHERE tbl_name = 'files' AND rootpage > 0"))
      roots.push_back(std::stoll(*row[0]));
  }
  const int64_t pageSize = 4096;
  EXPECT_EQ(fileio::readFile(path).value().size() % pageSize, 0u);
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  for (int64_t root : roots) {
    file.seekp((root - 1) * pageSize);
    file.write(std::string(pageSize, '\0').data(), pageSize);
  }
  EXPECT_TRUE(file.good());
  return path;
}

TEST(ManifestDamage, EachConnectionKeepsTheFirstDamageItsStatementsMet) {
  testing::TempDir dir;
  const std::string path = manifestWithZeroedFiles(dir, 50);
  auto reader = Manifest::openReader(path, std::chrono::milliseconds(0));
  auto other = Manifest::openReader(path, std::chrono::milliseconds(0));
  ASSERT_TRUE(reader.ok() && other.ok());
  Manifest& m = *reader.value();

  // A read that never reaches the page meets nothing.
  (void)m.metaGet("schema_version");
  EXPECT_EQ(m.damage(), std::nullopt);

  // The queries never fail: the list reads as empty, the key as unknown;
  // only the note tells them apart from an empty manifest.
  int64_t files = 0;
  m.forEachCopyState([&](const Manifest::CopyStateRow&) { ++files; });
  EXPECT_EQ(files, 0);
  EXPECT_EQ(m.damage(), "database disk image is malformed");
  EXPECT_FALSE(m.knows("k3"));
  EXPECT_EQ(m.damage(), "database disk image is malformed");

  // Another connection to the same file has met nothing yet.
  EXPECT_EQ(other.value()->damage(), std::nullopt);
  EXPECT_FALSE(other.value()->knows("k3"));
  EXPECT_TRUE(other.value()->damage());
}

TEST(ManifestDamage, OnlyDamageCodesAreNoted) {
  EXPECT_TRUE(ManifestDamage::isDamage(11));        // SQLITE_CORRUPT
  EXPECT_TRUE(ManifestDamage::isDamage(26));        // SQLITE_NOTADB
  EXPECT_TRUE(ManifestDamage::isDamage(11 | 256));  // SQLITE_CORRUPT_VTAB
  EXPECT_FALSE(ManifestDamage::isDamage(5));        // SQLITE_BUSY
  EXPECT_FALSE(ManifestDamage::isDamage(101));      // SQLITE_DONE
}

}  // namespace
}  // namespace qf
