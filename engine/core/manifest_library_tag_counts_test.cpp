/*
 * Checks the kept tag counts against the rows they stand for. A random run mixes writes to the
 * tag, file, mark and rating rows, and after each one compares the kept numbers with a fresh
 * grouping of the tag rows and with the length of the list each selection gives. The other tests
 * use fixed steps: which case variant names a tag, what an open does to a file that lacks the
 * counts, and how the query is planned.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/core/manifest.h"
#include "engine/core/manifest_marks.h"
#include "engine/core/manifest_sql.h"
#include "engine/core/manifest_tags.h"
#include "engine/core/tags.h"
#include "tests/support/temp_dir.h"

namespace qf {
namespace {

using Counts = std::vector<Tags::TagCount>;

// Every tag's count as grouping all the tag rows shows it, case variants
// together, each group under the form SQLite's grouping picks.
Counts grouped(Manifest& m) {
  Counts out;
  // The inner join leaves out a tag row whose photo has no file row, and NOCASE makes one group of
  // "beach" and "BEACH".
  for (const auto& row : ManifestSql::rows(
           m, "SELECT t.tag, COUNT(*) FROM library_tags t\n JOIN files f ON f.quick_key = t.quick_key\n"
              " WHERE " + std::string(Manifest::notDeletedClause) +
              "\n GROUP BY t.tag COLLATE NOCASE ORDER BY t.tag COLLATE NOCASE")) {
    out.push_back({row[0].value_or(""), std::stoll(row[1].value_or("0"))});
  }
  return out;
}

// The photos of a selection, read row by row along the list.
int64_t listed(const Manifest& m, const Manifest::LibrarySelection& s) {
  // The limit is far above the few photos these tests make, so the size is the full number and not
  // that of a page.
  return static_cast<int64_t>(m.libraryRows(s, std::nullopt, 0, 1000000).size());
}

// NOCASE folds ASCII letters only, so these eight forms make five tags: the beach forms, the zoo
// forms, "family", and "été" and "Été" as two separate ones.
const char* const tagForms[] = {"beach", "Beach", "BEACH", "zoo", "Zoo", "family", "été", "Été"};

// Compares the whole tag list, its order and shown forms included, then 4 tags x 5 views x 4 picks
// x 3 star thresholds = 240 selections. The values include edges: "none" is a tag no photo gets,
// "other" is not one of the four named views, and 9 stars lies above the highest star class, 5.
void expectKeptCountsTrue(Manifest& m) {
  ASSERT_EQ(Tags::all(m), grouped(m));
  for (const char* tag : {"beach", "ZOO", "été", "none"}) {
    for (const char* view : {"photos", "hidden", "deleted", "removed", "other"}) {
      for (const char* pick : {"", "picks", "rejects", "unflagged"}) {
        for (int64_t stars : {0, 3, 9}) {
          const Manifest::LibrarySelection s{
              view, {tag}, *pick ? std::optional<std::string>(pick) : std::nullopt, stars};
          ASSERT_EQ(m.libraryCount(s), listed(m, s))
              << tag << " " << view << " " << pick << " " << stars;
        }
      }
    }
  }
}

// One writer's statement, of those the engine runs on the tables the counts
// come from, chosen at random.
void randomWrite(Manifest& m, std::mt19937& random) {
  auto pick = [&random](int n) { return static_cast<int>(random() % n); };
  // Six keys and eight forms are few enough that writes often meet rows left by earlier ones,
  // which is what makes replacements, changes and deletes happen.
  const std::string key = "k" + std::to_string(pick(6));
  const std::string tag = tagForms[pick(8)];
  const std::string at = "2024-06-0" + std::to_string(1 + pick(9)) + "T10:00:00.000000";
  switch (pick(16)) {
    case 0:
    case 1: Tags::add(m, {key, "k" + std::to_string(pick(6))}, {tag}); break;
    case 2: Tags::remove(m, {key}, {tag}); break;
    case 3:  // a tag written again in another case
      Tags::remove(m, {key}, {tag});
      Tags::add(m, {key}, {tagForms[pick(8)]});
      break;
    // Gives all tag rows of the key one form. The result is ignored here and below, since the
    // counts must match the rows whether or not a statement went through.
    case 4:
      (void)ManifestSql::run(m, "UPDATE library_tags SET tag = ? WHERE quick_key = ?", {tag, key});
      break;
    case 5:
      (void)m.recordImport({key, "sha", 1, key + ".JPG", "/arc/2024/2024-01-0" +
                            std::to_string(1 + pick(3)) + "/" + key + ".JPG", at, at, std::nullopt,
                            std::nullopt});
      break;
    // Flips the photo between having a path and having none, which moves its tags between the
    // listed and unlisted classes.
    case 6:
      (void)ManifestSql::run(m, "UPDATE files SET dest_path = CASE WHEN dest_path IS NULL"
                                " THEN '/arc/x/' || quick_key ELSE NULL END WHERE quick_key = ?",
                             {key});
      break;
    case 7: ManifestMarks::forgetFile(m, key); break;
    case 8: (void)ManifestSql::run(m, "DELETE FROM files WHERE quick_key = ?", {key}); break;
    case 9:
      (void)ManifestMarks::setHidden(m, key, pick(2) ? Manifest::Param(at) : Manifest::Param());
      break;
    case 10: (void)ManifestMarks::markDeleted(m, key, at); break;
    case 11: (void)ManifestMarks::clearDeleted(m, key); break;
    case 12: (void)ManifestMarks::markPurged(m, key, at); break;
    case 13: (void)ManifestSql::run(m, "DELETE FROM library_marks WHERE quick_key = ?", {key}); break;
    // Asks for -1 to 6, so values on both sides of the 1 to 5 thresholds are tried.
    case 14: Tags::setRating(m, {key}, pick(8) - 1); break;
    default: {
      // 0 clears the pick and 1 to 4 become -1, 0, 1 and 2, so values other than 1 and -1 are
      // tried too.
      const int p = pick(5);
      Tags::setPick(m, {key}, p == 0 ? std::nullopt : std::optional<int64_t>(p - 2));
      // Now and then the whole ratings row goes, which must put the photo back in the class of one
      // without a rating or pick.
      if (pick(4) == 0) (void)ManifestSql::run(m, "DELETE FROM library_ratings WHERE quick_key = ?", {key});
    }
  }
}

TEST(LibraryTagCounts, FollowEveryWriteOfTheRowsTheyCount) {
  const char* given = std::getenv("QF_TEST_SEED");
  const unsigned seed = given ? static_cast<unsigned>(std::strtoul(given, nullptr, 10))
                              : std::random_device{}();
  std::cout << "seed " << seed << " (QF_TEST_SEED replays it)\n";
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  testing::TempDir dir;
  auto m = Manifest::open(dir / "manifest.db").value();
  for (int step = 0; step < 200; ++step) {
    randomWrite(*m, random);
    SCOPED_TRACE("after step " + std::to_string(step));
    // An ASSERT in the helper leaves only the helper. This wrapper ends the test at the first step
    // that differs, so the trace names the write that caused it.
    ASSERT_NO_FATAL_FAILURE(expectKeptCountsTrue(*m));
  }
}

// A tag is shown as its earliest added row that still counts. With d "Beach", a "beach" and c
// "BEACH", deleting d shows "beach" with 2, losing the file of a shows "BEACH" with 1, and
// restoring d brings back "Beach" with 2.
TEST(LibraryTagCounts, ShowEachTagInTheFormOfItsFirstCountedRow) {
  testing::TempDir dir;
  auto m = Manifest::open(dir / "manifest.db").value();
  for (const char* key : {"a", "b", "c", "d"}) {
    ASSERT_TRUE(m->recordImport({key, "sha", 1, "n.JPG", "/arc/n.JPG", "t", "t", std::nullopt,
                                 std::nullopt})
                    .ok());
  }
  struct Case {
    const char* write;
    Counts expected;
  };
  // Each step follows the one before; the rows are added in key order d, a, c.
  const Case cases[] = {
      {"INSERT INTO library_tags (quick_key, tag) VALUES ('d', 'Beach'), ('a', 'beach'), ('c', 'BEACH')",
       {{"Beach", 3}}},
      {"INSERT INTO library_marks (quick_key, deleted_at) VALUES ('d', 't')", {{"beach", 2}}},
      {"DELETE FROM files WHERE quick_key = 'a'", {{"BEACH", 1}}},
      {"DELETE FROM library_marks WHERE quick_key = 'd'", {{"Beach", 2}}},
      {"DELETE FROM library_tags WHERE quick_key = 'd'", {{"BEACH", 1}}},
      {"INSERT INTO library_tags (quick_key, tag) VALUES ('missing', 'zoo'), ('b', 'Zoo'), ('b', 'beach')",
       {{"BEACH", 2}, {"Zoo", 1}}},
      {"UPDATE library_tags SET tag = 'ZOO' WHERE quick_key = 'b' AND tag = 'zoo'",
       {{"BEACH", 2}, {"ZOO", 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.write);
    ASSERT_TRUE(ManifestSql::run(*m, c.write).ok());
    EXPECT_EQ(Tags::all(*m), c.expected);
    // The grouping must give the same written-out answer, which also checks the reference the
    // random test relies on.
    EXPECT_EQ(grouped(*m), c.expected);
  }
}

TEST(LibraryTagCounts, AnOlderFileGetsThemOnceOnOpen) {
  testing::TempDir dir;
  {
    auto m = Manifest::open(dir / "manifest.db").value();
    ASSERT_TRUE(m->recordImport({"a", "sha", 1, "a.JPG", "/arc/a.JPG", "t", "t", std::nullopt,
                                 std::nullopt})
                    .ok());
    // As an engine without the counts left the file: no triggers, no counts,
    // rows written since.
    for (const auto& row : ManifestSql::rows(
             *m, "SELECT name FROM sqlite_master WHERE type = 'trigger' AND name LIKE 'library_tag_counts_%'")) {
      // The triggers must go before the table: one left behind would make the tag and pick writes
      // below fail on the missing table.
      ASSERT_TRUE(ManifestSql::run(*m, "DROP TRIGGER " + *row[0]).ok());
    }
    ASSERT_TRUE(ManifestSql::run(*m, "DROP TABLE library_tag_counts").ok());
    // No trigger sees these two writes, so only a recount at the next open can find them.
    Tags::add(*m, {"a"}, {"Beach"});
    Tags::setPick(*m, {"a"}, 1);
  }
  {
    auto m = Manifest::open(dir / "manifest.db").value();
    EXPECT_EQ(Tags::all(*m), (Counts{{"Beach", 1}}));
    EXPECT_EQ(m->libraryCount({"photos", {"beach"}, "picks", 0}), 1);
    // Spoilt on purpose: an open with every trigger in place builds nothing again.
    ASSERT_TRUE(ManifestSql::run(*m, "UPDATE library_tag_counts SET n = 7").ok());
  }
  auto m = Manifest::open(dir / "manifest.db").value();
  // A recount would have given 1, so the 7 shows that this open left the counts alone.
  EXPECT_EQ(Tags::all(*m), (Counts{{"Beach", 7}}));
}

TEST(LibraryTagCounts, TheFormIsFoundAlongTheTagIndexWithoutASort) {
  testing::TempDir dir;
  auto m = Manifest::open(dir / "manifest.db").value();
  const auto plan = ManifestTags::tagCountsPlan(*m);
  std::string all;
  int sorts = 0;
  for (const auto& line : plan) {
    all += line + "\n";
    // Adds 1 for each plan line that names a temporary B-tree, SQLite's sign of a sort.
    sorts += line.find("TEMP B-TREE") != std::string::npos;
  }
  SCOPED_TRACE(all);
  EXPECT_NE(all.find("SEARCH t USING INDEX library_tags_tag (tag=?)"), std::string::npos);
  // The only sort is the last step: the few tags put in order.
  EXPECT_EQ(sorts, 1);
  // Stops here on an empty plan, because back() on an empty vector is undefined.
  ASSERT_FALSE(plan.empty());
  EXPECT_EQ(plan.back(), "USE TEMP B-TREE FOR ORDER BY");
}

}  // namespace
}  // namespace qf
