/*
 * Exercises rebuild() on real temporary folders and SQLite manifests: what it records for each
 * archive file, how it finds names in the journal, which old rows outlive it, and what a refused
 * or failed rebuild leaves behind. The tests call rebuild(), then open the manifest again and read
 * its rows by SQL, so they check what reached the disk. File times are pinned where a missing
 * journal time must fall back to the modification time. The last test is one sequence on a single
 * manifest, so its stages depend on the state left by those before them.
 */
#include "engine/core/manifest_sql.h"
#include "engine/runs/manifest_rebuild.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "engine/core/file_io.h"
#include "engine/core/journal.h"
#include "engine/core/local_time.h"
#include "engine/core/manifest.h"
#include "engine/core/quick_key.h"
#include "engine/core/utf8.h"
#include "tests/support/folder_names.h"
#include "tests/support/manifest_fixture.h"
#include "tests/support/temp_dir.h"

namespace qf::Maintenance {
namespace {

using testing::TempDir;

// An archive of three photos, two of them in its journal (one there without
// an import time), beside files the rebuild must pass over.
struct Archive {
  // Stands first because the initializers of root and db use it, and members are initialized in
  // the order of their declaration.
  TempDir dir;
  std::string root = dir / "archive";
  std::string db = dir / "state/manifest.db";
  std::string a, b, c;

  Archive() {
    fileio::makeDirs(dir / "state");
    a = dir.write("archive/2024/2024-05-01/IMG_0001.JPG", "first photo");
    b = dir.write("archive/2024/2024-05-01/IMG_0002.JPG", "second photo");
    c = dir.write("archive/2023/2023-03-04/MVI_0003.MOV", "a movie");
    dir.write("archive/notes.txt", "not media");
    dir.write("archive/.quietframe/thumb.jpg", "hidden");
    dir.write("archive/.quietframe/journal.jsonl",
              "{\"type\":\"file\",\"dest\":\"2024/2024-05-01/IMG_0001.JPG\","
              "\"imported_at\":\"2024-05-01T14:05:00.000000\",\"src_name\":\"DSC_7.JPG\"}\n"
              "{\"type\":\"file\",\"dest\":\"2023/2023-03-04/MVI_0003.MOV\",\"src_name\":\"M.MOV\"}\n");
    // Pins the times of b and c, the two files without an import time in the journal, so that the
    // expected fallback is known. The photo at a needs none, since its journal line gives a time.
    const timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
    ::utimensat(AT_FDCWD, b.c_str(), times, 0);
    ::utimensat(AT_FDCWD, c.c_str(), times, 0);
  }

