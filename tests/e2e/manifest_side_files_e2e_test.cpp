// The "-wal" and "-journal" beside the manifest: one that is not the
// manifest's own is never applied (every command refuses, naming it, and
// "status" tells it first), and the hot journal of the manifest's own
// interrupted write is still rolled back as SQLite does, before any command,
// a reading one included, reads the file.
#include <signal.h>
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
#include "engine/core/manifest_side_files.h"
#include "engine/core/refused_journal.h"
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

  // The change counter of the database header at `at` in `bytes`.
  static uint32_t counterAt(const std::string& bytes, size_t at) {
    uint32_t n = 0;
    for (size_t i = at + 24; i < at + 28 && i < bytes.size(); ++i) n = (n << 8) | static_cast<unsigned char>(bytes[i]);
    return n;
  }
  // Where the first page record of the rollback journal `bytes` starts: its
  // first sector holds the header (the sector size at bytes 20 to 23).
  static size_t firstRecordOf(const std::string& bytes) {
    size_t sector = 0;
    for (size_t i = 20; i < 24 && i < bytes.size(); ++i) sector = (sector << 8) | static_cast<unsigned char>(bytes[i]);
    return sector;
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

// Journals whose shape fits the manifest, so that only the owner record
// tells them from its own: a journal the engine did not write is refused by
// every command, the runs, "sync", "trust-drive" and the restores included,
// and neither file changes, nor does anything write an owner record for it.
TEST_F(SideFiles, AJournalWithoutItsOwnerRecordIsRefusedByEveryCommand) {
  struct Planted {
    std::string name;
    std::function<void()> plant;
  };
  const std::vector<Planted> journals = {
      // A write of another database that changed no first page.
      {"another database's hot journal",
       [&] {
         const std::string other = dir / "other.db";
         std::filesystem::remove(other);
         ASSERT_TRUE(testing::runSql(other, testing::fillerTable()));
         testing::killWriterMidTransaction(other, "UPDATE spill_filler SET x = randomblob(1000);",
                                           testing::Writer::otherProgram);
         std::filesystem::copy_file(other + "-journal", manifest + "-journal");
       }},
      // The engine's own journal, rolled back, put back after a later
      // write: its copy of the first page is one change behind the
      // manifest's.
      {"a stale journal of an older copy",
       [&] {
         testing::killWriterMidTransaction(manifest, testing::fillerTable());
         const std::string journal = fileio::readFile(manifest + "-journal").value_or("");
         (void)status();
         ASSERT_FALSE(fileio::exists(manifest + "-journal"));
         const uint32_t was = counterAt(journal, firstRecordOf(journal) + 4);
         while (counterAt(fileio::readFile(manifest).value_or(""), 0) <= was)
           ASSERT_TRUE(testing::runSql(manifest, "INSERT INTO meta VALUES ('later', 'write') "
                                                 "ON CONFLICT (key) DO UPDATE SET value = value || '.';"));
         dir.write("state/manifest.db-journal", journal);
       }},
  };
  const std::vector<std::vector<std::string>> commands = {
      {"run", "--auto"}, {"sync"}, {"trust-drive", "--id", "d"}, {"records", "restore", "--from", "d", "--replace"},
      {"status"}};
  const std::string journal = manifest + "-journal";
  for (const Planted& planted : journals) {
    SCOPED_TRACE(planted.name);
    std::filesystem::remove_all(dir / "drive");
    cardPath = importedTrustedCard();
    fileio::makeDirs(dir / "drive");
    settings({{"notify", false}, {"mirrors", {{{"id", "d"}, {"path", dir / "drive"}}}}});
    trustDrive("d");
    ASSERT_EQ(run({"sync"}).status, 0);
    ASSERT_EQ(run({"records", "backup"}).status, 0);
    planted.plant();
    if (HasFatalFailure()) return;
    const auto stray = ManifestSideFiles::stray(manifest);
    ASSERT_TRUE(stray);
    ASSERT_EQ(stray->why, "Quietframe has no record of writing it");
    const std::string manifestBytes = fileio::readFile(manifest).value_or("");
    const std::string journalBytes = fileio::readFile(journal).value_or("");

    for (const auto& args : commands) {
      SCOPED_TRACE(args[0]);
      ASSERT_TRUE(fileio::replaceFile(manifest, manifestBytes).ok());
      ASSERT_TRUE(fileio::replaceFile(journal, journalBytes).ok());
      const auto r = run(args);
      const std::string refusal =
          "cannot be opened as it is: " + journal + " beside it is not its own (Quietframe has no record";
      if (args[0] == "status") {
        EXPECT_EQ(r.status, 0) << r.err;
        const json::Value doc = json::parse(r.out);
        ASSERT_FALSE(doc["attention"].empty());
        EXPECT_THAT(doc["attention"][0]["message"].get<std::string>(), HasSubstr(refusal));
      } else {
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_THAT(r.out + r.err, HasSubstr(refusal));
      }
      EXPECT_TRUE(fileio::readFile(manifest) == manifestBytes) << "the manifest changed";
      EXPECT_TRUE(fileio::readFile(journal) == journalBytes) << "the journal changed";
      EXPECT_FALSE(fileio::exists(ManifestSideFiles::ownerRecordPath(journal)));
    }
  }
}

// Another program's write of the manifest, stopped halfway once the file
// holds some of its pages (the stock shell killed, its cache spilled): the
// refusal leads with the road that is right for it, and the engine remembers
// it. Rolled back by the shell, the records are whole and used again; moved
// away instead, the next run checks the whole file first, names the damage
// and deletes nothing.
// Another program's write of the records killed halfway, with its cache
// spilled into the file. Met while its journal is there ("status" first), the
// journal is refused and remembered, and the whole check runs once it is
// gone. Removed by hand before any command met it, the next run that may
// delete meets the damage as it opens the records or, where the pages read
// as sound, with SQLite's whole check before its verdict. Either way nothing
// is called safe or deleted from damaged records, and "status" calls no card
// safe while they are damaged.
TEST_F(SideFiles, AnotherProgramsHalfWrittenRecordsAreNeverJudged) {
  const std::string shell = testing::systemTool("sqlite3").value_or("");
  if (shell.empty()) GTEST_SKIP() << "the sqlite3 shell is missing (scripts/setup.sh installs it)";
  struct Case {
    std::string name;
    bool seenFirst;              // "status" meets the journal before the user deals with it
    std::function<void()> deal;  // what the user does with the journal
    bool whole;                  // whether the records are whole afterwards
  };
  const std::string journal = manifest + "-journal";
  const std::vector<Case> cases = {
      {"the records opened once with the shell", true,
       [&] { ASSERT_EQ(testing::runProcess({shell, manifest, "PRAGMA user_version;"}).status, 0); }, true},
      {"the journal moved away", true, [&] { std::filesystem::rename(journal, dir / "moved-away"); }, false},
      {"the journal moved away before any command", false,
       [&] { std::filesystem::rename(journal, dir / "moved-away"); }, false},
  };
  // The card's entry in the status document.
  const auto mountedCard = [](const json::Value& doc) {
    for (const auto& c : doc["mounted"])
      if (c["name"] == "CARD") return c;
    return json::Value();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& folder : {state, archive, root, std::string(dir / "drive")})
      std::filesystem::remove_all(folder);
    cardPath = card("CARD", 30);
    fileio::makeDirs(dir / "drive");
    json::Value more = {{"mirrors", {{{"id", "d"}, {"path", dir / "drive"}}}}, {"required_copies", 2}, {"notify", false}};
    settings(more);
    dir.write("state/cards.json", R"([{"name":"CARD","match":"name"}])");
    trustDrive("d");
    auto r = run({"run", "--auto"});
    ASSERT_THAT(r.out, HasSubstr("30 new (")) << r.err;
    ASSERT_THAT(r.out, HasSubstr("SAFE TO FORMAT " + cardPath));

    // The shell kills itself (".system") with the transaction open.
    testing::ProcessOptions script;
    script.input = "PRAGMA cache_size = 2;\nBEGIN;\nUPDATE files SET dest_path = dest_path || '.half';\n"
                   ".system kill -9 $PPID\n";
    const auto killed = testing::runProcess({shell, manifest}, script);
    ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.out << killed.err;
    ASSERT_TRUE(fileio::exists(journal));

    if (c.seenFirst) {
      const json::Value doc = status();
      ASSERT_FALSE(doc["attention"].empty());
      EXPECT_THAT(doc["attention"][0]["message"].get<std::string>(),
                  HasSubstr("beside it is not its own (Quietframe has no record of writing it) \xE2\x80\x94 no card "
                            "is judged and nothing is deleted while it is there; if another program was writing the "
                            "records (the sqlite3 shell, say), open them once with that program, which rolls its "
                            "unfinished write back; move " +
                            journal + " away only if it came from elsewhere"));
      EXPECT_EQ(mountedCard(doc)["safety"]["safe"], false);
      EXPECT_TRUE(fileio::exists(RefusedJournal::recordPath(manifest)));
    }

    c.deal();
    if (HasFatalFailure()) return;
    ASSERT_FALSE(fileio::exists(journal));
    const auto checked = testing::runProcess({shell, manifest, "PRAGMA integrity_check;"});
    ASSERT_EQ(checked.out == "ok\n", c.whole) << checked.out;

    more["delete_from_card_after_import"] = true;
    settings(more);
    r = run({"run", "--auto"});
    EXPECT_FALSE(fileio::exists(RefusedJournal::recordPath(manifest)));
    if (c.whole) {
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      EXPECT_THAT(r.out, HasSubstr("SAFE TO FORMAT"));
      continue;
    }
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_THAT(r.out + r.err, HasSubstr("the manifest " + manifest + " is damaged ("));
    EXPECT_THAT(r.out, Not(HasSubstr("SAFE TO FORMAT")));
    EXPECT_EQ(filesBelow(cardPath).size(), 30u) << "a file was deleted from the card";
    // The damage is kept: the next command refuses too, and status says so
    // and calls the card not safe; the audit's check does not pass rows and
    // index entries left apart.
    EXPECT_EQ(run({"run", "--auto"}).status, 1);
    const json::Value after = status();
    ASSERT_FALSE(after["attention"].empty());
    EXPECT_EQ(after["attention"][0]["code"], "manifest_damaged");
    const json::Value safety = mountedCard(after)["safety"];
    EXPECT_EQ(safety["safe"], false) << safety;
    EXPECT_EQ(safety["reason"], "the records are damaged") << safety;
    r = run({"audit"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_THAT(r.err, HasSubstr("the manifest " + manifest + " is damaged ("));
    EXPECT_EQ(run({"run", "--auto"}).status, 1);
    EXPECT_EQ(status()["attention"][0]["code"], "manifest_damaged");
  }
}

}  // namespace
}  // namespace qf::e2e
