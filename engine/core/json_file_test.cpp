/*
 * Runs read over a table of file contents, then over paths that hold no plain file, and last
 * checks the report line. Reasons are compared as exact words, the system's messages included,
 * because damagedLine passes them on unchanged.
 */
#include "engine/core/json_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "engine/core/file_io.h"
#include "tests/support/temp_dir.h"

namespace qf::JsonFile {
namespace {

TEST(JsonFile, AbsentIsNoErrorAndEveryDamageHasItsReason) {
  testing::TempDir dir;
  struct Case {
    std::string content;
    std::string reason;  // empty: reads
  };
  const Case cases[] = {
      {R"({"a": [1, 2]})", ""},
      {"  [ ]\n", ""},
      {"", "empty"},
      {" \n\t", "empty"},
      {R"({"a": [1, )", "not valid JSON"},
      {"\x89PNG", "not valid JSON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    const std::string path = dir.write("f.json", c.content);
    auto r = read(path);
    if (c.reason.empty()) {
      ASSERT_TRUE(r.ok()) << r.error().reason;
      // Two layers: the result says the read worked, the optional inside it that a file was there.
      ASSERT_TRUE(r.value());
      EXPECT_EQ(*r.value(), json::parse(c.content));
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().reason, c.reason);
    }
  }

  auto absent = read(dir / "none.json");
  ASSERT_TRUE(absent.ok());
  EXPECT_FALSE(absent.value());

  // A folder passes the stat, so its reason comes from a later step than that of the path below a
  // plain file.
  fileio::makeDirs(dir / "folder.json");
  auto folder = read(dir / "folder.json");
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().reason, "cannot be read: Is a directory");

  auto below = read(dir.write("plain", "x") + "/f.json");  // a file where a folder should be
  ASSERT_FALSE(below.ok());
  EXPECT_EQ(below.error().reason, "cannot be read: Not a directory");

  EXPECT_EQ(damagedLine("/s/cards.json", {"empty"}), "/s/cards.json is damaged (empty)");
}

}  // namespace
}  // namespace qf::JsonFile
