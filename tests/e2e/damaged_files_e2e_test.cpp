// Damaged state files: every command that meets one names the file and the
// reason, ends with an error status, and neither judges nor deletes on it.
// A trusted card whose files are already in the archive stands ready, with
// deleting from the card after import turned on, so that any verdict or
// delete made on a damaged file would show.
#include <signal.h>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "engine/core/hashing_writer.h"
#include "engine/core/manifest.h"
#include "engine/core/manifest_sql.h"
#include "tests/e2e/card_run_bed.h"
#include "tests/support/sqlite_side_files.h"

namespace qf::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class DamagedFiles : public CardRunBed {
 protected:
  // A fresh state whose trusted card CARD (two photos) is imported, then the
  // settings `more` with deleting from the card turned on.
  void readyCard(json::Value more = json::Value::object()) {
    cardPath = importedTrustedCard();
    more["notify"] = false;
    more["delete_from_card_after_import"] = true;
    settings(more);
  }

  // Scribbles over pages of a filler table at the end of the manifest: the
  // file still opens and "files" still reads, but SQLite's check fails.
  void damagePages() {
    {
      auto m = Manifest::open(state + "/manifest.db");
      ASSERT_TRUE(m.ok());
      std::string sql = "BEGIN; CREATE TABLE filler (x BLOB);";
      for (int i = 0; i < 40; ++i) sql += "INSERT INTO filler VALUES (zeroblob(3000));";
      ASSERT_TRUE(ManifestSql::exec(*m.value(), sql + "COMMIT;").ok());
    }
    std::string bytes = fileio::readFile(state + "/manifest.db").value();
    for (size_t i = bytes.size() - 20000; i < bytes.size(); i += 7) bytes[i] = '\x5A';
    ASSERT_TRUE(fileio::replaceFile(state + "/manifest.db", bytes).ok());
  }

  // Zeroes, in place (the file keeps its inode, so a clean check kept for it
  // still names it), the first pages of the tables "files" and "copies": the
  // file still opens, but every read of either table meets the damage.
  void zeroTablePages() {
    const std::string path = state + "/manifest.db";
    std::vector<int64_t> pages;
    {
      auto m = Manifest::open(path);
      ASSERT_TRUE(m.ok());
      for (const auto& row : ManifestSql::rows(*m.value(), "SELECT rootpage FROM sqlite_schema "
                                                           "WHERE name IN ('files','copies')"))
        pages.push_back(std::stoll(*row[0]));
    }
    ASSERT_EQ(pages.size(), 2u);
    const std::string header = fileio::readFile(path).value().substr(0, 100);
    int64_t pageSize = (static_cast<unsigned char>(header[16]) << 8) | static_cast<unsigned char>(header[17]);
    if (pageSize == 1) pageSize = 65536;
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    for (int64_t page : pages) {
      file.seekp((page - 1) * pageSize);
      file.write(std::string(static_cast<size_t>(pageSize), '\0').data(), pageSize);
    }
    ASSERT_TRUE(file.good());
  }

  std::string manifestHash() const {
    return sha256Hex(fileio::readFile(state + "/manifest.db").value_or(""));
  }

  bool cardUntouched() const {
    return fileio::exists(cardPath + "/DCIM/100/IMG_0.JPG") &&
           fileio::exists(cardPath + "/DCIM/100/IMG_1.JPG");
  }

  std::string cardPath;
};

