// The census against the operations it stands in for, on one manifest whose
// files cover the cases that tell them apart; and the census kept by the
// manifest's triggers against the census read file by file, through random
// writes and an older state's upgrade.
#include "engine/core/manifest_schema.h"
#include "engine/core/manifest_sql.h"
#include "engine/protection/census.h"
#include "engine/protection/copy_rule.h"

#include <gtest/gtest.h>

#include <random>

#include "engine/core/remote_secrets.h"
#include "engine/offsite/cloud_sync.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_seed.h"

namespace qf {
namespace {

class CensusTest : public ::testing::Test {
 protected:
  // The picture of `c`'s world as a command starting now finds it.
  World taken(const Config& c) const { return World::take(c, m.get()); }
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
    // The rows written above without the engine's stored facts get them, as
    // at the next open.
    ASSERT_TRUE(ManifestSchema::stampFiles(*m).ok());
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
    const ProtectionModel::Rule rule(*m, c, taken(c));
    for (const auto& row : ManifestSql::rows(*m, "SELECT f.quick_key, f.src_name FROM files f WHERE " +
                                                     std::string(Manifest::notDeletedClause))) {
      ++out.totals.total;
      if (rule.protects(*m, *row[0], *row[1])) ++out.totals.protectedCount;
    }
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
    for (const auto& got : {ProtectionModel::census(*m, c.config, taken(c.config)),
                            ProtectionModel::scanCensus(*m, c.config, taken(c.config))}) {
      EXPECT_EQ(got.totals, expected.totals);
      EXPECT_EQ(got.drivePending, expected.drivePending);
      EXPECT_EQ(got.cloudQueued, expected.cloudQueued);
      EXPECT_EQ(got.remotePending, expected.remotePending);
    }
    EXPECT_EQ(ProtectionModel::census(*m, c.config, taken(c.config)),
              ProtectionModel::scanCensus(*m, c.config, taken(c.config)));
  }
}

TEST_F(CensusTest, NumbersOfTheFixture) {
  // A fixed reading, so that the comparison above cannot pass on two equal
  // mistakes: 10 files are not deleted; "no-path" and the deleted file have
  // no pending rows, "no-digest" is not listable.
  const Config config = settings("library", 2, false);
  const auto got = ProtectionModel::census(*m, config, taken(config));
  EXPECT_EQ(got.totals.total, 10);
  // drive1 lacks: archive-only, hidden, old, older, no-extension.
  EXPECT_EQ(got.drivePending[0], 5);
  // "7:drive1" takes only names without an extension: no-extension.
  EXPECT_EQ(got.drivePending[3], 1);
  // offsite lacks 7 listable archived files; 5 of them came at or after it
  // was added (a file imported at that very time counts).
  EXPECT_EQ(got.remotePending[0], (RemoteSync::PendingCounts{5, 7}));
}

// The writes the engine makes, at random over a few keys, names, import
// times and archive paths chosen around the stored times' day (2024-06-01),
// so that groups share keys and the stored times split them.
class KeptCensusTest : public ::testing::Test {
 protected:
  // The picture of `c`'s world as a command starting now finds it.
  World taken(const Config& c) const { return World::take(c, m.get()); }
  void SetUp() override {
    auto opened = Manifest::open(dir_ / "manifest.db");
    ASSERT_TRUE(opened.ok());
    m = std::move(opened).value();
    ASSERT_TRUE(RemoteSecrets::save(dir_.path(), "offsite", {"id", "secret", std::nullopt}).ok());
  }

  template <class T>
  const T& pick(const std::vector<T>& from) {
    return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(random)];
  }
  Manifest::Param maybe(const std::string& value) {
    return random() % 4 == 0 ? std::nullopt : Manifest::Param(value);
  }

