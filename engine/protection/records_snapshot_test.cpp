/*
 * Exercises the snapshot functions against real SQLite files in throwaway folders. The helpers
 * build a manifest, point TMPDIR at an empty test folder and spoil a database. The prepare tests
 * then look at the result and at what is left in that folder, so a leaked file or folder shows up
 * as a non-empty directory. Later tests call the check, the settings writer, the replacement rule
 * and the message texts directly, without a full snapshot.
 */
#include "engine/core/manifest_sql.h"
#include "engine/protection/records_snapshot.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "engine/core/file_io.h"
#include "engine/core/manifest.h"
#include "engine/core/quick_key.h"
#include "tests/support/temp_dir.h"

namespace qf::RecordsBackup {
namespace {

using testing::TempDir;

// Each key character gives a distinct quick key and path, while the sha256 is the same for every
// row. A failed ASSERT here returns from this helper only, so the calling test runs on.
void addFile(Manifest& m, char keyChar, const std::string& importedAt) {
  Manifest::ImportRecord rec;
  rec.quickKey = std::string(64, keyChar);
  rec.sha256 = std::string(64, 'f');
  rec.size = 100;
  rec.srcName = "IMG.JPG";
  rec.destPath = std::string("/archive/") + keyChar + ".jpg";
  rec.importedAt = importedAt;
  ASSERT_TRUE(m.recordImport(rec).ok());
}

// The mask drops the file-type bits but keeps setuid, setgid and sticky, so a stray special bit
// also fails a comparison with 0600 or 0700. When stat fails, the zeroed struct gives mode 0.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Throws when the folder itself is gone, so it can only be asked about the parent that prepare
// works in.
bool isEmptyFolder(const std::string& path) {
  return std::filesystem::is_empty(std::filesystem::path(path));
}

// Points the user's temporary folder at a test folder for one test, so that
// what prepare leaves there can be seen.
class ScopedTmpdir {
 public:
  explicit ScopedTmpdir(const std::string& dir) {
    // Copied into a string before setenv, which may invalidate the pointer getenv returned.
    if (const char* old = ::getenv("TMPDIR")) old_ = old;
    ::setenv("TMPDIR", dir.c_str(), 1);
  }
  ~ScopedTmpdir() {
    if (old_) ::setenv("TMPDIR", old_->c_str(), 1);
    else ::unsetenv("TMPDIR");
  }

 private:
  // Absent when TMPDIR was unset, which differs from set but empty: the destructor then unsets it
  // again.
  std::optional<std::string> old_;
};

TEST(RecordsSnapshot, PrepareMakesACheckedPrivateSnapshotWithTheSettings) {
  TempDir state, tmp;
  // Declared after the folders, so it is destroyed first and TMPDIR is restored before the folder
  // it names goes away.
  ScopedTmpdir scoped(tmp.path());
  state.write("config.json", "{\"archive\":\"/a\"}");
  state.write("cards.json", std::string("[\"caf\xC3\xA9 \xFF\xFE\"]"));  // invalid UTF-8
  state.write("pending_cameras.json", "[]");                             // not a settings file
  auto m = Manifest::open(state / "manifest.db");
  ASSERT_TRUE(m.ok());
  addFile(*m.value(), 'a', "2024-05-01T10:00:00.000000");
  addFile(*m.value(), 'b', "2024-06-02T11:00:00.000000");

  auto p = prepare(*m.value());
  ASSERT_TRUE(p.ok()) << p.error().describe();
  const Prepared& prep = p.value();
  EXPECT_EQ(prep.files, 2);
  // The timestamps share one fixed-width layout, so the greatest as text is also the newest.
  EXPECT_EQ(prep.lastImport, "2024-06-02T11:00:00.000000");
  // The digest covers the final file, settings included.
  EXPECT_EQ(prep.sha256, QuickKey::fullHash(prep.file).value());

  // Private: 0600 file in a fresh 0700 folder under the temporary folder.
  EXPECT_EQ(modeOf(prep.file), 0600u);
  EXPECT_EQ(modeOf(prep.folder), 0700u);
  EXPECT_EQ(fileio::parentPath(prep.folder), tmp.path());
  const std::string name = fileio::lastComponent(prep.file);
  // Only the prefix is fixed, since a new UUID follows the process id; rfind from position 0
  // matches at the start or not at all.
  EXPECT_EQ(name.rfind("quietframe-records-" + std::to_string(::getpid()) + "-", 0), 0u) << name;

  auto s = settings(prep.file);
  // Two rows, not three: cameras.json does not exist here, and the pending file is not in
  // settingsFiles.
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s["config.json"], "{\"archive\":\"/a\"}");
  // FF and FE can't occur in UTF-8, so each becomes its own U+FFFD (EF BF BD), while the valid C3
  // A9 comes through unchanged.
  EXPECT_EQ(s["cards.json"], "[\"caf\xC3\xA9 \xEF\xBF\xBD\xEF\xBF\xBD\"]");

