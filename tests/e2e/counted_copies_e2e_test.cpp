// Which copies count, on real file systems (an exFAT card, ext4 drives on
// loop devices): a drive copy found damaged stops counting until a sync
// makes it again, copies on a drive removed from the settings stop counting,
// and the kept counts stay those of the rows after another tool's REPLACE,
// or, after statements no trigger follows, once the audit counted them again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "engine/core/json_text.h"
#include "tests/e2e/card_run_bed.h"
#include "tests/support/fake_s3.h"
#include "tests/support/loop_volume.h"

namespace qf::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class CountedCopies : public CardRunBed {
 protected:
  void SetUp() override {
    std::string why = cardVolume.mount(dir / "card.img", "CARD", "", card, "32M");
    if (why.empty()) why = driveVolume.mount(dir / "drive1.img", "DRIVE1", kDrive1, drive1, "32M");
    if (!why.empty()) GTEST_SKIP() << why;
  }

  json::Value status() {
    const auto r = run({"status"});
    EXPECT_EQ(r.status, 0) << r.err;
    return json::parse(r.out);
  }
  // The attention item of `code`, or null.
  static json::Value item(const json::Value& doc, const std::string& code) {
    for (const auto& i : doc["attention"]) {
      if (i["code"] == code) return i;
    }
    return nullptr;
  }
  // The mounted card's row.
  static json::Value cardRow(const json::Value& doc) {
    for (const auto& c : doc["mounted"]) {
      if (c["name"] == "CARD") return c;
    }
    return nullptr;
  }
  // The "copies" of each photo the library lists.
  std::vector<json::Value> libraryCopies() {
    const auto r = run({"library"});
    EXPECT_EQ(r.status, 0) << r.err;
    const json::Value doc = json::parse(r.out);
    EXPECT_TRUE(doc.is_object()) << r.out;
    std::vector<json::Value> out;
    if (!doc.is_object()) return out;
    for (const auto& item : doc["items"]) out.push_back(item["copies"]);
    return out;
  }
  // What the stock sqlite3 shell answers.
  std::string shell(const std::string& sql) const {
    const auto r = testing::runProcess({"sqlite3", state + "/manifest.db", sql});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }
  void photos(int n) {
    for (int i = 0; i < n; ++i) photo(card, "DCIM/100/IMG_000" + std::to_string(i) + ".JPG", "photo " + std::to_string(i));
  }

  static constexpr const char* kDrive1 = "6f1c2b7e-94a0-4d3c-8e15-2b7d9a4c1f60";
  static constexpr const char* kDrive2 = "0b9e7d31-5c4a-4f28-a6e3-7d1c2f8b9e04";
  const std::string card = root + "/CARD";
  const std::string drive1 = dir / "drive1";
  const std::string drive2 = dir / "drive2";
  testing::LoopVolume cardVolume{testing::FileSystem::exfat};
  testing::LoopVolume driveVolume;
};

