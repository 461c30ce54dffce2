// The Google Photos queue and the capture day of archived files, on small
// manifest fixtures.
#include "engine/core/manifest_sql.h"
#include "engine/offsite/cloud_sync.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace qf {
namespace {

// Gives each test a fresh manifest in its own temporary directory, with helpers that write
// imports, copies, marks and meta values into it.
class CloudSyncPending : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Manifest::open(dir_ / "manifest.db");
    ASSERT_TRUE(opened.ok()) << opened.error().describe();
    m = std::move(opened).value();
  }

  // A file archived at `destPath` and imported at `importedAt`.
  void addFile(const std::string& key, const std::string& srcName, const std::string& destPath,
               const std::string& importedAt = "2024-05-01T10:00:00.000000",
               std::optional<std::string> album = std::nullopt, int64_t size = 1000) {
    // The hash is derived from the key, so a test can tell which file a row's hash belongs to.
    ASSERT_TRUE(m->recordImport({key, "sha-" + key, size, srcName, destPath, importedAt,
                                 "2024-05-01T10:00:01.000000", std::nullopt, album})
                    .ok());
  }
  void copy(const std::string& key, const std::string& dest, const std::string& path,
            bool verified) {
    // The last field decides whether the copy counts as verified: any text does, an empty optional
    // does not.
    ASSERT_TRUE(m->recordCopy({key, dest, path, std::nullopt, 1000,
                               verified ? std::optional<std::string>("v") : std::nullopt})
                    .ok());
  }
  void mark(const std::string& key, const char* column) {
    // A column name cannot be bound as a parameter, so it is joined into the statement; the key is
    // bound.
    ASSERT_TRUE(ManifestSql::run(*m, std::string("INSERT INTO library_marks (quick_key, ") + column +
                                 ") VALUES (?, 't')",
                             {key})
                    .ok());
  }
  void setMeta(const char* key, const std::optional<std::string>& value) {
    if (value) {
      ASSERT_TRUE(m->metaSet(key, *value).ok());
    } else {
      // An empty value removes the row, because an absent key is what means "not set" to the
      // queue.
      ASSERT_TRUE(ManifestSql::run(*m, "DELETE FROM meta WHERE key=?", {std::string(key)}).ok());
    }
  }
  // A set, because the queue promises no order.
  std::set<std::string> pendingKeys(const std::set<std::string>& exts, bool includeAll) {
    std::set<std::string> out;
    for (const auto& r : CloudSync::pendingRows(*m, exts, includeAll)) out.insert(r.key);
    return out;
  }

  // Declared before the manifest, so it is destroyed after it and the database is closed before
  // its directory goes.
  testing::TempDir dir_;
  std::unique_ptr<Manifest> m;
};

// The first two files qualify by import time, despite capture days in 2020. The others were
// imported before the enable time and depend on their folder's day.
TEST_F(CloudSyncPending, ScopeFollowsTheEnableTimeAndTheFrontierDay) {
  const std::string enabled = "2024-05-01T12:00:00.000000";
  addFile("after", "a.JPG", "/arc/2020/2020-01-01/a.JPG", "2024-05-02T08:00:00.000000");
  // Imported at the very moment of enabling, which is still in scope.
  addFile("at", "b.JPG", "/arc/2020/2020-01-01/b.JPG", enabled);
  addFile("lateDay", "c.JPG", "/arc/2024/2024-03-01/c.JPG", "2024-04-01T08:00:00.000000");
  // The same day as the frontier. The comparison is strict, so this file stays out while the one
  // from 2024-03-01 gets in.
  addFile("frontierDay", "d.JPG", "/arc/2024/2024-02-01/d.JPG", "2024-04-01T08:00:00.000000");
  addFile("earlyDay", "e.JPG", "/arc/2023/2023-12-31/e.JPG", "2024-04-01T08:00:00.000000");
  addFile("noDay", "f.JPG", "/arc/import/f.JPG", "2024-04-01T08:00:00.000000");
  // Folders shaped like a day that are none: each sorts after the frontier
  // as text, but has no date to compare.
  addFile("trip", "g.JPG", "/arc/trip-to-NY/g.JPG", "2024-04-01T08:00:00.000000");
  // "2024-13-45" sorts after "2024-02-01" as text, but month 13 makes it no day.
  addFile("noSuchDay", "h.JPG", "/arc/2024/2024-13-45/h.JPG", "2024-04-01T08:00:00.000000");
  const std::set<std::string> all = {"after",   "at",   "lateDay",  "frontierDay",
                                     "earlyDay", "noDay", "trip", "noSuchDay"};

  struct Case {
    const char* name;
    std::optional<std::string> enabledAt;
    std::optional<std::string> frontier;
    bool includeAll;
    std::set<std::string> expected;
  };
  // The frontier has no effect by itself: without an enabled time every file is in scope, as the
  // second case shows.
  const Case cases[] = {
      {"never enabled", std::nullopt, std::nullopt, false, all},
      {"frontier alone", std::nullopt, "2024-02-01", false, all},
      {"enabled, no frontier", enabled, std::nullopt, false, {"after", "at"}},
      {"enabled with frontier", enabled, "2024-02-01", false, {"after", "at", "lateDay"}},
      {"include all", enabled, "2024-02-01", true, all},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one manifest, so each must set or remove both keys, or the values of the
    // case before would carry over.
    setMeta(CloudSync::enabledAtKey, c.enabledAt);
    setMeta(CloudSync::frontierDateKey, c.frontier);
    EXPECT_EQ(pendingKeys({}, c.includeAll), c.expected);
  }
}

