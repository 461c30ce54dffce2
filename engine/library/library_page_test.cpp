/*
 * Checks the library page against a real manifest in a temporary folder: the empty library, list
 * order, which view lists a photo, how an item finds its files, and how slices fit together. The
 * smaller tests add photos through the fixture, whose page() refreshes the world before it calls
 * Library::page. The last two share fillLibrary and a set of filters and take the page's own
 * answers as reference: one large slice for the small ones, and the pages before the upgrade for
 * those after it.
 */
#include "engine/library/library_page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/file_io.h"
#include "engine/core/manifest_sql.h"
#include "engine/library/library_marks.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trusted_drives.h"

namespace qf {
namespace {

using Names = std::vector<std::string>;

class LibraryPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m = Manifest::open(dir / "manifest.db").value();
    config.stateDir = dir.path();
    world = World::take(config, m.get());
  }
  // ASSERT_TRUE leaves only this helper, so a failed import marks the test as failed but does not
  // stop it.
  void add(const std::string& key, const std::string& name, const std::string& destPath,
           const std::string& importedAt = "2024-01-02T03:04:05.000000", int64_t size = 10) {
    ASSERT_TRUE(m->recordImport({key, "sha", size, name, destPath, importedAt, "v", std::nullopt,
                                 std::nullopt})
                    .ok());
  }
  // Takes the world again on each call, since a test may change config after SetUp, as the one
  // with a mirror does. The filter and the protection test are empty, so day_counts is filled and
  // every verified copy is named.
  json::Value page(const std::string& view = "photos", int64_t offset = 0, int64_t limit = 500) {
    world = World::take(config, m.get());  // as the command does at its start
    return Library::page(*m, config, world, offset, limit, view, {}, {},
                         [this](const std::string& key) -> std::optional<std::string> {
                           const std::string path = dir / ("thumbs/" + key + ".jpg");
                           if (!fileio::exists(path)) return std::nullopt;
                           return path;
                         });
  }
  // Gives the items' keys, not their file names, so expected orders are written in keys.
  static Names names(const json::Value& doc) {
    Names out;
    for (const auto& item : doc["items"]) out.push_back(item["key"]);
    return out;
  }
  // Declared before m, so it is destroyed after it: the manifest closes while its database file
  // still exists.
  testing::TempDir dir;
  std::unique_ptr<Manifest> m;
  Config config{"/arc"};
  World world;  // the picture the command takes at its start
};

// Compares the whole document, so a field added to the page must be added here too. Offset 5 comes
// back as 0 because it is clamped to a total of 0.
TEST_F(LibraryPageTest, AnEmptyLibraryStillHasItsCountsAndLists) {
  const json::Value doc = page("photos", 5, 10);
  EXPECT_EQ(doc, json::parse(R"({"total":0,"offset":0,"items":[],"day_counts":{},"view":"photos","hidden":0,
      "deleted":0,"removed":0,"trash_days":30,"all_tags":[],"tag_albums":[],"thumbs_backfilled":false})"));
}

TEST_F(LibraryPageTest, OrdersByDayThenNameThenRowWithTheImportDayAsFallback) {
  // Photos of one day and name come in the order their rows were written.
  add("k3", "B.JPG", "/arc/2024/2024-05-01/B.JPG");
  add("k2", "A.JPG", "/arc/2024/2024-05-01/A_1.JPG");
  add("k1", "A.JPG", "/arc/2024/2024-05-01/A.JPG");
  add("k4", "C.JPG", "/arc/misc/C.JPG", "2024-06-01T00:00:00.000000");  // day from the import
  add("k5", "D.JPG", "/arc/2023/2023-12-31/D.JPG");
  add("k6", "E.JPG", "/arc/E.JPG", "");  // neither: the empty day, last
  // k7 has no archive path and must not be listed: seven rows give six items.
  ASSERT_TRUE(ManifestSql::run(*m, "INSERT INTO files (quick_key, size, src_name, imported_at)"
                           " VALUES ('k7', 1, 'noPath.JPG', 't')").ok());
  const json::Value doc = page();
  EXPECT_EQ(names(doc), (Names{"k4", "k2", "k1", "k3", "k5", "k6"}));
  EXPECT_EQ(doc["items"][0]["day"], "2024-06-01");
  EXPECT_EQ(doc["items"][5]["day"], "");
  EXPECT_EQ(doc["items"][5]["imported_at"], "");
}

