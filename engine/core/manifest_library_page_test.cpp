#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <tuple>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/day_folder.h"
#include "engine/core/manifest.h"
#include "engine/core/manifest_recount.h"
#include "engine/core/manifest_schema.h"
#include "engine/core/manifest_sql.h"
#include "tests/support/run_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_seed.h"

namespace qf {
namespace {

using Days = std::vector<std::pair<std::string, int64_t>>;

const char* const views[] = {"photos", "hidden", "deleted", "removed"};

Days kept(const Manifest& m, const std::string& view) {
  Days out;
  for (const auto& d : m.libraryDays(view)) out.emplace_back(d.day, d.photos);
  return out;
}

// The same counted from the rows, with the list's own view conditions and a
// photo's day as the library defines it: its day folder, else the day of its
// import.
Days counted(Manifest& m, const std::string& view) {
  const std::string condition =
      view == "hidden"    ? "m.hidden_at IS NOT NULL AND m.deleted_at IS NULL"
      : view == "deleted" ? "m.deleted_at IS NOT NULL AND m.purged_at IS NULL"
      : view == "removed" ? "m.purged_at IS NOT NULL"
                          : "m.quick_key IS NULL OR m.hidden_at IS NULL AND m.deleted_at IS NULL";
  std::map<std::string, int64_t, std::greater<>> byDay;
  for (const auto& row : ManifestSql::rows(m,
           "SELECT f.dest_path, f.imported_at FROM files f LEFT JOIN library_marks m USING (quick_key)"
           " WHERE f.dest_path IS NOT NULL AND f.quick_key IS NOT NULL AND (" + condition + ")")) {
    const std::string day = DayFolder::of(*row[0]).value_or(row[1].value_or("").substr(0, 10));
    ++byDay[day];
  }
  return Days(byDay.begin(), byDay.end());
}

void expectCountsTrue(Manifest& m) {
  for (const char* view : views) {
    SCOPED_TRACE(view);
    const Days days = counted(m, view);
    EXPECT_EQ(kept(m, view), days);
    // The years (the days' first four characters), and each year's days.
    Days years;
    for (const auto& [day, n] : days) {
      const std::string year = day.substr(0, 4);
      if (years.empty() || years.back().first != year) years.emplace_back(year, 0);
      years.back().second += n;
    }
    Days keptYears;
    for (const auto& y : m.libraryYears(view)) keptYears.emplace_back(y.day, y.photos);
    EXPECT_EQ(keptYears, years);
    for (const auto& [year, n] : years) {
      Days ofYear, keptOfYear;
      for (const auto& d : days) {
        if (d.first.substr(0, 4) == year) ofYear.push_back(d);
      }
      for (const auto& d : m.libraryDays(view, year)) keptOfYear.emplace_back(d.day, d.photos);
      EXPECT_EQ(keptOfYear, ofYear) << year;
    }
  }
}

void import(Manifest& m, const std::string& key, const std::string& destPath,
            const std::string& importedAt = "2024-02-03T10:00:00.000000") {
  ASSERT_TRUE(m.recordImport({key, "sha", 1, key + ".JPG", destPath, importedAt, "v", std::nullopt,
                              std::nullopt})
                  .ok());
}

TEST(LibraryDayCounts, FollowEveryChangeOfTheRowsTheyCount) {
  testing::TempDir dir;
  auto m = Manifest::open(dir / "manifest.db").value();
  import(*m, "a", "/arc/2024/2024-01-01/a.JPG");
  import(*m, "b", "/arc/2024/2024-01-01/b.JPG");
  import(*m, "c", "/arc/misc/c.JPG");  // the import's day
  ASSERT_TRUE(ManifestSql::run(*m, "INSERT INTO files (quick_key, size, src_name, imported_at)"
                           " VALUES ('nopath', 1, 'n.JPG', 't')").ok());
  ASSERT_TRUE(ManifestSql::run(*m, "INSERT INTO library_marks (quick_key, hidden_at) VALUES ('late', 'h')").ok());
  ASSERT_TRUE(ManifestSchema::stampFiles(*m).ok());
  expectCountsTrue(*m);
  // Each step is one writer's statement; the counts must match the rows after it.
  const char* const steps[] = {
      "UPDATE library_marks SET hidden_at = 'h' WHERE quick_key = 'zz'",
      "INSERT INTO library_marks (quick_key, hidden_at) VALUES ('b', 'h')",
      "INSERT INTO library_marks (quick_key, deleted_at) VALUES ('b', 'd')"
      " ON CONFLICT(quick_key) DO UPDATE SET deleted_at = excluded.deleted_at",
      "UPDATE library_marks SET purged_at = 'p' WHERE quick_key = 'b'",
      "INSERT OR REPLACE INTO library_marks (quick_key, hidden_at) VALUES ('c', 'h')",
      "UPDATE library_marks SET deleted_at = NULL, hidden_at = NULL WHERE quick_key = 'c'",
      "DELETE FROM library_marks WHERE quick_key = 'b'",
      "UPDATE files SET dest_path = NULL WHERE quick_key = 'c'",
      "UPDATE files SET dest_path = '/arc/2023/2023-12-31/c.JPG' WHERE quick_key = 'c'",
      "UPDATE files SET imported_at = '2025-01-01T00:00:00.000000', dest_path = '/arc/x/c.JPG'"
      " WHERE quick_key = 'c'",
      "UPDATE files SET dest_path = '/arc/2024/2024-01-02/n.JPG' WHERE quick_key = 'nopath'",
      "UPDATE files SET quick_key = 'late' WHERE quick_key = 'nopath'",
      "UPDATE library_marks SET quick_key = 'a' WHERE quick_key = 'late'",
      "DELETE FROM files WHERE quick_key = 'a'",
      "UPDATE files SET quick_key = NULL WHERE quick_key = 'late'",
      // Days that are no dates: a short import time, none at all.
      "INSERT INTO files (quick_key, size, src_name, dest_path, imported_at)"
      " VALUES ('s', 1, 's.JPG', '/arc/misc/s.JPG', '20'), ('e', 1, 'e.JPG', '/arc/e.JPG', '')",
      "UPDATE files SET imported_at = '2O24-01-01' WHERE quick_key = 'e'",
  };
  for (const char* sql : steps) {
    SCOPED_TRACE(sql);
    ASSERT_TRUE(ManifestSql::run(*m, sql).ok());
    // A row written as another tool writes it gets its day folder at the
    // next open, as here.
    ASSERT_TRUE(ManifestSchema::stampFiles(*m).ok());
    expectCountsTrue(*m);
  }
  // A new import over an existing key replaces its row (and its day).
  import(*m, "c", "/arc/2022/2022-06-01/c.JPG");
  expectCountsTrue(*m);
  EXPECT_EQ(kept(*m, "photos"),
            (Days{{"2O24-01-01", 1}, {"2024-01-01", 1}, {"2022-06-01", 1}, {"20", 1}}));
}

TEST(LibraryDayCounts, AnOlderFileGetsThemOnceOnOpen) {
  testing::TempDir dir;
  {
    auto m = Manifest::open(dir / "manifest.db").value();
    import(*m, "a", "/arc/2024/2024-01-01/a.JPG");
    // As an engine without the counts left the file: no triggers, no counts,
    // rows written since.
    for (const auto& row : ManifestSql::rows(*m, "SELECT name FROM sqlite_master WHERE type = 'trigger'")) {
      ASSERT_TRUE(ManifestSql::run(*m, "DROP TRIGGER " + *row[0]).ok());
    }
    ASSERT_TRUE(ManifestSql::run(*m, "DROP TABLE library_day_counts").ok());
    ASSERT_TRUE(ManifestSql::run(*m, "DROP TABLE library_year_counts").ok());
    import(*m, "b", "/arc/2024/2024-01-02/b.JPG");
    ASSERT_TRUE(ManifestSql::run(*m, "INSERT INTO library_marks (quick_key, hidden_at) VALUES ('a', 'h')").ok());
  }
  {
    auto m = Manifest::open(dir / "manifest.db").value();
    expectCountsTrue(*m);
    EXPECT_EQ(kept(*m, "hidden"), (Days{{"2024-01-01", 1}}));
    // Spoilt on purpose: an open with every trigger in place builds nothing again.
    ASSERT_TRUE(ManifestSql::run(*m, "UPDATE library_day_counts SET n = 7").ok());
  }
  auto m = Manifest::open(dir / "manifest.db").value();
  EXPECT_EQ(kept(*m, "photos"), (Days{{"2024-01-02", 7}}));
}

TEST(LibraryRows, AreReadAlongTheirKeptOrderWithoutASortOfTheView) {
  testing::TempDir dir;
  auto m = Manifest::open(dir / "manifest.db").value();
  struct Case {
    Manifest::LibrarySelection selection;
    const char* order;  // what the rows are read along
    const char* sort;   // the only sort allowed, if any
  };
  // A marked view's kept order holds day and name; the row id that breaks
  // their ties is sorted among the photos of one day and name.
  const char* const ties = "USE TEMP B-TREE FOR RIGHT PART OF ORDER BY";
  const Case cases[] = {
      {{"photos", {}, std::nullopt, 0}, "files_library_order", nullptr},
      {{"other", {}, std::nullopt, 0}, "files_library_order", nullptr},
      {{"photos", {"beach", "family"}, "picks", 2}, "files_library_order", nullptr},
      {{"hidden", {}, std::nullopt, 0}, "SEARCH o USING PRIMARY KEY (view=?", ties},
      {{"deleted", {}, std::nullopt, 0}, "SEARCH o USING PRIMARY KEY (view=?", ties},
      {{"removed", {}, std::nullopt, 0}, "SEARCH o USING PRIMARY KEY (view=?", ties},
      {{"hidden", {"beach"}, "unflagged", 5}, "SEARCH o USING PRIMARY KEY (view=?", ties},
  };
  for (const auto& c : cases) {
    for (bool fromDay : {false, true}) {
      const auto plan = m->libraryRowsPlan(c.selection, fromDay);
      std::string all;
      for (const auto& line : plan) all += line + "\n";
      SCOPED_TRACE(c.selection.view + (fromDay ? " from a day" : "") + "\n" + all);
      EXPECT_NE(all.find(c.order), std::string::npos);
      for (const auto& line : plan) {
        if (line.find("TEMP B-TREE") != std::string::npos) {
          EXPECT_EQ(line, c.sort ? c.sort : "");
        }
      }
    }
  }
}

// A listing of each view as the records give it, without anything the
// manifest keeps: listed photos with their marks, in the library's order (day
// descending, name, row id), the day from the row's stored day folder, else
// its import time.
std::vector<std::string> recounted(const Manifest& m, const std::string& view) {
  struct Listed {
    std::string day, name;
    int64_t rowid;
    std::string key;
  };
  std::vector<Listed> listed;
  for (const auto& r : ManifestSql::rows(m,
           "SELECT f.rowid, f.quick_key, f.src_name, f.day_folder, f.imported_at,"
           " m.hidden_at IS NOT NULL, m.deleted_at IS NOT NULL, m.purged_at IS NOT NULL"
           " FROM files f LEFT JOIN library_marks m ON m.quick_key = f.quick_key"
           " WHERE f.dest_path IS NOT NULL AND f.quick_key IS NOT NULL")) {
    // Without a marks row, none is set.
    const bool hidden = *r[5] == "1", deleted = *r[6] == "1", purged = *r[7] == "1";
    const bool in = view == "hidden"    ? hidden && !deleted
                    : view == "deleted" ? deleted && !purged
                    : view == "removed" ? purged
                                        : !hidden && !deleted;
    if (!in) continue;
    const std::string day = r[3] && !r[3]->empty() ? *r[3] : r[4].value_or("").substr(0, 10);
    listed.push_back({day, *r[2], std::stoll(*r[0]), *r[1]});
  }
  std::sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) {
    if (a.day != b.day) return a.day > b.day;
    return std::tie(a.name, a.rowid) < std::tie(b.name, b.rowid);
  });
  std::vector<std::string> keys;
  for (const auto& l : listed) keys.push_back(l.key);
  return keys;
}

