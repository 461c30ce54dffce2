// The census against the operations it stands in for, on one manifest whose
// files cover the cases that tell them apart.
#include "engine/core/manifest_sql.h"
#include "engine/protection/census.h"

#include <gtest/gtest.h>

#include <limits>

#include "engine/core/remote_secrets.h"
#include "engine/offsite/cloud_sync.h"
#include "tests/support/temp_dir.h"

namespace qf {
namespace {

class CensusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Manifest::open(dir_ / "manifest.db");
    ASSERT_TRUE(opened.ok());
    m = std::move(opened).value();

    // name, import time, archive day (none: no archive path), verified and
    // unverified copies.
    file("all", "IMG_1.JPG", "2024-06-01T10:00:00.000000", "2024-06-01", {"archive", "drive1", "drive2", "gphotos", "offsite"});
    file("archive-only", "CLIP.MOV", "2024-06-02T10:00:00.000000", "2024-06-02", {"archive"}, {"drive1", "gphotos"});
    file("no-path", "IMG_2.JPG", "2024-06-03T10:00:00.000000", std::nullopt, {"drive1"});
    file("deleted", "IMG_3.JPG", "2024-06-04T10:00:00.000000", "2024-06-04", {"archive"});
    mark("deleted", "deleted_at");
    file("hidden", "IMG_4.JPG", "2024-06-05T10:00:00.000000", "2024-06-05", {"archive", "drive1"});
    mark("hidden", "hidden_at");
    file("old", "IMG_5.CR3", "2020-01-01T10:00:00.000000", "2024-12-25", {"archive", "old-drive"});
    file("older", "IMG_6.JPG", "2020-01-01T10:00:00.000000", "2019-12-25", {"archive"});
    file("no-extension", "README", "2024-06-06T10:00:00.000000", "2024-06-06", {});
    file("at-remote-start", "IMG_7.JPG", "2023-01-01T00:00:00.000000", "2023-01-01", {"archive", "drive1", "drive3"});
    file("odd-id", "IMG_8.JPG", "2024-06-07T10:00:00.000000", "2024-06-07", {"archive", "7:drive1", "drive1:x"});
    ASSERT_TRUE(ManifestSql::run(*m, "INSERT INTO files (quick_key, sha256, size, src_name, dest_path, imported_at)"
                             " VALUES ('no-digest', NULL, 5, 'IMG_9.JPG', '/arc/2024-06-08/IMG_9.JPG',"
                             " '2024-06-08T10:00:00.000000')")
                    .ok());
    ASSERT_TRUE(m->metaSet(CloudSync::enabledAtKey, "2024-06-02T00:00:00.000000").ok());
    ASSERT_TRUE(m->metaSet(CloudSync::frontierDateKey, "2024-01-01").ok());
    ASSERT_TRUE(m->metaSet(RemoteSync::enabledAtKey("offsite"), "2023-01-01T00:00:00.000000").ok());
    ASSERT_TRUE(RemoteSecrets::save(dir_.path(), "offsite", {"id", "secret", std::nullopt}).ok());
  }

  void file(const std::string& key, const std::string& name, const std::string& at,
            std::optional<std::string> day, const std::vector<std::string>& verified,
            const std::vector<std::string>& unverified = {}) {
    const std::optional<std::string> dest =
        day ? std::optional<std::string>("/arc/" + *day + "/" + name) : std::nullopt;
    if (dest) {
      ASSERT_TRUE(m->recordImport({key, "sha-" + key, 100, name, *dest, at, std::nullopt, std::nullopt, std::nullopt}).ok());
    } else {
      ASSERT_TRUE(ManifestSql::run(*m, "INSERT INTO files (quick_key, sha256, size, src_name, dest_path, imported_at)"
                               " VALUES (?, ?, 100, ?, NULL, ?)",
                               {key, "sha-" + key, name, at})
                      .ok());
    }
    for (const auto& d : verified) copy(key, d, true);
    for (const auto& d : unverified) copy(key, d, false);
  }
  void copy(const std::string& key, const std::string& dest, bool verified) {
    if (dest == "archive" && !verified) return;
    ASSERT_TRUE(m->recordCopy({key, dest, "/" + dest + "/" + key, std::nullopt, 100,
                               verified ? std::optional<std::string>("2024-07-01T00:00:00.000000")
                                        : std::nullopt})
                    .ok());
  }
  void mark(const std::string& key, const std::string& column) {
    ASSERT_TRUE(ManifestSql::run(*m, "INSERT INTO library_marks (quick_key, " + column + ") VALUES (?, ?)",
                             {key, "2024-07-01T00:00:00.000000"})
                    .ok());
  }