// hiddenDeleted carries both marks and the delete mark wins: it is listed under "deleted" only,
// and "hidden" counts 1, not 2. Setting purged_at moves a photo on from "deleted" to "removed".
TEST_F(LibraryPageTest, ViewsFollowTheMarks) {
  for (const char* k : {"visible", "hidden", "hiddenDeleted", "removed"}) {
    add(k, std::string(k) + ".JPG", std::string("/arc/2024/2024-01-01/") + k + ".JPG");
  }
  LibraryMarks::setHidden(*m, {"hidden", "hiddenDeleted"}, true);
  LibraryMarks::deleteKeys(*m, {"hiddenDeleted", "removed"}, "2024-03-01T10:00:00.000000");
  ASSERT_TRUE(ManifestSql::run(*m, "UPDATE library_marks SET purged_at='p' WHERE quick_key='removed'").ok());
  struct Case {
    const char* view;
    Names want;
  };
  const Case cases[] = {{"photos", {"visible"}},
                        {"hidden", {"hidden"}},
                        {"deleted", {"hiddenDeleted"}},
                        {"removed", {"removed"}},
                        {"", {"visible"}}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.view);
    const json::Value doc = page(tc.view);
    EXPECT_EQ(names(doc), tc.want);
    EXPECT_EQ(doc["view"], tc.view);
    EXPECT_EQ(doc["hidden"], 1);
    EXPECT_EQ(doc["deleted"], 1);
    EXPECT_EQ(doc["removed"], 1);
  }
  // Taken as a copy, because the document that page() returns is gone after this statement.
  const json::Value deleted = page("deleted")["items"][0];
  EXPECT_EQ(deleted["deleted_at"], "2024-03-01T10:00:00.000000");
  EXPECT_EQ(deleted["removes_on"], "2024-03-31");
  EXPECT_FALSE(page("photos")["items"][0].contains("deleted_at"));
  // A delete time that does not parse keeps the photo in its view and only leaves "removes_on"
  // out.
  ASSERT_TRUE(ManifestSql::run(*m, "UPDATE library_marks SET deleted_at='garbage' WHERE quick_key='hiddenDeleted'").ok());
  EXPECT_FALSE(page("deleted")["items"][0].contains("removes_on"));
}

TEST_F(LibraryPageTest, ItemFindsAReadableCopyAndItsPreview) {
  testing::TempDir elsewhere;  // the drive's disk: a drive never lies in the state folder
  const std::string drive = elsewhere / "drive";
  config.mirrors = {MirrorSpec{"backup", drive, std::nullopt, true}};
  const std::string key(64, 'a');
  // Only the path is recorded and no file is written there, so the lookup has to go on to the
  // drive. Size 5 matches the five bytes of the drive's copy.
  add(key, "A.JPG", dir / "arc/2024/2024-01-01/A.JPG", "2024-01-02T03:04:05.000000", 5);
  const std::string copy = elsewhere.write("drive/2024/2024-01-01/A.JPG", "12345");
  testing::trustDrives(config, dir.path());
  ASSERT_TRUE(m->recordCopy({key, "backup", copy, "sha", 5, "v"}).ok());
  // The last field is empty here, where the drive's copy has a value, so this copy is not among
  // the verified ones named below.
  ASSERT_TRUE(m->recordCopy({key, "gphotos", "gphotos:x", std::nullopt, 5, std::nullopt}).ok());
  const std::string thumb = dir.write("thumbs/" + key + ".jpg", "jpg");
  ASSERT_TRUE(m->metaSet("thumbs_backfilled_v2", "t").ok());
  json::Value doc = page();
  const json::Value& item = doc["items"][0];
  EXPECT_EQ(item["file"], copy);  // the archive file is gone
  EXPECT_EQ(item["thumb"], thumb);
  EXPECT_EQ(item["copies"], json::parse(R"(["archive","backup"])"));
  EXPECT_EQ(doc["thumbs_backfilled"], true);
  fileio::replaceFile(copy, "1234");  // the drive copy has the wrong size
  EXPECT_EQ(page()["items"][0]["file"], nullptr);
}

// A library over several days, with photos in each view, tags and ratings.
void fillLibrary(Manifest& m) {
  for (int i = 0; i < 24; ++i) {
    // Counting from 100 keeps every key at three digits, so byte order is also number order.
    const std::string key = "k" + std::to_string(100 + i);
    const std::string day = "2024-01-0" + std::to_string(1 + i % 5);
    // Names repeat, so that the key orders some photos of one day.
    const std::string name = "IMG_" + std::to_string(i % 7) + ".JPG";
    // Photos 5, 11, 17 and 23 lie in a folder that is no day and take the day of their import. As
    // i % 3 is 2 for all four, that is 2024-02-03, newer than every folder day.
    const std::string path = i % 6 == 5 ? "/arc/misc/" + key + ".JPG" : "/arc/2024/" + day + "/" + key + ".JPG";
    ASSERT_TRUE(m.recordImport({key, "sha", 10, name, path, "2024-02-0" + std::to_string(1 + i % 3) + "T10:00:00.000000",
                                "v", std::nullopt, std::nullopt})
                    .ok());
    if (i % 4 == 0) {
      ASSERT_TRUE(ManifestSql::run(m, "INSERT INTO library_tags (quick_key, tag) VALUES (?, 'beach')", {key}).ok());
    }
    // Odd photos among these are picks, even ones have stars but no flag. The filter for picks
    // with 2 stars fits k103 (4 stars), k109 (5) and k121 (2), but not k115 (1).
    if (i % 3 == 0) {
      ASSERT_TRUE(ManifestSql::run(m, "INSERT INTO library_ratings (quick_key, rating, pick) VALUES (?, ?, ?)",
                              {key, std::to_string(1 + i % 5), i % 2 ? std::optional<std::string>("1") : std::nullopt})
                      .ok());
    }
  }
  // k113 is both hidden and deleted, so the deleted view lists it. With the purge mark below, the
  // 24 photos split into 18 in "photos", 3 hidden, 2 deleted and 1 removed.
  LibraryMarks::setHidden(m, {"k101", "k105", "k109", "k113"}, true);
  LibraryMarks::deleteKeys(m, {"k102", "k113", "k117"}, "2024-03-01T10:00:00.000000");
  ASSERT_TRUE(ManifestSql::run(m, "UPDATE library_marks SET purged_at='p' WHERE quick_key='k117'").ok());
}

