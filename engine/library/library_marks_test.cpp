/*
 * Exercises the library marks against a real manifest database in a temporary folder. Marks are
 * planted by SQL with short texts such as "h", "d" and "p" in place of times, so a later read
 * shows whether an operation kept a value or wrote a new one. The operations are then judged by
 * their counts, by the state they lead to and by the raw row. ChangeCount values are written as
 * changed first, already as asked second.
 */
#include "engine/core/manifest_sql.h"
#include "engine/library/library_marks.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace qf {
namespace {

using State = LibraryMarks::State;
using Row = Manifest::Row;
using Text = std::optional<std::string>;

// A manifest with one "files" row per photo below, each with the marks row
// given (no row when all three are nothing and `row` is false).
class LibraryMarksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Manifest::open(dir_ / "manifest.db");
    ASSERT_TRUE(opened.ok()) << opened.error().describe();
    m = std::move(opened).value();
  }

  // Writes the "files" row only; the photo has no marks row until addMarks or an operation creates
  // one.
  void addFile(const std::string& key) {
    ASSERT_TRUE(m->recordImport({key, "sha-" + key, 10, key + ".JPG", "/arc/" + key + ".JPG",
                                 "2024-05-01T10:00:00.000000", std::nullopt, std::nullopt,
                                 std::nullopt})
                    .ok());
  }
  // Goes past the library operations, so a test can also plant rows they would not write, such as
  // one for a key without a "files" row.
  void addMarks(const std::string& key, Text hidden, Text deleted, Text purged) {
    ASSERT_TRUE(ManifestSql::run(*m, "INSERT INTO library_marks (quick_key, hidden_at, deleted_at, purged_at)"
                             " VALUES (?, ?, ?, ?)",
                             {key, hidden, deleted, purged})
                    .ok());
  }
  // An empty Row means that there is no marks row; a row whose marks are all unset gives three
  // empty values instead. Index 0 is the hidden time, 1 the deleted time and 2 the purged time.
  Row marksOf(const std::string& key) {
    auto rows = ManifestSql::rows(*m,
        "SELECT hidden_at, deleted_at, purged_at FROM library_marks WHERE quick_key=?", {key});
    return rows.empty() ? Row{} : rows.front();
  }

  // One photo in every combination that matters.
  void addLibrary() {
    for (const char* key : {"visible", "unmarked", "hidden", "deleted", "hiddenDeleted", "removed",
                            "hiddenRemoved"}) {
      addFile(key);
    }
    // A row with nothing set, to be told apart from "visible", which gets no row at all. Both must
    // read as visible.
    addMarks("unmarked", {}, {}, {});
    addMarks("hidden", "h", {}, {});
    addMarks("deleted", {}, "d", {});
    addMarks("hiddenDeleted", "h", "d", {});
    addMarks("removed", {}, "d", "p");
    addMarks("hiddenRemoved", "h", "d", "p");
  }

  testing::TempDir dir_;
  std::unique_ptr<Manifest> m;
};

TEST_F(LibraryMarksTest, StateFollowsTheFirstSetMark) {
  // The orphan case shows that the state is read from the marks alone, without looking for a
  // "files" row.
  addLibrary();
  addMarks("orphan", "h", {}, {});  // a marks row without a "files" row
  const std::vector<std::pair<std::string, State>> cases = {
      {"visible", State::visible},   {"unmarked", State::visible},
      {"hidden", State::hidden},     {"deleted", State::deleted},
      {"hiddenDeleted", State::deleted}, {"removed", State::removed},
      {"hiddenRemoved", State::removed}, {"orphan", State::hidden},
      {"unknown", State::visible},
  };
  for (const auto& [key, want] : cases) {
    SCOPED_TRACE(key);
    EXPECT_EQ(LibraryMarks::state(*m, key), want);
  }
}

