// Copies that stopped counting are made again: a copy the audit found damaged
// stays damaged through a restore of records saved before the audit, a drive
// copy that is the archive's own file (a hard link) is replaced by a real one,
// and the temporary files of ended processes leave the folders a sync visits.
// The drive is a folder next to the archive, on the archive's file system, so
// that a copy can be a second name of an archive file.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/json_text.h"
#include "engine/core/real_path.h"
#include "tests/e2e/card_run_bed.h"

namespace qf::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class CopiesMadeAgain : public CardRunBed {
 protected:
  // A card of `n` photos, the drive "d" required beside the archive and
  // taken, and a first run that calls the card safe. Gives the card.
  std::string protectedCard(int n) {
    const std::string cardPath = card("CARD", n);
    settings(drives());
    EXPECT_TRUE(fileio::makeDirs(drive));
    trustDrive("d");
    const auto r = run({"run", cardPath});
    EXPECT_THAT(r.out, HasSubstr("SAFE TO FORMAT " + cardPath + " — all " + std::to_string(n) +
                                 " files have 2 verified copies"));
    return cardPath;
  }
  json::Value drives(bool deleteAfter = false) const {
    json::Value more = {{"mirrors", {{{"id", "d"}, {"path", drive}}}}, {"required_copies", 2}};
    if (deleteAfter) more["delete_from_card_after_import"] = true;
    return more;
  }
  json::Value status() {
    const auto r = run({"status"});
    EXPECT_EQ(r.status, 0) << r.err;
    return json::parse(r.out);
  }
  static json::Value item(const json::Value& doc, const std::string& code) {
    for (const auto& i : doc["attention"]) {
      if (i["code"] == code) return i;
    }
    return nullptr;
  }
  static json::Value cardSafe(const json::Value& doc) {
    for (const auto& c : doc["mounted"]) {
      if (c["name"] == "CARD") return c["safety"]["safe"];
    }
    return nullptr;
  }

  const std::string drive = dir / "drive";
};