std::vector<std::string> keysOf(const std::vector<Manifest::Row>& rows) {
  std::vector<std::string> keys;
  for (const auto& r : rows) keys.push_back(r[0].value_or("(null)"));
  return keys;
}

// Every view's list, and its part from each of its days on, against the
// recount.
void expectListsTrue(const Manifest& m) {
  for (const char* view : views) {
    SCOPED_TRACE(view);
    const auto all = recounted(m, view);
    const Manifest::LibrarySelection selection{view, {}, std::nullopt, 0};
    ASSERT_EQ(keysOf(m.libraryRows(selection, std::nullopt, 0, 1000)), all);
    int64_t before = 0;
    for (const auto& d : m.libraryDays(view)) {
      const auto from = keysOf(m.libraryRows(selection, d.day, 1, 3));
      const std::vector<std::string> want(all.begin() + std::min<int64_t>(before + 1, all.size()),
                                          all.begin() + std::min<int64_t>(before + 4, all.size()));
      ASSERT_EQ(from, want) << "from day " << d.day;
      before += d.photos;
    }
  }
}

// One random write of a photo's row or its marks, as SQL any writer may run.
std::string randomWrite(std::mt19937& random, int& fresh) {
  auto pick = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  const std::string key = "'k" + std::to_string(pick(12)) + "'";
  // Few names and days, so that photos share them and the row id orders them.
  const std::string name = "'" + std::string(1, static_cast<char>('A' + pick(3))) + ".JPG'";
  const std::string day = "2024-01-0" + std::to_string(1 + pick(3));
  const std::string path = pick(4) == 0 ? "'/arc/misc/x.JPG'" : "'/arc/2024/" + day + "/x.JPG'";
  const std::string stamp = pick(2) ? "'t'" : "NULL";
  switch (pick(11)) {
    case 0:
    case 1:
      return "INSERT OR REPLACE INTO files (quick_key, size, src_name, dest_path, imported_at) VALUES (" + key +
             ", 1, " + name + ", " + path + ", '2024-02-0" + std::to_string(1 + pick(3)) + "T10:00:00')";
    case 2: return "DELETE FROM files WHERE quick_key = " + key;
    case 3: return "UPDATE files SET src_name = " + name + " WHERE quick_key = " + key;
    case 4:
      return "UPDATE files SET dest_path = " + (pick(4) == 0 ? std::string("NULL") : path) +
             " WHERE quick_key = " + key;
    case 5:
      return "UPDATE files SET quick_key = 'n" + std::to_string(++fresh) + "' WHERE quick_key = " + key;
    case 6:
    case 7:
      return "INSERT OR REPLACE INTO library_marks (quick_key, hidden_at, deleted_at, purged_at) VALUES (" +
             key + ", " + stamp + ", " + (pick(2) ? "'t'" : "NULL") + ", " + (pick(4) ? "NULL" : "'t'") + ")";
    case 8:
      return "INSERT INTO library_marks (quick_key, hidden_at) VALUES (" + key + ", " + stamp +
             ") ON CONFLICT (quick_key) DO UPDATE SET hidden_at = excluded.hidden_at";
    case 9: {
      const char* column = pick(3) == 0 ? "hidden_at" : pick(2) ? "deleted_at" : "purged_at";
      return std::string("UPDATE library_marks SET ") + column + " = " + stamp + " WHERE quick_key = " + key;
    }
    default: return "DELETE FROM library_marks WHERE quick_key = " + key;
  }
}

