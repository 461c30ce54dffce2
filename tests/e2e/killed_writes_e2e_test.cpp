// The engine killed (SIGKILL) in each kind of write it makes to the manifest:
// an import, tags over thousands of photos, a sync to a backup drive, the
// user's word for a drive, a restore of the records over those in place, and
// the upgrade of older records. Whatever the moment, the next command rolls
// the interrupted write back without taking its journal for a stranger's,
// the same command then runs to its end, and the records pass SQLite's
// integrity check with every kept count equal to a count made again.
#include <signal.h>
#include <sys/wait.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/file_io.h"
#include "engine/core/json_text.h"
#include "engine/core/local_time.h"
#include "engine/core/manifest.h"
#include "engine/core/manifest_recount.h"
#include "engine/core/manifest_sql.h"
#include "engine/protection/records_drive_copies.h"
#include "engine/protection/records_snapshot.h"
#include "tests/e2e/card_run_bed.h"
#include "tests/e2e/release_records.h"
#include "tests/support/test_seed.h"

namespace qf::e2e {
namespace {

using ::testing::HasSubstr;

class KilledWrites : public CardRunBed {
 protected:
  KilledWrites() { extraEnv["LC_ALL"] = "C"; }

  // Empties the bed: no state, archive, photos or drive.
  void fresh() {
    for (const std::string& folder : {state, archive, photos, drive}) std::filesystem::remove_all(folder);
    fileio::makeDirs(state);
    fileio::makeDirs(drive);
    settings({{"notify", false}, {"mirrors", {{{"id", "backup"}, {"path", drive}, {"required", true}}}}});
  }

  // `n` small photos of distinct bytes in the photos folder, from `first` on.
  void makePhotos(int n, int first = 0) {
    for (int i = first; i < first + n; ++i)
      dir.write("photos/IMG_" + std::to_string(i) + ".JPG",
                testing::fakeJpeg("2024:05:01 10:00:00", "photo " + std::to_string(i) + std::string(500, 'p')));
  }

  // The direct import of the photos folder into the archive and the records.
  std::vector<std::string> importArgs(bool toDrive) const {
    std::vector<std::string> args{"run", photos, "--archive", archive, "--db", db};
    if (toDrive) args.insert(args.end(), {"--mirror", "backup:" + drive});
    return args;
  }

  void ran(const std::vector<std::string>& args) {
    const auto r = run(args);
    ASSERT_EQ(r.status, 0) << args[0] << ": " << r.out << r.err;
  }

  // `n` photos recorded straight into the manifest (no files behind them),
  // and a key list of all of them.
  void recordMany(int n) {
    auto m = Manifest::open(db);
    ASSERT_TRUE(m.ok());
    ASSERT_TRUE(m.value()->begin().ok());
    std::string keys;
    for (int i = 0; i < n; ++i) {
      Manifest::ImportRecord rec;
      char key[65];
      std::snprintf(key, sizeof key, "%064d", i);
      rec.quickKey = key;
      rec.sha256 = std::string(64, 'f');
      rec.size = 10;
      rec.srcName = "IMG_" + std::to_string(i) + ".JPG";
      rec.destPath = archive + "/2024/2024-05-01/" + rec.srcName;
      rec.importedAt = "2024-05-02T10:00:00.000000";
      ASSERT_TRUE(m.value()->recordImport(rec).ok());
      keys += rec.quickKey + "\n";
    }
    ASSERT_TRUE(m.value()->commit().ok());
    dir.write("keys.txt", keys);
  }

  // Records of version 4 (its census kept by day) from the dump in testdata,
  // grown to `n` more photos, each with its archive copy.
  void version4Records(int n) {
    writeReleaseRecords(
        db, "version4_manifest.sql",
        "BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(n) +
            ") INSERT INTO files SELECT 'g' || i, 's' || i, 10, 'IMG_' || i || '.JPG', "
            "'/arc/2024/2024-05-01/IMG_' || i || '.JPG', '2024-05-02T10:00:00.000000', "
            "'2024-05-02T10:00:01.000000', NULL, NULL, 'jpg', '2024-05-01' FROM n; "
            "INSERT INTO copies SELECT quick_key, 'archive', NULL, NULL, size, verified_at, NULL, NULL FROM files "
            "WHERE quick_key LIKE 'g%'; COMMIT;");
  }

  // A copy of the records on the drive, as the records backup writes it.
  void recordsOnDrive() {
    auto m = Manifest::open(db).value();
    auto prepared = RecordsBackup::prepare(*m);
    ASSERT_TRUE(prepared.ok());
    const Date saved(std::chrono::seconds(1700000000));
    ASSERT_EQ(RecordsBackup::writeToDrive(prepared.value(), drive, saved), RecordsBackup::Outcome::written());
    prepared.value().discard();
  }