// These paths have no day folder and no enabled time is stored, so the scope lets every file
// through and the extension alone decides.
TEST_F(CloudSyncPending, ExtensionsOfTheSourceNameSelectFiles) {
  addFile("jpgUpper", "IMG_1.JPG", "/arc/d/x1");
  addFile("jpgLower", "img_2.jpg", "/arc/d/x2");
  addFile("mov", "CLIP.MOV", "/arc/d/x3");
  addFile("heic", "Photo.HeIc", "/arc/d/x4");
  addFile("none", "README", "/arc/d/x5");
  // Only the part after the last dot counts: this is "gz", not "tar.gz".
  addFile("double", "pack.tar.GZ", "/arc/d/x6");

  struct Case {
    std::set<std::string> exts;
    std::set<std::string> expected;
  };
  // The empty set admits everything, whereas a set holding the empty string admits just the names
  // without an extension.
  const Case cases[] = {
      {{}, {"jpgUpper", "jpgLower", "mov", "heic", "none", "double"}},
      {{"jpg"}, {"jpgUpper", "jpgLower"}},
      {{"heic", "mov"}, {"mov", "heic"}},
      {{"gz"}, {"double"}},
      {{""}, {"none"}},  // the settings' "." item: files without an extension
      {{"png"}, {}},
  };
  for (const auto& c : cases) {
    std::string label;
    for (const auto& e : c.exts) label += "[" + e + "]";
    // Names the failing case by its set, for example "[heic][mov]".
    SCOPED_TRACE(label);
    // The extension test applies whatever the scope says.
    EXPECT_EQ(pendingKeys(c.exts, false), c.expected);
    EXPECT_EQ(pendingKeys(c.exts, true), c.expected);
  }
}

// Each file differs from "plain" in one respect, so a wrong result points at one condition of the
// queue.
TEST_F(CloudSyncPending, OnlyArchivedFilesWithoutAVerifiedGooglePhotosCopyAndNotDeleted) {
  addFile("plain", "a.JPG", "/arc/a.JPG");
  addFile("newItem", "b.JPG", "/arc/b.JPG");
  copy("newItem", "gphotos", "gphotos:ID1", true);
  addFile("mergedItem", "c.JPG", "/arc/c.JPG");
  // A merged item settles the file just as a new one does.
  copy("mergedItem", "gphotos", "gphotos-merged:ID2", true);
  addFile("unverified", "d.JPG", "/arc/d.JPG");
  // The copy row exists but has no verification, so the file still owes a copy.
  copy("unverified", "gphotos", "gphotos:ID3", false);
  addFile("elsewhere", "e.JPG", "/arc/e.JPG");
  // A verified copy at another destination says nothing about Google Photos.
  copy("elsewhere", "m1", "/media/user/B/e.JPG", true);
  addFile("deleted", "f.JPG", "/arc/f.JPG");
  mark("deleted", "deleted_at");
  addFile("hidden", "g.JPG", "/arc/g.JPG");
  // Hiding is a mark in the same table as deletion, but it does not take a file out of the queue.
  mark("hidden", "hidden_at");
  addFile("noArchive", "h.JPG", "/arc/h.JPG");
  // The helper records a file with a path, so the path is taken away afterwards by a direct
  // update.
  ASSERT_TRUE(ManifestSql::run(*m, "UPDATE files SET dest_path = NULL WHERE quick_key=?", {"noArchive"})
                  .ok());

  EXPECT_EQ(pendingKeys({}, true), (std::set<std::string>{"plain", "unverified", "elsewhere",
                                                          "hidden"}));
}

TEST_F(CloudSyncPending, RowsCarryTheFileFieldsAndTheStoredAlbum) {
  // The size does not fit in 32 bits, which would show a narrowing on the way through the
  // database. The album must come back with "{date}" still in it.
  addFile("k1", "IMG_1.JPG", "/arc/2024/2024-06-01/IMG_1.JPG", "2024-06-01T10:00:00.000000",
          "Trip {date}", 5'000'000'000);
  addFile("k2", "IMG_2.JPG", "/arc/2024/2024-06-01/IMG_2.JPG");

  auto rows = CloudSync::pendingRows(*m, {}, false);
  // Sorted here because the rows arrive in whatever order the database returns them.
  std::sort(rows.begin(), rows.end(),
            [](const auto& a, const auto& b) { return a.key < b.key; });
  EXPECT_EQ(rows, (std::vector<CloudSync::PendingRow>{
                      {"k1", "sha-k1", 5'000'000'000, "/arc/2024/2024-06-01/IMG_1.JPG",
                       "IMG_1.JPG", "Trip {date}"},
                      {"k2", "sha-k2", 1000, "/arc/2024/2024-06-01/IMG_2.JPG", "IMG_2.JPG",
                       std::nullopt},
                  }));
}

TEST_F(CloudSyncPending, AFailedQueryGivesNoRows) {
  addFile("k", "a.JPG", "/arc/a.JPG");
  // The pending query needs this table for the deletion marks, so dropping it makes the query
  // fail. The file recorded above would otherwise be in the queue.
  ASSERT_TRUE(ManifestSql::exec(*m, "DROP TABLE library_marks").ok());
  EXPECT_TRUE(CloudSync::pendingRows(*m, {}, true).empty());
}

}  // namespace
}  // namespace qf
