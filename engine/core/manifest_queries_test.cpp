// The named operations of the manifest on small fixtures.
#include <gtest/gtest.h>

#include <tuple>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/core/manifest.h"
#include "engine/core/manifest_sql.h"
#include "tests/support/temp_dir.h"

namespace qf {
namespace {

using Row = Manifest::Row;

// Each test gets a new manifest in its own directory, so fixtures can reuse short keys. The
// helpers assert inside themselves: a failure there marks the test failed but returns only from
// the helper.
class ManifestQueries : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Manifest::open(dir_ / "manifest.db");
    ASSERT_TRUE(opened.ok()) << opened.error().describe();
    m = std::move(opened).value();
  }

  // A file with an archive path under /arc, imported at `importedAt`.
  void addFile(const std::string& key, int64_t size = 1000,
               const std::string& importedAt = "2024-05-01T10:00:00.000000",
               std::optional<int64_t> session = std::nullopt) {
    // Digest, name and path are all derived from the key, so that the tests can work out the
    // expected values from the key alone. The file counts as verified from the start, one second
    // after the default import time.
    ASSERT_TRUE(m->recordImport({key, "sha-" + key, size, key + ".JPG", "/arc/" + key + ".JPG",
                                 importedAt, "2024-05-01T10:00:01.000000", session, std::nullopt})
                    .ok());
  }
  // No digest is given, so the copy relies on its file's. A null stamp is what makes a copy
  // unverified; the text "v" stands for some time, as only its presence matters here.
  void copy(const std::string& key, const std::string& dest, bool verified) {
    ASSERT_TRUE(m->recordCopy({key, dest, dest + ":" + key, std::nullopt, 1000,
                               verified ? std::optional<std::string>("v") : std::nullopt})
                    .ok());
  }
  void mark(const std::string& key, const char* column) {
    // A column name cannot be bound as a parameter, so it is joined into the statement; pass only
    // literal column names of library_marks.
    ASSERT_TRUE(ManifestSql::run(*m, std::string("INSERT INTO library_marks (quick_key, ") + column +
                                 ") VALUES (?, 't')",
                             {key})
                    .ok());
  }

  // Declared before the manifest, and so destroyed after it: the database is closed before its
  // directory is removed.
  testing::TempDir dir_;
  std::unique_ptr<Manifest> m;
};

// A set loses order and duplicates, so tests that use it check only which files are listed.
template <class R>
std::set<std::string> keysOf(const std::vector<R>& rows) {
  std::set<std::string> out;
  for (const auto& r : rows) out.insert(r.quickKey);
  return out;
}

TEST_F(ManifestQueries, RecordImportReplacesTheWholeFileRowAndItsArchiveCopyOnly) {
  // Session 7 and the album are set here and left out of the second import, which shows that old
  // values do not survive the replacement.
  ASSERT_TRUE(m->recordImport({"k", "s1", 10, "A.JPG", "/arc/A.JPG", "t1", "v1", 7, "Album"}).ok());
  copy("k", "m1", true);
  ASSERT_TRUE(m->recordImport({"k", "s2", 20, "B.JPG", "/arc/B.JPG", "t2", std::nullopt,
                               std::nullopt, std::nullopt})
                  .ok());
  // SELECT * ties the expected row to the table's column order; a column added to files has to be
  // added here too.
  EXPECT_EQ(ManifestSql::rows(*m, "SELECT * FROM files"),
            (std::vector<Row>{
                {"k", "s2", "20", "B.JPG", "/arc/B.JPG", "t2", std::nullopt, std::nullopt,
                 std::nullopt, "jpg", ""}}));
  // The m1 copy was recorded without a digest, yet it reads s1 now: when the file went from s1 to
  // s2, the old digest was written into the copy. Otherwise the copy would seem proven against
  // bytes it was never compared with.
  EXPECT_EQ(ManifestSql::rows(*m, "SELECT dest_id, path, sha256, size, verified_at FROM copies"
                         " ORDER BY dest_id"),
            (std::vector<Row>{{"archive", std::nullopt, std::nullopt, "20", std::nullopt},  // the file's
                              {"m1", "m1:k", "s1", "1000", "v"}}));  // what it was proven with
  // Sizes and session ids are stored as integers, not as the bound text.
  ASSERT_TRUE(m->recordImport({"n", "s", 5, "N.JPG", "/arc/N.JPG", "t", std::nullopt, 3, std::nullopt})
                  .ok());
  // The parameters are bound as text, and text would compare and sort differently from numbers.
  EXPECT_EQ(ManifestSql::rows(*m, "SELECT typeof(size), typeof(session_id) FROM files WHERE quick_key='n'"),
            (std::vector<Row>{{"integer", "integer"}}));
}