// Each operation counts the photos it changed, and apart those that were
// already as it asks, which it leaves as they were.
TEST_F(LibraryMarksTest, HideAndDeleteMarkOnlyKnownPhotosAndCountWhatTheyChanged) {
  addLibrary();
  EXPECT_EQ(LibraryMarks::setHidden(*m, {}, true), (ChangeCount{0, 0}));
  EXPECT_EQ(LibraryMarks::deleteKeys(*m, {}, "now"), (ChangeCount{0, 0}));
  EXPECT_TRUE(marksOf("visible").empty());
  // Unknown keys are skipped and get no row; a key listed twice counts once.
  EXPECT_EQ(LibraryMarks::setHidden(*m, {"visible", "unknown", "deleted", "visible"}, true), (ChangeCount{2, 0}));
  EXPECT_TRUE(marksOf("unknown").empty());
  EXPECT_EQ(LibraryMarks::state(*m, "visible"), State::hidden);
  EXPECT_EQ(LibraryMarks::state(*m, "deleted"), State::deleted);  // hidden underneath
  EXPECT_NE(marksOf("visible")[0], std::nullopt);
  // Both carry "h" from the start, so nothing is written and the planted value must survive, as
  // the next check shows.
  EXPECT_EQ(LibraryMarks::setHidden(*m, {"hidden", "hiddenDeleted"}, true), (ChangeCount{0, 2}));
  EXPECT_EQ(marksOf("hidden")[0], "h");  // left as it was
  // Unhiding a photo that is not hidden writes nothing.
  addFile("fresh");
  // Only "deleted" changes, since it was hidden underneath a few lines above. "fresh" has no marks
  // row and "unmarked" has one with no hidden time; both count as not hidden.
  EXPECT_EQ(LibraryMarks::setHidden(*m, {"fresh", "deleted", "unmarked"}, false), (ChangeCount{1, 2}));
  EXPECT_TRUE(marksOf("fresh").empty());
  // Unhiding clears its own mark and leaves the deleted time alone.
  EXPECT_EQ(marksOf("deleted"), (Row{std::nullopt, "d", std::nullopt}));

  // "hidden" is the one changed; "deleted" and "removed" both have a deleted time already, and
  // "unknown" is not counted.
  EXPECT_EQ(LibraryMarks::deleteKeys(*m, {"hidden", "deleted", "removed", "unknown"}, "t2"), (ChangeCount{1, 2}));
  EXPECT_EQ(marksOf("deleted"), (Row{std::nullopt, "d", std::nullopt}));    // first time kept
  EXPECT_EQ(marksOf("removed"), (Row{std::nullopt, "d", "p"}));
  EXPECT_EQ(marksOf("hidden")[1], "t2");
  EXPECT_EQ(LibraryMarks::restore(*m, {"hidden"}), (ChangeCount{1, 0}));
  // Its hidden time was never cleared, so taking the deleted mark away brings the hidden state
  // back.
  EXPECT_EQ(LibraryMarks::state(*m, "hidden"), State::hidden);
  EXPECT_TRUE(LibraryMarks::isDeleted(*m, "removed"));
  EXPECT_FALSE(LibraryMarks::isDeleted(*m, "hidden"));
}