// None of the photos tagged beach is hidden or deleted, so the tag filter also covers empty lists
// in the other three views.
const Library::Filter filters[] = {{}, {{"Beach"}, std::nullopt, 0}, {{}, "picks", 2}, {{}, "unflagged", 0}};

TEST_F(LibraryPageTest, EveryOffsetAndLimitSlicesTheWholeList) {
  fillLibrary(*m);
  for (const char* view : {"photos", "hidden", "deleted", "removed"}) {
    for (const auto& filter : filters) {
      SCOPED_TRACE(std::string(view) + " " + std::to_string(filter.tags.size()) + " " +
                   filter.pick.value_or("-"));
      // The limit is above the 24 photos, so one slice holds the whole list; the assertion on the
      // total guards this.
      const json::Value whole = Library::page(*m, config, world, 0, 1000, view, filter, {}, {});
      const json::Value& all = whole["items"];
      const int64_t total = whole["total"];
      ASSERT_EQ(static_cast<int64_t>(all.size()), total);
      for (int64_t limit : {1, 4, 7}) {
        // The offsets reach past both ends. With 18 photos and limit 7, offset 16 gives the last
        // two, and offset 19 is reported as 18 and gives none.
        for (int64_t offset = -1; offset <= total + 1; ++offset) {
          const json::Value doc =
              Library::page(*m, config, world, offset, limit, view, filter, {}, {});
          const int64_t start = std::clamp<int64_t>(offset, 0, total);
          const int64_t end = std::min(start + limit, total);
          ASSERT_EQ(doc["total"], total);
          ASSERT_EQ(doc["offset"], start);
          ASSERT_EQ(doc["items"].size(), static_cast<size_t>(end - start)) << offset;
          for (int64_t i = start; i < end; ++i) ASSERT_EQ(doc["items"][i - start], all[i]) << offset;
          // Each day of an unfiltered slice counts all its photos of the
          // view, however few of them the slice holds.
          json::Value dayCounts = json::Value::object();
          // Tags and pick are enough to tell a filtered page here, as the one filter with stars
          // also has a pick. A filter by stars alone would need its own condition.
          if (filter.tags.empty() && !filter.pick) {
            for (int64_t i = start; i < end; ++i) {
              const std::string day = all[i]["day"];
              int64_t n = 0;
              // Counts over the whole list, not the slice, by adding the comparison as 0 or 1.
              for (const auto& it : all) n += it["day"] == day;
              dayCounts[day] = n;
            }
          }
          ASSERT_EQ(doc["day_counts"], dayCounts) << offset;
        }
      }
    }
  }
}

TEST_F(LibraryPageTest, AnOlderStateGivesTheSamePagesOnceUpgraded) {
  fillLibrary(*m);
  std::vector<json::Value> before;
  // Reads m at each call, so the second call uses the reopened manifest. The fixed order of views,
  // filters and offsets lets the two lists be compared directly.
  auto pages = [this]() {
    std::vector<json::Value> out;
    for (const char* view : {"photos", "hidden", "deleted", "removed"}) {
      for (const auto& filter : filters) {
        for (int64_t offset : {0, 3, 9})
          out.push_back(Library::page(*m, config, world, offset, 5, view, filter, {}, {}));
      }
    }
    return out;
  };
  before = pages();
  // The file as an engine without the kept order left it: no triggers, no
  // counts, no order index.
  for (const auto& row : ManifestSql::rows(*m, "SELECT name FROM sqlite_master WHERE type = 'trigger'")) {
    ASSERT_TRUE(ManifestSql::run(*m, "DROP TRIGGER " + *row[0]).ok());
  }
  ASSERT_TRUE(ManifestSql::run(*m, "DROP TABLE library_day_counts").ok());
  ASSERT_TRUE(ManifestSql::run(*m, "DROP INDEX files_library_order").ok());
  // Reopening is the only step between the drops and the second reading, so equal pages mean that
  // the counts and the order work again after it.
  m = Manifest::open(dir / "manifest.db").value();
  EXPECT_EQ(pages(), before);
}

}  // namespace
}  // namespace qf