TEST_F(ManifestQueries, StampVerifiedTouchesTheFileRowOnlyForTheArchive) {
  addFile("k");
  copy("k", "m1", false);
  ASSERT_TRUE(m->stampVerified("k", "m1", "T-mirror").ok());
  // Still the time that addFile set: proof of a mirror says nothing about the archive's file.
  EXPECT_EQ(ManifestSql::rows(*m, "SELECT verified_at FROM files")[0][0], "2024-05-01T10:00:01.000000");
  EXPECT_EQ(ManifestSql::rows(*m, "SELECT verified_at FROM copies WHERE dest_id='m1'")[0][0], "T-mirror");
  ASSERT_TRUE(m->stampVerified("k", "archive", "T-archive").ok());
  EXPECT_EQ(ManifestSql::rows(*m, "SELECT verified_at FROM files")[0][0], "T-archive");
  EXPECT_EQ(ManifestSql::rows(*m, "SELECT verified_at FROM copies WHERE dest_id='archive'")[0][0],
            "T-archive");
}

TEST_F(ManifestQueries, KnowsAndDestPathTaken) {
  addFile("k");
  EXPECT_TRUE(m->knows("k"));
  EXPECT_FALSE(m->knows("other"));
  EXPECT_TRUE(m->destPathTaken("/arc/k.JPG"));
  // Paths are compared with regard to case, so a name that differs only in case is not taken.
  EXPECT_FALSE(m->destPathTaken("/arc/K.JPG"));
}

TEST_F(ManifestQueries, DeleteForRebuildKeepsCopiesAtOtherDestinations) {
  addFile("a");
  addFile("b");
  copy("a", "m1", true);
  copy("b", "s3-r", true);
  ASSERT_TRUE(m->deleteFilesForRebuild().ok());
  EXPECT_EQ(m->stats().files, 0);
  // Read from the table itself, since a query that joins files would hide copies whose file rows
  // are gone. The two archive copies made by addFile are missing from the result, so the rebuild
  // removed them.
  EXPECT_EQ(ManifestSql::rows(*m, "SELECT quick_key, dest_id FROM copies ORDER BY quick_key"),
            (std::vector<Row>{{"a", "m1"}, {"b", "s3-r"}}));
}

TEST_F(ManifestQueries, AllCopiesFallsBackToTheFileAndSkipsOrphans) {
  addFile("k", 1234);
  ASSERT_TRUE(m->recordCopy({"k", "m1", "/B/k.JPG", "own-sha", 99, "v"}).ok());
  // Inserted directly to leave digest, size and stamp null. The copy is still expected below, so
  // allCopies also lists copies that are not verified.
  ASSERT_TRUE(ManifestSql::run(*m, "INSERT INTO copies (quick_key, dest_id, path) VALUES ('k', 'g', 'gphotos:1')")
                  .ok());
  // No file has this key, so there is nothing to join the copy to and it must not appear among the
  // three.
  ASSERT_TRUE(m->recordCopy({"orphan", "m1", "/B/x", "s", 1, "v"}).ok());
  auto copies = m->allCopies();
  // Sorted here so that the checks by index do not depend on the order in which allCopies returns
  // its rows.
  std::sort(copies.begin(), copies.end(),
            [](const auto& a, const auto& b) { return a.destId < b.destId; });
  ASSERT_EQ(copies.size(), 3u);
  EXPECT_EQ(copies[0].destId, "archive");
  EXPECT_EQ(copies[1].destId, "g");
  EXPECT_EQ(copies[1].sha256, "sha-k");  // the file's digest and size stand in
  EXPECT_EQ(copies[1].size, 1234);
  EXPECT_EQ(copies[2].destId, "m1");
  EXPECT_EQ(copies[2].sha256, "own-sha");
  EXPECT_EQ(copies[2].size, 99);
}