// Hidden, unhidden by hand, then unhidden again (an Undo of the hide): the
// second unhide changes nothing and says so, and the kept counts stay those
// of the marks.
TEST_F(LibraryMarksTest, AnUndoAfterTheMarksChangedHandsChangesNothing) {
  std::vector<std::string> keys;
  for (int i = 0; i < 50; ++i) {
    keys.push_back("k" + std::to_string(i));
    addFile(keys.back());
  }
  EXPECT_EQ(LibraryMarks::setHidden(*m, keys, true), (ChangeCount{50, 0}));
  EXPECT_EQ(LibraryMarks::setHidden(*m, {keys.begin(), keys.begin() + 30}, false), (ChangeCount{30, 0}));
  // The first 30 were unhidden by the call before, which leaves 20 to change.
  EXPECT_EQ(LibraryMarks::setHidden(*m, keys, false), (ChangeCount{20, 30}));
  EXPECT_EQ(LibraryMarks::deleteKeys(*m, keys, "t"), (ChangeCount{50, 0}));
  EXPECT_EQ(LibraryMarks::restore(*m, {keys.begin(), keys.begin() + 10}), (ChangeCount{10, 0}));
  // The first 10 are back already and read as visible, so they count as already restored; the
  // other 40 are changed.
  EXPECT_EQ(LibraryMarks::restore(*m, keys), (ChangeCount{40, 10}));
  EXPECT_EQ(LibraryMarks::counts(*m), (LibraryMarks::Counts{0, 0, 0}));
  // The marks rows may stay, but none may still hold a hidden or deleted time.
  EXPECT_EQ(ManifestSql::rows(*m, "SELECT COUNT(*) FROM library_marks WHERE hidden_at IS NOT NULL OR deleted_at "
                                  "IS NOT NULL"),
            (std::vector<Row>{{"0"}}));
}

// Many keys commit once: the writes land together, and a transaction the
// caller already holds is joined rather than broken.
TEST_F(LibraryMarksTest, ManyKeysWriteInOneTransaction) {
  std::vector<std::string> keys;
  // One transaction around the imports, so the 2000 rows are committed together.
  ASSERT_TRUE(ManifestSql::run(*m, "BEGIN").ok());
  for (int i = 0; i < 2000; ++i) {
    keys.push_back("k" + std::to_string(i));
    addFile(keys.back());
  }
  ASSERT_TRUE(ManifestSql::run(*m, "COMMIT").ok());
  EXPECT_EQ(LibraryMarks::setHidden(*m, keys, true), (ChangeCount{2000, 0}));
  EXPECT_EQ(LibraryMarks::counts(*m).hidden, 2000);
  // From here the caller owns the transaction, and deleteKeys must write inside it without
  // committing.
  ASSERT_TRUE(ManifestSql::run(*m, "BEGIN").ok());
  EXPECT_EQ(LibraryMarks::deleteKeys(*m, keys, "t"), (ChangeCount{2000, 0}));
  ASSERT_TRUE(ManifestSql::run(*m, "ROLLBACK").ok());
  // The rollback takes back the deletions. Had deleteKeys committed by itself, the counts would
  // show 2000 deleted. The hidden marks stay because they were committed before.
  EXPECT_EQ(LibraryMarks::counts(*m), (LibraryMarks::Counts{2000, 0, 0}));
}

TEST_F(LibraryMarksTest, RestoreTakesOnlyDeletedPhotosBackAndKeepsHiddenUnderneath) {
  addLibrary();
  EXPECT_EQ(LibraryMarks::restore(*m, {}), (ChangeCount{0, 0}));
  // The photos not in Recently Deleted are counted apart; an unknown key is
  // in neither count.
  EXPECT_EQ(LibraryMarks::restore(*m, {"visible", "unmarked", "hidden", "removed", "hiddenRemoved",
                                       "unknown", "deleted", "hiddenDeleted", "deleted"}),
            (ChangeCount{2, 5}));
  // Only the deleted time of the two restored photos is gone; rows with a purged time keep both it
  // and their deleted time.
  const std::vector<std::pair<std::string, Row>> after = {
      {"deleted", {std::nullopt, std::nullopt, std::nullopt}},
      {"hiddenDeleted", {"h", std::nullopt, std::nullopt}},
      {"removed", {std::nullopt, "d", "p"}},
      {"hiddenRemoved", {"h", "d", "p"}},
      {"hidden", {"h", std::nullopt, std::nullopt}},
  };
  for (const auto& [key, row] : after) {
    SCOPED_TRACE(key);
    EXPECT_EQ(marksOf(key), row);
  }
  EXPECT_EQ(LibraryMarks::state(*m, "deleted"), State::visible);
  EXPECT_EQ(LibraryMarks::state(*m, "hiddenDeleted"), State::hidden);
  // Being counted as already restored must not create a marks row.
  EXPECT_TRUE(ManifestSql::rows(*m, "SELECT 1 FROM library_marks WHERE quick_key='visible'").empty());
}

