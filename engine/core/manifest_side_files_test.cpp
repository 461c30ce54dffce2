#include "engine/core/manifest_side_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/file_io.h"
#include "engine/core/manifest_connection.h"
#include "tests/support/manifest_fixture.h"
#include "tests/support/sqlite_side_files.h"
#include "tests/support/temp_dir.h"

namespace qf {
namespace {

using ::testing::HasSubstr;

// A manifest of three files in rollback-journal mode, as the engine keeps it.
struct Beside {
  testing::TempDir dir;
  std::string path = dir / "manifest.db";
  Beside() { testing::makeManifest(path, 3); }

  // The hot journal a writer killed in its transaction leaves beside `db`.
  std::string hotJournalOf(const std::string& db) const {
    testing::killWriterMidTransaction(db, testing::fillerTable());
    return fileio::readFile(db + "-journal").value_or("");
  }
  // The manifest's change counter (its header's bytes 24 to 27).
  uint32_t counter() const {
    const std::string header = fileio::readFile(path).value_or("").substr(0, 100);
    uint32_t n = 0;
    for (size_t i = 24; i < 28 && i < header.size(); ++i) n = (n << 8) | static_cast<unsigned char>(header[i]);
    return n;
  }
  void put(const std::string& suffix, const std::string& bytes) const {
    EXPECT_TRUE(fileio::replaceFile(path + suffix, bytes).ok());
  }
};

struct Case {
  std::string name;
  std::function<void(Beside&)> plant;
  std::string file;  // "" when nothing is refused, else "-wal" or "-journal"
  std::string why;
  bool interrupted = false;  // an own hot journal: the write waits to be rolled back
};

TEST(ManifestSideFiles, RefusesWhatIsNotTheManifestsOwnAndLeavesItsOwnToSQLite) {
  const std::vector<Case> cases = {
      {"nothing beside", [](Beside&) {}, "", ""},
      {"another database's write-ahead log",
       [](Beside& b) { b.put("-wal", testing::walAfter(b.dir / "other.db", "CREATE TABLE t (x); INSERT INTO t VALUES (1);")); },
       "-wal", "the manifest keeps a rollback journal, never a write-ahead log"},
      {"an empty write-ahead log", [](Beside& b) { b.put("-wal", ""); }, "-wal",
       "the manifest keeps a rollback journal"},
      {"a write-ahead log beside no manifest",
       [](Beside& b) {
         b.put("-wal", testing::walAfter(b.dir / "other.db", "CREATE TABLE t (x);"));
         ::unlink(b.path.c_str());
       },
       "-wal", "there is no manifest beside it"},
      {"its own write-ahead log in WAL mode",
       [](Beside& b) { b.put("-wal", testing::walAfter(b.path, "INSERT INTO meta VALUES ('k', 'v');")); }, "",
       ""},
      {"its own hot journal", [](Beside& b) { (void)b.hotJournalOf(b.path); }, "", "", true},
      {"its own journal once the commit wrote the file",
       [](Beside& b) {
         const uint32_t before = b.counter();
         testing::killWriterAtCommit(b.path, testing::fillerTable(20));
         ASSERT_EQ(b.counter(), before + 1);
       },
       "", "", true},
      {"the journal of a new file's first transaction",
       [](Beside& b) {
         ::unlink(b.path.c_str());
         (void)b.hotJournalOf(b.path);
       },
       "", "", true},
      // The manifest's own pages, but another program's write: nothing
      // shows that playing it back is what the records need.
      {"another program's interrupted write",
       [](Beside& b) { testing::killWriterMidTransaction(b.path, testing::fillerTable(), testing::Writer::otherProgram); },
       "-journal", "Quietframe has no record of writing it"},
      {"its own journal, its owner record gone",
       [](Beside& b) {
         (void)b.hotJournalOf(b.path);
         ::unlink(ManifestSideFiles::ownerRecordPath(b.path + "-journal").c_str());
       },
       "-journal", "Quietframe has no record of writing it"},
      // The same bytes in another file: the record names the journal itself.
      {"a copy of its own journal",
       [](Beside& b) { b.put("-journal", b.hotJournalOf(b.path)); },
       "-journal", "Quietframe has no record of writing it"},
      {"a journal of an older copy",
       [](Beside& b) {
         const std::string journal = b.hotJournalOf(b.path);
         ASSERT_TRUE(testing::runSql(b.path, "INSERT INTO meta VALUES ('a', '1');"));  // plays it back
         ASSERT_TRUE(testing::runSql(b.path, "INSERT INTO meta VALUES ('b', '2');"));
         b.put("-journal", journal);
       },
       "-journal", "and the manifest's is"},
      // Its first page was written as often as the manifest's.
      {"another database's journal with the manifest's change counter",
       [](Beside& b) {
         const std::string other = b.dir / "other.db";
         for (uint32_t i = 0; i < b.counter(); ++i)
           ASSERT_TRUE(testing::runSql(other, "CREATE TABLE t" + std::to_string(i) + " (x);"));
         b.put("-journal", b.hotJournalOf(other));
       },
       "-journal", "its copy of the first page is not the manifest's: another database"},
      {"a journal of pages beside an empty manifest",
       [](Beside& b) {
         const std::string journal = b.hotJournalOf(b.path);
         b.put("", "");
         b.put("-journal", journal);
       },
       "-journal", "pages over an empty manifest"},
      {"no rollback journal", [](Beside& b) { b.put("-journal", std::string(2048, 'x')); }, "-journal",
       "it is not a rollback journal"},
      {"a journal whose header was zeroed at commit", [](Beside& b) { b.put("-journal", std::string(2048, '\0') + "x"); },
       "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Beside b;
    c.plant(b);
    const std::string manifest = fileio::readFile(b.path).value_or("");
    const std::string side = fileio::readFile(b.path + (c.file.empty() ? "-journal" : c.file)).value_or("");
    const auto stray = ManifestSideFiles::stray(b.path);
    const auto interrupted = ManifestSideFiles::interruptedWrite(b.path);
    EXPECT_EQ(interrupted, c.interrupted ? std::optional<std::string>(b.path + "-journal") : std::nullopt);
    if (c.file.empty()) {
      EXPECT_FALSE(stray) << stray->file << ": " << stray->why;
      continue;
    }
    ASSERT_TRUE(stray);
    EXPECT_EQ(stray->file, b.path + c.file);
    EXPECT_THAT(stray->why, HasSubstr(c.why));
    EXPECT_EQ(fileio::readFile(b.path).value_or(""), manifest);
    EXPECT_EQ(fileio::readFile(stray->file).value_or(""), side);
  }
}

// The manifest is read through SQLite's file layer: another connection's lock
// of this process on it outlives the look (a plain close() of a descriptor
// of the file would have dropped it, and let another process write under a
// reader).
TEST(ManifestSideFiles, TheLookKeepsThisProcesssLocksOnTheManifest) {
  Beside b;
  sqlite3* reader = nullptr;
  ASSERT_EQ(sqlite3_open(b.path.c_str(), &reader), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT COUNT(*) FROM files;", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_FALSE(ManifestSideFiles::stray(b.path));

  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    sqlite3* writer = nullptr;
    if (sqlite3_open(b.path.c_str(), &writer) != SQLITE_OK) ::_exit(2);
    ::_exit(sqlite3_exec(writer, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr) == SQLITE_BUSY ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "another process took the write lock";
  sqlite3_exec(reader, "COMMIT;", nullptr, nullptr, nullptr);
  sqlite3_close(reader);
}

// A journal may be another program's unfinished write of the records, which
// only that program's rollback makes whole: that road comes first. A "-wal"
// never is one.
TEST(ManifestSideFiles, TheRefusalNamesTheFileAndWhatToDo) {
  EXPECT_EQ(ManifestSideFiles::refusalLine("/s/manifest.db", {"/s/manifest.db-wal", "why"}),
            "the manifest /s/manifest.db cannot be opened as it is: /s/manifest.db-wal beside it is not its own "
            "(why) \xE2\x80\x94 it was not left by Quietframe, and nothing was done; move /s/manifest.db-wal away "
            "(the manifest is then used as it stands)");
  EXPECT_EQ(ManifestSideFiles::refusalLine("/s/manifest.db", {"/s/manifest.db-journal", "why"}),
            "the manifest /s/manifest.db cannot be opened as it is: /s/manifest.db-journal beside it is not its own "
            "(why) \xE2\x80\x94 it was not left by Quietframe, and nothing was done; if another program was "
            "writing the records (the sqlite3 shell, say), open them once with that program, which rolls its "
            "unfinished write back; move /s/manifest.db-journal away only if it came from elsewhere (the manifest "
            "is then checked whole before it is used)");
}

// SQLite opens a journal that lies there already to see whether it is hot
// (every connection, a read-only one included, at its first read): that does
// not make it the engine's, and it stays refused.
TEST(ManifestSideFiles, AJournalThatWasThereGetsNoOwnerRecord) {
  Beside b;
  testing::killWriterMidTransaction(b.path, testing::fillerTable(), testing::Writer::otherProgram);
  const std::string journal = b.path + "-journal";
  const std::string before = fileio::readFile(journal).value_or("");
  auto reader = ManifestConnection::open(b.path, ManifestConnection::Access::readOnly);
  ASSERT_TRUE(reader.ok());
  EXPECT_FALSE(ManifestConnection::exec(reader.value().get(), "SELECT count(*) FROM files").ok());
  reader.value().reset();
  EXPECT_FALSE(fileio::exists(ManifestSideFiles::ownerRecordPath(journal)));
  EXPECT_EQ(fileio::readFile(journal).value_or(""), before);
  const auto stray = ManifestSideFiles::stray(b.path);
  ASSERT_TRUE(stray);
  EXPECT_EQ(stray->why, "Quietframe has no record of writing it");
}

// The owner record lives as long as the journal: a write that commits, or
// one rolled back, leaves neither behind.
TEST(ManifestSideFiles, AnEndedWriteLeavesNoOwnerRecord) {
  Beside b;
  const std::string record = ManifestSideFiles::ownerRecordPath(b.path + "-journal");
  auto db = ManifestConnection::open(b.path, ManifestConnection::Access::readWriteCreate);
  ASSERT_TRUE(db.ok());
  ASSERT_TRUE(ManifestConnection::exec(db.value().get(), "BEGIN; " + testing::fillerTable(5)).ok());
  EXPECT_TRUE(fileio::exists(record));
  ASSERT_TRUE(ManifestConnection::exec(db.value().get(), "ROLLBACK; BEGIN; " + testing::fillerTable(5) + " COMMIT;").ok());
  EXPECT_FALSE(fileio::exists(record));
  EXPECT_FALSE(fileio::exists(b.path + "-journal"));
}

}  // namespace
}  // namespace qf