  // One write of the kinds the engine makes to files, copies and marks.
  void write() {
    static const std::vector<std::string> keys = {"k0", "k1", "k2", "k3", "k4", "k5", "k6", "k7"};
    static const std::vector<std::string> names = {"IMG_1.JPG", "a.jpg", "CLIP.MOV", "RAW.CR3", "README",
                                                   "dir/x.Jpg", "trail.", "dot.d/NOEXT"};
    static const std::vector<std::string> times = {
        "2024-06-01T09:00:00.000000", "2024-06-01T10:00:00.000000", "2024-06-01T11:00:00.000000",
        "2024-06-01T12:00:00.000000", "2024-06-02T00:00:00.000000", "2023-12-31T23:59:59.999999",
        "2024-06-01", "2024-06", ""};
    static const std::vector<std::string> paths = {"/arc/2024-05-30/a.JPG", "/arc/2024-06-01/a.JPG",
                                                   "/arc/2024-06-02/a.JPG", "/arc/misc/a.JPG", "a.JPG",
                                                   "2024-06-03/a.JPG"};
    static const std::vector<std::string> dests = {"archive", "drive1", "drive2", "gphotos", "offsite",
                                                   "7:drive1", "gone"};
    static const std::vector<std::string> sizes = {"100", "100", "12.5", "x"};
    const std::string at = "2024-07-01T00:00:00.000000";
    const std::string key = pick(keys);
    const std::string dest = pick(dests);
    struct Write {
      const char* sql;
      Manifest::Params params;
    };
    std::vector<Write> writes = {
        {"INSERT OR REPLACE INTO files (quick_key, sha256, size, src_name, dest_path, imported_at)"
         " VALUES (?, ?, ?, ?, ?, ?)",
         {random() % 8 ? Manifest::Param(key) : std::nullopt, maybe("sha"), pick(sizes), pick(names),
          maybe(pick(paths)), pick(times)}},
        {"INSERT OR REPLACE INTO copies (quick_key, dest_id, path, sha256, size, verified_at)"
         " VALUES (?, ?, '/p', NULL, 100, ?)",
         {key, dest, maybe(at)}},
        {"UPDATE copies SET verified_at = ? WHERE quick_key = ? AND dest_id = ?", {maybe(at), key, dest}},
        {"DELETE FROM copies WHERE quick_key = ? AND dest_id = ?", {key, dest}},
        {"UPDATE OR IGNORE copies SET dest_id = ? WHERE quick_key = ? AND dest_id = ?", {pick(dests), key, dest}},
        {"UPDATE OR IGNORE copies SET quick_key = ? WHERE quick_key = ?", {pick(keys), key}},
        {"UPDATE OR REPLACE copies SET dest_id = ? WHERE quick_key = ? AND dest_id = ?", {pick(dests), key, dest}},
        {"UPDATE OR REPLACE copies SET quick_key = ? WHERE quick_key = ? AND dest_id = ?", {pick(keys), key, dest}},
        {"INSERT INTO copies (quick_key, dest_id, path, sha256, size, verified_at) VALUES (?, ?, '/q', NULL, 1, ?)"
         " ON CONFLICT (quick_key, dest_id) DO UPDATE SET verified_at = excluded.verified_at",
         {key, dest, maybe(at)}},
        {"INSERT INTO library_marks (quick_key, deleted_at) VALUES (?, ?)"
         " ON CONFLICT(quick_key) DO UPDATE SET deleted_at = COALESCE(library_marks.deleted_at, excluded.deleted_at)",
         {key, at}},
        {"UPDATE library_marks SET deleted_at = NULL WHERE quick_key = ?", {key}},
        {"INSERT OR REPLACE INTO library_marks (quick_key, hidden_at, deleted_at) VALUES (?, ?, ?)",
         {key, maybe(at), maybe(at)}},
        {"DELETE FROM library_marks WHERE quick_key = ?", {key}},
        {"UPDATE OR IGNORE library_marks SET quick_key = ? WHERE quick_key = ?", {pick(keys), key}},
        {"UPDATE files SET dest_path = ? WHERE quick_key = ?", {maybe(pick(paths)), key}},
        {"UPDATE files SET imported_at = ?, sha256 = ? WHERE quick_key = ?", {pick(times), maybe("sha"), key}},
        {"UPDATE files SET src_name = ?, size = ? WHERE quick_key = ?", {pick(names), pick(sizes), key}},
        {"UPDATE OR IGNORE files SET quick_key = ? WHERE quick_key = ?", {pick(keys), key}},
        {"DELETE FROM files WHERE quick_key = ?", {key}},
        {"INSERT OR IGNORE INTO copies (quick_key, dest_id, path, sha256, size, verified_at)"
         " SELECT quick_key, 'archive', dest_path, sha256, size, ? FROM files WHERE dest_path IS NOT NULL",
         {maybe(at)}},
    };
    const Write& w = pick(writes);
    ASSERT_TRUE(ManifestSql::run(*m, w.sql, w.params).ok()) << w.sql;
  }