TEST_F(LibraryMarksTest, ForgetDropsEveryRecordOfRemovedPhotosOnly) {
  addLibrary();
  // "deleted" is the control: it gets the same records as the two removed photos but must keep
  // them.
  const char* const keys[] = {"removed", "hiddenRemoved", "deleted"};
  for (const char* key : keys) {
    ASSERT_TRUE(m->recordCopy({key, "m1", "/m1/" + std::string(key), std::nullopt, 10, "v"}).ok());
    ASSERT_TRUE(ManifestSql::run(*m, "INSERT INTO library_tags (quick_key, tag) VALUES (?, 'Beach')", {key}).ok());
    ASSERT_TRUE(ManifestSql::run(*m, "INSERT INTO library_ratings (quick_key, rating) VALUES (?, 4)", {key}).ok());
    ASSERT_TRUE(ManifestSql::run(*m, "INSERT INTO tag_album_done (quick_key, album) VALUES (?, 'A')", {key}).ok());
  }
  EXPECT_EQ(LibraryMarks::forget(*m, {}), 0);
  // Two photos are forgotten, "removed" and "hiddenRemoved"; the repeated "removed" adds nothing,
  // and the other keys are not in the removed state.
  EXPECT_EQ(LibraryMarks::forget(*m, {"deleted", "hidden", "visible", "unknown", "removed",
                                      "hiddenRemoved", "removed"}),
            2);

  const char* const tables[] = {"copies", "library_marks", "library_tags", "library_ratings", "files"};
  for (const char* table : tables) {
    SCOPED_TRACE(table);
    // The table name is joined into the text because SQL parameters can stand for values only, not
    // for names.
    const std::string count = std::string("SELECT COUNT(*) FROM ") + table + " WHERE quick_key=?";
    EXPECT_EQ(ManifestSql::rows(*m, count, {std::string("removed")}), (std::vector<Row>{{"0"}}));
    EXPECT_EQ(ManifestSql::rows(*m, count, {std::string("hiddenRemoved")}), (std::vector<Row>{{"0"}}));
    EXPECT_NE(ManifestSql::rows(*m, count, {std::string("deleted")}), (std::vector<Row>{{"0"}}));
  }
  // Tag-album progress is left alone.
  EXPECT_EQ(ManifestSql::rows(*m, "SELECT COUNT(*) FROM tag_album_done"), (std::vector<Row>{{"3"}}));
  // Visible here only means that no marks row is left; the next check shows that the photo itself
  // is unknown.
  EXPECT_EQ(LibraryMarks::state(*m, "removed"), State::visible);
  EXPECT_FALSE(m->knows("removed"));
  EXPECT_EQ(LibraryMarks::state(*m, "deleted"), State::deleted);
}

TEST_F(LibraryMarksTest, CountsEachMarkedPhotoOnceUnderItsState) {
  // With an empty table the counts must still come out as zeros.
  EXPECT_EQ(LibraryMarks::counts(*m), (LibraryMarks::Counts{0, 0, 0}));
  addLibrary();
  // hidden; deleted + hiddenDeleted; removed + hiddenRemoved
  EXPECT_EQ(LibraryMarks::counts(*m), (LibraryMarks::Counts{1, 2, 2}));
  // With the table gone the query fails, which must give zeros and not an error.
  ASSERT_TRUE(ManifestSql::exec(*m, "DROP TABLE library_marks").ok());
  EXPECT_EQ(LibraryMarks::counts(*m), (LibraryMarks::Counts{0, 0, 0}));
}

}  // namespace
}  // namespace qf
