#include "engine/runs/clear_plan.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/core/file_io.h"
#include "tests/support/temp_dir.h"

namespace qf::ClearPlan {
namespace {

TEST(ClearPlan, WritesWholeAndReadsBack) {
  testing::TempDir dir;
  Plan plan{"EOS", 3, {{"/DCIM/100", "A.JPG", std::string(64, 'a'), 9437184, 1714557600123456}},
            std::string("/media/u/EOS")};
  ASSERT_TRUE(fileio::replaceFile(path(dir.path()), "an older plan").ok());
  ASSERT_TRUE(write(dir.path(), plan).ok());
  // Nothing but the plan itself is left in the folder.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{fileName});
  EXPECT_EQ(fileio::readFile(path(dir.path())).value(),
            R"({"count":1,"files":[{"folder":"\/DCIM\/100","key":")" + std::string(64, 'a') +
                R"(","mtime_us":1714557600123456,"name":"A.JPG","size":9437184}],"kept":3,"model":"EOS",)"
                R"("source_path":"\/media\/u\/EOS"})");
  auto back = read(dir.path());
  ASSERT_TRUE(back);
  plan.kept = 0;  // not read back
  EXPECT_EQ(*back, plan);
}

TEST(ClearPlan, ReadsOnlyAUsablePlan) {
  struct Case {
    const char* text;
    std::optional<Plan> want;
  };
  const std::vector<Case> cases = {
      {"not json", std::nullopt},
      {R"(["files"])", std::nullopt},
      {R"({"model":"M"})", std::nullopt},
      {R"({"files":[]})", std::nullopt},
      {R"({"files":[{"folder":"/","name":"a","key":"k"}, 3]})", std::nullopt},
      // Entries without the three strings are passed over; a model that is
      // not a string reads as empty.
      {R"({"model":7,"files":[{"folder":"/","name":"a"},{"folder":"/","name":"b","key":"k"}]})",
       Plan{"", 0, {{"/", "b", "k"}}, std::nullopt}},
      // A plan of an older version has no size and time; facts of another
      // type read as absent.
      {R"({"files":[{"folder":"/","name":"b","key":"k","size":"12","mtime_us":1.5},)"
       R"({"folder":"/","name":"c","key":"k","size":12}]})",
       Plan{"", 0, {{"/", "b", "k"}, {"/", "c", "k", 12}}, std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    testing::TempDir dir;
    ASSERT_TRUE(fileio::replaceFile(path(dir.path()), c.text).ok());
    EXPECT_EQ(read(dir.path()), c.want);
  }
  testing::TempDir empty;
  EXPECT_EQ(read(empty.path()), std::nullopt);
}

}  // namespace
}  // namespace qf::ClearPlan