  // The settings and stored times the census is compared under: drives
  // with and without extension lists, required or not; the cloud on or off,
  // turned on and with a frontier on a day that holds files; a remote added
  // on such a day; staging.
  struct Setting {
    std::string name;
    Config config;
    std::optional<std::string> cloudSince, frontier, remoteSince;
  };
  std::vector<Setting> settingsTable() {
    auto make = [&](const std::string& mode, int64_t copies, bool cloud, std::set<std::string> cloudExtensions) {
      Config c("/arc");
      c.stateDir = dir_.path();
      c.archiveMode = mode;
      c.requiredCopies = copies;
      c.cloudSync = cloud;
      c.cloudExtensions = std::move(cloudExtensions);
      c.mirrors = {{"drive1", "/d1", std::nullopt, true},
                   {"drive2", "/d2", std::set<std::string>{"jpg", ""}, true},
                   {"7:drive1", "/d3", std::set<std::string>{"mov"}, false}};
      RemoteSpec offsite;
      offsite.id = "offsite";
      RemoteSpec raw;
      raw.id = "raw";
      raw.extensions = std::set<std::string>{"cr3"};
      raw.required = false;
      c.remotes = {offsite, raw};
      return c;
    };
    const std::string on = "2024-06-01T10:00:00.000000";
    return {
        {"cloud on at 10:00, frontier, remote at 12:00", make("library", 3, true, {"jpg", "mov"}), on,
         "2024-06-01", "2024-06-01T12:00:00.000000"},
        {"cloud on without a time", make("library", 4, true, {}), std::nullopt, std::nullopt, on},
        {"cloud on, times a day long", make("library", 2, true, {}), "2024-06-01", "2024-05-31", "2024-06-01"},
        {"cloud on, short times", make("library", 3, true, {"jpg"}), "2024-06", "2024-06-01", "2024-06-01T1"},
        {"cloud off, no remote time", make("library", 2, false, {}), on, "2024-06-01", std::nullopt},
        {"staging, cloud on", make("staging", 2, true, {"mov"}), on, "2024-05-30", on},
        {"staging, one copy", make("staging", 1, false, {}), std::nullopt, std::nullopt, "2024-06-02"},
    };
  }
  void store(const std::string& key, const std::optional<std::string>& value) {
    if (value) {
      ASSERT_TRUE(m->metaSet(key, *value).ok());
    } else {
      ASSERT_TRUE(ManifestSql::run(*m, "DELETE FROM meta WHERE key = ?", {key}).ok());
    }
  }
  void expectKeptEqualsScan() {
    // The writes above are another tool's, as far as the stored extension
    // and day folder go: the next open stamps them, as here, and only then
    // are the kept groups read.
    ASSERT_TRUE(ManifestSchema::stampFiles(*m).ok());
    ASSERT_TRUE(m->keepsCensus());
    for (const auto& s : settingsTable()) {
      SCOPED_TRACE(s.name);
      store(CloudSync::enabledAtKey, s.cloudSince);
      store(CloudSync::frontierDateKey, s.frontier);
      store(RemoteSync::enabledAtKey("offsite"), s.remoteSince);
      store(RemoteSync::enabledAtKey("raw"), s.remoteSince);
      ASSERT_EQ(ProtectionModel::census(*m, s.config, taken(s.config)),
                ProtectionModel::scanCensus(*m, s.config, taken(s.config)));
    }
  }

