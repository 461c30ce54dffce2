/*
 * Builds snapshots and drive folders in temporary directories and checks how copies of the records
 * are found, read, listed and turned into JSON. Real manifests come from makeSnapshot; plain text
 * stands in where only existence counts or where reading has to fail. Each test makes its own
 * data, so the tests do not depend on each other's order.
 */
#include "engine/core/manifest_sql.h"
#include "engine/protection/records_layout.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <filesystem>

#include "engine/core/file_io.h"
#include "engine/core/manifest.h"
#include "tests/support/temp_dir.h"

namespace qf::Records {
namespace {

using testing::TempDir;

// A manifest at `path` with one file per import time given.
std::string makeSnapshot(const std::string& path, const std::vector<std::string>& imports) {
  // Callers pass paths in folders that do not exist yet, such as a drive's history folder, so the
  // parent is made before the manifest is opened.
  fileio::makeDirs(fileio::parentPath(path));
  auto m = Manifest::open(path);
  EXPECT_TRUE(m.ok()) << path;
  // The quick key is one letter repeated 64 times, 'a' for the first import and 'b' for the
  // second, so records differ in key and destination while sharing one sha256.
  char key = 'a';
  for (const std::string& at : imports) {
    Manifest::ImportRecord rec;
    rec.quickKey = std::string(64, key++);
    rec.sha256 = std::string(64, 'f');
    rec.size = 10;
    rec.srcName = "IMG.JPG";
    rec.destPath = "/archive/" + rec.quickKey;
    rec.importedAt = at;
    EXPECT_TRUE(m.value()->recordImport(rec).ok());
  }
  return path;
}

// Sets access and modification time to whole seconds so that savedAt can be compared exactly. A
// failed assertion ends only this helper, not the calling test.
void setMtime(const std::string& path, int64_t seconds) {
  struct timeval tv[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimes(path.c_str(), tv), 0);
}

TEST(RecordsLayout, SnapshotAtResolvesWhatTheUserNames) {
  TempDir dir;
  const std::string drive = dir / "drive";
  // One byte of text is enough here, since resolving a path tests existence and never opens the
  // database.
  dir.write("drive/.quietframe/manifest.snapshot.db", "x");
  const std::string hidden = dir / "hiddenonly";
  dir.write("hiddenonly/manifest.snapshot.db", "x");
  fileio::makeDirs(dir / "emptydir");
  const std::string text = dir.write("notes.txt", "not a database");

  struct Case {
    std::string given;
    std::optional<std::string> want;
  };
  // For the hidden folder itself the first candidate would be
  // .quietframe/.quietframe/manifest.snapshot.db, which does not exist, so the second candidate,
  // directly inside the folder, is the one found.
  const Case cases[] = {
      {drive, drive + "/.quietframe/manifest.snapshot.db"},
      {drive + "/.quietframe", drive + "/.quietframe/manifest.snapshot.db"},
      {hidden, hidden + "/manifest.snapshot.db"},
      {text, text},  // a file is taken as it is, database or not
      {dir / "emptydir", std::nullopt},
      {dir / "missing", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(snapshot(c.given), c.want) << c.given;
}

TEST(RecordsLayout, InspectReadsSoundSnapshotsOnly) {
  TempDir dir;
  const std::string two =
      makeSnapshot(dir / "two.db", {"2024-05-01T10:00:00.000000", "2024-07-01T09:00:00.000000"});
  // The time is set once the snapshot is finished, because a later write to the file would change
  // it again.
  setMtime(two, 1700000000);
  auto copy = inspect(two, "backup1");
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->drive, "backup1");
  EXPECT_EQ(copy->file, two);
  EXPECT_EQ(copy->files, 2);
  EXPECT_EQ(copy->lastImport, "2024-07-01T09:00:00.000000");
  EXPECT_EQ(copy->savedAt, Date(std::chrono::seconds(1700000000)));

  auto empty = inspect(makeSnapshot(dir / "empty.db", {}), "d");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->files, 0);
  EXPECT_EQ(empty->lastImport, std::nullopt);

  // Not a database; no "files" table; damaged pages elsewhere than "files"
  // (the count alone would still read); missing.
  const std::string noFiles = makeSnapshot(dir / "nofiles.db", {});
  {
    // The inner block ends the manifest's lifetime before the file is inspected.
    auto m = Manifest::open(noFiles);
    ASSERT_TRUE(ManifestSql::exec(*m.value(), "DROP TABLE files").ok());
  }
  const std::string damaged = makeSnapshot(dir / "damaged.db", {"2024-01-01T00:00:00.000000"});
  {
    auto m = Manifest::open(damaged);
    std::string sql = "BEGIN; CREATE TABLE filler (x BLOB);";
    // The 40 blobs of 3000 bytes add at least 120,000 bytes, so the last 20,000 bytes of the file
    // belong to filler pages.
    for (int i = 0; i < 40; ++i) sql += "INSERT INTO filler VALUES (zeroblob(3000));";
    ASSERT_TRUE(ManifestSql::exec(*m.value(), sql + "COMMIT;").ok());
  }
  auto bytes = fileio::readFile(damaged).value();
  // The unsigned subtraction relies on the filler having made the file longer than 20,000 bytes; a
  // shorter file would wrap around and leave nothing overwritten.
  for (size_t i = bytes.size() - 20000; i < bytes.size(); i += 7) bytes[i] = '\x5A';
  ASSERT_TRUE(fileio::replaceFile(damaged, bytes).ok());
  {
    // The damage lies outside "files": a bare count still succeeds.
    auto db = ManifestConnection::open(damaged, ManifestConnection::Access::readOnly);
    ASSERT_TRUE(db.ok());
    auto rows = ManifestConnection::queryRows(db.value().get(), "SELECT COUNT(*) FROM files");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], "1");
  }
  for (const std::string& bad :
       {dir.write("text.db", "plain text"), noFiles, damaged, dir / "missing.db"}) {
    // The count in the damaged file was just shown to work, so its rejection has to come from the
    // page check.
    EXPECT_FALSE(inspect(bad, "d")) << bad;
  }

