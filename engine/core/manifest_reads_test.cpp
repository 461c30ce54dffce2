// What the steps of every card run read of a large manifest: the open's
// archive backfill and the purge's reading of the purged photos must seek
// what they need, not read a whole table or index. Counted in pages read
// from the file, through a VFS that passes every call on to the default one
// and counts the reads of main database files.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>

#include "engine/core/manifest.h"
#include "engine/core/manifest_marks.h"
#include "engine/core/manifest_sql.h"
#include "tests/support/temp_dir.h"

namespace qf {
namespace {

// The reads of main database files while it is registered as the default
// VFS (from construction to destruction).
class ReadCounter {
 public:
  ReadCounter() {
    base_ = sqlite3_vfs_find(nullptr);
    vfs_ = *base_;
    vfs_.szOsFile = static_cast<int>(sizeof(Counted)) + base_->szOsFile;
    vfs_.zName = "quietframe-read-counter";
    vfs_.pAppData = this;
    vfs_.xOpen = &ReadCounter::open;
    methods_ = {};
    sqlite3_vfs_register(&vfs_, 1);
  }
  ~ReadCounter() { sqlite3_vfs_unregister(&vfs_); }
  ReadCounter(const ReadCounter&) = delete;
  ReadCounter& operator=(const ReadCounter&) = delete;

  int64_t reads() const { return reads_; }

 private:
  // The file as SQLite sees it: ours first, the default VFS's file after.
  struct Counted {
    sqlite3_file base;
    ReadCounter* counter;
    bool mainDb;
    sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
  };

  static int open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* outFlags) {
    auto* self = static_cast<ReadCounter*>(vfs->pAppData);
    auto* counted = reinterpret_cast<Counted*>(file);
    counted->base.pMethods = nullptr;
    counted->counter = self;
    counted->mainDb = (flags & SQLITE_OPEN_MAIN_DB) != 0;
    const int rc = self->base_->xOpen(self->base_, name, counted->real(), flags, outFlags);
    if (rc != SQLITE_OK || !counted->real()->pMethods) return rc;
    self->methods_ = *counted->real()->pMethods;
    self->methods_.xClose = [](sqlite3_file* f) {
      auto* c = reinterpret_cast<Counted*>(f);
      return c->real()->pMethods->xClose(c->real());
    };
    self->methods_.xRead = [](sqlite3_file* f, void* out, int amount, sqlite3_int64 at) {
      auto* c = reinterpret_cast<Counted*>(f);
      if (c->mainDb) ++c->counter->reads_;
      return c->real()->pMethods->xRead(c->real(), out, amount, at);
    };
#define QF_FORWARD(member, ...)                                                    \
  self->methods_.member = [](sqlite3_file* f, auto... args) {                      \
    auto* c = reinterpret_cast<Counted*>(f);                                       \
    return c->real()->pMethods->member(c->real(), args...);                        \
  };
    QF_FORWARD(xWrite)
    QF_FORWARD(xTruncate)
    QF_FORWARD(xSync)
    QF_FORWARD(xFileSize)
    QF_FORWARD(xLock)
    QF_FORWARD(xUnlock)
    QF_FORWARD(xCheckReservedLock)
    QF_FORWARD(xFileControl)
    QF_FORWARD(xSectorSize)
    QF_FORWARD(xDeviceCharacteristics)
#undef QF_FORWARD
    // Shared memory and memory mapping stay with the default VFS's file
    // only where it has them; the manifest uses neither.
    self->methods_.iVersion = 1;
    counted->base.pMethods = &self->methods_;
    return rc;
  }

