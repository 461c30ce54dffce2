/*
 * Checks the plan file from both sides. The first test writes over an existing file, compares the
 * exact text, then reads it back to the plan it started from, apart from the kept number. The
 * second feeds hand-written texts to read from a table, each with the plan expected or the exact
 * reason for refusal, and ends with a directory that has no plan file. Each case has its own
 * temporary directory, so no file carries over.
 */
#include "engine/runs/clear_plan.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <variant>

#include "engine/core/file_io.h"
#include "tests/support/temp_dir.h"

namespace qf::ClearPlan {
namespace {

TEST(ClearPlan, WritesWholeAndReadsBack) {
  testing::TempDir dir;
  Plan plan{"EOS", 3, {{"/DCIM/100", "A.JPG", std::string(64, 'a'), 9437184, 1714557600123456}},
            std::string("/media/u/EOS")};
  // Something must already lie at the path, so that write is tested replacing a file and not just
  // creating one.
  ASSERT_TRUE(fileio::replaceFile(path(dir.path()), "an older plan").ok());
  ASSERT_TRUE(write(dir.path(), plan).ok());
  // Nothing but the plan itself is left in the folder.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{fileName});
  // The expected text pins the stored form: keys in alphabetical order, no spaces, and each slash
  // escaped with a backslash. The count of 1 comes from the list, not from a member of the plan.
  EXPECT_EQ(fileio::readFile(path(dir.path())).value(),
            R"({"count":1,"files":[{"folder":"\/DCIM\/100","key":")" + std::string(64, 'a') +
                R"(","mtime_us":1714557600123456,"name":"A.JPG","size":9437184}],"kept":3,"model":"EOS",)"
                R"("source_path":"\/media\/u\/EOS"})");
  auto back = read(dir.path());
  ASSERT_TRUE(back.ok());
  ASSERT_TRUE(back.value());
  plan.kept = 0;  // not read back
  EXPECT_EQ(*back.value(), plan);
}

// A plan is carried out whole or not at all: every fault is named, none is
// passed over.
TEST(ClearPlan, ReadsAPlanWholeOrNamesItsDamage) {
  struct Case {
    const char* text;
    // A string literal in the table selects the text alternative, since Plan is an aggregate that
    // cannot be made from one.
    std::variant<Plan, std::string> want;  // the plan, or the reason it is damaged
  };
  const std::vector<Case> cases = {
      {R"({"model":"M","count":0,"files":[]})", Plan{"M", 0, {}, std::nullopt}},
      {R"({"model":"M","count":0,"files":[],"kept_files":[{"name":"A.JPG","why":"w"}]})",
       Plan{"M", 0, {}, std::nullopt, {{"A.JPG", "w"}}}},
      {R"({"model":"M","count":0,"files":[],"kept_files":{}})", "its \"kept_files\" is not a list"},
      {R"({"model":"M","count":0,"files":[],"kept_files":[{"name":"A.JPG"}]})",
       "entry 1 of \"kept_files\" is not an object with the texts \"name\" and \"why\""},
      {R"({"model":"M","count":1,"kept":2,"files":[{"folder":"/","name":"b","key":"k"}],"x":1})",
       Plan{"M", 0, {{"/", "b", "k"}}, std::nullopt}},
      {"", "empty"},
      {R"({"model":"M","count":2,"files":[{"folder":"/","name":"a","key":"k"},)", "not valid JSON"},
      {R"(["files"])", "not a JSON object"},
      {R"({"model":"M","count":0})", "no \"files\" list"},
      {R"({"model":"M","count":2,"files":[{"folder":"/","name":"a","key":"k"}, 3]})",
       "entry 2 of \"files\" is not an object"},
      {R"({"model":"M","count":2,"files":[{"folder":"/","name":"a"},{"folder":"/","name":"b","key":"k"}]})",
       "entry 1 of \"files\" has no text \"key\""},
      {R"({"model":"M","count":1,"files":[{"folder":"/","name":7,"key":"k"}]})",
       "entry 1 of \"files\" has no text \"name\""},
      {R"({"model":7,"count":1,"files":[{"folder":"/","name":"b","key":"k"}]})", "no text \"model\""},
      {R"({"model":"M","count":3,"files":[{"folder":"/","name":"b","key":"k"}]})",
       "its \"count\" is not the number of its files"},
      {R"({"model":"M","files":[{"folder":"/","name":"b","key":"k"}]})",
       "its \"count\" is not the number of its files"},
      {R"({"model":"M","count":1,"source_path":null,"files":[{"folder":"/","name":"b","key":"k"}]})",
       "its \"source_path\" is not text"},
      // A plan of an older version has no size and time; facts of another
      // type read as absent.
      {R"({"model":"M","count":2,"files":[{"folder":"/","name":"b","key":"k","size":"12","mtime_us":1.5},)"
       R"({"folder":"/","name":"c","key":"k","size":12}]})",
       Plan{"M", 0, {{"/", "b", "k"}, {"/", "c", "k", 12}}, std::nullopt}},
  };
  for (const auto& c : cases) {
    // Failures print the JSON text of the case, which tells one round of the loop from another.
    SCOPED_TRACE(c.text);
    testing::TempDir dir;
    ASSERT_TRUE(fileio::replaceFile(path(dir.path()), c.text).ok());
    auto r = read(dir.path());
    if (const Plan* plan = std::get_if<Plan>(&c.want)) {
      ASSERT_TRUE(r.ok()) << r.error().reason;
      EXPECT_EQ(r.value(), *plan);
    } else {
      // A fatal assertion leaves the whole test, so cases after a failing one do not run; it also
      // keeps error() from being called on a success.
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().reason, std::get<std::string>(c.want));
    }
  }
  testing::TempDir none;
  auto missing = read(none.path());
  // A directory without the file must succeed with nothing, unlike the empty file in the table,
  // which is damage.
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(missing.value(), std::nullopt);
}

}  // namespace
}  // namespace qf::ClearPlan