// The records are lost after the audit found a drive copy damaged, and come
// back from the drive's copy of them, saved before the audit: the copy still
// counts nowhere, and the next run replaces it before it judges the card.
// Once through each restore; the last run deletes from the card.
TEST_F(CopiesMadeAgain, DamageTheAuditFoundOutlivesEveryRestore) {
  const std::string cardPath = protectedCard(2);
  const std::string snapshot = drive + "/.quietframe/manifest.snapshot.db";
  const std::vector<std::string> copies = filesBelow(drive);
  ASSERT_EQ(copies.size(), 2u);

  struct Restore {
    std::string name;
    std::vector<std::string> args;
  };
  const std::vector<Restore> restores = {
      {"rebuild", {"rebuild", "--from-snapshot", snapshot, "--db", state + "/manifest.db"}},
      {"records restore", {"records", "restore", "--from", "d"}},
  };
  for (size_t i = 0; i < restores.size(); ++i) {
    SCOPED_TRACE(restores[i].name);
    const bool last = i + 1 == restores.size();
    const std::string copy = drive + "/" + copies[i];
    const std::string proven = *fileio::readFile(archive + "/" + copies[i]);
    std::string bytes = proven;
    for (size_t k = 0; k < 8; ++k) bytes[bytes.size() / 2 + k] ^= 0x5a;
    ASSERT_TRUE(fileio::replaceFile(copy, bytes).ok());

    auto r = run({"audit", "--full"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("  DAMAGED  d: " + copy + "\n"));

    ASSERT_EQ(::unlink((state + "/manifest.db").c_str()), 0);
    r = run(restores[i].args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    const json::Value doc = status();
    const json::Value damaged = item(doc, "copy_damaged");
    ASSERT_TRUE(damaged.is_object()) << doc["attention"].dump();
    EXPECT_THAT(damaged["message"].get<std::string>(), HasSubstr(copy + " (backup drive 'd': its bytes are not"));
    EXPECT_EQ(cardSafe(doc), false);

    settings(drives(last));
    r = run({"run", cardPath});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("SAFE TO FORMAT " + cardPath + " — all 2 files have 2 verified copies"));
    EXPECT_EQ(fileio::readFile(copy), proven) << "replaced before the card was judged";
  }
  EXPECT_TRUE(filesBelow(cardPath + "/DCIM").empty()) << "the last run deleted from the card";
  EXPECT_TRUE(item(status(), "copy_damaged").is_null());
}

// Drive copies hard-linked to the archive's files, as a de-duplicating tool
// leaves them, count nowhere: found by the audit or by the sync's own sweep
// of the drive, they are made again as real copies, and the sync says so.
TEST_F(CopiesMadeAgain, CopiesThatAreTheArchivesOwnFilesAreMadeAgain) {
  const std::string cardPath = protectedCard(2);
  const std::vector<std::string> copies = filesBelow(drive);
  ASSERT_EQ(copies.size(), 2u);
  auto linkAll = [&] {
    for (const std::string& rel : copies) {
      ASSERT_EQ(::unlink((drive + "/" + rel).c_str()), 0);
      ASSERT_EQ(::link((archive + "/" + rel).c_str(), (drive + "/" + rel).c_str()), 0);
    }
  };

  for (const bool audited : {true, false}) {
    SCOPED_TRACE(audited ? "after the audit" : "the sync alone");
    linkAll();
    if (audited) {
      auto r = run({"audit", "--full"});
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      for (const std::string& rel : copies)
        EXPECT_THAT(r.out, HasSubstr("  MISSING  d: " + drive + "/" + rel +
                                     " (the archive's own file, not a second copy)\n"));
      const json::Value doc = status();
      EXPECT_EQ(cardSafe(doc), false);
      EXPECT_EQ(doc["protection"]["mirrors"][0]["verified_copies"], 0);
    }

    auto r = run({"sync"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("d: 2 copied, 0 errors"));
    if (!audited) {
      EXPECT_THAT(r.out, HasSubstr("2 recorded copies were missing on the drive"));
    }
    for (const std::string& rel : copies) {
      const std::string copy = drive + "/" + rel, itself = archive + "/" + rel;
      EXPECT_THAT(r.err, HasSubstr("WARNING: " + copy + " on backup drive d was " + itself +
                                   " itself (a second name of one file), not a second copy; a real copy takes "
                                   "its place\n"));
      EXPECT_FALSE(RealPath::sameNode(copy, itself));
      EXPECT_EQ(fileio::readFile(copy), fileio::readFile(itself));
    }
    r = run({"audit", "--full"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(cardSafe(status()), true);
  }
}

// Temporary files of ended processes, in each form a copy's temporary name
// has taken, beside the drive's copies and the archive's files: the next
// sync removes them; a running process's stays.
TEST_F(CopiesMadeAgain, TheSyncSweepsTheTemporaryFilesOfEndedProcesses) {
  protectedCard(1);
  const std::vector<std::string> copies = filesBelow(drive);
  ASSERT_EQ(copies.size(), 1u);
  const std::string rel = copies[0];
  const std::string day = fileio::parentPath(rel), name = fileio::lastComponent(rel);
  // Above the highest process id the kernel gives: no process has it.
  const std::string ended = "4194305";
  ASSERT_NE(::kill(4194305, 0), 0);
  const std::vector<std::string> stale = {"." + name + "." + ended + ".part",
                                          "." + name + ".fetched." + ended + ".part",
                                          "." + name + "." + ended + ".part.fetched"};
  const std::string live = "." + name + "." + std::to_string(::getpid()) + ".part";
  for (const std::string& top : {drive, archive}) {
    for (const std::string& temporary : stale) dir.write(top.substr(dir.path().size() + 1) + "/" + day + "/" + temporary, "x");
    dir.write(top.substr(dir.path().size() + 1) + "/" + day + "/" + live, "x");
  }

  const auto r = run({"sync"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  for (const std::string& top : {drive, archive}) {
    SCOPED_TRACE(top);
    for (const std::string& temporary : stale) EXPECT_FALSE(fileio::exists(top + "/" + day + "/" + temporary)) << temporary;
    EXPECT_TRUE(fileio::exists(top + "/" + day + "/" + live));
  }
}

// The drive's copy of the records is its user's alone, and the commands that
// write the records tighten a state folder loosened meanwhile.
TEST_F(CopiesMadeAgain, RecordsStayPrivate) {
  protectedCard(1);
  struct stat st {};
  ASSERT_EQ(::stat((drive + "/.quietframe/manifest.snapshot.db").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const std::string key = json::parse(run({"library"}).out)["items"][0]["key"];
  const std::vector<std::vector<std::string>> writers = {{"tag", "add", "--tag", "trip", "--keys", "-"},
                                                         {"hide", "--keys", "-"}};
  for (const auto& args : writers) {
    SCOPED_TRACE(args[0]);
    ASSERT_EQ(::chmod(state.c_str(), 0755), 0);
    auto o = options();
    o.input = key + "\n";
    const auto r = engine(args, dir / "home", o);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_EQ(::stat(state.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
}

}  // namespace
}  // namespace qf::e2e
