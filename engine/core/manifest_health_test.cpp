#include "engine/core/manifest_health.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/core/file_io.h"
#include "engine/core/manifest_sql.h"
#include "tests/support/temp_dir.h"

namespace qf::ManifestHealth {
namespace {

using ::testing::EndsWith;
using ::testing::StartsWith;

TEST(ManifestHealth, AnOpenFailureNamesTheFileAndTheReason) {
  testing::TempDir dir;
  struct Case {
    std::string path;
    std::string reason;
  };
  const Case cases[] = {
      {dir / "no/such/manifest.db", "No such file or directory"},
      {dir.write("plain", "x") + "/manifest.db", "Not a directory"},
      {dir.write("text.db", std::string(2048, 't')), "file is not a database"},
  };
  for (const Case& c : cases) {
    auto opened = Manifest::open(c.path);
    ASSERT_FALSE(opened.ok()) << c.path;
    EXPECT_EQ(cannotOpenLine(c.path, opened.error()), "cannot open manifest " + c.path + ": " + c.reason);
  }
}

TEST(ManifestHealth, CheckPassesASoundFileAndStopsADamagedOrBusyOne) {
  testing::TempDir dir;
  const std::string path = dir / "manifest.db";
  {
    auto m = Manifest::open(path);
    ASSERT_TRUE(m.ok());
    EXPECT_EQ(check(*m.value()), std::nullopt);
    std::string sql = "BEGIN; CREATE TABLE filler (x BLOB);";
    for (int i = 0; i < 40; ++i) sql += "INSERT INTO filler VALUES (zeroblob(3000));";
    ASSERT_TRUE(ManifestSql::exec(*m.value(), sql + "COMMIT;").ok());
  }
  // Another process in the middle of a write past the wait: not checked.
  {
    auto m = Manifest::open(path);
    auto writer = Manifest::open(path);
    ASSERT_TRUE(m.ok() && writer.ok());
    ASSERT_TRUE(ManifestSql::run(*writer.value(), "BEGIN EXCLUSIVE").ok());
    auto busy = m.value()->quickCheck(std::chrono::milliseconds(50));
    ASSERT_FALSE(busy.ok());
    EXPECT_EQ(busy.error(), ManifestError::sql("database is locked"));
  }
  // Pages far from "files" scribbled over: the file opens, the check fails.
  std::string bytes = fileio::readFile(path).value();
  for (size_t i = bytes.size() - 20000; i < bytes.size(); i += 7) bytes[i] = '\x5A';
  ASSERT_TRUE(fileio::replaceFile(path, bytes).ok());
  auto m = Manifest::open(path);
  ASSERT_TRUE(m.ok());
  auto problems = m.value()->quickCheck(std::chrono::milliseconds(0));
  ASSERT_TRUE(problems.ok());
  EXPECT_FALSE(problems.value().empty());
  const auto line = check(*m.value());
  ASSERT_TRUE(line);
  EXPECT_THAT(*line, StartsWith("the manifest " + path + " is damaged ("));
  EXPECT_THAT(*line, EndsWith(") — nothing was judged or deleted; restore the records from a backup "
                              "(records restore --from DRIVE)"));
  EXPECT_EQ(line->find('\n'), std::string::npos);
  EXPECT_EQ(line->find("*** in database main ***"), std::string::npos);
}

}  // namespace
}  // namespace qf::ManifestHealth
