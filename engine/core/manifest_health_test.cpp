#include "engine/core/manifest_health.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "engine/core/file_io.h"
#include "engine/core/manifest_check.h"
#include "engine/core/manifest_sql.h"
#include "tests/support/sqlite_side_files.h"
#include "tests/support/temp_dir.h"

namespace qf::ManifestHealth {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Adds pages far from "files", for a test to scribble over.
bool addFiller(Manifest& m) {
  std::string sql = "BEGIN; CREATE TABLE filler (x BLOB);";
  for (int i = 0; i < 40; ++i) sql += "INSERT INTO filler VALUES (zeroblob(3000));";
  return ManifestSql::exec(m, sql + "COMMIT;").ok();
}

TEST(ManifestHealth, AnOpenFailureNamesTheFileAndTheReason) {
  testing::TempDir dir;
  struct Case {
    std::string path;
    std::string reason;
  };
  const Case cases[] = {
      {dir / "no/such/manifest.db", "No such file or directory"},
      {dir.write("plain", "x") + "/manifest.db", "Not a directory"},
      {dir.write("text.db", std::string(2048, 't')), "file is not a database"},
  };
  for (const Case& c : cases) {
    auto opened = Manifest::open(c.path);
    ASSERT_FALSE(opened.ok()) << c.path;
    EXPECT_EQ(cannotOpenLine(c.path, opened.error()), "cannot open manifest " + c.path + ": " + c.reason);
  }
}

TEST(ManifestHealth, CheckPassesASoundFileAndStopsADamagedOrBusyOne) {
  testing::TempDir dir;
  const std::string path = dir / "manifest.db";
  {
    auto m = Manifest::open(path);
    ASSERT_TRUE(m.ok());
    EXPECT_EQ(check(*m.value()), std::nullopt);
    ASSERT_TRUE(addFiller(*m.value()));
  }
  // Another process in the middle of a write past the wait: not checked.
  {
    auto m = Manifest::open(path);
    auto writer = Manifest::open(path);
    ASSERT_TRUE(m.ok() && writer.ok());
    ASSERT_TRUE(ManifestSql::run(*writer.value(), "BEGIN EXCLUSIVE").ok());
    auto busy = m.value()->quickCheck(std::chrono::milliseconds(50));
    ASSERT_FALSE(busy.ok());
    EXPECT_EQ(busy.error(), ManifestError::sql("database is locked"));
  }
  // Pages far from "files" scribbled over: the file opens, the check fails.
  std::string bytes = fileio::readFile(path).value();
  for (size_t i = bytes.size() - 20000; i < bytes.size(); i += 7) bytes[i] = '\x5A';
  ASSERT_TRUE(fileio::replaceFile(path, bytes).ok());
  auto m = Manifest::open(path);
  ASSERT_TRUE(m.ok());
  auto problems = m.value()->quickCheck(std::chrono::milliseconds(0));
  ASSERT_TRUE(problems.ok());
  EXPECT_FALSE(problems.value().empty());
  const auto line = check(*m.value());
  ASSERT_TRUE(line);
  EXPECT_THAT(*line, StartsWith("the manifest " + path + " is damaged ("));
  EXPECT_THAT(*line, EndsWith(") — nothing was judged or deleted; restore the records from a backup "
                              "(records restore --from DRIVE)"));
  EXPECT_EQ(line->find('\n'), std::string::npos);
  EXPECT_EQ(line->find("*** in database main ***"), std::string::npos);
}

// The check runs when due and its result is kept; damage met by a read is
// kept as a failed check, which then refuses without another check.
TEST(ManifestHealth, ChecksWhenDueAndKeepsDamageMetByReads) {
  testing::TempDir dir;
  const std::string path = dir / "manifest.db";
  const Date noon = *localtime::parseIsoTimestamp("2026-03-29T12:00:00");
  auto opened = Manifest::open(path);
  ASSERT_TRUE(opened.ok());
  Manifest& m = *opened.value();
  EXPECT_EQ(checkIfDue(m, noon), std::nullopt);
  const auto kept = ManifestCheck::recordFor(path);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->checkedAt, noon);
  EXPECT_EQ(checkIfDue(m, noon + std::chrono::hours(1)), std::nullopt);
  EXPECT_EQ(ManifestCheck::recordFor(path)->checkedAt, noon);  // not checked again
  EXPECT_EQ(damageMet(m, noon), std::nullopt);
  EXPECT_EQ(failedCheck(path), std::nullopt);

  // A failed statement is no damage; a read of a zeroed page is.
  ASSERT_FALSE(ManifestSql::exec(m, "SELECT * FROM no_such_table").ok());
  EXPECT_EQ(damageMet(m, noon), std::nullopt);
  const int64_t root =
      ManifestSql::integer(m, "SELECT rootpage FROM sqlite_schema WHERE name='files'");
  {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp((root - 1) * 4096);
    file.write(std::string(4096, '\0').data(), 4096);
    ASSERT_TRUE(file.good());
  }
  auto reader = Manifest::openReader(path, std::chrono::milliseconds(0));
  ASSERT_TRUE(reader.ok());
  reader.value()->forEachCopyState([](const Manifest::CopyStateRow&) {});
  const auto line = damageMet(*reader.value(), noon + std::chrono::hours(2));
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, damagedLine(path, "database disk image is malformed"));
  EXPECT_THAT(*line, StartsWith("the manifest " + path + " is damaged ("));
  EXPECT_EQ(failedCheck(path), line);
  // The failed check stands, however long after, and is told without a check.
  EXPECT_EQ(checkIfDue(m, noon + std::chrono::hours(72)), line);
  EXPECT_EQ(ManifestCheck::recordFor(path)->checkedAt, noon + std::chrono::hours(2));
  // Only another check (the audit's) replaces it.
  EXPECT_THAT(checkAndKeep(*reader.value(), noon + std::chrono::hours(73)).value_or(""),
              StartsWith("the manifest " + path + " is damaged ("));
  EXPECT_EQ(ManifestCheck::recordFor(path)->checkedAt, noon + std::chrono::hours(73));
}