  sqlite3_vfs* base_ = nullptr;
  sqlite3_vfs vfs_{};
  sqlite3_io_methods methods_{};
  int64_t reads_ = 0;
};

// A manifest of `files` imported photos, each with its archive copy and a
// Google Photos copy, and ten of them purged and not yet listed, written in
// one transaction; then opened once, so that its backfill has seen them all.
constexpr int files = 20000;

std::string largeManifest(const testing::TempDir& dir) {
  const std::string path = dir / "manifest.db";
  auto opened = Manifest::open(path);
  EXPECT_TRUE(opened.ok());
  if (!opened.ok()) return path;
  std::unique_ptr<Manifest> m = std::move(opened).value();
  const auto done = ManifestSql::exec(*m, R"(
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < )" + std::to_string(files) + R"()
INSERT INTO files (quick_key, sha256, size, src_name, dest_path, imported_at, verified_at, ext, day_folder)
SELECT printf('%064x', i), printf('%064x', i * 7919), 2000000 + i, printf('IMG_%06d.JPG', i),
       printf('/arc/2024/2024-05-01/IMG_%06d.JPG', i), '2024-05-01T10:00:00.000000',
       '2024-05-01T10:00:01.000000', 'jpg', '2024-05-01'
FROM n;
INSERT INTO copies (quick_key, dest_id, path, sha256, size, verified_at)
SELECT quick_key, 'archive', dest_path, sha256, size, verified_at FROM files;
INSERT INTO copies (quick_key, dest_id, path, sha256, size, verified_at)
SELECT quick_key, 'gphotos', 'gphotos:media-' || rowid, sha256, size, verified_at FROM files;
INSERT INTO library_marks (quick_key, deleted_at, purged_at)
SELECT quick_key, '2024-06-01T00:00:00.000000', '2024-07-01T00:00:00.000000' FROM files
WHERE rowid % 2000 = 0;
INSERT INTO library_marks (quick_key, deleted_at, purged_at, gphotos_listed_at)
SELECT quick_key, '2024-06-01T00:00:00.000000', '2024-07-01T00:00:00.000000',
       '2024-07-01T00:00:00.000000' FROM files
WHERE rowid % 20 = 10;
COMMIT;)");
  EXPECT_TRUE(done.ok()) << done.error().describe();
  m.reset();
  EXPECT_TRUE(Manifest::open(path).ok());
  return path;
}

int64_t pageCount(const std::string& path) {
  auto m = Manifest::open(path);
  return m.ok() ? ManifestSql::integer(*m.value(), "PRAGMA page_count") : 0;
}

TEST(ManifestReads, CardRunStepsSeekWhatTheyNeed) {
  testing::TempDir dir;
  const std::string path = largeManifest(dir);
  // One photo more since the last open: the backfill has a row to read and
  // its kept row id to move.
  {
    auto m = Manifest::open(path);
    ASSERT_TRUE(m.ok());
    ASSERT_TRUE(m.value()->recordImport({std::string(64, 'f'), std::string(64, 'e'), 7, "NEW.JPG",
                                    "/arc/2024/2024-05-02/NEW.JPG", "2024-05-02T10:00:00.000000",
                                    "2024-05-02T10:00:01.000000", std::nullopt, std::nullopt})
                    .ok());
  }
  const int64_t pages = pageCount(path);
  // Any whole table or index of the files or their copies holds 20,000
  // entries of some tens of bytes: hundreds of pages. What the schema and
  // one file's rows take is a few dozen.
  const int64_t bound = 100;

  ReadCounter counter;
  auto opened = Manifest::open(path);
  ASSERT_TRUE(opened.ok());
  Manifest& m = *opened.value();
  const int64_t atOpen = counter.reads();
  EXPECT_LT(atOpen, bound) << "the open read " << atOpen << " of " << pages << " pages";
  EXPECT_EQ(ManifestSql::rows(m, "SELECT value FROM meta WHERE key = 'archive_backfill_rowid'"),
            (std::vector<Manifest::Row>{{std::to_string(files + 1)}}));

  // Nothing in Recently Deleted: its list reads the kept count, not the
  // thousand marks.
  EXPECT_TRUE(ManifestMarks::inTrash(m).empty());
  const int64_t byTrash = counter.reads() - atOpen;
  EXPECT_LT(byTrash, 5) << "the list of Recently Deleted read " << byTrash << " pages";

  // Ten photos removed since the last purge pass, among a thousand that
  // earlier passes settled.
  EXPECT_EQ(ManifestMarks::purgedUnlisted(m).inGooglePhotos.size(), 10u);
  const int64_t byPurge = counter.reads() - atOpen - byTrash;
  EXPECT_LT(byPurge, bound) << "the purged photos' reading read " << byPurge << " of " << pages
                            << " pages";
}

}  // namespace
}  // namespace qf
