// Kept counts against a recount after writes of another tool: a connection
// as the stock sqlite3 shell opens it (recursive_triggers off, so a REPLACE
// takes rows out without their delete triggers), mixed with the engine's own
// writes, on every counted table.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/core/manifest.h"
#include "engine/core/manifest_marks.h"
#include "engine/core/manifest_recount.h"
#include "engine/core/manifest_sql.h"
#include "engine/core/manifest_tags.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_seed.h"

namespace qf {
namespace {

// The tables the triggers keep, each without its rows that count nothing.
const std::map<std::string, std::string> keptTables = {
    {"manifest_counts", "SELECT * FROM manifest_counts WHERE n <> 0 OR bytes <> 0 ORDER BY 1, 2"},
    {"census_classes", "SELECT * FROM census_classes WHERE n <> 0 ORDER BY 1, 2, 3, 4, 5"},
    {"library_day_counts", "SELECT * FROM library_day_counts WHERE n <> 0 ORDER BY 1, 2"},
    // A tag's counts go by the spelling that came first: compared without case.
    {"library_tag_counts",
     "SELECT lower(tag), listed, views, pick, stars, n FROM library_tag_counts WHERE n <> 0 ORDER BY 1, 2, 3, 4, 5"},
    {"library_year_counts", "SELECT * FROM library_year_counts WHERE n <> 0 ORDER BY 1, 2"},
    // Not counts: the marked photos in list order, every row.
    {"library_marked_order", "SELECT * FROM library_marked_order ORDER BY 1, 2, 3, 4"},
};

std::map<std::string, std::vector<Manifest::Row>> kept(const Manifest& m) {
  std::map<std::string, std::vector<Manifest::Row>> out;
  for (const auto& [table, sql] : keptTables) out[table] = ManifestSql::rows(m, sql);
  return out;
}

// The counts of the file at `path` as they stand (after an open, which
// stamps what the other tool wrote), and as a recount gives them: a copy
// without one trigger of each group, which the open counts again.
void expectCountsAsRecounted(const std::string& path, const std::string& copy) {
  auto m = Manifest::open(path).value();
  const auto now = kept(*m);
  std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing);
  {
    auto c = Manifest::open(copy).value();
    for (const char* trigger : {"counts_files_in", "counts_copies_in", "counts_marks_in", "counts_seen_in",
                                "census_file_in", "library_days_file_in", "library_tag_counts_tag_in",
                                "library_years_day_in", "library_marked_file_in"}) {
      ASSERT_TRUE(ManifestSql::exec(*c, std::string("DROP TRIGGER ") + trigger).ok()) << trigger;
    }
  }
  auto recounted = Manifest::open(copy).value();
  EXPECT_EQ(now, kept(*recounted));
}

// The other tool's connection.
struct Shell {
  sqlite3* db = nullptr;
  explicit Shell(const std::string& path) { sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr); }
  ~Shell() { sqlite3_close(db); }
  void run(const std::string& sql) {
    char* error = nullptr;
    // A statement the schema refuses (a NOT NULL column left NULL) changes
    // nothing, as in the shell.
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) sqlite3_free(error);
  }
};

TEST(ManifestReplacedRows, KeptCountsEqualARecountAfterAnotherToolsReplace) {
  testing::TempDir dir;
  const std::string path = dir / "manifest.db";
  {
    auto m = Manifest::open(path).value();
    m->ensureCameraTable();
  }
  std::mt19937 random(testing::testSeed());
  auto pick = [&random](const std::vector<std::string>& from) {
    return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(random)];
  };
  const std::vector<std::string> keys = {"'k0'", "'k1'", "'k2'", "'k3'"};
  const std::vector<std::string> maybeTime = {"NULL", "'2024-06-01T10:00:00.000000'", "'2024-06-02T11:00:00.000000'"};
  const std::vector<std::string> paths = {"NULL", "'/arc/2024-06-01/a.jpg'", "'/arc/2024-06-02/b.JPG'",
                                          "'evicted:/arc/x.jpg'"};
  const std::vector<std::string> dests = {"'archive'", "'drive1'", "'gphotos'"};
  const std::vector<std::string> tags = {"'Beach'", "'BEACH'", "'sea'"};
  const std::vector<std::string> verbs = {"REPLACE", "INSERT OR REPLACE", "INSERT OR IGNORE", "INSERT"};
  // Each statement of the other tool on one counted table, its values drawn.
  const std::vector<std::function<std::string()>> statements = {
      [&] {
        return pick(verbs) + " INTO files (quick_key, sha256, size, src_name, dest_path, imported_at, verified_at)"
                             " VALUES (" + pick(keys) + ", 'sha', " + pick({"10", "20"}) + ", " +
               pick({"'a.jpg'", "'b.CR3'"}) + ", " + pick({"NULL", "'/arc/2024-06-01/a.jpg'", "'/arc/2024-06-03/c.jpg'"}) +
               ", " + pick({"'2024-06-01T10:00:00.000000'", "'2024-06-05T10:00:00.000000'"}) + ", " + pick(maybeTime) + ")";
      },
      [&] {
        return pick(verbs) + " INTO copies (quick_key, dest_id, path, size, verified_at) VALUES (" + pick(keys) +
               ", " + pick(dests) + ", " + pick(paths) + ", " + pick({"NULL", "10"}) + ", " + pick(maybeTime) + ")";
      },
      [&] {
        return pick(verbs) + " INTO library_marks (quick_key, hidden_at, deleted_at, purged_at) VALUES (" +
               pick(keys) + ", " + pick(maybeTime) + ", " + pick(maybeTime) + ", " + pick(maybeTime) + ")";
      },
      [&] { return pick(verbs) + " INTO library_tags (quick_key, tag) VALUES (" + pick(keys) + ", " + pick(tags) + ")"; },
      [&] {
        return pick(verbs) + " INTO library_ratings (quick_key, rating, pick) VALUES (" + pick(keys) + ", " +
               pick({"NULL", "3", "5"}) + ", " + pick({"NULL", "1", "-1"}) + ")";
      },
      [&] {
        return pick(verbs) + " INTO camera_files VALUES (" + pick({"'EOS'", "'folder:phone'"}) + ", 'DCIM', " +
               pick({"'a.jpg'", "'b.jpg'"}) + ", 10, 't')";
      },
      [&] {
        return "INSERT INTO library_marks (quick_key, hidden_at) VALUES (" + pick(keys) + ", " + pick(maybeTime) +
               ") ON CONFLICT (quick_key) DO UPDATE SET deleted_at = excluded.hidden_at";
      },
      [&] { return "DELETE FROM " + pick({"files", "copies", "library_marks", "library_tags"}) + " WHERE quick_key = " + pick(keys); },
  };

  for (int round = 0; round < 12; ++round) {
    {
      Shell shell(path);
      for (int i = 0; i < 30; ++i) {
        const std::string sql = statements[std::uniform_int_distribution<size_t>(0, statements.size() - 1)(random)]();
        shell.run(sql);
      }
    }
    // The engine's own writes between the other tool's.
    {
      auto m = Manifest::open(path).value();
      const std::string key = pick({"k0", "k1", "k2", "k3"});
      (void)m->recordImport({key, "sha", 30, "d.jpg", "/arc/2024-06-04/d.jpg", "2024-06-04T10:00:00.000000", "v",
                             std::nullopt, std::nullopt});
      (void)m->recordCopy({key, "drive1", "/d/d.jpg", std::nullopt, 30, "v"});
      (void)ManifestMarks::markDeleted(*m, pick({"k0", "k1"}), "2024-06-06T10:00:00.000000");
      (void)ManifestTags::addTag(*m, key, "beach", "2024-06-06T10:00:00.000000");
    }
    SCOPED_TRACE("round " + std::to_string(round));
    expectCountsAsRecounted(path, dir / "recounted.db");
    if (::testing::Test::HasFailure()) return;
  }
}

