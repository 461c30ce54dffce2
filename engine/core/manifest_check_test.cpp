#include "engine/core/manifest_check.h"

#include <gtest/gtest.h>

#include <fstream>

#include "engine/core/file_io.h"
#include "engine/core/json_text.h"
#include "tests/support/temp_dir.h"

namespace qf::ManifestCheck {
namespace {

using std::chrono::hours;

const Date noon = *localtime::parseIsoTimestamp("2026-03-29T12:00:00");

// SQLite's whole check is due as any check is, and also while the clean
// check kept is the quick one.
TEST(ManifestCheck, ACleanCheckIsDueAgainADayLaterAndAFailedOneStands) {
  const FileId file{"/s/manifest.db", 1, 2};
  struct Case {
    const char* name;
    std::optional<Record> record;
    Date at;
    bool due;
    bool wholeDue;
  };
  const Case cases[] = {
      {"never checked", std::nullopt, noon, true, true},
      {"clean, an hour ago", Record{file, noon - hours(1), std::nullopt}, noon, false, true},
      {"clean, a minute short of a day", Record{file, noon - hours(24) + std::chrono::minutes(1), std::nullopt},
       noon, false, true},
      {"clean, a day ago", Record{file, noon - hours(24), std::nullopt}, noon, true, true},
      // A clock set back: the record's time says nothing of the file.
      {"clean, dated after now", Record{file, noon + hours(1), std::nullopt}, noon, true, true},
      {"failed, a week ago", Record{file, noon - hours(24 * 7), "page 3: btree broken"}, noon, false, false},
      {"whole and clean, an hour ago", Record{file, noon - hours(1), std::nullopt, true}, noon, false, false},
      {"whole and clean, a day ago", Record{file, noon - hours(24), std::nullopt, true}, noon, true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(due(c.record, c.at), c.due) << c.name;
    EXPECT_EQ(wholeDue(c.record, c.at), c.wholeDue) << c.name;
  }
}

TEST(ManifestCheck, ARecordSpeaksOnlyForTheFileItNames) {
  testing::TempDir dir;
  const std::string path = dir.write("state/manifest.db", "first");
  ASSERT_TRUE(keep(path, noon, std::nullopt).ok());
  auto kept = recordFor(path);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->file, *idOf(path));
  EXPECT_EQ(kept->checkedAt, noon);
  EXPECT_EQ(kept->problem, std::nullopt);
  EXPECT_FALSE(kept->whole);
  EXPECT_EQ(json::parse(fileio::readFile(recordPath(path)).value())["result"], "ok");
  ASSERT_TRUE(keep(path, noon, std::nullopt, true).ok());
  EXPECT_TRUE(recordFor(path)->whole);

  // Written in place, the file is still the one checked.
  { std::ofstream(path, std::ios::in | std::ios::out | std::ios::binary) << "FIRST"; }
  EXPECT_TRUE(recordFor(path));

  ASSERT_TRUE(keep(path, noon + hours(2), std::string("page 7 is never used")).ok());
  kept = recordFor(path);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->problem, "page 7 is never used");

  // Another file put in its place (a restore, a repair into a new file).
  ASSERT_TRUE(fileio::replaceFile(path, "second").ok());
  EXPECT_FALSE(recordFor(path));

  // The record beside another manifest, as a copied state folder has it.
  ASSERT_TRUE(keep(path, noon, std::nullopt).ok());
  const std::string other = dir.write("copy/manifest.db", "second");
  dir.write("copy/" + std::string(fileName), fileio::readFile(recordPath(path)).value());
  EXPECT_FALSE(recordFor(other));

  // A record that cannot be read whole is none.
  dir.write("state/" + std::string(fileName), "{\"path\": ");
  EXPECT_FALSE(recordFor(path));
}

}  // namespace
}  // namespace qf::ManifestCheck