TEST(LibraryMarkedOrder, ListsEachViewAsTheRecordsDoAfterAnyWriter) {
  testing::TempDir dir;
  const std::string db = dir / "manifest.db";
  auto m = Manifest::open(db).value();
  testing::ProcessOptions probe;
  probe.input = "SELECT 1;\n";
  if (testing::runProcess({"sqlite3", "-batch", "-bail", db}, probe).status == 127) GTEST_SKIP() << "the sqlite3 shell is missing (scripts/setup.sh installs it)";
  std::mt19937 random(testing::testSeed());
  int fresh = 0;
  for (int batch = 0; batch < 40; ++batch) {
    // A batch of writes from the engine's connection (recursive triggers on)
    // or from the stock shell's (off), which leaves its rows unstamped.
    const bool shell = batch % 2 == 1;
    std::string writes;
    for (int i = 0; i < 8; ++i) {
      const std::string sql = randomWrite(random, fresh);
      writes += sql + ";\n";
      if (!shell) {
        ASSERT_TRUE(ManifestSql::run(*m, sql).ok()) << sql;
      }
    }
    SCOPED_TRACE((shell ? "the shell wrote:\n" : "the engine wrote:\n") + writes);
    if (shell) {
      testing::ProcessOptions opts;
      opts.input = writes;
      const auto wrote = testing::runProcess({"sqlite3", "-batch", "-bail", db}, opts);
      ASSERT_EQ(wrote.status, 0) << wrote.err;
    }
    ASSERT_NO_FATAL_FAILURE(expectListsTrue(*m));
    // The next open stamps what the shell wrote.
    ASSERT_TRUE(ManifestSchema::stampFiles(*m).ok());
    ASSERT_NO_FATAL_FAILURE(expectListsTrue(*m));
  }
  const auto drifted = ManifestRecount::recountKept(*m);
  ASSERT_TRUE(drifted.ok());
  EXPECT_EQ(drifted.value(), std::vector<std::string>{});
}