  // Whether the manifest's journal is there and holds a transaction's pages.
  bool journalHot() const {
    const auto bytes = fileio::readFile(db + "-journal");
    return bytes && !bytes->empty() && (*bytes)[0] != '\0';
  }

  // Starts the engine with `args`, and kills it `delay` after its first write
  // put pages into the manifest's journal (or after `delay` when it ends or
  // ten seconds pass without one). Whether it was killed in a write.
  bool killedInWrite(const std::vector<std::string>& args, std::chrono::microseconds delay) {
    testing::ProcessOptions o = options();
    o.env["HOME"] = dir / "home";
    std::vector<std::string> argv{kEngine};
    argv.insert(argv.end(), args.begin(), args.end());
    const int pid = testing::startProcess(argv, o, dir / "killed.out", dir / "killed.err");
    bool ended = false;
    bool seen = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ended && !seen && std::chrono::steady_clock::now() < until) {
      seen = journalHot();
      ended = ::waitpid(pid, nullptr, WNOHANG) == pid;
      if (!seen && !ended) std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    if (ended) return false;
    std::this_thread::sleep_for(delay);
    const bool inWrite = journalHot();
    ::kill(pid, SIGKILL);
    (void)testing::waitProcess(pid);
    return inWrite;
  }

  const std::string photos = dir / "photos";
  const std::string drive = dir / "drive";
  const std::string db = state + "/manifest.db";
};

TEST_F(KilledWrites, TheNextCommandRollsBackAndTheSameCommandEndsWithSoundRecords) {
  struct Case {
    std::string name;
    std::function<void()> prepare;
    std::vector<std::string> args;  // the command killed, then run again
    std::string again;              // what its run again prints
    int64_t files;                  // the photos the records hold at the end
  };
  const std::vector<Case> cases = {
      {"an import", [&] { makePhotos(150); }, importArgs(true), "already imported, 0 errors", 150},
      {"tags over thousands of photos", [&] { recordMany(4000); },
       {"tag", "add", "--keys", dir / "keys.txt", "--tag", "trip"}, "tagged ", 4000},
      {"a sync to a backup drive",
       [&] {
         makePhotos(150);
         ran(importArgs(false));
         ran({"trust-drive", "--id", "backup"});
       },
       {"sync"}, "backup: ", 150},
      {"the user's word for a drive",
       [&] {
         makePhotos(150);
         ran(importArgs(true));
         for (int i = 0; i < 150; i += 2)
           std::filesystem::remove(drive + "/2024/2024-05-01/IMG_" + std::to_string(i) + ".JPG");
       },
       {"trust-drive", "--id", "backup"}, "backup drive 'backup' is known at ", 150},
      {"a restore over the records in place",
       [&] {
         makePhotos(20);
         ran(importArgs(false));
         recordsOnDrive();
         makePhotos(150, 20);
         ran(importArgs(false));
       },
       {"records", "restore", "--from", drive, "--replace"}, "restored Quietframe's records: 170 photo(s)", 170},
      {"the upgrade of older records", [&] { version4Records(20000); }, {"stats"}, "20004 files, ", 20004},
  };
  const unsigned seed = testing::testSeed();
  std::mt19937 random(seed);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    c.prepare();
    if (HasFatalFailure()) return;
    const auto delay = std::chrono::microseconds(random() % 3000);
    const bool inWrite = killedInWrite(c.args, delay);
    std::cout << c.name << ": killed " << delay.count() << " us after the first journal, "
              << (inWrite ? "in a write" : "between writes") << "\n";

    const auto status = run({"status"});
    ASSERT_EQ(status.status, 0) << status.err;
    const auto document = json::parse(status.out);  // outlives the loop over its member
    for (const auto& item : document.at("attention")) EXPECT_NE(item["code"], "manifest_damaged") << item["message"];
    EXPECT_FALSE(journalHot());

    const auto again = run(c.args);
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_THAT(again.out, HasSubstr(c.again));

    auto m = Manifest::open(db);
    ASSERT_TRUE(m.ok());
    EXPECT_EQ(m.value()->stats().files, c.files);
    EXPECT_EQ(ManifestSql::rows(*m.value(), "PRAGMA integrity_check"),
              (std::vector<Manifest::Row>{{std::string("ok")}}));
    const auto drifted = ManifestRecount::recountKept(*m.value());
    ASSERT_TRUE(drifted.ok());
    EXPECT_EQ(drifted.value(), std::vector<std::string>{}) << "kept counts that differ from a recount";
  }
}

}  // namespace
}  // namespace qf::e2e
