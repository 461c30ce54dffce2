#include "engine/core/manifest_sql.h"
#include "engine/protection/trash_purge.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/file_io.h"
#include "engine/library/library_marks.h"
#include "tests/support/temp_dir.h"

namespace qf {
namespace {

using Row = Manifest::Row;
using LibraryMarks::PurgeResult;

// Stands in for the remotes: keys for the listed remote ids, deletions
// recorded, and failing for the objects named in `fail`.
class FakeRemotes : public LibraryMarks::RemoteDeleter {
 public:
  bool hasKeys(const RemoteSpec& remote) override { return withKeys.count(remote.id) > 0; }
  Status<> deleteObject(const RemoteSpec& remote, const std::string& key) override {
    deleted.push_back(remote.id + ":" + key);
    if (fail.count(key)) return IoError{0, "503"};
    return Done{};
  }
  std::set<std::string> withKeys, fail;
  std::vector<std::string> deleted;
};

class FakeAlbums : public LibraryMarks::CloudAlbumAdder {
 public:
  int64_t addToAlbum(Manifest&, const std::string& title, const std::vector<std::string>& keys) override {
    calls.push_back({title, keys});
    return errors;
  }
  int64_t errors = 0;
  std::vector<std::pair<std::string, std::vector<std::string>>> calls;
};

class TrashPurgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m = Manifest::open(dir / "manifest.db").value();
    config.stateDir = dir / "state";  // beside the drives: a drive never lies in the state folder
    fileio::makeDirs(*config.stateDir);
    config.trashDays = 30;
    config.mirrors = {MirrorSpec{"drive", dir / "drive", std::nullopt, true},
                      MirrorSpec{"away", dir / "away", std::nullopt, true}};
    fileio::makeDirs(dir / "drive");
    EXPECT_TRUE(DriveIdentity::trust(config.mirrors[0], config.mirrors, *config.stateDir, liveDiskFacts()));
    RemoteSpec remote;
    remote.id = "s3";
    remote.bucket = "bucket";
    remote.region = "r";
    config.remotes = {remote};
    services.moveToTrash = [this](const std::string& path) -> Status<> {
      trashed.push_back(path);
      if (failTrash.count(path)) return IoError{EACCES, "trash " + path + ": denied"};
      ::unlink(path.c_str());
      return Done{};
    };
    services.remotes = &remotes;
  }
  // A photo in Recently Deleted since `deletedAt` with an archive file.
  std::string addDeleted(const std::string& key, const std::string& deletedAt) {
    const std::string path = dir.write("arc/2024/2024-01-01/" + key + ".JPG", key);
    EXPECT_TRUE(m->recordImport({key, "sha", 1, key + ".JPG", path, "t", "v", std::nullopt, std::nullopt}).ok());
    EXPECT_TRUE(ManifestSql::run(*m, "INSERT INTO library_marks (quick_key, deleted_at) VALUES (?, ?)", {key, deletedAt}).ok());
    return path;
  }
  void copy(const std::string& key, const std::string& dest, const std::string& path) {
    ASSERT_TRUE(m->recordCopy({key, dest, path, std::nullopt, 1, "v"}).ok());
  }
  std::vector<Row> copies(const std::string& key) {
    return ManifestSql::rows(*m, "SELECT dest_id, path, verified_at FROM copies WHERE quick_key=? ORDER BY dest_id", {key});
  }
  PurgeResult purge(std::optional<std::set<std::string>> keys = std::nullopt) {
    const World world = World::take(config, m.get());  // as the command does at its start
    return LibraryMarks::purge(*m, config, world, keys, at, services);
  }
  testing::TempDir dir;
  std::unique_ptr<Manifest> m;
  Config config{"/unused"};
  FakeRemotes remotes;
  LibraryMarks::PurgeServices services;
  std::vector<std::string> trashed;
  std::set<std::string> failTrash;
  // 30 days of seconds after 2024-03-01T10:00:00 local time.
  Date at = *localtime::parseIsoTimestamp("2024-03-01T10:00:00.000000") + std::chrono::hours(24 * 30);
};