  Config settings(const std::string& mode, int64_t requiredCopies, bool cloud) {
    Config c("/arc");
    c.stateDir = dir_.path();
    c.archiveMode = mode;
    c.requiredCopies = requiredCopies;
    c.cloudSync = cloud;
    c.cloudExtensions = {"jpg", "mov"};
    c.mirrors = {{"drive1", "/d1", std::nullopt, true},
                 {"drive2", "/d2", std::set<std::string>{"jpg"}, true},
                 {"drive3", "/d3", std::nullopt, false},
                 {"7:drive1", "/d4", std::set<std::string>{""}, true}};
    RemoteSpec offsite;
    offsite.id = "offsite";
    RemoteSpec movies;
    movies.id = "movies";
    movies.extensions = std::set<std::string>{"mov"};
    c.remotes = {offsite, movies};
    return c;
  }

  // What the separate operations give.
  ProtectionModel::Census oneByOne(const Config& c) {
    ProtectionModel::Census out;
    out.totals = ProtectionModel::counts(*m, c);
    for (const auto& drive : c.mirrors) {
      int64_t n = 0;
      for (const auto& row : m->pending(drive.id)) n += drive.accepts(row.srcName) ? 1 : 0;
      out.drivePending.push_back(n);
    }
    out.cloudQueued = c.cloudSync ? static_cast<int64_t>(CloudSync::pendingRows(*m, c.cloudExtensions, false).size()) : 0;
    for (const auto& remote : c.remotes) {
      out.remotePending.push_back({static_cast<int64_t>(RemoteSync::pendingRows(*m, remote, false).size()),
                                   static_cast<int64_t>(RemoteSync::pendingRows(*m, remote, true).size())});
    }
    return out;
  }

  testing::TempDir dir_;
  std::unique_ptr<Manifest> m;
};

TEST_F(CensusTest, EqualsTheOperationsItStandsFor) {
  struct Case {
    const char* name;
    Config config;
  };
  const Case cases[] = {
      {"library, cloud on, 3 copies", settings("library", 3, true)},
      {"library, cloud off, 2 copies", settings("library", 2, false)},
      {"staging active, cloud on, 2 copies", settings("staging", 2, true)},
      {"required copies 0", settings("library", 0, true)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto expected = oneByOne(c.config);
    const auto got = ProtectionModel::census(*m, c.config);
    EXPECT_EQ(got.totals, expected.totals);
    EXPECT_EQ(got.drivePending, expected.drivePending);
    EXPECT_EQ(got.cloudQueued, expected.cloudQueued);
    EXPECT_EQ(got.remotePending, expected.remotePending);
  }
}

TEST_F(CensusTest, CensusesOfRowRangesAddUpToTheWhole) {
  const Config c = settings("library", 3, true);
  const int64_t last = m->lastFileRowid();
  ASSERT_GT(last, 3);
  for (int64_t cut : {int64_t{0}, int64_t{3}, last}) {
    SCOPED_TRACE(cut);
    auto sum = ProtectionModel::census(*m, c, {std::numeric_limits<int64_t>::min(), cut});
    ProtectionModel::add(sum, ProtectionModel::census(*m, c, {cut + 1, std::numeric_limits<int64_t>::max()}));
    EXPECT_EQ(sum, ProtectionModel::census(*m, c));
  }
}

TEST_F(CensusTest, NumbersOfTheFixture) {
  // A fixed reading, so that the comparison above cannot pass on two equal
  // mistakes: 10 files are not deleted; "no-path" and the deleted file have
  // no pending rows, "no-digest" is not listable.
  const auto got = ProtectionModel::census(*m, settings("library", 2, false));
  EXPECT_EQ(got.totals.total, 10);
  // drive1 lacks: archive-only, hidden, old, older, no-extension.
  EXPECT_EQ(got.drivePending[0], 5);
  // "7:drive1" takes only names without an extension: no-extension.
  EXPECT_EQ(got.drivePending[3], 1);
  // offsite lacks 7 listable archived files; 5 of them came at or after it
  // was added (a file imported at that very time counts).
  EXPECT_EQ(got.remotePending[0], (RemoteSync::PendingCounts{5, 7}));
}

}  // namespace
}  // namespace qf