  // The snapshot is a manifest: its rows are those of the moment of the copy.
  auto copy = Manifest::open(prep.file);
  ASSERT_TRUE(copy.ok());
  EXPECT_EQ(copy.value()->stats().files, 2);
  // Closed before the discard, which unlinks only the file and its -journal: rmdir fails if
  // anything else remains in the folder.
  copy.value().reset();

  prep.discard();
  EXPECT_TRUE(isEmptyFolder(tmp.path()));
}

// The same records give the same file, so a destination holding it can be
// left alone; any committed change gives another.
TEST(RecordsSnapshot, UnchangedRecordsGiveTheSameSnapshot) {
  TempDir state, tmp;
  ScopedTmpdir scoped(tmp.path());
  state.write("config.json", "{\"archive\":\"/a\"}");
  auto m = Manifest::open(state / "manifest.db");
  ASSERT_TRUE(m.ok());
  addFile(*m.value(), 'a', "2024-05-01T10:00:00.000000");
  auto digestNow = [&] {
    auto p = prepare(*m.value());
    EXPECT_TRUE(p.ok()) << p.error().describe();
    // ASSERT can't be used in a lambda that returns a string, so a failure is recorded above and
    // an empty digest is returned.
    if (!p.ok()) return std::string();
    p.value().discard();
    return p.value().sha256;
  };
  const std::string first = digestNow();
  // Each call uses a new folder and a new file name, so equal digests also show that neither finds
  // its way into the content.
  EXPECT_EQ(digestNow(), first);
  ASSERT_TRUE(m.value()->metaSet("seen", "2024-05-02").ok());
  const std::string changed = digestNow();
  EXPECT_NE(changed, first);
  state.write("config.json", "{\"archive\":\"/b\"}");  // the settings are records too
  // Compared with the digest just before, not the first one, so that only the edited settings file
  // can account for the difference.
  EXPECT_NE(digestNow(), changed);
  EXPECT_TRUE(isEmptyFolder(tmp.path()));
}

TEST(RecordsSnapshot, EmptyManifestAndNoSettingsFiles) {
  TempDir state, tmp;
  ScopedTmpdir scoped(tmp.path());
  auto m = Manifest::open(state / "manifest.db");
  ASSERT_TRUE(m.ok());
  auto p = prepare(*m.value());
  ASSERT_TRUE(p.ok()) << p.error().describe();
  EXPECT_EQ(p.value().files, 0);
  // MAX over no rows is NULL, which arrives as an absent value rather than an empty string.
  EXPECT_EQ(p.value().lastImport, std::nullopt);
  EXPECT_TRUE(settings(p.value().file).empty());
  // The table exists even when empty.
  auto snap = Manifest::open(p.value().file);
  ASSERT_TRUE(snap.ok());
  // settings() returns an empty map both for a missing table and for an empty one, so the schema
  // has to be asked directly.
  EXPECT_EQ(ManifestSql::rows(*snap.value(), "SELECT name FROM sqlite_master WHERE name = ?",
                                    {std::string(settingsTable)})
                .size(),
            1u);
  snap.value().reset();
  p.value().discard();
}

TEST(RecordsSnapshot, FailedPrepareLeavesNothingBehind) {
  TempDir state, tmp;
  ScopedTmpdir scoped(tmp.path());
  auto m = Manifest::open(state / "manifest.db");
  ASSERT_TRUE(m.ok());
  // The copy still succeeds without this table; the failure comes later, from the check, when the
  // snapshot file already exists and must be removed.
  ASSERT_TRUE(ManifestSql::exec(*m.value(), "DROP TABLE files").ok());
  auto p = prepare(*m.value());
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.error().describe(), "the records failed their check (no list of photos)");
  EXPECT_TRUE(isEmptyFolder(tmp.path()));

