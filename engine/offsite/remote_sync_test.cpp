// The files a remote still lacks, on small manifest fixtures.
#include "engine/core/manifest_sql.h"
#include "engine/offsite/remote_sync.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace qf {
namespace {

// Leaving `extensions` out gives a remote without an extension set, which takes every file; an
// empty set is a different case and takes none.
RemoteSpec remoteNamed(const std::string& id,
                       std::optional<std::set<std::string>> extensions = std::nullopt) {
  RemoteSpec r;
  r.id = id;
  r.bucket = "bucket";
  r.region = "eu-west-1";
  r.extensions = std::move(extensions);
  return r;
}

// Each test gets a fresh manifest in its own temporary directory. The rows name archive paths that
// are never created on disk, because pendingRows answers from the manifest alone.
class RemoteSyncPending : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Manifest::open(dir_ / "manifest.db");
    ASSERT_TRUE(opened.ok()) << opened.error().describe();
    m = std::move(opened).value();
  }

  // The digest is "sha-" plus the key, so a row can be traced to its file by eye. It is not real
  // hex, which is enough here since nothing is uploaded.
  void addFile(const std::string& key, const std::string& srcName,
               const std::string& importedAt = "2024-05-01T10:00:00.000000",
               int64_t size = 1000) {
    ASSERT_TRUE(m->recordImport({key, "sha-" + key, size, srcName, "/arc/2024/" + srcName,
                                 importedAt, "2024-05-01T10:00:01.000000", std::nullopt,
                                 std::nullopt})
                    .ok());
  }
  // Records a copy at destination `dest`. Without `verified` the row exists but has no
  // verification time, the state that must still count as lacking a copy.
  void copy(const std::string& key, const std::string& dest, bool verified) {
    ASSERT_TRUE(m->recordCopy({key, dest, "s3://bucket/" + key, std::nullopt, 1000,
                               verified ? std::optional<std::string>("v") : std::nullopt})
                    .ok());
  }
  void enable(const std::string& id, const std::string& at) {
    ASSERT_TRUE(m->metaSet(RemoteSync::enabledAtKey(id), at).ok());
  }
  // Collects the keys in a set because pendingRows promises no order, so the expected values can
  // be written in any order.
  std::set<std::string> pendingKeys(const RemoteSpec& remote, bool includeAll) {
    std::set<std::string> out;
    for (const auto& r : RemoteSync::pendingRows(*m, remote, includeAll)) out.insert(r.key);
    return out;
  }

  testing::TempDir dir_;
  std::unique_ptr<Manifest> m;
};

// The limit is inclusive and compared as text: "at" carries exactly the time the remote was added,
// 2024-05-01T12:00:00.000000, and is expected, while "before" from the previous evening is not.
// The remote "fresh" has no such time, so nothing is pending for it until the whole backlog is
// asked for.
TEST_F(RemoteSyncPending, OnlyFilesImportedSinceTheRemoteWasAddedUnlessAllAreAsked) {
  addFile("before", "a.JPG", "2024-04-30T23:59:59.999999");
  addFile("at", "b.JPG", "2024-05-01T12:00:00.000000");
  addFile("after", "c.JPG", "2024-06-01T08:00:00.000000");
  enable("s3main", "2024-05-01T12:00:00.000000");
  enable("other", "2000-01-01T00:00:00.000000");  // another remote's time is not used

  struct Case {
    const char* name;
    std::string remoteId;
    bool includeAll;
    std::set<std::string> expected;
  };
  const Case cases[] = {
      {"since added", "s3main", false, {"at", "after"}},
      {"whole backlog", "s3main", true, {"before", "at", "after"}},
      {"never added", "fresh", false, {}},
      {"never added, whole backlog", "fresh", true, {"before", "at", "after"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pendingKeys(remoteNamed(c.remoteId), c.includeAll), c.expected);
  }
}

// The set holds lower-case extensions without a dot, so "jpg" has to match IMG_1.JPG. The empty
// string stands for names without an extension, such as README.
TEST_F(RemoteSyncPending, TheRemoteExtensionSetSelectsBySourceName) {
  addFile("jpg", "IMG_1.JPG");
  addFile("mov", "CLIP.MOV");
  addFile("none", "README");
  enable("r", "2000-01-01T00:00:00.000000");

  struct Case {
    const char* name;
    std::optional<std::set<std::string>> exts;
    std::set<std::string> expected;
  };
  const Case cases[] = {
      {"no set: every file", std::nullopt, {"jpg", "mov", "none"}},
      {"jpg only", std::set<std::string>{"jpg"}, {"jpg"}},
      {"files without extension", std::set<std::string>{""}, {"none"}},
      {"empty set: none", std::set<std::string>{}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pendingKeys(remoteNamed("r", c.exts), false), c.expected);
    // The extension set applies to the backlog as well, so `includeAll` must give the same keys.
    EXPECT_EQ(pendingKeys(remoteNamed("r", c.exts), true), c.expected);
  }
}

// Five files each differ from "plain" in one respect. A verified copy at this remote, a deletion
// mark or a missing archive path takes a file out; an unverified copy here or a verified one at
// another destination does not.
TEST_F(RemoteSyncPending, OnlyArchivedFilesWithoutAVerifiedCopyThereAndNotDeleted) {
  addFile("plain", "a.JPG");
  addFile("verifiedHere", "b.JPG");
  copy("verifiedHere", "r", true);
  addFile("unverifiedHere", "c.JPG");
  copy("unverifiedHere", "r", false);
  addFile("verifiedElsewhere", "d.JPG");
  copy("verifiedElsewhere", "other", true);
  addFile("deleted", "e.JPG");
  ASSERT_TRUE(ManifestSql::run(*m, "INSERT INTO library_marks (quick_key, deleted_at) VALUES (?, 't')",
                           {"deleted"})
                  .ok());
  addFile("noArchive", "f.JPG");
  ASSERT_TRUE(ManifestSql::run(*m, "UPDATE files SET dest_path = NULL WHERE quick_key=?", {"noArchive"})
                  .ok());
  enable("r", "2000-01-01T00:00:00.000000");

  const std::set<std::string> expected = {"plain", "unverifiedHere", "verifiedElsewhere"};
  EXPECT_EQ(pendingKeys(remoteNamed("r"), false), expected);
  // `includeAll` lifts the import time condition and none of the others.
  EXPECT_EQ(pendingKeys(remoteNamed("r"), true), expected);
}

// The size of 5'000'000'000 bytes does not fit in 32 bits, so a narrowing anywhere between the
// manifest and the row would show.
TEST_F(RemoteSyncPending, RowsCarryTheFileFields) {
  addFile("k1", "IMG_1.JPG", "2024-06-01T10:00:00.000000", 5'000'000'000);
  addFile("k2", "IMG_2.JPG");
  enable("r", "2000-01-01T00:00:00.000000");

  auto rows = RemoteSync::pendingRows(*m, remoteNamed("r"), false);
  // The rows come in database order, so they are sorted by key before the whole vectors are
  // compared.
  std::sort(rows.begin(), rows.end(),
            [](const auto& a, const auto& b) { return a.key < b.key; });
  EXPECT_EQ(rows, (std::vector<RemoteSync::PendingRow>{
                      {"k1", "sha-k1", 5'000'000'000, "/arc/2024/IMG_1.JPG", "IMG_1.JPG"},
                      {"k2", "sha-k2", 1000, "/arc/2024/IMG_2.JPG", "IMG_2.JPG"},
                  }));
}

}  // namespace
}  // namespace qf