  testing::TempDir dir_;
  std::unique_ptr<Manifest> m;
  std::mt19937 random{testing::testSeed()};
};

TEST_F(KeptCensusTest, EqualsTheFileByFileCensusThroughRandomWrites) {
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (int i = 0; i < 8; ++i) ASSERT_NO_FATAL_FAILURE(write());
    ASSERT_NO_FATAL_FAILURE(expectKeptEqualsScan());
  }
}

TEST_F(KeptCensusTest, FilesOnEitherSideOfEveryStoredTimeAreNotCountedAlike) {
  // Files alike but for their import day and day folder, on both sides of
  // every stored time and frontier of the settings: the census counts groups
  // that the rule cannot tell apart together, and must never put these in
  // one.
  const std::vector<std::string> times = {"2023-01-01T08:00:00.000000", "2024-05-29T08:00:00.000000",
                                          "2024-05-30T08:00:00.000000", "2024-05-31T08:00:00.000000",
                                          "2024-06-02T08:00:00.000000", "2024-06-03T08:00:00.000000",
                                          "2025-01-01T08:00:00.000000"};
  const std::vector<std::optional<std::string>> paths = {"/arc/2024-05-28/a.JPG", "/arc/2024-05-30/a.JPG",
                                                         "/arc/2024-05-31/a.JPG", "/arc/2024-06-02/a.JPG",
                                                         "/arc/2024-06-04/a.JPG", "/arc/misc/a.JPG",
                                                         std::nullopt};
  int key = 0;
  for (const auto& time : times) {
    for (const auto& path : paths) {
      ASSERT_TRUE(ManifestSql::run(*m,
                                   "INSERT INTO files (quick_key, sha256, size, src_name, dest_path, imported_at)"
                                   " VALUES (?, 'sha', '5', 'a.JPG', ?, ?)",
                                   {"k" + std::to_string(key++), path, time})
                      .ok());
    }
  }
  ASSERT_NO_FATAL_FAILURE(expectKeptEqualsScan());
}

TEST_F(KeptCensusTest, AnOlderStateIsCountedOnOpen) {
  // A state of an engine without the counts; and one where a trigger went
  // missing, so that what was counted is stale. Rows are written in between
  // with what is left, then the open counts again.
  struct Case {
    const char* name;
    bool tables;
  };
  const Case cases[] = {{"no census tables", true}, {"one trigger missing", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (int i = 0; i < 40; ++i) ASSERT_NO_FATAL_FAILURE(write());
    if (c.tables) {
      for (const auto& row : ManifestSql::rows(
               *m, "SELECT name FROM sqlite_master WHERE type = 'trigger' AND name LIKE 'census%'")) {
        ASSERT_TRUE(ManifestSql::run(*m, "DROP TRIGGER " + *row[0]).ok());
      }
      ASSERT_TRUE(ManifestSql::run(*m, "DROP TABLE census_classes").ok());
    } else {
      ASSERT_TRUE(ManifestSql::run(*m, "DROP TRIGGER census_copy_change").ok());
      ASSERT_TRUE(ManifestSql::run(*m, "DROP TRIGGER census_file_change").ok());
    }
    for (int i = 0; i < 40; ++i) ASSERT_NO_FATAL_FAILURE(write());
    m.reset();
    auto opened = Manifest::open(dir_ / "manifest.db");
    ASSERT_TRUE(opened.ok());
    m = std::move(opened).value();
    ASSERT_NO_FATAL_FAILURE(expectKeptEqualsScan());
    for (int i = 0; i < 40; ++i) ASSERT_NO_FATAL_FAILURE(write());
    ASSERT_NO_FATAL_FAILURE(expectKeptEqualsScan());
  }
}

}  // namespace
}  // namespace qf