  // A manifest in the middle of another process's write: a sentence that
  // names it and SQLite's reason.
  const std::string other = state / "other";
  ASSERT_TRUE(fileio::makeDirs(other));
  auto live = Manifest::open(other + "/manifest.db");
  auto writer = Manifest::open(other + "/manifest.db");
  ASSERT_TRUE(live.ok() && writer.ok());
  // Takes the lock at once, without changing a row, and the transaction stays open, so the copy
  // finds the manifest locked.
  ASSERT_TRUE(ManifestSql::run(*writer.value(), "BEGIN EXCLUSIVE").ok());
  auto locked = prepare(*live.value());
  ASSERT_FALSE(locked.ok());
  EXPECT_EQ(locked.error().describe(), "couldn't copy the records: the manifest " + other +
                                           "/manifest.db could not be read (database is locked)");
  // By the time the copy fails, the private folder and the empty 0600 file have been made, so this
  // shows that prepare removed both.
  EXPECT_TRUE(isEmptyFolder(tmp.path()));
}

// A database whose "files" table reads but whose other pages are damaged.
std::string damagedDatabase(const TempDir& dir) {
  const std::string path = dir / "damaged.db";
  {
    // The inner block ends the connection before the file is read and rewritten as plain bytes.
    auto m = Manifest::open(path);
    EXPECT_TRUE(m.ok());
    std::string sql = "BEGIN; CREATE TABLE filler (x BLOB);";
    // 40 blobs of 3000 bytes make 120000 bytes, six times the 20000 overwritten below. This also
    // keeps the unsigned subtraction there from wrapping.
    for (int i = 0; i < 40; ++i) sql += "INSERT INTO filler VALUES (zeroblob(3000));";
    EXPECT_TRUE(ManifestSql::exec(*m.value(), sql + "COMMIT;").ok());
  }
  // Scribble over the end of the file: filler's pages, far from "files".
  auto bytes = fileio::readFile(path).value();
  for (size_t i = bytes.size() - 20000; i < bytes.size(); i += 7) bytes[i] = '\x5A';
  EXPECT_TRUE(fileio::replaceFile(path, bytes).ok());
  return path;
}

TEST(RecordsSnapshot, CheckRefusesWhatIsNotASoundManifest) {
  TempDir dir;
  auto noFiles = dir / "nofiles.db";
  {
    auto m = Manifest::open(noFiles);
    ASSERT_TRUE(m.ok());
    ASSERT_TRUE(ManifestSql::exec(*m.value(), "DROP TABLE files").ok());
  }
  struct Case {
    std::string file;
    std::string want;  // the Problem's text; empty: a quick-check complaint
  };
  // SQLite reads a file's header only when first needed, so plain text opens and fails at the
  // check, whereas a missing file already fails at the read-only open.
  const Case cases[] = {
      {dir.write("text.db", "just some text, not a database at all"), "the check didn't run"},
      {noFiles, "no list of photos"},
      {dir / "missing.db", "can't be opened"},
      {damagedDatabase(dir), ""},
  };
  for (const Case& c : cases) {
    auto r = check(c.file);
    ASSERT_FALSE(r.ok()) << c.file;
    EXPECT_EQ(r.error().kind, Problem::Kind::damaged) << c.file;
    // The wording of a complaint is SQLite's own, so the test only rules out a pass and a check
    // that never ran.
    if (c.want.empty()) {
      EXPECT_NE(r.error().text, "ok");
      EXPECT_NE(r.error().text, "the check didn't run");
    } else {
      EXPECT_EQ(r.error().text, c.want) << c.file;
    }
  }
  EXPECT_TRUE(settings(dir / "text.db").empty());
  EXPECT_TRUE(settings(noFiles).empty());  // no settings table
}