  // Opens the manifest anew for each query, so the rows are those rebuild() committed and no
  // connection stays open between calls.
  std::vector<Manifest::Row> rows(const std::string& sql) {
    return ManifestSql::rows(*Manifest::open(db).value(), sql);
  }
};

std::string keyOf(const std::string& path) {
  return QuickKey::compute(path, *fileio::fileSize(path)).value();
}

TEST(ManifestRebuild, RecordsEveryArchiveFileWithItsJournalNameAndTime) {
  Archive ar;
  auto n = rebuild(ar.db, ar.root, MediaRules::builtIn());
  ASSERT_TRUE(n.ok()) << describe(n.error());
  EXPECT_EQ(n.value(), 3);
  // No manifest stood at the path, so there was nothing to set aside. Comparing the whole set of
  // names also catches side files of SQLite left behind.
  EXPECT_EQ(testing::namesIn(ar.dir / "state"), std::set<std::string>{"manifest.db"});  // no ".bak"

  const std::string mtime = localtime::isoTimestamp(fromSecondsSince1970(1700000000));
  // A copy row may hold no path, which is read here as the file's own dest_path. The inner join
  // drops a file without an archive copy, so the row count below also shows that each file got
  // one.
  auto rows = ar.rows(
      "SELECT f.dest_path, f.src_name, f.imported_at, f.sha256, f.size, COALESCE(c.path, f.dest_path),\n"
      "       f.verified_at IS NOT NULL, f.session_id IS NULL, f.quick_key\n"
      " FROM files f JOIN copies c ON c.quick_key = f.quick_key AND c.dest_id = 'archive'\n"
      " ORDER BY f.dest_path");
  struct Want {
    std::string path, name, importedAt;
  };
  // In the order of dest_path: the 2023 folder sorts before 2024, so c comes first, then a and b.
  const std::vector<Want> want = {
      {ar.c, "M.MOV", mtime},  // journal entry without an import time
      {ar.a, "DSC_7.JPG", "2024-05-01T14:05:00.000000"},
      {ar.b, "IMG_0002.JPG", mtime},  // not in the journal
  };
  // Must stop the test on a mismatch, because the loop indexes rows by the positions of want.
  ASSERT_EQ(rows.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(rows[i][0], want[i].path);
    EXPECT_EQ(rows[i][1], want[i].name);
    EXPECT_EQ(rows[i][2], want[i].importedAt);
    // Hashed again straight from the file, so a digest mixed up between files read side by side
    // would show.
    EXPECT_EQ(rows[i][3], QuickKey::fullHash(want[i].path).value());
    EXPECT_EQ(rows[i][4], std::to_string(*fileio::fileSize(want[i].path)));
    EXPECT_EQ(rows[i][5], want[i].path);
    EXPECT_EQ(rows[i][6], "1");
    EXPECT_EQ(rows[i][7], "1");
    EXPECT_EQ(rows[i][8], keyOf(want[i].path));
  }
}

// The journal holds names as text: a path that is not UTF-8 is found by its
// text, and the name the file had reads back to its bytes.
TEST(ManifestRebuild, FindsNamesThatAreNotTextOrWereCutInTheJournal) {
  TempDir dir;
  fileio::makeDirs(dir / "state");
  // The UTF-8 bytes of U+FFFD, the replacement character, used to build a valid name that looks
  // like an escaped one.
  const std::string fffd = "\xEF\xBF\xBD";
  // 304 bytes, longer than the 255 a Linux file name may have. Its archived name below is 242 + 13
  // = 255 bytes, just at that limit.
  const std::string longName = std::string(300, 'b') + ".JPG";
  const struct {
    std::string archived, srcName;
  } cases[] = {
      {"IMG_\xFF.JPG", "DSC_\xFE.JPG"},
      {"X_" + fffd + "FF.JPG", "X_" + fffd + "FF.JPG"},  // a valid name that reads as an escape
      {std::string(242, 'b') + "~01234567.JPG", longName},
  };
  for (const auto& c : cases) {
    // The source name doubles as the file's content, which gives the three files different bytes.
    const std::string path = dir.write("archive/2024/2024-05-01/" + c.archived, c.srcName);
    Journal::append(dir / "archive", {{"type", "file"},
                                      {"dest", "2024/2024-05-01/" + c.archived},
                                      {"src_name", c.srcName},
                                      {"imported_at", "2024-05-01T14:05:00.000000"}});
  }
  auto n = rebuild(dir / "state/manifest.db", dir / "archive", MediaRules::builtIn());
  ASSERT_TRUE(n.ok()) << describe(n.error());
  auto m = Manifest::open(dir / "state/manifest.db").value();
  for (const auto& c : cases) {
    auto rows = ManifestSql::rows(*m, "SELECT src_name, imported_at FROM files WHERE dest_path=?",
                             {dir / "archive/2024/2024-05-01/" + c.archived});
    // The name goes through textOf so that a failure message stays readable when the name holds
    // raw bytes.
    ASSERT_EQ(rows.size(), 1u) << utf8::textOf(c.archived);
    EXPECT_EQ(rows[0][0], c.srcName) << utf8::textOf(c.archived);
    EXPECT_EQ(rows[0][1], "2024-05-01T14:05:00.000000") << utf8::textOf(c.archived);
  }
}

// A relative archive folder is recorded by absolute paths.
TEST(ManifestRebuild, RecordsAbsolutePathsForARelativeArchive) {
  Archive ar;
  const std::string cwd = std::filesystem::current_path();
  std::filesystem::current_path(ar.dir.path());
  auto n = rebuild(ar.db, "./archive/", MediaRules::builtIn());
  // The working folder belongs to the whole process, so it is put back before an assertion can
  // leave the test.
  std::filesystem::current_path(cwd);
  ASSERT_TRUE(n.ok()) << describe(n.error());
  auto rows = ar.rows("SELECT dest_path, src_name FROM files ORDER BY dest_path");
  ASSERT_EQ(rows.size(), 3u);
  // Row 0 is the movie from 2023, so the first photo is row 1.
  EXPECT_EQ(rows[1][0], ar.a);
  EXPECT_EQ(rows[1][1], "DSC_7.JPG");  // found in the journal by its path below the archive
}

TEST(ManifestRebuild, ReplacesArchiveRowsButKeepsDeletedPhotosAndOtherCopies) {
  Archive ar;
  testing::makeManifest(ar.db, 2);  // two stale files, archived elsewhere
  {
    auto m = Manifest::open(ar.db).value();
    // A 64-character key, that of the fixture's file 0; the same letters ending in 1 give the key
    // of its file 1.
    const std::string stale = std::string(63, 'a') + "0";
    ASSERT_TRUE(m->recordCopy({stale, "drive", "/drive/0.jpg", std::nullopt, 10, "t"}).ok());
    // A photo the user deleted: its row must stay, or the next import of its
    // card would bring it back.
    ASSERT_TRUE(m->recordCopy({std::string(63, 'a') + "1", "archive", "deleted:/archive/1.jpg",
                               std::nullopt, 10, std::nullopt})
                    .ok());
    ASSERT_TRUE(m->metaSet("k", "v").ok());
  }
  auto n = rebuild(ar.db, ar.root, MediaRules::builtIn());
  ASSERT_TRUE(n.ok()) << describe(n.error());
  EXPECT_EQ(n.value(), 3);

  auto files = ar.rows("SELECT dest_path FROM files ORDER BY dest_path");
  // The three files found plus the deleted photo. The value of rebuild() above is 3 because it
  // counts only the files found.
  ASSERT_EQ(files.size(), 4u);
  EXPECT_EQ(files[0][0], "/archive/1.jpg");
  // Leaves out the fresh archive copies below the root. The drive copy must still be listed
  // although the "files" row of its key is gone.
  auto copies = ar.rows("SELECT dest_id, path FROM copies WHERE path NOT LIKE '" + ar.root +
                        "/%' ORDER BY dest_id");
  ASSERT_EQ(copies.size(), 2u);
  EXPECT_EQ(copies[0][1], "deleted:/archive/1.jpg");
  EXPECT_EQ(copies[1][1], "/drive/0.jpg");
  EXPECT_EQ(ar.rows("SELECT value FROM meta WHERE key='k'")[0][0], "v");

  // The ".bak" holds the manifest as it was.
  auto bak = Manifest::open(ar.db + ".bak").value();
  EXPECT_EQ(bak->stats().files, 2);
  struct stat st {};
  ASSERT_EQ(::stat((ar.db + ".bak").c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(ManifestRebuild, RefusalsAndFailuresLeaveTheManifestAsItWas) {
  Archive ar;
  testing::makeManifest(ar.db, 2);
  // An ASSERT that fails in here leaves only the lambda, so the stages after it still run; `why`
  // tells which stage broke.
  auto unchanged = [&](const std::string& why) {
    auto rows = ar.rows("SELECT dest_path FROM files ORDER BY dest_path");
    ASSERT_EQ(rows.size(), 2u) << why;
    EXPECT_EQ(rows[0][0], "/archive/0.jpg") << why;
    EXPECT_EQ(rows[1][0], "/archive/1.jpg") << why;
  };

  // No archive folder: nothing to rebuild from, and no ".bak" either.
  for (const std::string& bad : {ar.dir / "nowhere", ar.a}) {
    // The first path does not exist, the second is a plain file; both must fail as a folder that
    // cannot be listed, with the path named in the message.
    auto r = rebuild(ar.db, bad, MediaRules::builtIn());
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_TRUE(std::holds_alternative<IoError>(r.error()));
    EXPECT_NE(describe(r.error()).find(bad), std::string::npos) << describe(r.error());
    unchanged(bad);
  }
  EXPECT_FALSE(fileio::exists(ar.db + ".bak"));

  // A statement failing part-way rolls the whole rebuild back.
  {
    auto m = Manifest::open(ar.db).value();
    // Stops the insert of b alone: it is not in the journal, so its src_name is its file name. The
    // trigger is stored in the manifest and so still acts when rebuild() opens it. The old rows
    // are deleted before the inserts, so only a rollback can bring them back.
    ASSERT_TRUE(ManifestSql::exec(*m, "CREATE TRIGGER refuse BEFORE INSERT ON files WHEN NEW.src_name = "
                        "'IMG_0002.JPG' BEGIN SELECT RAISE(ABORT, 'refused'); END")
                    .ok());
  }
  auto r = rebuild(ar.db, ar.root, MediaRules::builtIn());
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(std::holds_alternative<ManifestError>(r.error()));
  unchanged("failed statement");
  // The copy is made before the transaction begins, so it stays although the rebuild failed.
  EXPECT_EQ(Manifest::open(ar.db + ".bak").value()->stats().files, 2);

  // Files that left the staging area: refused before anything is copied.
  {
    auto m = Manifest::open(ar.db).value();
    ASSERT_TRUE(ManifestSql::exec(*m, "DROP TRIGGER refuse").ok());
    // Marks exactly one archive copy, the one with the lowest key, hence the count of 1 expected
    // below. COALESCE is needed because in SQL 'evicted:' joined to NULL gives NULL, which would
    // leave no mark at all.
    ASSERT_TRUE(ManifestSql::run(*m, "UPDATE copies SET path = 'evicted:' || "
                                 "COALESCE(path, (SELECT f.dest_path FROM files f WHERE f.quick_key = copies.quick_key)) WHERE dest_id = 'archive'"
                                 " AND quick_key = (SELECT min(quick_key) FROM copies WHERE dest_id = 'archive')").ok());
  }
  ::unlink((ar.db + ".bak").c_str());
  r = rebuild(ar.db, ar.root, MediaRules::builtIn());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(std::get<RebuildError>(r.error()), RebuildError::filesLeftStaging(1));
  unchanged("evicted");
  // The copy from the stage before was unlinked above, so a file found here could only come from
  // this call.
  EXPECT_FALSE(fileio::exists(ar.db + ".bak"));
}

}  // namespace
}  // namespace qf::Maintenance
