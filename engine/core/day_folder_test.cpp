#include "engine/core/day_folder.h"

#include <gtest/gtest.h>

namespace qf::DayFolder {
namespace {

TEST(DayFolder, ReadsOnlyARealDayThatHoldsTheFile) {
  const struct {
    const char* path;
    std::optional<std::string> day;
  } cases[] = {
      {"/archive/2024/2024-05-01/a.jpg", "2024-05-01"},
      {"2024-05-01/a.jpg", "2024-05-01"},               // a relative path with its folder
      {"/archive/2024-05-01//a.jpg", "2024-05-01"},     // a doubled slash
      {"/archive/2024-02-29/a.jpg", "2024-02-29"},      // a leap day
      {"/archive/trip-to-NY/a.jpg", std::nullopt},      // the shape, not digits
      {"/archive/2024-13-45/a.jpg", std::nullopt},      // no such month
      {"/archive/2024-02-30/a.jpg", std::nullopt},      // no such day
      {"/archive/2023-02-29/a.jpg", std::nullopt},      // not a leap year
      {"/archive/2024-00-10/a.jpg", std::nullopt},
      {"/archive/\xEF\xBC\x92\xEF\xBC\x90\xEF\xBC\x92\xEF\xBC\x94-05-01/a.jpg", std::nullopt},  // full-width
      {"/archive/2024_05_01/a.jpg", std::nullopt},
      {"/archive/2024-5-01x/a.jpg", std::nullopt},
      {"/archive/2024-06-011/a.jpg", std::nullopt},     // eleven characters
      {"/archive/20240-6-01/a.jpg", std::nullopt},
      {"/archive/2024-06-0\xC3\xA9/a.jpg", std::nullopt},  // ten characters, eleven bytes
      {"/archive/2024-05-01/x/a.jpg", std::nullopt},    // a day above the parent
      {"/archive/2024/a.jpg", std::nullopt},            // a year folder
      {"/2024-05-01", std::nullopt},                    // the day is the name itself
      {"a.jpg", std::nullopt},
      {"/a.jpg", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(of(c.path), c.day) << c.path;
}

}  // namespace
}  // namespace qf::DayFolder
