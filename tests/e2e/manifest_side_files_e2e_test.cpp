// The "-wal" and "-journal" beside the manifest: one that is not the
// manifest's own is never applied (every command refuses, naming it, and
// "status" tells it first), and the hot journal of the manifest's own
// interrupted write is still rolled back as SQLite does, before any command,
// a reading one included, reads the file.
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "engine/core/hashing_writer.h"
#include "engine/core/manifest_check.h"
#include "tests/e2e/card_run_bed.h"
#include "tests/support/sqlite_side_files.h"

namespace qf::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class SideFiles : public CardRunBed {
 protected:
  std::string hashOf(const std::string& path) const {
    return sha256Hex(fileio::readFile(path).value_or("<missing>"));
  }

  json::Value status() {
    const auto r = run({"status"});
    EXPECT_EQ(r.status, 0) << r.err;
    return json::parse(r.out);
  }

  const std::string manifest = state + "/manifest.db";
  std::string cardPath;
};

TEST_F(SideFiles, OneThatIsNotTheManifestsOwnIsRefusedAndNeitherFileChanges) {
  struct Case {
    std::string name;
    std::string suffix;
    std::function<void()> plant;
  };
  const std::vector<Case> cases = {
      {"another database's write-ahead log", "-wal",
       [&] {
         dir.write("state/manifest.db-wal",
                   testing::walAfter(dir / "other.db", "CREATE TABLE t (x); INSERT INTO t VALUES (1);"));
       }},
      // The manifest as it was before the last import, switched to WAL mode
      // by a tool and written to: its log belongs to that older copy.
      {"the write-ahead log of an older copy", "-wal",
       [&] {
         std::filesystem::copy_file(manifest, dir / "older.db", std::filesystem::copy_options::overwrite_existing);
         photo(cardPath, "DCIM/100/IMG_9.JPG", "later");
         const auto r = run({"run", "--auto"});
         ASSERT_THAT(r.out, HasSubstr("1 new (")) << r.err;
         dir.write("state/manifest.db-wal",
                   testing::walAfter(dir / "older.db", "INSERT INTO meta VALUES ('older', 'copy');"));
       }},
      {"another database's hot journal", "-journal",
       [&] {
         const std::string other = dir / "other.db";
         std::filesystem::remove(other);
         ASSERT_TRUE(testing::runSql(other, "CREATE TABLE t (x);"));
         testing::killWriterMidTransaction(other, testing::fillerTable());
         std::filesystem::copy_file(other + "-journal", manifest + "-journal");
       }},
      // The engine's own journal of a write it was stopped in, kept aside,
      // rolled back by the next command and put back after later writes:
      // played again, it would undo them.
      {"a journal of an older copy", "-journal",
       [&] {
         testing::killWriterMidTransaction(manifest, testing::fillerTable());
         const std::string journal = fileio::readFile(manifest + "-journal").value_or("");
         (void)status();
         ASSERT_FALSE(fileio::exists(manifest + "-journal"));
         photo(cardPath, "DCIM/100/IMG_8.JPG", "later still");
         const auto r = run({"run", "--auto"});
         ASSERT_THAT(r.out, HasSubstr("1 new (")) << r.err;
         dir.write("state/manifest.db-journal", journal);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cardPath = importedTrustedCard();
    c.plant();
    const std::string side = manifest + c.suffix;
    const std::string manifestBytes = hashOf(manifest);
    const std::string sideBytes = hashOf(side);
    auto unchanged = [&] {
      EXPECT_EQ(hashOf(manifest), manifestBytes);
      EXPECT_EQ(hashOf(side), sideBytes);
    };

    const json::Value doc = status();
    ASSERT_FALSE(doc["attention"].empty());
    const json::Value& first = doc["attention"][0];
    EXPECT_EQ(first["code"], "manifest_damaged");
    EXPECT_THAT(first["message"].get<std::string>(),
                HasSubstr("The manifest " + manifest + " cannot be opened as it is: " + side + " beside it"));
    unchanged();

    for (const std::vector<std::string>& args : {std::vector<std::string>{"run", "--auto"}, {"stats"}}) {
      SCOPED_TRACE(args[0]);
      const auto r = run(args);
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      EXPECT_THAT(r.out + r.err, HasSubstr("the manifest " + manifest + " cannot be opened as it is: " + side +
                                           " beside it is not its own ("));
      EXPECT_THAT(r.out, Not(HasSubstr("FORMAT")));
      unchanged();
    }

    // Moved away, the manifest is used as it stands.
    std::filesystem::rename(side, dir / "moved-away");
    const json::Value after = status();
    for (const auto& item : after["attention"]) EXPECT_NE(item["code"], "manifest_damaged") << item["message"];
    EXPECT_GE(after["manifest"]["files"], 2);
  }
}

// A writer killed in the middle of its transaction leaves the manifest half
// written and a hot journal: the next command rolls it back, as SQLite does,
// and the file is again what it was before the transaction, byte for byte.
TEST_F(SideFiles, TheHotJournalOfTheManifestsOwnInterruptedWriteIsRolledBack) {
  cardPath = importedTrustedCard();
  const std::string before = hashOf(manifest);
  testing::killWriterMidTransaction(manifest, "DELETE FROM copies; " + testing::fillerTable());
  ASSERT_NE(hashOf(manifest), before) << "the writer's pages did not reach the file";

  const json::Value doc = status();
  EXPECT_EQ(doc["manifest"]["files"], 2);
  for (const auto& item : doc["attention"]) EXPECT_NE(item["code"], "manifest_damaged") << item["message"];
  EXPECT_FALSE(fileio::exists(manifest + "-journal"));
  EXPECT_EQ(hashOf(manifest), before);

  const auto r = run({"run", "--auto"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("0 new ("));
}

// However the manifest is read, no answer comes from the pages of a write
// that was stopped halfway: "status" (also on a file whose last check
// failed, which it reads without writing) and the other reading commands
// roll the write back first and answer from the records as they were before
// it, or, when they cannot (the file and its folder read-only to them), say
// that the write waits and answer nothing from the file.
TEST_F(SideFiles, NoCommandReadsPastTheHotJournalOfAnInterruptedWrite) {
  struct Case {
    std::string name;
    std::function<void()> before;  // after the import, before the killed write
    bool writable;                  // whether the commands may write the state folder
  };
  const std::vector<Case> cases = {
      {"the last check failed",
       [&] {
         const Date checked(std::chrono::seconds(1700000000));
         ASSERT_TRUE(ManifestCheck::keep(manifest, checked, std::string("planted problem")).ok());
       },
       true},
      {"the state folder read-only", [] {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.writable && !canDropOverride()) {
      std::cout << "skipped '" << c.name << "': setpriv is missing\n";
      continue;
    }
    cardPath = importedTrustedCard();
    c.before();
    const std::string before = hashOf(manifest);
    testing::killWriterMidTransaction(manifest, "DELETE FROM copies; DELETE FROM files; " + testing::fillerTable());
    ASSERT_NE(hashOf(manifest), before) << "the writer's pages did not reach the file";

    if (!c.writable) {
      const std::string journalBytes = hashOf(manifest + "-journal");
      ::chmod(manifest.c_str(), 0400);
      ::chmod(state.c_str(), 0500);
      for (const std::vector<std::string>& args : {std::vector<std::string>{"status"}, {"stats"}, {"library"}}) {
        SCOPED_TRACE(args[0]);
        const auto r = engineWithoutOverride(args, dir / "home", options());
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_EQ(r.out, "") << "no answer from the half-written file";
        EXPECT_THAT(r.err, HasSubstr("a write of Quietframe's to the manifest " + manifest +
                                     " was interrupted and waits in " + manifest +
                                     "-journal to be rolled back, which cannot be done now ("));
      }
      EXPECT_EQ(hashOf(manifest + "-journal"), journalBytes);
      ::chmod(state.c_str(), 0700);
      ::chmod(manifest.c_str(), 0600);
    }

    const json::Value doc = status();
    EXPECT_EQ(doc["manifest"]["files"], 2);
    EXPECT_FALSE(fileio::exists(manifest + "-journal"));
    EXPECT_FALSE(fileio::exists(manifest + "-journal-owner"));
    EXPECT_EQ(hashOf(manifest), before);
    const auto stats = run({"stats"});
    EXPECT_THAT(stats.out, HasSubstr("2 files, ")) << stats.err;
  }
}

}  // namespace
}  // namespace qf::e2e