  // Reading leaves the file alone and makes no side files.
  const auto before = fileio::readFile(two);
  inspect(two, "x");
  EXPECT_EQ(fileio::readFile(two), before);
  EXPECT_FALSE(fileio::exists(two + "-journal"));
  EXPECT_FALSE(fileio::exists(two + "-wal"));
}

TEST(RecordsLayout, CopiesOnADrive) {
  TempDir dir;
  const std::string root = dir / "drive";
  fileio::makeDirs(root);
  EXPECT_TRUE(RecordsBackup::copies(root, "b1").empty());  // no ".quietframe"

  EXPECT_EQ(RecordsBackup::latestFile(root), root + "/.quietframe/manifest.snapshot.db");
  EXPECT_EQ(RecordsBackup::temporaryFile(root), root + "/.quietframe/.manifest.snapshot.db.tmp");
  EXPECT_EQ(RecordsBackup::historyDir(root), root + "/.quietframe/records");

  makeSnapshot(RecordsBackup::latestFile(root), {"2025-03-16T08:00:00.000000"});
  const std::string history = RecordsBackup::historyDir(root);
  // A history copy without any photo is still readable and must appear in the list.
  makeSnapshot(history + "/2025-03-14.db", {});
  makeSnapshot(history + "/2025-03-14-before-drop.db", {"2025-03-10T08:00:00.000000"});
  makeSnapshot(history + "/2025-03-15.db", {"2025-03-15T08:00:00.000000"});
  // This name has the right ending, so only the failed read keeps it out of the list.
  dir.write("drive/.quietframe/records/broken.db", "not a database");
  makeSnapshot(history + "/2025-03-13.sqlite", {});  // not ".db": not looked at

  auto list = RecordsBackup::copies(root, "b1");
  std::vector<std::string> names;
  for (const Copy& c : list) {
    EXPECT_EQ(c.drive, "b1");
    names.push_back(fileio::lastComponent(c.file));
  }
  // The current copy leads whatever its name. In descending order "2025-03-14.db" precedes
  // "2025-03-14-before-drop.db" because '.' sorts above '-'.
  EXPECT_EQ(names, (std::vector<std::string>{"manifest.snapshot.db", "2025-03-15.db",
                                             "2025-03-14.db", "2025-03-14-before-drop.db"}));
}

TEST(RecordsLayout, CopyJson) {
  Copy c;
  c.drive = "backup1";
  c.file = "/media/b/.quietframe/manifest.snapshot.db";
  c.files = 3;
  c.lastImport = "2024-05-01T10:00:00.000000";
  c.savedAt = Date(std::chrono::seconds(1700000000));
  json::Value v = c.json();
  EXPECT_EQ(v.size(), 5u);
  EXPECT_EQ(v["drive"], "backup1");
  EXPECT_EQ(v["path"], c.file);
  EXPECT_EQ(v["files"], 3);
  EXPECT_EQ(v["last_import"], "2024-05-01T10:00:00.000000");
  EXPECT_EQ(v["saved_at"], localtime::isoTimestamp(c.savedAt));

  c.lastImport.reset();
  c.savedAt = distantPast();
  v = c.json();
  // The key stays in the object with a null value, unlike in the ledger, where absent fields have
  // no key.
  EXPECT_TRUE(v["last_import"].is_null());
  // The distant past sorts before every real time stamp.
  const std::string past = v["saved_at"].get<std::string>();
  EXPECT_LT(past, "1900");
  // Equal length shows that the year is padded to four digits, which comparing stamps as text
  // relies on.
  EXPECT_EQ(past.size(), std::string("2024-05-01T10:00:00.000000").size()) << past;
}

}  // namespace
}  // namespace qf::Records