TEST_F(CountedCopies, ADriveCopyFoundDamagedCountsNowhereUntilASyncMakesItAgain) {
  if (!canDropOverride()) GTEST_SKIP() << "setpriv is missing";
  const json::Value drives = {{{"id", "backup1"}, {"path", drive1}}};
  settings({{"mirrors", drives}, {"required_copies", 2}});
  photos(3);
  auto r = run({"run", card});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  ASSERT_THAT(r.out, HasSubstr("SAFE TO FORMAT " + card + " — all 3 files have 2 verified copies"));

  // Eight bytes in the middle of one drive copy change; its size stays.
  const std::string copy = drive1 + "/" + filesBelow(drive1).at(1);
  std::string bytes = *fileio::readFile(copy);
  for (size_t i = 0; i < 8; ++i) bytes[bytes.size() / 2 + i] ^= 0x5a;
  ASSERT_TRUE(fileio::replaceFile(copy, bytes).ok());

  r = run({"audit", "--full"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("  DAMAGED  backup1: " + copy + "\n"));
  EXPECT_THAT(r.out, HasSubstr("the damaged copies no longer count toward safe to format"));

  // The status names it, counts it missing, and the card is not safe.
  json::Value doc = status();
  const json::Value damaged = item(doc, "copy_damaged");
  ASSERT_TRUE(damaged.is_object()) << doc["attention"].dump();
  EXPECT_EQ(damaged["severity"], "error");
  EXPECT_THAT(damaged["message"].get<std::string>(),
              HasSubstr(copy + " (backup drive 'backup1': its bytes are not the proven ones"));
  EXPECT_EQ(doc["protection"]["fully_protected"], 2);
  EXPECT_EQ(doc["protection"]["mirrors"][0]["verified_copies"], 2);
  EXPECT_EQ(cardRow(doc)["safety"]["safe"], false);

  // A run that cannot write to the drive: the card is not safe to format,
  // and nothing leaves it.
  settings({{"mirrors", drives}, {"required_copies", 2}, {"delete_from_card_after_import", true}});
  const std::string day = fileio::parentPath(copy);
  ASSERT_EQ(::chmod(day.c_str(), 0555), 0);
  r = engineWithoutOverride({"run", card}, dir / "home", options());
  ASSERT_EQ(::chmod(day.c_str(), 0755), 0);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("DO NOT FORMAT " + card + " — 1 of 3 files not yet protected"));
  EXPECT_THAT(r.out, HasSubstr("missing copies: backup drive 'backup1' (1)"));
  EXPECT_THAT(r.out, Not(HasSubstr("deleted ")));
  EXPECT_EQ(filesBelow(card + "/DCIM").size(), 3u);
  EXPECT_EQ(fileio::readFile(copy), bytes);

  // The next sync replaces it in its place, and says so; the audit is clean.
  r = run({"sync"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("backup1: 1 copied, 0 errors, 1 damaged copy replaced"));
  EXPECT_NE(fileio::readFile(copy), bytes);
  r = run({"audit", "--full"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("no problems found"));
  doc = status();
  EXPECT_TRUE(item(doc, "copy_damaged").is_null());
  EXPECT_EQ(doc["protection"]["fully_protected"], 3);

  r = run({"run", card});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("SAFE TO FORMAT " + card + " — all 3 files have 2 verified copies"));
  EXPECT_THAT(r.out, HasSubstr("deleted 3 protected file(s) from " + card));
}

TEST_F(CountedCopies, CopiesOnADriveRemovedFromTheSettingsNoLongerCount) {
  testing::LoopVolume secondDrive;
  const std::string why = secondDrive.mount(dir / "drive2.img", "DRIVE2", kDrive2, drive2, "32M");
  if (!why.empty()) GTEST_SKIP() << why;
  settings({{"mirrors", {{{"id", "backup1"}, {"path", drive1}}, {{"id", "backup2"}, {"path", drive2}}}},
            {"required_copies", 3}});
  photos(2);
  auto r = run({"run", card});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  ASSERT_THAT(r.out, HasSubstr("SAFE TO FORMAT " + card + " — all 2 files have 3 verified copies"));
  EXPECT_EQ(libraryCopies(), (std::vector<json::Value>(2, {"archive", "backup1", "backup2"})));

  // backup2 died and is removed ("Stop Backing Up"); backup3 takes its
  // place but is not plugged in yet.
  settings({{"mirrors", {{{"id", "backup1"}, {"path", drive1}}, {{"id", "backup3"}, {"path", dir / "drive3"}}}},
            {"required_copies", 3},
            {"delete_from_card_after_import", true}});
  r = run({"run", card});
  EXPECT_THAT(r.out, HasSubstr("DO NOT FORMAT " + card + " — 2 of 2 files not yet protected"));
  EXPECT_THAT(r.out, HasSubstr("missing copies: backup drive 'backup3' (2): not connected"));
  EXPECT_THAT(r.out, Not(HasSubstr("deleted ")));
  EXPECT_EQ(filesBelow(card + "/DCIM").size(), 2u);
  const json::Value doc = status();
  EXPECT_EQ(doc["protection"]["fully_protected"], 0);
  EXPECT_EQ(doc["protection"]["total"], 2);
  EXPECT_EQ(cardRow(doc)["safety"]["safe"], false);
  // The library names only the copies that count.
  EXPECT_EQ(libraryCopies(), (std::vector<json::Value>(2, {"archive", "backup1"})));
  // backup2's rows stay: put back in the settings, its copies count again.
  EXPECT_EQ(shell("SELECT count(*) FROM copies WHERE dest_id = 'backup2' AND verified_at IS NOT NULL;"), "2\n");
}

TEST_F(CountedCopies, TheStatusNumbersStayThoseOfTheRowsAfterTheShellsReplace) {
  settings({{"mirrors", {{{"id", "backup1"}, {"path", drive1}}}}, {"required_copies", 2}});
  photos(3);
  auto r = run({"run", card});
  ASSERT_EQ(r.status, 0) << r.out << r.err;

  // The stock shell (recursive triggers off) writes one drive copy again
  // as it is, and another one as not verified.
  shell("REPLACE INTO copies SELECT * FROM copies WHERE dest_id = 'backup1' LIMIT 1;"
        "REPLACE INTO copies (quick_key, dest_id, path, sha256, size, verified_at)"
        " SELECT quick_key, dest_id, path, sha256, size, NULL FROM copies WHERE dest_id = 'backup1'"
        " ORDER BY quick_key DESC LIMIT 1;");
  const std::string verified =
      shell("SELECT count(*) FROM copies WHERE dest_id = 'backup1' AND verified_at IS NOT NULL;");
  ASSERT_EQ(verified, "2\n");

  const json::Value doc = status();
  EXPECT_EQ(doc["protection"]["total"], 3);
  EXPECT_EQ(doc["protection"]["fully_protected"], 2);
  EXPECT_EQ(doc["protection"]["mirrors"][0]["verified_copies"], 2);
  EXPECT_EQ(doc["protection"]["mirrors"][0]["pending"], 1);
  EXPECT_EQ(doc["manifest"]["files"], 3);
  EXPECT_THAT(item(doc, "under_protected")["message"].get<std::string>(), HasSubstr("1 of 3 files"));
  r = run({"audit"});
  EXPECT_THAT(r.out, HasSubstr("  6 copies checked\n"));
}

// Statements of the stock shell that no trigger follows (UPDATE OR REPLACE
// takes out the row in its way silently) or that the triggers do follow:
// after the audit, which counts every kept count again, status says what a
// count of the rows says.
TEST_F(CountedCopies, AfterTheAuditStatusEqualsACountOfTheRowsWhateverTheShellWrote) {
  settings({{"mirrors", {{{"id", "backup1"}, {"path", drive1}}}}, {"required_copies", 2}});
  photos(5);
  auto r = run({"run", card});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string keys = shell("SELECT quick_key FROM files ORDER BY quick_key;");
  std::vector<std::string> key;
  for (size_t at = 0; at < keys.size();) {
    const size_t end = keys.find('\n', at);
    key.push_back(keys.substr(at, end - at));
    at = end + 1;
  }
  ASSERT_EQ(key.size(), 5u);
  struct Case {
    const char* name;
    std::string sql;
    bool drifts;  // whether the kept counts differ from the rows before the audit
  };
  const Case cases[] = {
      {"UPDATE OR REPLACE moves the archive row onto the drive's",
       "UPDATE OR REPLACE copies SET dest_id = 'backup1', verified_at = NULL"
       " WHERE dest_id = 'archive' AND quick_key = '" + key[0] + "';",
       true},
      {"UPDATE OR REPLACE of a file's key takes out another file",
       "UPDATE OR REPLACE files SET quick_key = '" + key[2] + "' WHERE quick_key = '" + key[1] + "';", true},
      {"REPLACE of a verified copy with an unverified one",
       "REPLACE INTO copies (quick_key, dest_id, path, sha256, size, verified_at)"
       " SELECT quick_key, dest_id, path, sha256, size, NULL FROM copies"
       " WHERE dest_id = 'backup1' AND quick_key = '" + key[3] + "';",
       false},
      {"INSERT OR IGNORE of a row that exists",
       "INSERT OR IGNORE INTO copies (quick_key, dest_id, path, size, verified_at)"
       " VALUES ('" + key[4] + "', 'backup1', '/x', 1, NULL);",
       false},
      {"an upsert that withdraws a proof",
       "INSERT INTO copies (quick_key, dest_id, path, size, verified_at) VALUES ('" + key[4] +
           "', 'archive', NULL, 1, NULL) ON CONFLICT (quick_key, dest_id) DO UPDATE SET verified_at = NULL;",
       false},
      {"a delete of a drive copy", "DELETE FROM copies WHERE dest_id = 'backup1' AND quick_key = '" + key[2] + "';",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shell(c.sql);
    r = run({"audit"});
    EXPECT_EQ(r.out.find("differed from the records; counted again") != std::string::npos, c.drifts) << r.out;
    const json::Value doc = status();
    auto count = [this](const std::string& sql) { return std::stoll(shell(sql)); };
    EXPECT_EQ(doc["manifest"]["files"], count("SELECT count(*) FROM files;"));
    EXPECT_EQ(doc["protection"]["total"], count("SELECT count(*) FROM files;"));
    EXPECT_EQ(doc["protection"]["fully_protected"],
              count("SELECT count(*) FROM files f WHERE (SELECT count(*) FROM copies c WHERE c.quick_key ="
                    " f.quick_key AND c.verified_at IS NOT NULL AND c.dest_id IN ('archive', 'backup1')) >= 2;"));
    EXPECT_EQ(doc["protection"]["mirrors"][0]["verified_copies"],
              count("SELECT count(*) FROM copies WHERE dest_id = 'backup1' AND verified_at IS NOT NULL;"));
    EXPECT_EQ(doc["protection"]["mirrors"][0]["pending"],
              count("SELECT count(*) FROM files f WHERE f.dest_path IS NOT NULL AND f.sha256 IS NOT NULL AND NOT"
                    " EXISTS (SELECT 1 FROM copies c WHERE c.quick_key = f.quick_key AND c.dest_id = 'backup1'"
                    " AND c.verified_at IS NOT NULL);"));
  }
}

// An archive file found damaged, with no drive: the sync brings its bytes
// back from the offsite copy, proves them and puts them in its place.
TEST_F(CountedCopies, ADamagedArchiveFileIsRestoredFromTheOffsiteCopy) {
  if (!testing::FakeS3::available()) GTEST_SKIP() << "the system's python3-botocore is missing";
  testing::FakeS3 s3;
  ASSERT_NE(s3.port(), 0);
  settings({{"required_copies", 2}});
  auto o = options();
  o.input = s3.options().accessKey + "\n" + s3.options().secret + "\n";
  auto r = engine({"remote", "add", "--remote", "off", "--bucket", "photos", "--region", "us-east-1", "--endpoint",
                   s3.endpoint(), "--path-style"},
                  dir / "home", o);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  photos(1);
  r = run({"run", card});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  ASSERT_THAT(r.out, HasSubstr("SAFE TO FORMAT " + card + " — all 1 files have 2 verified copies"));

  const std::string file = archive + "/" + filesBelow(archive).at(0);
  const std::string sound = *fileio::readFile(file);
  std::string bytes = sound;
  bytes[bytes.size() / 2] ^= 1;
  ASSERT_TRUE(fileio::replaceFile(file, bytes).ok());
  r = run({"audit", "--full"});
  EXPECT_THAT(r.out, HasSubstr("  DAMAGED  archive: " + file + "\n"));
  EXPECT_EQ(status()["protection"]["fully_protected"], 0);

  r = run({"sync"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("archive: 1 damaged file(s) restored from sound copies"));
  EXPECT_EQ(fileio::readFile(file), sound);
  r = run({"audit", "--full"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(status()["protection"]["fully_protected"], 1);
}

}  // namespace
}  // namespace qf::e2e