// An UPDATE OR REPLACE takes out the row in its way without any trigger, on
// any connection: the recount finds the drift, says where, and ends it. A
// start time or frontier changed by any statement counts the census again
// by itself.
TEST(ManifestReplacedRows, TheRecountEndsDriftThatNoTriggerSees) {
  struct Case {
    const char* name;
    const char* sql;
    std::vector<std::string> drifted;
  };
  const Case cases[] = {
      {"a copy moved onto another destination's row",
       "UPDATE OR REPLACE copies SET dest_id = 'drive1', verified_at = NULL WHERE quick_key = 'k1' AND dest_id = 'archive'",
       {"manifest_counts", "census_classes"}},
      {"a file moved onto another file's key", "UPDATE OR REPLACE files SET quick_key = 'k1' WHERE quick_key = 'k0'",
       {"manifest_counts", "census_classes", "library_day_counts", "library_year_counts", "library_tag_counts"}},
      {"marks moved onto another photo's marks",
       "UPDATE OR REPLACE library_marks SET quick_key = 'k1' WHERE quick_key = 'k0'",
       {"manifest_counts", "library_day_counts", "library_year_counts", "library_tag_counts"}},
      {"a start time moved onto another's key",
       "UPDATE OR REPLACE meta SET key = 'cloud_enabled_at' WHERE key = 'remote_enabled_at_r'", {}},
      {"a plain REPLACE", "REPLACE INTO copies (quick_key, dest_id, path, size, verified_at)"
                          " VALUES ('k1', 'drive1', '/d/b.jpg', 20, NULL)", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const std::string path = dir / "manifest.db";
    {
      auto m = Manifest::open(path).value();
      m->ensureCameraTable();
      for (const char* key : {"k0", "k1"}) {
        const std::string k = key;
        ASSERT_TRUE(m->recordImport({k, "sha-" + k, 20, k + ".jpg", "/arc/2024-06-0" + k.substr(1) + "/" + k + ".jpg",
                                     "2024-06-04T10:00:00.000000", "v", std::nullopt, std::nullopt})
                        .ok());
        ASSERT_TRUE(m->recordCopy({k, "drive1", "/d/" + k + ".jpg", std::nullopt, 20, "v"}).ok());
        ASSERT_TRUE(ManifestTags::addTag(*m, k, "beach", "2024-06-06T10:00:00.000000").ok());
      }
      ASSERT_TRUE(ManifestMarks::markDeleted(*m, "k0", "2024-06-06T10:00:00.000000").ok());
      ASSERT_TRUE(ManifestSql::run(*m, "INSERT INTO library_marks (quick_key, hidden_at) VALUES ('k1', 'h')").ok());
      ASSERT_TRUE(m->metaSet("cloud_enabled_at", "2024-06-05T00:00:00.000000").ok());
      ASSERT_TRUE(m->metaSet("remote_enabled_at_r", "2024-06-01T00:00:00.000000").ok());
    }
    Shell(path).run(c.sql);
    {
      auto m = Manifest::open(path).value();
      const auto drifted = ManifestRecount::recountKept(*m);
      ASSERT_TRUE(drifted.ok());
      EXPECT_EQ(drifted.value(), c.drifted);
      EXPECT_TRUE(ManifestRecount::recountKept(*m).value().empty()) << "counted again, nothing left to drift";
    }
    expectCountsAsRecounted(path, dir / "recounted.db");
  }
}

}  // namespace
}  // namespace qf