// A manifest with damaged pages is copied as it is, and the copy's check
// refuses it: no snapshot, and nothing left behind.
TEST(RecordsSnapshot, DamagedManifestGivesNoSnapshot) {
  TempDir dir, tmp;
  ScopedTmpdir scoped(tmp.path());
  auto m = Manifest::open(damagedDatabase(dir));
  // Opening succeeds because the damage lies in filler's pages; it takes the quick check's walk
  // through the database to find it.
  ASSERT_TRUE(m.ok());
  auto p = prepare(*m.value());
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.error().kind, Problem::Kind::damaged) << p.error().describe();
  EXPECT_TRUE(isEmptyFolder(tmp.path()));
}

TEST(RecordsSnapshot, AddSettingsFailsOnAFileItCannotWrite) {
  TempDir dir;
  // The folder holds no settings files, so there are no rows to write and the failure comes from
  // the snapshot file alone.
  auto r = addSettings(dir.write("text.db", "not a database"), dir.path());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().describe(), "couldn't copy the records: can't add the settings");
}

TEST(RecordsSnapshot, Decide) {
  struct Case {
    int64_t n;
    std::optional<int64_t> p;
    Decision want;
  };
  // The pairs sit on the rule's edges. 9 of 20 gives 18 < 20 and keeps the earlier copy, 10 of 20
  // gives 20 < 20, which is false, and writes. 1 of 19 skips the halving test because 19 is below
  // 20. Zero against 100 is refused before halving is considered.
  const Case cases[] = {
      {0, std::nullopt, Decision::write}, {0, 0, Decision::write},
      {0, 5, Decision::refuse},           {9, 20, Decision::writeKeepingPrevious},
      {10, 20, Decision::write},          {1, 19, Decision::write},
      {0, 100, Decision::refuse},         {49, 100, Decision::writeKeepingPrevious},
  };
  for (const Case& c : cases) {
    // The -1 only labels an absent previous count in a failure message; decide gets the optional
    // itself.
    EXPECT_EQ(decide(c.n, c.p), c.want) << c.n << " vs " << c.p.value_or(-1);
  }
}

TEST(RecordsSnapshot, ReportLinesAndDescriptions) {
  Prepared p;
  // Only the writtenKeepingPrevious line prints this count.
  p.files = 12;
  struct Case {
    Outcome outcome;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {Outcome::failed("disk full"), "WARNING: records not copied to 'backup1': disk full\n"},
      {Outcome::writtenKeepingPrevious(),
       "WARNING: records on 'backup1' now list 12 photo(s), far fewer than before: the "
       "earlier copy is kept\n"},
      {Outcome::refused(),
       "WARNING: records not copied to 'backup1': they list no photos, and the copy there "
       "was kept\n"},
      {Outcome::written(), std::nullopt},
      {Outcome::unchanged(), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(reportLine("backup1", c.outcome, p), c.want);

  EXPECT_EQ(Outcome::failed("a"), Outcome::failed("a"));
  EXPECT_NE(Outcome::failed("a"), Outcome::failed("b"));
  // Both texts are empty, so the kinds alone must tell these apart.
  EXPECT_NE(Outcome::written(), Outcome::unchanged());

  EXPECT_EQ(Problem::snapshot("sql(\"backup failed\")").describe(),
            "couldn't copy the records: sql(\"backup failed\")");
  EXPECT_EQ(Problem::damaged("x").describe(), "the records failed their check (x)");
  // A digest problem gets no prefix, unlike the other two kinds.
  EXPECT_EQ(Problem::digest("read /t: I/O error").describe(), "read /t: I/O error");
}

}  // namespace
}  // namespace qf::RecordsBackup