TEST_F(DamagedFiles, EachIsNamedWithItsReasonAndNothingIsJudgedOrDeleted) {
  const std::string manifest = state + "/manifest.db";
  const std::string keys = state + "/s3-credentials.json";
  const std::string plan = state + "/clear_plan.json";
  const json::Value remote = {{"remotes", {{{"id", "s3a"}, {"bucket", "b"}, {"region", "r"}}}}};
  json::Value requiredRemote = remote;
  requiredRemote["required_copies"] = 2;
  auto notADatabase = [&] { dir.write("state/manifest.db", std::string(4096, 'x')); };
  auto damagedPages = [&] { damagePages(); };
  // Another program's table of its own, as a write of it stopped halfway
  // leaves it, in place: the file opens, no read of a command goes there, and
  // SQLite's quick check passes it.
  auto rowsApart = [&] { testing::rowsApartFromTheirIndex(manifest, "notes"); };
  auto damagedKeys = [&] { dir.write("state/s3-credentials.json", R"({"s3a": {"access_key_id": )"); };
  // The remote holds what every file imported since 2000 needs: with its keys
  // unreadable it still counts, so the card cannot be called safe.
  auto damagedKeysOfARequiredRemote = [&] {
    damagedKeys();
    auto m = Manifest::open(manifest);
    ASSERT_TRUE(m.ok());
    ASSERT_TRUE(m.value()->metaSet("remote_enabled_at_s3a", "2000-01-01T00:00:00.000000").ok());
  };
  // A plan for the card, then one of its entries loses its key.
  auto damagedPlan = [&] {
    const auto planned = run({"clear-card", cardPath, "--plan"});
    ASSERT_EQ(planned.status, 0) << planned.out;
    json::Value doc = json::parse(fileio::readFile(plan).value());
    ASSERT_EQ(doc["files"].size(), 2u);
    doc["files"][1].erase("key");
    dir.write("state/clear_plan.json", json::compact(doc));
  };
  struct Case {
    std::string name;
    std::function<void()> damage;
    std::vector<std::string> args;
    std::string line;  // in the output or the errors
    int status;
    json::Value settings = json::Value::object();
    std::string lineEnd = "";  // the end of `line`, when its middle is SQLite's words
    // The card is told not safe (every other case names no verdict at all).
    bool notSafe = false;
  };
  const std::string pagesLine = "the manifest " + manifest + " is damaged (";
  const std::string unjudged = ") — nothing was judged or deleted; restore the records from a backup "
                               "(records restore --from DRIVE)\n";
  const Case cases[] = {
      // Without damage the same run gives its verdict and deletes.
      {"sound", [] {}, {"run", "--auto"}, "SAFE TO FORMAT " + root + "/CARD", 0},
      {"manifest not a database, run", notADatabase, {"run", "--auto"},
       "ERROR: cannot open manifest " + manifest + ": file is not a database\n", 1},
      {"manifest not a database, sync", notADatabase, {"sync"},
       "ERROR: cannot open manifest " + manifest + ": file is not a database\n", 1},
      // The run that may delete checks, when due, before its verdicts.
      {"damaged pages, run", damagedPages, {"run", "--auto"}, "ERROR: " + pagesLine, 1, {}, unjudged, true},
      {"damaged pages, sync", damagedPages, {"sync"}, "ERROR: " + pagesLine, 1, {}, unjudged},
      {"damaged pages, clear", damagedPages, {"clear-card", root + "/CARD"}, "ERROR: " + pagesLine, 1, {}, unjudged},
      // The same day as a clean quick check, a command about to delete from
      // a card runs the whole one.
      {"rows apart from their index, run", rowsApart, {"run", "--auto"}, "ERROR: " + pagesLine, 1, {}, unjudged,
       true},
      {"rows apart from their index, clear", rowsApart, {"clear-card", root + "/CARD"}, "ERROR: " + pagesLine, 1, {},
       unjudged},
      {"rows apart from their index, camera that deletes", rowsApart,
       {"camera", "--fake-source", root + "/CARD", "--model", "Fixture X1"}, "ERROR: " + pagesLine, 1,
       {{"delete_from_camera_after_import", true}}, unjudged},
      {"damaged pages, trash", damagedPages, {"trash", "empty"}, pagesLine, 1, {}, unjudged},
      {"trusted cards not JSON",
       [&] { dir.write("state/cards.json", R"([{"name":"CARD","match":)"); },
       {"run", "--auto"},
       "ERROR: " + state + "/cards.json is damaged (not valid JSON) — it trusts no card", 1},
      {"trusted cards unreadable",
       [&] {
         std::filesystem::remove(state + "/cards.json");
         fileio::makeDirs(state + "/cards.json");
       },
       {"run", "--auto"},
       "ERROR: " + state + "/cards.json is damaged (cannot be read: Is a directory)", 1},
      {"credentials, remote test", damagedKeys, {"remote", "test", "--remote", "s3a"},
       "'s3a' has no usable access key: " + keys + " is damaged (not valid JSON); repair or move "
       "that file away, then give the remote its key again (quietframe-native remote set-key)\n",
       1, remote},
      {"credentials, sync", damagedKeys, {"sync"},
       "offsite 's3a': not synced — " + keys + " is damaged (not valid JSON); repair", 1, remote},
      {"credentials, run", damagedKeysOfARequiredRemote, {"run", "--auto"},
       "ERROR: the offsite backups get no copies: " + keys + " is damaged (not valid JSON)", 0,
       requiredRemote, "", true},
      {"clear plan with an entry without its key", damagedPlan, {"execute-clear"},
       "ERROR: " + plan + " is damaged (entry 2 of \"files\" has no text \"key\") — nothing was "
       "deleted; verify the camera or card again\n",
       1},
      {"clear plan cut short",
       [&] {
         damagedPlan();
         dir.write("state/clear_plan.json", fileio::readFile(plan).value().substr(0, 40));
       },
       {"execute-clear"}, "ERROR: " + plan + " is damaged (not valid JSON)", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    readyCard(c.settings);
    c.damage();
    const auto r = run(c.args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_THAT(r.out + r.err, HasSubstr(c.line));
    if (!c.lineEnd.empty()) {
      const std::string all = r.out + r.err;
      const size_t at = all.find(c.line);
      ASSERT_NE(at, std::string::npos);
      const std::string line = all.substr(at, all.find('\n', at) + 1 - at);
      EXPECT_THAT(line, ::testing::EndsWith(c.lineEnd));
    }
    if (c.name == "sound") {
      EXPECT_FALSE(cardUntouched());
      continue;
    }
    EXPECT_TRUE(cardUntouched()) << r.out;
    if (c.notSafe) {
      EXPECT_THAT(r.out, HasSubstr("DO NOT FORMAT " + root + "/CARD"));
      EXPECT_THAT(r.out, Not(HasSubstr("SAFE TO FORMAT")));
    } else {
      EXPECT_THAT(r.out, Not(HasSubstr("FORMAT")));
    }
  }
}

// Damaged pages of a manifest whose clean check is still fresh: no check
// runs, but the reads meet the damage. No verdict, no delete; "status" tells
// it as its first item and leaves the file byte for byte as it was, and from
// then on the kept failed check refuses before the file is opened.
TEST_F(DamagedFiles, PagesMetByReadsGiveNoVerdictAndStatusTellsThemFirst) {
  const std::string manifest = state + "/manifest.db";
  readyCard();
  zeroTablePages();
  const std::string zeroed = manifestHash();
  const std::string damaged = "the manifest " + manifest + " is damaged (";
  const std::string unjudged = ") — nothing was judged or deleted; restore the records from a backup "
                               "(records restore --from DRIVE)";

  auto statusTellsIt = [&](const std::string& when) {
    SCOPED_TRACE(when);
    const auto r = run({"status"});
    ASSERT_EQ(r.status, 0) << r.err;
    const json::Value doc = json::parse(r.out);
    ASSERT_FALSE(doc["attention"].empty()) << r.out;
    const json::Value& first = doc["attention"][0];
    EXPECT_EQ(first["code"], "manifest_damaged");
    EXPECT_EQ(first["severity"], "error");
    EXPECT_THAT(first["message"].get<std::string>(), HasSubstr("The manifest " + manifest + " is damaged ("));
    EXPECT_THAT(first["message"].get<std::string>(), HasSubstr("records restore --from DRIVE"));
    EXPECT_EQ(manifestHash(), zeroed);
  };
  statusTellsIt("status first");
  // The failed check is kept once; later commands leave its record alone
  // (it is replaced whole, so a rewrite is a new inode).
  const std::string record = state + "/manifest-check.json";
  auto inodeOf = [](const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_ino) : 0;
  };
  const uint64_t kept = inodeOf(record);
  ASSERT_NE(kept, 0u);
  EXPECT_EQ(json::parse(fileio::readFile(record).value_or("{}"))["result"], "damaged");

  for (const auto& args : std::vector<std::vector<std::string>>{
           {"run", "--auto"}, {"clear-card", cardPath}, {"sync"}}) {
    SCOPED_TRACE(args[0]);
    const auto r = run(args);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    const std::string all = r.out + r.err;
    const size_t at = all.find(damaged);
    ASSERT_NE(at, std::string::npos) << all;
    EXPECT_THAT(all.substr(at, all.find('\n', at) - at), ::testing::EndsWith(unjudged));
    EXPECT_THAT(r.out, Not(HasSubstr("FORMAT")));
    EXPECT_TRUE(cardUntouched());
  }
  statusTellsIt("status after the refusals");
  EXPECT_EQ(inodeOf(record), kept) << "the kept failed check was written again";
}

// The whole-file check runs when due, at most once a day: a page damaged
// where no read goes is found by the next day's check, not before it. The
// day's first run, which may delete, checks before its verdict: its card is
// not called safe and keeps its files, and from then on the kept failed
// check refuses.
TEST_F(DamagedFiles, TheWholeFileCheckFallsDueOnceADay) {
  readyCard();
  const std::string record = state + "/manifest-check.json";
  const json::Value checked = json::parse(fileio::readFile(record).value_or("{}"));
  ASSERT_EQ(checked["result"], "ok");
  // A page of a table no command reads, damaged in place.
  {
    auto m = Manifest::open(state + "/manifest.db");
    ASSERT_TRUE(m.ok());
    ASSERT_TRUE(ManifestSql::exec(*m.value(), "CREATE TABLE filler (x BLOB);"
                                               "INSERT INTO filler VALUES (zeroblob(3000));").ok());
  }
  {
    const std::string path = state + "/manifest.db";
    const int64_t size = *fileio::fileSize(path);
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(size - 4096);
    file.write(std::string(4096, '\x5A').data(), 4096);
    ASSERT_TRUE(file.good());
  }

  // A command that judges or deletes the same day does not check again.
  auto r = run({"trash", "empty"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(json::parse(fileio::readFile(record).value())["checked_at"], checked["checked_at"]);

  extraEnv["QUIETFRAME_TEST_CLOCK_SHIFT"] = std::to_string(25 * 3600);
  r = run({"run", "--auto"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  const std::string damaged = "ERROR: the manifest " + state + "/manifest.db is damaged (";
  const size_t found = r.out.find(damaged);
  ASSERT_NE(found, std::string::npos) << r.out;
  EXPECT_THAT(r.out.substr(found), HasSubstr("DO NOT FORMAT " + cardPath +
                                             " — the records failed their check: nothing on it was judged or "
                                             "deleted\n"));
  EXPECT_THAT(r.out, HasSubstr(" · DO NOT FORMAT — the records failed their check"));
  EXPECT_THAT(r.out, Not(HasSubstr("SAFE TO FORMAT")));
  EXPECT_TRUE(cardUntouched());
  EXPECT_EQ(json::parse(fileio::readFile(record).value())["result"], "damaged");

  photo(cardPath, "DCIM/100/IMG_2.JPG", "a new one");
  r = run({"run", "--auto"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr(damaged));
  EXPECT_THAT(r.out, Not(HasSubstr("FORMAT")));
  EXPECT_TRUE(fileio::exists(cardPath + "/DCIM/100/IMG_2.JPG"));
}

// The day's first run that deletes nothing judges its card before the
// manifest's whole check starts, and one that may delete after it: held
// where the check begins, the first has told its verdict already and the
// second has not, nor deleted anything. Let through, the check is kept as
// the day's.
TEST_F(DamagedFiles, TheDaysFirstRunChecksTheRecordsBeforeItsVerdictOnlyWhenItMayDelete) {
  for (const bool deletes : {false, true}) {
    SCOPED_TRACE(deletes ? "delete from the card" : "no delete");
    readyCard();
    settings({{"notify", false}, {"delete_from_card_after_import", deletes}});
    const std::string record = state + "/manifest-check.json";
    const json::Value before = json::parse(fileio::readFile(record).value_or("{}"));
    ASSERT_EQ(before["result"], "ok");

    extraEnv["QUIETFRAME_TEST_CLOCK_SHIFT"] = std::to_string(25 * 3600);
    testing::ProcessOptions held = options();
    held.env["HOME"] = dir / "home";
    held.env["QUIETFRAME_TEST_HOLD"] = "manifest-check";
    const std::string out = dir / "held.out";
    const std::string err = dir / "held.err";
    std::filesystem::remove(err);  // the earlier case's
    const int pid = testing::startProcess({kEngine, "run", "--auto"}, held, out, err);
    bool reached = false;
    for (int i = 0; i < 6000 && !reached; ++i) {
      reached = fileio::readFile(err).value_or("").find("held at manifest-check\n") != std::string::npos;
      if (!reached) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::string told = fileio::readFile(out).value_or("");
    const bool cardKept = cardUntouched();
    ::kill(pid, SIGTERM);
    (void)testing::waitProcess(pid);
    extraEnv.erase("QUIETFRAME_TEST_CLOCK_SHIFT");
    ASSERT_TRUE(reached) << told << fileio::readFile(err).value_or("");
    EXPECT_TRUE(cardKept);
    if (deletes) {
      EXPECT_THAT(told, Not(HasSubstr("FORMAT")));
    } else {
      EXPECT_THAT(told, HasSubstr("SAFE TO FORMAT"));
    }
    EXPECT_EQ(json::parse(fileio::readFile(record).value())["checked_at"], before["checked_at"]);

    extraEnv["QUIETFRAME_TEST_CLOCK_SHIFT"] = std::to_string(25 * 3600);
    const auto r = run({"run", "--auto"});
    extraEnv.erase("QUIETFRAME_TEST_CLOCK_SHIFT");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("SAFE TO FORMAT"));
    EXPECT_EQ(cardUntouched(), !deletes);
    const json::Value after = json::parse(fileio::readFile(record).value());
    EXPECT_EQ(after["result"], "ok");
    EXPECT_GT(after["checked_at"].get<double>(), before["checked_at"].get<double>());
  }
}

// The camera lists: an automatic run names the damaged list of trusted
// cameras and imports nothing; a run the user starts imports but, not knowing
// the camera's own choice, deletes nothing from it; the pending list that
// cannot be read is kept aside, never written over.
TEST_F(DamagedFiles, CameraListsAreNamedAndNeverWrittenOver) {
  const std::string cam = dir / "cam";
  photo(cam, "DCIM/100/A.JPG", "camera photo");
  settings({{"notify", false}, {"delete_from_camera_after_import", true}});
  const std::string trusted = R"([{"model":"M","delete_after_import":false},)";
  const std::string pending = R"({"model")";
  dir.write("state/cameras.json", trusted);
  dir.write("state/pending_cameras.json", pending);

  auto r = run({"camera", "--auto", "--fake-source", cam, "--model", "M"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("ERROR: " + state + "/cameras.json is damaged (not valid JSON) — it "
                               "trusts no camera until a camera is approved again"));
  EXPECT_THAT(r.out, Not(HasSubstr("importing from")));
  EXPECT_THAT(r.err, HasSubstr("WARNING: " + state + "/pending_cameras.json is damaged (not valid "
                               "JSON); kept as " + state + "/pending_cameras.json.damaged-"));
  EXPECT_EQ(fileio::readFile(state + "/cameras.json"), trusted);
  EXPECT_EQ(json::parse(fileio::readFile(state + "/pending_cameras.json").value())[0]["model"], "M");

  r = run({"camera", "--fake-source", cam, "--model", "M"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("1 new ("));
  EXPECT_THAT(r.out, HasSubstr("WARNING: " + state + "/cameras.json is damaged (not valid JSON) — the "
                               "cameras' albums and delete-after-import choices are not known"));
  EXPECT_TRUE(fileio::exists(cam + "/DCIM/100/A.JPG"));
  EXPECT_EQ(fileio::readFile(state + "/cameras.json"), trusted);
}

// The records ledger: the status document names it; the next backup keeps it
// aside, says where, and starts a new one.
TEST_F(DamagedFiles, ARecordsLedgerThatCannotBeReadIsToldAndKeptAside) {
  const std::string drive = dir / "drive";
  fileio::makeDirs(drive);
  settings({{"notify", false}, {"mirrors", {{{"id", "d"}, {"path", drive}}}}});
  trustDrive("d");
  const std::string ledger = state + "/records-backups.json";
  const std::string damaged = R"({"copies": {"d": {"kind": "drive", "files": "three"}}})";
  dir.write("state/records-backups.json", damaged);

  auto r = run({"status"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(json::parse(r.out)["records_backup"]["problem"],
            "the records ledger " + ledger + " is damaged (not a records ledger) — the next records "
            "backup keeps it aside and starts a new one");
  EXPECT_EQ(fileio::readFile(ledger), damaged);

  r = run({"records", "backup"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const std::string warned = "WARNING: the records ledger " + ledger +
                             " is damaged (not a records ledger); it was kept as " + ledger + ".damaged-";
  ASSERT_THAT(r.err, HasSubstr(warned));
  const size_t at = r.err.find(warned) + warned.size() - (ledger.size() + 9);
  const std::string kept = r.err.substr(at, r.err.find(' ', at) - at);
  EXPECT_EQ(fileio::readFile(kept), damaged);
  EXPECT_FALSE(json::parse(fileio::readFile(ledger).value())["copies"]["d"].is_null());
}

}  // namespace
}  // namespace qf::e2e