TEST_F(TrashPurgeTest, DueByAgeUnlessKeysAreGiven) {
  config.archive = dir / "arc";
  addDeleted("due", "2024-03-01T10:00:00.000000");     // exactly at the cut-off
  addDeleted("young", "2024-03-01T10:00:00.000001");   // a microsecond later
  addDeleted("hiddenOnly", "x");
  ASSERT_TRUE(ManifestSql::run(*m, "UPDATE library_marks SET deleted_at = NULL, hidden_at = 't' WHERE quick_key='hiddenOnly'").ok());
  EXPECT_EQ(purge(), (PurgeResult{1, 1, 0, 0, 0}));
  EXPECT_EQ(LibraryMarks::state(*m, "due"), LibraryMarks::State::removed);
  EXPECT_EQ(LibraryMarks::state(*m, "young"), LibraryMarks::State::deleted);
  // An empty key set purges nothing; listed keys go whatever their age, and
  // a visible, hidden or removed key is not touched.
  EXPECT_EQ(purge(std::set<std::string>{}), (PurgeResult{}));
  EXPECT_EQ(purge(std::set<std::string>{"young", "hiddenOnly", "due", "unknown"}), (PurgeResult{1, 1, 0, 0, 0}));
  EXPECT_TRUE(fileio::exists(dir / "arc/2024/2024-01-01/hiddenOnly.JPG"));
  // The emptied day and year folders went with the last file.
  ASSERT_TRUE(ManifestSql::run(*m, "DELETE FROM files WHERE quick_key='hiddenOnly'").ok());
  ::unlink((dir / "arc/2024/2024-01-01/hiddenOnly.JPG").c_str());
  EXPECT_EQ(purge(), (PurgeResult{}));
  config.trashDays = 0;
  addDeleted("now", localtime::isoTimestamp(at));
  EXPECT_EQ(purge(), (PurgeResult{1, 1, 0, 0, 0}));
  EXPECT_FALSE(fileio::exists(dir / "arc/2024"));
  EXPECT_TRUE(fileio::exists(dir / "arc"));
}