TEST_F(ManifestQueries, CopyCounts) {
  EXPECT_EQ(m->verifiedFilesCount(), 0);
  addFile("k");  // its archive copy is verified
  copy("k", "m1", true);
  copy("k", "gphotos", false);
  addFile("j");
  // Clears the stamp of the file row only. The archive copy of j keeps its own, which is why the
  // counts below differ: two verified copies at the archive, but one verified file.
  ASSERT_TRUE(ManifestSql::run(*m, "UPDATE files SET verified_at=NULL WHERE quick_key='j'").ok());
  struct Case {
    std::string key;
    bool countingArchive;
    int64_t count;
  } cases[] = {{"k", true, 2}, {"k", false, 1}, {"j", true, 1}, {"j", false, 0}, {"x", true, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(m->verifiedCopiesCount(c.key, c.countingArchive), c.count)
        << c.key << " " << c.countingArchive;
  }
  EXPECT_EQ(m->destVerifiedCount("archive"), 2);
  EXPECT_EQ(m->destVerifiedCount("m1"), 1);
  EXPECT_EQ(m->destVerifiedCount("gphotos"), 0);
  EXPECT_EQ(m->verifiedFilesCount(), 1);
}

// Files for the lists: what each destination lacks, what the library hides.
class ManifestLists : public ManifestQueries {
 protected:
  // The base must run first, because it opens the manifest that the helpers write to. It leaves
  // seven files, each there for one reason to be listed or left out.
  void SetUp() override {
    ManifestQueries::SetUp();
    addFile("missing");                    // no copy anywhere but the archive
    addFile("done");                       // verified at m1 and gphotos
    copy("done", "m1", true);
    copy("done", "gphotos", true);
    addFile("unproven");                   // copies known but not verified
    copy("unproven", "m1", false);
    copy("unproven", "gphotos", false);
    // The deleted and hidden files have days and sizes of their own, so that the history test can
    // recognise them by 500 and 700 bytes.
    addFile("deleted", 500, "2024-05-02T09:00:00.000000");  // in the library's trash
    mark("deleted", "deleted_at");
    addFile("hidden", 700, "2024-05-03T09:00:00.000000");
    mark("hidden", "hidden_at");
    // Neither an archive path nor a digest, and no copy is recorded for it. The next row has a
    // path but still no digest, so the two conditions are tested apart.
    ASSERT_TRUE(ManifestSql::run(*m, "INSERT INTO files (quick_key, size, src_name, imported_at)"
                             " VALUES ('noarchive', 1, 'N.JPG', '2024-04-30T08:00:00.000000')")
                    .ok());
    ASSERT_TRUE(ManifestSql::run(*m, "INSERT INTO files (quick_key, size, src_name, dest_path,"
                             " imported_at) VALUES ('nodigest', 1, 'D.JPG', '/arc/D.JPG',"
                             " '2024-04-29T08:00:00.000000')")
                    .ok());
  }
};

TEST_F(ManifestLists, PendingListsLeaveOutVerifiedDeletedUnarchivedAndIncompleteRows) {
  // The hidden file belongs here: hiding takes a file out of the recent list, not out of what has
  // to be copied. The trashed file and the two incomplete rows do not.
  const std::set<std::string> lacking = {"missing", "unproven", "hidden"};
  EXPECT_EQ(keysOf(m->pending("m1")), lacking);
  EXPECT_EQ(keysOf(m->pendingDetailed("m1")), lacking);
  EXPECT_EQ(keysOf(m->pendingCloudRows()), lacking);
  // Nothing was ever copied to s3-new, so "done" is lacking there too: being verified elsewhere
  // does not count for this destination.
  EXPECT_EQ(keysOf(m->pending("s3-new")), (std::set<std::string>{"missing", "done", "unproven",
                                                                   "hidden"}));

  ASSERT_TRUE(ManifestSql::run(*m, "UPDATE files SET album='Trip' WHERE quick_key='hidden'").ok());
  for (const auto& row : m->pendingCloudRows()) {
    EXPECT_EQ(row.sha256, "sha-" + row.quickKey);
    EXPECT_EQ(row.destPath, "/arc/" + row.quickKey + ".JPG");
    EXPECT_EQ(row.srcName, row.quickKey + ".JPG");
    EXPECT_TRUE(row.importedAt.has_value());
    EXPECT_EQ(row.album, row.quickKey == "hidden" ? std::optional<std::string>("Trip")
                                                  : std::nullopt);
  }
  // A size that is not a decimal integer spoils the row.
  ASSERT_TRUE(ManifestSql::run(*m, "UPDATE files SET size='big' WHERE quick_key='missing'").ok());
  EXPECT_EQ(keysOf(m->pending("m1")), (std::set<std::string>{"unproven", "hidden"}));
}

TEST_F(ManifestLists, CopyStatesNameVerifiedCopiesOfEveryFileNotDeleted) {
  std::map<std::string, std::pair<int64_t, int64_t>> counts;
  bool sawNoArchive = false;
  m->forEachCopyState([&](const Manifest::CopyStateRow& row) {
    const auto all = static_cast<int64_t>(row.verifiedAt.size());
    // The archive is one of the names in the list, so subtracting it leaves the copies elsewhere:
    // "done" has archive, m1 and gphotos, which gives 3 and 2.
    const auto archive = std::count(row.verifiedAt.begin(), row.verifiedAt.end(), "archive");
    counts[row.srcName] = {all, all - archive};
    if (row.srcName == "N.JPG") sawNoArchive = !row.destPath.has_value();
  });
  // The trashed file is absent, while files without a verified copy still get a row, with zeros. A
  // caller can therefore find unprotected files in this walk.
  EXPECT_EQ(counts, (std::map<std::string, std::pair<int64_t, int64_t>>{
                        {"missing.JPG", {1, 0}},
                        {"done.JPG", {3, 2}},
                        {"unproven.JPG", {1, 0}},
                        {"hidden.JPG", {1, 0}},
                        {"N.JPG", {0, 0}},
                        {"D.JPG", {0, 0}}}));
  EXPECT_TRUE(sawNoArchive);
}

TEST_F(ManifestLists, RecentRowsNewestFirstWithoutDeletedOrHidden) {
  addFile("newest", 1, "2024-06-01T00:00:00.000000");
  // A limit below the number of matching files checks that the newest are kept, not just some
  // three.
  const auto recent = m->recentRows(3);
  ASSERT_EQ(recent.size(), 3u);
  EXPECT_EQ(recent[0].quickKey, "newest");
  EXPECT_EQ(recent[0].destPath, "/arc/newest.JPG");
  EXPECT_EQ(recent[0].size, 1);
  for (const auto& r : m->recentRows(100)) {
    EXPECT_NE(r.quickKey, "deleted");
    EXPECT_NE(r.quickKey, "hidden");
    EXPECT_NE(r.quickKey, "noarchive");
  }
  // Eight files exist by now; the deleted, the hidden and the one without an archive path drop
  // out. A missing digest does not keep a file off this list.
  EXPECT_EQ(m->recentRows(100).size(), 5u);  // newest, missing, done, unproven, nodigest
}

TEST_F(ManifestLists, HistoryAndStatsCountEveryFile) {
  // The three newest days only, so the two files imported in April stay outside. Days are counted
  // by import time, and deletion or hiding changes nothing here.
  const auto history = m->historyRows(3);
  ASSERT_EQ(history.size(), 3u);
  EXPECT_EQ(history[0].day, "2024-05-03");
  EXPECT_EQ(history[0].count, 1);
  EXPECT_EQ(history[0].bytes, 700);  // the hidden file
  EXPECT_EQ(history[1].day, "2024-05-02");
  EXPECT_EQ(history[1].bytes, 500);  // the deleted file
  EXPECT_EQ(history[2].day, "2024-05-01");
  EXPECT_EQ(history[2].count, 3);
  // The files "missing", "done" and "unproven", at the default 1000 bytes each.
  EXPECT_EQ(history[2].bytes, 3000);
  EXPECT_EQ(m->stats().files, 7);
  // Three default files, the deleted and the hidden one, and two files of one byte: 4202.
  EXPECT_EQ(m->stats().bytes, 3 * 1000 + 500 + 700 + 2);
}

// The day walk gives what one grouping of every file by its first ten
// characters gives, also for import times that are not time stamps.
TEST_F(ManifestQueries, HistoryAgreesWithGroupingEveryFile) {
  // These ten times fall into seven days: "2024-05-01" three times, "2024-05-02" twice, and five
  // single ones, among them the empty text. The two with an accented letter share their first ten
  // characters and differ only after them, so a walk that steps from day to day must not split
  // them.
  const char* const times[] = {"2024-05-01T10:00:00.000000", "2024-05-01T09:00:00.000000",
                               "2024-05-01", "2024-05-0", "2024", "2024-05-02\xc3\xa9x",
                               "2024-05-02\xc3\xa9y", "", "zzzz-zz-zzT", "2023-12-31T23:59:59"};
  int n = 0;
  for (const char* t : times) {
    ++n;
    // Sizes run from 11 to 20, no two alike, so that a file counted under the wrong day changes a
    // sum even where the counts agree.
    addFile("k" + std::to_string(n), 10 + n, t);
  }
  // The plain grouping serves as the reference. It reads every file, and the day walk has to give
  // the same rows in the same order.
  auto grouped = [&](int64_t limit) {
    std::vector<std::tuple<std::string, int64_t, int64_t>> out;
    for (const auto& row : ManifestSql::rows(*m,
             "SELECT substr(imported_at, 1, 10) AS d, COUNT(*), SUM(size) FROM files"
             " GROUP BY d ORDER BY d DESC LIMIT " + std::to_string(limit))) {
      out.emplace_back(row[0].value_or("?"), std::stoll(*row[1]), std::stoll(*row[2]));
    }
    return out;
  };
  // Zero asks for no day, 7 is exactly the number of days present, and a negative limit means no
  // limit to SQLite, which the walk has to copy.
  for (int64_t limit : {int64_t{0}, int64_t{1}, int64_t{3}, int64_t{7}, int64_t{-1}}) {
    SCOPED_TRACE(limit);
    std::vector<std::tuple<std::string, int64_t, int64_t>> walked;
    for (const auto& h : m->historyRows(limit)) walked.emplace_back(h.day, h.count, h.bytes);
    EXPECT_EQ(walked, grouped(limit));
  }
}

TEST_F(ManifestQueries, StatsOfAnEmptyManifest) {
  // SQL's SUM over no rows is null, so the zero for bytes needs handling of its own.
  EXPECT_EQ(m->stats().files, 0);
  EXPECT_EQ(m->stats().bytes, 0);
}

TEST_F(ManifestQueries, SessionsOpenCloseAndReadBack) {
  EXPECT_FALSE(m->lastSessionRow().has_value());
  auto first = m->createSession("card", "EOS_DIGITAL", "UUID-1");
  auto second = m->createSession("folder", "/Users/me/Drop", std::nullopt);
  ASSERT_TRUE(first.ok() && second.ok());
  // Ids must grow, as the newer session is expected to be the last one below, although neither has
  // been finished.
  EXPECT_GT(second.value(), first.value());

  auto open = m->lastSessionRow();
  ASSERT_TRUE(open.has_value());
  EXPECT_EQ(open->id, second.value());
  EXPECT_EQ(open->kind, "folder");
  EXPECT_EQ(open->source, "/Users/me/Drop");
  EXPECT_EQ(open->startedAt->size(), 26u);  // yyyy-MM-ddTHH:mm:ss.SSSSSS
  EXPECT_EQ(open->imported, std::nullopt);  // not closed yet

  // The counts are discovered, imported, skipped, errors, bytes and verified, in this order. They
  // are plain positional numbers, so a changed order of fields would compile and only show in the
  // checks below.
  ASSERT_TRUE(m->finishSession(false, second.value(), {5, 4, 1, 0, 4096, 4}).ok());
  auto closed = m->lastSessionRow();
  ASSERT_TRUE(closed.has_value());
  EXPECT_EQ(closed->imported, 4);
  EXPECT_EQ(closed->skipped, 1);
  EXPECT_EQ(closed->errors, 0);
  EXPECT_EQ(closed->bytes, 4096);
  EXPECT_EQ(closed->verified, 4);
  // Discovered and the finishing time are read from the table itself to check that closing the
  // session stored them.
  EXPECT_EQ(ManifestSql::rows(*m, "SELECT discovered, finished_at IS NOT NULL FROM sessions WHERE id=?",
                         {std::to_string(second.value())}),
            (std::vector<Row>{{"5", "1"}}));
  EXPECT_TRUE(ManifestSql::rows(*m, "SELECT * FROM pass_through").empty());
}

TEST_F(ManifestQueries, FinishSessionFillsTheStagingSetOnlyWhenAsked) {
  const int64_t id = m->createSession("card", "C", std::nullopt).value();
  const int64_t empty = m->createSession("card", "E", std::nullopt).value();
  addFile("a", 1, "t", id);
  addFile("b", 1, "t", id);
  addFile("other", 1, "t", std::nullopt);
  // One file is in the staging set already, and the session is finished twice below; neither may
  // fail or add a second row.
  ASSERT_TRUE(ManifestSql::run(*m, "INSERT INTO pass_through (quick_key) VALUES ('a')").ok());

  ASSERT_TRUE(m->finishSession(true, id, {}).ok());
  ASSERT_TRUE(m->finishSession(true, id, {}).ok());
  ASSERT_TRUE(m->finishSession(true, empty, {}).ok());
  // The file without a session stays out, and finishing the empty session adds nothing.
  EXPECT_EQ(ManifestSql::rows(*m, "SELECT quick_key FROM pass_through ORDER BY quick_key"),
            (std::vector<Row>{{"a"}, {"b"}}));
  EXPECT_EQ(ManifestSql::rows(*m, "SELECT COUNT(*) FROM sessions WHERE finished_at IS NOT NULL")[0][0], "2");
}

TEST_F(ManifestQueries, FinishSessionTagsTheSessionFilesWithTheirSourceTags) {
  const int64_t id = m->createSession("card", "EOS_DIGITAL", "UUID-1").value();
  // Same card, but never finished: file c must get no tags, since tagging goes by session and not
  // by source.
  const int64_t otherSession = m->createSession("card", "EOS_DIGITAL", "UUID-1").value();
  addFile("a", 1, "t", id);
  addFile("b", 1, "t", id);
  addFile("c", 1, "t", otherSession);
  // Tags are tied to a source by its name or by its volume id. The session was opened with both,
  // so Beach and Family apply and the tag of OTHER does not.
  for (const auto& [ident, tag] : std::vector<std::pair<std::string, std::string>>{
           {"EOS_DIGITAL", "Beach"}, {"UUID-1", "Family"}, {"OTHER", "Nope"}}) {
    ASSERT_TRUE(ManifestSql::run(*m, "INSERT INTO source_tags (kind, ident, tag) VALUES ('card', ?, ?)",
                             {ident, tag})
                    .ok());
  }
  ASSERT_TRUE(ManifestSql::run(*m, "INSERT INTO source_tags (kind, ident, tag) VALUES ('folder', 'EOS_DIGITAL', 'Wrong kind')").ok());
  // The same tag in other letters. Tags compare without regard to case, so Beach must not be added
  // beside it, and the older row keeps its spelling and time.
  ASSERT_TRUE(ManifestSql::run(*m, "INSERT INTO library_tags (quick_key, tag, added_at) VALUES ('a', 'BEACH', 'old')").ok());

  ASSERT_TRUE(m->finishSession(false, id, {}).ok());
  EXPECT_EQ(ManifestSql::rows(*m, "SELECT quick_key, tag FROM library_tags ORDER BY quick_key, tag"),
            (std::vector<Row>{{"a", "BEACH"}, {"a", "Family"}, {"b", "Beach"}, {"b", "Family"}}));
  EXPECT_EQ(ManifestSql::rows(*m, "SELECT added_at FROM library_tags WHERE quick_key='a' AND tag='beach'"),
            (std::vector<Row>{{"old"}}));
}

TEST_F(ManifestQueries, CameraSeenMatchesWithinOneKibAndTreatsNoSizeAsMinusOne) {
  EXPECT_FALSE(m->cameraSeen("Cam", "/DCIM", "A.JPG", std::nullopt));  // no table yet
  // Must do nothing rather than create the table; the check after ensureCameraTable shows that
  // nothing was kept.
  m->markCameraSeen("Cam", "/DCIM", "A.JPG", 100, "t");  // ignored without the table
  m->ensureCameraTable();
  EXPECT_FALSE(m->cameraSeen("Cam", "/DCIM", "A.JPG", 100));

  m->markCameraSeen("Cam", "/DCIM", "A.JPG", 100, "t1");
  m->markCameraSeen("Cam", "/DCIM", "TINY.JPG", std::nullopt, "t2");
  EXPECT_EQ(ManifestSql::rows(*m, "SELECT size_kb FROM camera_files WHERE name='TINY.JPG'"),
            (std::vector<Row>{{"-1"}}));
  // Seen means at most 1 KiB apart. For a stored 100, 99 to 101 match and 98 and 102 do not. TINY
  // is stored as -1, so 0 is one away and matches while 1 is two away. A question without a size
  // matches both stored files. The smallest integer is there because computing a range around it
  // could overflow.
  struct Case {
    std::string folder;
    std::string name;
    std::optional<int64_t> sizeKb;
    bool seen;
  } cases[] = {
      {"/DCIM", "A.JPG", 98, false},         {"/DCIM", "A.JPG", 99, true},
      {"/DCIM", "A.JPG", 100, true},         {"/DCIM", "A.JPG", 101, true},
      {"/DCIM", "A.JPG", 102, false},        {"/DCIM", "A.JPG", std::nullopt, true},
      {"/DCIM", "TINY.JPG", 0, true},        {"/DCIM", "TINY.JPG", std::nullopt, true},
      {"/DCIM", "TINY.JPG", 1, false},       {"/OTHER", "A.JPG", 100, false},
      {"/DCIM", "a.jpg", 100, false},        {"/DCIM", "A.JPG", INT64_MIN, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(m->cameraSeen("Cam", c.folder, c.name, c.sizeKb), c.seen)
        << c.folder << " " << c.name << " " << c.sizeKb.value_or(-999);
  }
  EXPECT_FALSE(m->cameraSeen("Other camera", "/DCIM", "A.JPG", 100));

  // A later sighting with the same size replaces the row's time.
  m->markCameraSeen("Cam", "/DCIM", "A.JPG", 100, "t3");
  // One row in the result: the second sighting replaced the first instead of adding to it.
  EXPECT_EQ(ManifestSql::rows(*m, "SELECT seen_at FROM camera_files WHERE name='A.JPG'"),
            (std::vector<Row>{{"t3"}}));
}

TEST_F(ManifestQueries, ManifestMatchComparesWholeKibOfImportedFiles) {
  // The stored bytes are cut down to whole KiB before comparing: 98 * 1024 + 1023 = 101375 bytes
  // count as 98, two away from 100, and fail, while 101 * 1024 + 1023 = 104447 count as 101 and
  // match. Rounding to the nearest would turn both results around.
  struct Case {
    int64_t storedSize;
    bool matches;  // against a query of 100 KiB
  } cases[] = {
      {98 * 1024 + 1023, false}, {99 * 1024, true},  {100 * 1024 + 5, true},
      {101 * 1024 + 1023, true}, {102 * 1024, false}, {0, false},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(ManifestSql::exec(*m, "DELETE FROM files").ok());
    addFile("k", c.storedSize);
    EXPECT_EQ(m->manifestMatch("k.JPG", 100), c.matches) << c.storedSize;
    // Unlike cameraSeen, a question without a size matches nothing here: the name alone is not
    // enough evidence that a file was imported.
    EXPECT_FALSE(m->manifestMatch("k.JPG", std::nullopt));
    EXPECT_FALSE(m->manifestMatch("other.JPG", 100));
  }
}

}  // namespace
}  // namespace qf
