// "-wal" and "-journal" files as SQLite itself leaves them beside a database,
// for tests of what an open does with them: a hot journal of a writer killed
// in the middle of its transaction, and the write-ahead logs of other
// databases. Every file here is written by SQLite, not forged.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "engine/core/file_io.h"
#include "engine/core/manifest_connection.h"

namespace qf::testing {

// Runs `sql` (several statements) on the database at `path` with a
// connection of its own; false when any statement fails.
inline bool runSql(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  bool ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
            sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

// A process that opens the database at `path` (as `writer`), begins a transaction, runs
// `sql` in it with a page cache so small that the changed pages spill into
// the file before any commit, and is killed (SIGKILL) before it commits: the
// hot journal SQLite plays back at the next open. Asserts that one was left.
// Who writes: the engine (its connections record that they wrote the
// journal) or another program on the same file.
enum class Writer { engine, otherProgram };

inline void killWriterMidTransaction(const std::string& path, const std::string& sql,
                                     Writer writer = Writer::engine) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    sqlite3* db = nullptr;
    if (writer == Writer::engine) {
      auto opened = ManifestConnection::open(path, ManifestConnection::Access::readWriteCreate);
      if (!opened) ::_exit(2);
      db = opened.value().release();
    } else if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
      ::_exit(2);
    }
    const std::string all = "PRAGMA cache_size = 2; BEGIN; " + sql;
    if (sqlite3_exec(db, all.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) ::_exit(3);
    ::raise(SIGKILL);
    ::_exit(4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "writer ended with " << status;
  const auto journal = fileio::readFile(path + "-journal");
  ASSERT_TRUE(journal && !journal->empty() && (*journal)[0] != '\0') << "no hot journal beside " << path;
}

// An engine process that runs `sql` on the database at `path` in one transaction and
// is killed (SIGKILL) in its commit, once every page, the first one with its
// change counter one up, is written and synced, as SQLite goes to remove the
// journal: the hot journal whose playback undoes a write that reached the
// file whole. Asserts that one was left.
inline void killWriterAtCommit(const std::string& path, const std::string& sql) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The engine's own file layer, which records the journal's owner.
    ManifestConnection::prepareLibrary();
    static sqlite3_vfs* real = sqlite3_vfs_find("quietframe");
    if (!real) ::_exit(5);
    static sqlite3_vfs shim = *real;
    shim.zName = "kill-at-journal-delete";
    shim.xDelete = [](sqlite3_vfs* vfs, const char* name, int syncDir) {
      const std::string file(name);
      if (file.size() > 8 && file.compare(file.size() - 8, 8, "-journal") == 0) ::raise(SIGKILL);
      return real->xDelete(vfs, name, syncDir);
    };
    sqlite3_vfs_register(&shim, 0);
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, shim.zName) != SQLITE_OK) ::_exit(2);
    const std::string all = "BEGIN; " + sql + " COMMIT;";
    sqlite3_exec(db, all.c_str(), nullptr, nullptr, nullptr);
    ::_exit(3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "writer ended with " << status;
  const auto journal = fileio::readFile(path + "-journal");
  ASSERT_TRUE(journal && !journal->empty() && (*journal)[0] != '\0') << "no hot journal beside " << path;
}

// Statements for killWriterMidTransaction that change the first page and
// spill: a table made and filled with `rows` rows of 1000 bytes.
inline std::string fillerTable(int rows = 300) {
  return "CREATE TABLE spill_filler (x BLOB); "
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
         std::to_string(rows) + ") INSERT INTO spill_filler SELECT zeroblob(1000) FROM n;";
}

// Gives the database at `path` a table `table` of three rows with an index
// "<table>_a" whose entries the rows no longer match, as a write stopped
// halfway leaves them: the rows changed while the index was out of the
// schema (a plain connection may write the schema). SQLite's quick check
// passes the file; only its whole check ("PRAGMA integrity_check") finds it,
// "row N missing from index <table>_a". Asserts that each step ran.
inline void rowsApartFromTheirIndex(const std::string& path, const std::string& table) {
  const std::string index = table + "_a";
  const std::string kept = table + "_kept";
  ASSERT_TRUE(runSql(path, "CREATE TABLE " + table + " (a); CREATE INDEX " + index + " ON " + table +
                               " (a); INSERT INTO " + table + " VALUES (1), (2), (3); CREATE TABLE " + kept +
                               " AS SELECT type, name, tbl_name, rootpage, sql FROM sqlite_schema WHERE name = '" +
                               index + "'; PRAGMA writable_schema = ON; DELETE FROM sqlite_schema WHERE name = '" +
                               index + "'; PRAGMA writable_schema = OFF;"));
  ASSERT_TRUE(runSql(path, "UPDATE " + table + " SET a = a + 100; PRAGMA writable_schema = ON; INSERT INTO "
                               "sqlite_schema SELECT * FROM " + kept + "; PRAGMA writable_schema = OFF;"));
}

// The bytes of the "-wal" that the database at `path` (created when
// missing) has after `sql` in WAL mode, read while its connection is still
// open, before the log is checkpointed away.
inline std::string walAfter(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  std::string bytes;
  if (sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
      sqlite3_exec(db, ("PRAGMA journal_mode = WAL; " + sql).c_str(), nullptr, nullptr, nullptr) == SQLITE_OK)
    bytes = fileio::readFile(path + "-wal").value_or("");
  sqlite3_close(db);
  EXPECT_FALSE(bytes.empty()) << "no write-ahead log of " << path;
  return bytes;
}

}  // namespace qf::testing