TEST_F(TrashPurgeTest, EachCopyEndsByItsDestination) {
  config.archive = dir / "arc";
  const std::string old = "2024-01-01T00:00:00.000000";
  // Everything that can be dealt with now.
  const std::string a = addDeleted("a", old);
  const std::string driveCopy = dir.write("drive/2024/2024-01-01/a.JPG", "a");
  copy("a", "drive", driveCopy);
  copy("a", "gphotos", "gphotos:item");
  copy("a", "retired", "/somewhere/a.JPG");
  copy("a", "s3", "s3://bucket/photos/a.JPG");
  remotes.withKeys = {"s3"};
  // An evicted archive copy, a missing drive file and a missing archive file.
  addDeleted("b", old);
  ASSERT_TRUE(ManifestSql::run(*m, "UPDATE copies SET path = 'evicted:/x/b.JPG' WHERE quick_key='b'").ok());
  copy("b", "drive", dir / "drive/missing.JPG");
  const std::string c = addDeleted("c", old);
  ::unlink(c.c_str());
  // Copies that must wait or fail.
  addDeleted("w", old);
  copy("w", "away", dir / "away/w.JPG");
  copy("w", "s3", "s3://other-bucket/w.JPG");
  const std::string f = addDeleted("f", old);
  failTrash.insert(f);
  copy("f", "drive", "/etc/passwd");  // outside the drive
  copy("f", "s3", "s3://bucket/fail.JPG");
  remotes.fail = {"fail.JPG"};
  addDeleted("o", old);
  ASSERT_TRUE(ManifestSql::run(*m, "UPDATE copies SET path = '/elsewhere/o.JPG' WHERE quick_key='o'").ok());

  // a: archive, drive and s3 dealt with; b, c: only re-marked; w: archive
  // moved, drive away and bucket changed; f: archive and s3 fail, drive copy
  // outside its root; o: archive copy outside the archive.
  const std::string w = dir / "arc/2024/2024-01-01/w.JPG";
  EXPECT_EQ(purge(), (PurgeResult{3, 4, 2, 4, 1}));
  EXPECT_EQ(copies("a"), (std::vector<Row>{{"archive", "deleted:" + a, std::nullopt}, {"gphotos", "gphotos:item", "v"}}));
  EXPECT_EQ(copies("b"), (std::vector<Row>{{"archive", "deleted:/x/b.JPG", std::nullopt}}));
  EXPECT_EQ(copies("c"), (std::vector<Row>{{"archive", "deleted:" + c, std::nullopt}}));
  EXPECT_EQ(copies("f").size(), 3u);
  EXPECT_EQ(copies("o"), (std::vector<Row>{{"archive", "/elsewhere/o.JPG", "v"}}));
  EXPECT_EQ(remotes.deleted, (std::vector<std::string>{"s3:photos/a.JPG", "s3:fail.JPG"}));
  EXPECT_EQ(trashed, (std::vector<std::string>{a, driveCopy, w, f}));
  EXPECT_EQ(copies("w").front(), (Row{"archive", "deleted:" + w, std::nullopt}));
  EXPECT_FALSE(fileio::exists(driveCopy));
  EXPECT_TRUE(fileio::exists("/etc/passwd"));

  // Later: the Trash works, the drive is back, the remote's keys are gone;
  // what was done stays done.
  trashed.clear();
  remotes.fail.clear();
  failTrash.clear();
  remotes.withKeys.clear();
  fileio::makeDirs(dir / "away");
  EXPECT_TRUE(DriveIdentity::trust(config.mirrors[1], config.mirrors, *config.stateDir, liveDiskFacts()));
  EXPECT_EQ(purge(), (PurgeResult{0, 1, 2, 2, 1}));
  EXPECT_EQ(trashed, (std::vector<std::string>{f}));
  EXPECT_EQ(LibraryMarks::state(*m, "w"), LibraryMarks::State::deleted);
}

TEST_F(TrashPurgeTest, RemovedPhotosInGooglePhotosAreListedOnceTheAlbumTakesThem) {
  config.archive = dir / "arc";
  addDeleted("own", "2024-01-01T00:00:00.000000");
  copy("own", "gphotos", "gphotos:1");
  addDeleted("merged", "2024-01-01T00:00:00.000000");
  copy("merged", "gphotos", "gphotos-merged:2");
  addDeleted("local", "2024-01-01T00:00:00.000000");
  auto settled = [&] {
    return ManifestSql::rows(*m, "SELECT quick_key FROM library_marks WHERE gphotos_listed_at IS NOT NULL"
                                 " ORDER BY quick_key");
  };
  // No album client: nothing listed. The photos with nothing of their own
  // in Google Photos are settled by this first pass, never looked up again.
  EXPECT_EQ(purge().leftInGooglePhotos, 1);
  EXPECT_EQ(settled(), (std::vector<Row>{{"local"}, {"merged"}}));
  FakeAlbums albums;
  services.cloud = &albums;
  albums.errors = 1;
  EXPECT_EQ(purge().leftInGooglePhotos, 1);
  EXPECT_EQ(settled(), (std::vector<Row>{{"local"}, {"merged"}}));
  albums.errors = 0;
  EXPECT_EQ(purge().leftInGooglePhotos, 1);
  EXPECT_EQ(albums.calls.back(), (std::pair<std::string, std::vector<std::string>>{"Deleted in Quietframe", {"own"}}));
  EXPECT_EQ(purge().leftInGooglePhotos, 0);
  EXPECT_EQ(albums.calls.size(), 2u);
  EXPECT_EQ(settled(), (std::vector<Row>{{"local"}, {"merged"}, {"own"}}));
}

}  // namespace
}  // namespace qf