TEST(LibraryMarkedOrder, AnOlderFileGetsItOnceOnOpen) {
  testing::TempDir dir;
  {
    auto m = Manifest::open(dir / "manifest.db").value();
    import(*m, "a", "/arc/2024/2024-01-01/a.JPG");
    import(*m, "b", "/arc/2024/2024-01-02/b.JPG");
    // As an engine without the kept order left the file (version 5).
    for (const auto& row : ManifestSql::rows(
             *m, "SELECT name FROM sqlite_master WHERE type = 'trigger' AND name LIKE 'library_marked_%'")) {
      ASSERT_TRUE(ManifestSql::run(*m, "DROP TRIGGER " + *row[0]).ok());
    }
    ASSERT_TRUE(ManifestSql::run(*m, "DROP TABLE library_marked_order").ok());
    ASSERT_TRUE(ManifestSql::run(*m, "PRAGMA user_version = 5").ok());
    ASSERT_TRUE(ManifestSql::run(*m, "INSERT INTO library_marks (quick_key, hidden_at) VALUES ('a', 'h'), ('b', 'h')").ok());
  }
  auto m = Manifest::open(dir / "manifest.db").value();
  EXPECT_EQ(keysOf(m->libraryRows({"hidden", {}, std::nullopt, 0}, std::nullopt, 0, 10)),
            (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(ManifestSql::integer(*m, "PRAGMA user_version"), ManifestSchema::version);
}

}  // namespace
}  // namespace qf