// SQLite's whole check, when due, speaks for the day as the quick one does
// and is kept as whole; a clean quick check kept does not stand for it.
TEST(ManifestHealth, TheWholeCheckIsDueUntilOneIsKept) {
  testing::TempDir dir;
  const std::string path = dir / "manifest.db";
  const Date noon = *localtime::parseIsoTimestamp("2026-03-29T12:00:00");
  auto opened = Manifest::open(path);
  ASSERT_TRUE(opened.ok());
  Manifest& m = *opened.value();
  EXPECT_EQ(checkIfDue(m, noon), std::nullopt);
  EXPECT_FALSE(ManifestCheck::recordFor(path)->whole);
  EXPECT_EQ(wholeCheckIfDue(m, noon + std::chrono::hours(1)), std::nullopt);
  EXPECT_TRUE(ManifestCheck::recordFor(path)->whole);
  EXPECT_EQ(ManifestCheck::recordFor(path)->checkedAt, noon + std::chrono::hours(1));
  EXPECT_EQ(wholeCheckIfDue(m, noon + std::chrono::hours(2)), std::nullopt);
  EXPECT_EQ(checkIfDue(m, noon + std::chrono::hours(2)), std::nullopt);
  EXPECT_EQ(ManifestCheck::recordFor(path)->checkedAt, noon + std::chrono::hours(1)) << "checked again";
}

// The quick check passes such a file; only the whole check finds it (also
// when due the same day as a clean quick check, before a delete), and a
// failed check kept stands until the whole check finds the file sound.
TEST(ManifestHealth, OnlyTheWholeCheckTellsRowsApartFromTheirIndex) {
  testing::TempDir dir;
  const std::string path = dir / "manifest.db";
  testing::rowsApartFromTheirIndex(path, "t");
  if (HasFatalFailure()) return;
  auto m = Manifest::openReader(path, std::chrono::milliseconds(0));
  ASSERT_TRUE(m.ok());
  const Date at(std::chrono::seconds(1700000000));
  EXPECT_EQ(checkAndKeep(*m.value(), at), std::nullopt) << "the quick check passes it";
  EXPECT_EQ(checkIfDue(*m.value(), at + std::chrono::hours(1)), std::nullopt);
  EXPECT_THAT(wholeCheckIfDue(*m.value(), at + std::chrono::hours(1)).value_or(""),
              ::testing::HasSubstr("missing from index t_a"));
  EXPECT_TRUE(failedCheck(path));
  EXPECT_THAT(wholeCheckAndKeep(*m.value(), at).value_or(""), ::testing::HasSubstr("missing from index t_a"));
  EXPECT_TRUE(failedCheck(path));
  EXPECT_THAT(checkAndKeep(*m.value(), at).value_or(""), ::testing::HasSubstr("missing from index t_a"));
  EXPECT_TRUE(failedCheck(path));
}

// After a run's verdicts, the sentence on damage found then says what was
// checked before them and when, not that they rested on sound records.
TEST(ManifestHealth, DamageFoundAfterTheVerdictsSaysWhatWasCheckedBeforeThem) {
  testing::TempDir dir;
  const std::string path = dir / "manifest.db";
  const Date noon = *localtime::parseIsoTimestamp("2026-03-29T12:00:00");
  {
    auto m = Manifest::open(path);
    ASSERT_TRUE(m.ok());
    ASSERT_TRUE(addFiller(*m.value()));
    EXPECT_EQ(checkIfDue(*m.value(), noon), std::nullopt);  // found sound, and kept
  }
  // Scribbled over in place, by another program: the same file.
  {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekg(0, std::ios::end);
    const auto size = static_cast<size_t>(file.tellg());
    for (size_t i = size - 20000; i < size; i += 7) {
      file.seekp(static_cast<std::streamoff>(i));
      file.put('\x5A');
    }
  }
  auto m = Manifest::open(path);
  ASSERT_TRUE(m.ok());
  const auto line = checkIfDueAfterVerdicts(*m.value(), noon + std::chrono::hours(48));
  ASSERT_TRUE(line);
  EXPECT_THAT(*line, HasSubstr(") — this run's verdicts and deletes were read before this check and met no damage; "
                               "the records were last found sound by SQLite's quick check at " +
                               localtime::isoTimestamp(noon) + ", but nothing more is judged or deleted; "));
  EXPECT_THAT(*line, Not(HasSubstr("rested on sound records")));
}

}  // namespace
}  // namespace qf::ManifestHealth
