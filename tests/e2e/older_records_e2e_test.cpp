// Records of an earlier version: the release before the schema had versions
// left its manifest as testdata/previous_release_manifest.sql holds it, and
// the release of version 4 (its census kept by day) as
// testdata/version4_manifest.sql. "status" reads such records as they stand
// and writes nothing into them; the next run upgrades them once, saying so
// in its log and its progress record.
#include <signal.h>
#include <sqlite3.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "engine/core/file_io.h"
#include "engine/core/json_text.h"
#include "engine/core/manifest_schema.h"
#include "tests/e2e/card_run_bed.h"
#include "tests/e2e/release_records.h"

namespace qf::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class OlderRecords : public CardRunBed {
 protected:
  void SetUp() override {
    settings({{"notify", false}});
    ASSERT_NO_FATAL_FAILURE(writePreviousRelease(manifest));
  }

  // The previous release's manifest at `path`, built from its dump.
  static void writePreviousRelease(const std::string& path,
                                   const std::string& name = "previous_release_manifest.sql") {
    writeReleaseRecords(path, name);
  }

  // The attention items of a status document with `code`.
  static std::vector<json::Value> items(const json::Value& doc, const std::string& code) {
    std::vector<json::Value> out;
    for (const auto& item : doc["attention"]) {
      if (item["code"] == code) out.push_back(item);
    }
    return out;
  }

  static int64_t userVersion(const std::string& path) {
    sqlite3* db = nullptr;
    int64_t version = -1;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* stmt = nullptr;
      if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &stmt, nullptr) == SQLITE_OK &&
          sqlite3_step(stmt) == SQLITE_ROW)
        version = sqlite3_column_int64(stmt, 0);
      sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return version;
  }

  const std::string manifest = state + "/manifest.db";
};

TEST_F(OlderRecords, StatusReadsThemAsTheyStandAndWritesNothing) {
  ASSERT_EQ(userVersion(manifest), 0);
  const auto before = fileio::readFile(manifest);
  ASSERT_TRUE(before);

  const auto r = run({"status"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const json::Value doc = json::parse(r.out);
  EXPECT_EQ(doc["manifest"]["files"], 4);
  EXPECT_EQ(doc["protection"]["total"], 4);
  EXPECT_EQ(doc["library_marks"]["hidden"], 1);
  const auto due = items(doc, "records_upgrade_due");
  ASSERT_EQ(due.size(), 1u) << r.out;
  EXPECT_EQ(due[0]["severity"], "info");
  EXPECT_THAT(due[0]["message"].get<std::string>(),
              HasSubstr("The records of 4 photos were written by an earlier version of Quietframe — the next "
                        "import or sync upgrades them"));

  EXPECT_EQ(fileio::readFile(manifest), before) << "status wrote into the previous release's records";
  EXPECT_FALSE(fileio::exists(manifest + "-journal"));
  EXPECT_EQ(userVersion(manifest), 0);
}

// A version-4 file kept its census by import and capture day: status reads
// those groups as they stand, writing nothing, and says what the upgraded
// file's classes say.
TEST_F(OlderRecords, StatusReadsAVersion4CensusAsItStandsAndAgreesWithTheUpgrade) {
  std::filesystem::remove(manifest);
  ASSERT_NO_FATAL_FAILURE(writePreviousRelease(manifest, "version4_manifest.sql"));
  settings({{"notify", false}, {"mirrors", {{{"id", "backup1"}, {"path", std::string(dir / "backup1")}}}}, {"required_copies", 2}});
  ASSERT_EQ(userVersion(manifest), 4);
  const auto before = fileio::readFile(manifest);
  auto protection = [this]() {
    const auto r = run({"status"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return json::parse(r.out)["protection"];
  };
  const json::Value older = protection();
  EXPECT_EQ(older["total"], 4);
  EXPECT_EQ(older["fully_protected"], 2);
  EXPECT_EQ(older["mirrors"][0]["pending"], 2);
  EXPECT_EQ(fileio::readFile(manifest), before) << "status wrote into version 4's records";

  const auto upgrade = run({"stats", "--db", manifest});
  ASSERT_EQ(upgrade.status, 0) << upgrade.out << upgrade.err;
  ASSERT_EQ(userVersion(manifest), ManifestSchema::version);
  EXPECT_EQ(protection(), older);
}

// The first run says that it upgrades the records and how many photos they
// hold, its progress record saying "upgrading" meanwhile (held where the
// upgrade begins); the run after it upgrades nothing.
TEST_F(OlderRecords, TheNextRunUpgradesThemOnceAndSaysSo) {
  const std::string cardPath = card("CARD", 1);
  const std::string upgrading = "upgrading the records of 4 photos to this version of Quietframe";

  testing::ProcessOptions held = options();
  held.env["HOME"] = dir / "home";
  held.env["QUIETFRAME_TEST_HOLD"] = "records-upgrade";
  const std::string err = dir / "held.err";
  const int pid = testing::startProcess({kEngine, "run", cardPath}, held, dir / "held.out", err);
  bool reached = false;
  for (int i = 0; i < 6000 && !reached; ++i) {
    reached = fileio::readFile(err).value_or("").find("held at records-upgrade\n") != std::string::npos;
    if (!reached) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::string progress = fileio::readFile(state + "/progress.json").value_or("{}");
  ::kill(pid, SIGTERM);
  (void)testing::waitProcess(pid);
  ASSERT_TRUE(reached) << fileio::readFile(err).value_or("");
  const json::Value record = json::parse(progress);
  EXPECT_EQ(record["kind"], "upgrade");
  EXPECT_EQ(record["phase"], "upgrading");
  EXPECT_EQ(record["total"], 4);
  EXPECT_EQ(userVersion(manifest), 0) << "stopped before the upgrade";

  auto r = run({"run", cardPath});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const size_t at = r.out.find(upgrading);
  ASSERT_NE(at, std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(upgrading, at + 1), std::string::npos) << r.out;
  EXPECT_THAT(r.out, HasSubstr("records of 4 photos upgraded in "));
  EXPECT_LT(at, r.out.find("importing from")) << r.out;
  EXPECT_THAT(r.out, HasSubstr("1 new ("));
  EXPECT_GT(userVersion(manifest), 0);
  EXPECT_FALSE(fileio::exists(state + "/progress.json"));

  r = run({"status"});
  ASSERT_EQ(r.status, 0) << r.err;
  const json::Value doc = json::parse(r.out);
  EXPECT_EQ(doc["manifest"]["files"], 5);
  EXPECT_TRUE(items(doc, "records_upgrade_due").empty()) << r.out;

  r = run({"run", cardPath});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, Not(HasSubstr("upgrad")));
}

}  // namespace
}  // namespace qf::e2e
