#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/day_folder.h"
#include "engine/core/manifest.h"
#include "engine/core/manifest_schema.h"
#include "engine/core/manifest_sql.h"
#include "tests/support/temp_dir.h"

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

TEST(LibraryRows, AreReadAlongTheOrderIndexWithoutASort) {
  testing::TempDir dir;
  auto m = Manifest::open(dir / "manifest.db").value();
  const Manifest::LibrarySelection selections[] = {
      {"photos", {}, std::nullopt, 0},     {"hidden", {}, std::nullopt, 0},
      {"deleted", {}, std::nullopt, 0},    {"removed", {}, std::nullopt, 0},
      {"other", {}, std::nullopt, 0},      {"photos", {"beach", "family"}, "picks", 2},
      {"hidden", {}, "unflagged", 5},
  };
  for (const auto& s : selections) {
    for (bool fromDay : {false, true}) {
      const auto plan = m->libraryRowsPlan(s, fromDay);
      std::string all;
      for (const auto& line : plan) all += line + "\n";
      SCOPED_TRACE(s.view + (fromDay ? " from a day" : "") + "\n" + all);
      EXPECT_NE(all.find("files_library_order"), std::string::npos);
      EXPECT_EQ(all.find("TEMP B-TREE"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace qf
