#include "engine/core/manifest_file_copy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "engine/core/file_io.h"
#include "engine/core/manifest.h"
#include "engine/core/manifest_sql.h"
#include "tests/support/temp_dir.h"

namespace qf::ManifestFileCopy {
namespace {

std::unique_ptr<Manifest> openOk(const std::string& path) {
  auto opened = Manifest::open(path);
  EXPECT_TRUE(opened.ok()) << (opened.ok() ? "" : opened.error().describe());
  return opened.ok() ? std::move(opened).value() : nullptr;
}

Manifest::ImportRecord importOf(const std::string& key) {
  return {key, "sha-" + key, 1000, key + ".JPG", "/arc/" + key + ".JPG",
          "2024-05-01T10:00:00.000000", std::nullopt, std::nullopt, std::nullopt};
}

// In either journal mode the copy holds every committed row; without a
// write-ahead log it is the file itself, byte for byte. An earlier file at
// the destination and the journal beside it are gone.
TEST(ManifestFileCopy, CopiesTheFileAsItsLastCommitLeftIt) {
  for (const char* mode : {"delete", "wal"}) {
    SCOPED_TRACE(mode);
    testing::TempDir dir;
    auto m = openOk(dir / "manifest.db");
    ASSERT_TRUE(m);
    ASSERT_TRUE(ManifestSql::exec(*m, std::string("PRAGMA journal_mode = ") + mode).ok());
    ASSERT_TRUE(m->recordImport(importOf("k1")).ok());
    ASSERT_TRUE(m->recordImport(importOf("k2")).ok());

    const std::string dest = dir / "copy.db";
    dir.write("copy.db", "an earlier file");
    dir.write("copy.db-journal", "its journal");
    ASSERT_TRUE(ManifestFileCopy::copy(*m, dest).ok());
    EXPECT_FALSE(fileio::exists(dest + "-journal"));
    if (std::string(mode) == "delete") {
      EXPECT_EQ(fileio::readFile(dest), fileio::readFile(dir / "manifest.db"));
    }
    auto copy = openOk(dest);
    ASSERT_TRUE(copy);
    const std::string rows = "SELECT quick_key FROM files ORDER BY quick_key";
    EXPECT_EQ(ManifestSql::rows(*copy, rows), ManifestSql::rows(*m, rows));
    EXPECT_TRUE(copy->knows("k2"));
  }
}

TEST(ManifestFileCopy, Failures) {
  testing::TempDir dir;
  auto m = openOk(dir / "manifest.db");
  ASSERT_TRUE(m);
  ASSERT_TRUE(m->recordImport(importOf("k1")).ok());

  auto noFolder = ManifestFileCopy::copy(*m, dir / "missing/copy.db");
  ASSERT_FALSE(noFolder.ok());
  EXPECT_EQ(noFolder.error(), ManifestError::cannotOpen(dir / "missing/copy.db: No such file or directory"));
  // A full drive: the copy names it and says so.
  if (::access("/dev/full", W_OK) == 0) {
    auto full = ManifestFileCopy::copy(*m, "/dev/full");
    ASSERT_FALSE(full.ok());
    EXPECT_EQ(full.error(), ManifestError::cannotOpen("/dev/full: No space left on device"));
  }

  // Another process in the middle of a write: SQLite's reason, and the
  // connection is left out of any transaction.
  auto writer = openOk(dir / "manifest.db");
  ASSERT_TRUE(writer);
  ASSERT_TRUE(ManifestSql::run(*writer, "BEGIN EXCLUSIVE").ok());
  auto locked = ManifestFileCopy::copy(*m, dir / "copy.db");
  ASSERT_FALSE(locked.ok());
  EXPECT_EQ(locked.error(), ManifestError::sql("database is locked"));
  ASSERT_TRUE(ManifestSql::run(*writer, "ROLLBACK").ok());
  ASSERT_TRUE(m->begin().ok());
  ASSERT_TRUE(m->rollback().ok());

  // The read transaction ends with the copy: a writer gets in afterwards.
  ASSERT_TRUE(ManifestFileCopy::copy(*m, dir / "copy.db").ok());
  EXPECT_TRUE(writer->recordImport(importOf("k2")).ok());
}

}  // namespace
}  // namespace qf::ManifestFileCopy
