// The card run on real file systems: a card image on a loop device, an
// archive that fills up, and runs killed at random moments.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "engine/core/manifest.h"
#include "engine/core/manifest_sql.h"
#include "tests/e2e/card_run_bed.h"
#include "tests/fakes/gphotos/fake_gphotos.h"
#include "tests/support/fake_s3.h"
#include "tests/support/loop_volume.h"
#include "tests/support/test_seed.h"

namespace qf::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using qf::testing::FakeS3;

// The first test looks the verdict up under this value in upper case, so a UUID changed here
// carries through to that lookup.
constexpr const char* kUuid = "3b7c1f0e-51d4-4c39-9a1e-6f0a2d9c8b11";

// Fixture with a real 32M file system mounted as the card, while the archive and the drive are
// plain folders. The mount needs loop device support from the host, so its tests can be skipped.
class CardOnVolume : public CardRunBed {
 protected:
  void SetUp() override {
    // An empty string means the mount succeeded; any other text is the reason it did not. Skipping
    // in SetUp keeps the test body from running against a folder that is not a volume.
    const std::string why = volume.mount(dir / "card.img", "CARD", kUuid, card, "32M");
    if (!why.empty()) GTEST_SKIP() << why;
  }

  // `n` photos of `size` bytes each on the card, their names starting `stem`.
  void photos(int n, const std::string& stem, size_t size = 4000) {
    for (int i = 0; i < n; ++i) {
      // The name and number lead the content, so photos whose fill letter repeats after 26 still
      // differ. Photo 2 of stem "IMG_" holds "IMG_2" and then `size` times 'c', which makes it
      // slightly longer than `size`.
      photo(card, "DCIM/100CANON/" + stem + std::to_string(i) + ".JPG",
            stem + std::to_string(i) + std::string(size, static_cast<char>('a' + i % 26)));
    }
  }

  // Opens the records anew on each call, so a test sees what the finished runs left there.
  std::unique_ptr<Manifest> manifest() const { return Manifest::open(state + "/manifest.db").value(); }

  const std::string card = root + "/CARD";
  const std::string drive = dir / "drive";
  testing::LoopVolume volume;
};

// The four required copies are the archive, drive 'd', the offsite store and the cloud. Deleting
// and ejecting are both on, so the first run may do them only after all four are proven, and the
// second must do neither.
TEST_F(CardOnVolume, TheMainRoadEndsSafeToFormatOnlyWhenEveryCopyIsProven) {
  if (!FakeS3::available()) GTEST_SKIP() << "the system's python3-botocore is missing";
  FakeS3 s3;
  ASSERT_NE(s3.port(), 0);
  testing::FakeGphotos google;
  fileio::makeDirs(drive);
  settings({{"mirrors", {{{"id", "d"}, {"path", drive}}}},
            {"required_copies", 4},
            {"delete_from_card_after_import", true},
            {"eject_after_import", true}});
  trustDrive("d");
  // A fatal assertion inside a helper only leaves the helper; this wrapper ends the test too, so
  // nothing runs against a half-connected offsite store.
  ASSERT_NO_FATAL_FAILURE(connectOffsite(s3, google));
  // Trust is given while the card is still empty and without importing, so the automatic run below
  // does the whole import itself.
  auto r = run({"trust", "--no-import", card});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  photos(3, "IMG_");

  r = run({"run", "--auto"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("offsite 'off': 3 uploaded + verified, 0 errors"));
  EXPECT_THAT(r.out, HasSubstr("cloud: 3 uploaded + confirmed, 0 errors, 0 skipped"));
  EXPECT_THAT(r.out, HasSubstr("SAFE TO FORMAT " + card + " — all 3 files have 4 verified copies"));
  EXPECT_THAT(r.out, HasSubstr("deleted 3 protected file(s) from " + card));
  EXPECT_THAT(r.out, HasSubstr("ejected " + card));
  EXPECT_THAT(r.out, HasSubstr("3 new ("));
  EXPECT_THAT(r.out,
              HasSubstr(" · Safe to format this card · deleted 3 protected file(s) from CARD · ejected — safe to remove"));
  EXPECT_THAT(recorded("udisksctl.log"), HasSubstr("unmount --no-user-interaction -b /dev/loop"));
  EXPECT_THAT(recorded("udisksctl.log"), HasSubstr("power-off --no-user-interaction -b /dev/loop"));
  EXPECT_THAT(recordedOnce("notify.log", "ejected — safe to remove"), HasSubstr("ejected — safe to remove"));
  EXPECT_TRUE(filesBelow(card + "/DCIM").empty());
  // Three counts the photos alone, although the records snapshot checked below also lies on the
  // drive.
  EXPECT_EQ(filesBelow(drive).size(), 3u);
  EXPECT_TRUE(s3.object("photos", ".quietframe/manifest.snapshot.db"));
  EXPECT_TRUE(fileio::exists(drive + "/.quietframe/manifest.snapshot.db"));
  // The verdict's key holds the UUID in upper case, while the volume was made with it in lower
  // case. The cast to unsigned char is needed because toupper is undefined for negative values.
  std::string upper = kUuid;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // A missing key becomes the text "null", which parses to a JSON null and fails the next
  // assertion with the UUID shown, instead of throwing here.
  const auto verdict = json::parse(manifest()->metaGet("card_safety_" + upper).value_or("null"));
  ASSERT_TRUE(verdict.is_object()) << upper;
  EXPECT_EQ(verdict["safe"], true);
  // The verdict counts the files that were judged, so it stays 3 though the card has since been
  // emptied.
  EXPECT_EQ(verdict["files"], 3);

  // The remote now refuses every upload: the new photos stay on the card,
  // and the run says why and counts the failures.
  s3.setFaults(R"({"status": [{"method": "PUT", "status": 500}]})");
  ::unlink((dir / "udisksctl.log").c_str());
  photos(2, "NEW_");
  r = run({"run", "--auto"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("offsite 'off': 0 uploaded + verified, 2 errors — HTTP 500 from the "
                               "service, will retry"));
  // The count is 2 of 2, not 2 of 5, because the first run deleted its three photos from the card.
  EXPECT_THAT(r.out, HasSubstr("DO NOT FORMAT " + card + " — 2 of 2 files not yet protected"));
  EXPECT_THAT(r.out, HasSubstr("  missing copies: offsite backup 'off' (2): HTTP 500 from the "
                               "service, will retry"));
  EXPECT_THAT(r.out, HasSubstr(", 2 upload errors"));
  EXPECT_THAT(r.out, HasSubstr("not ejecting " + card + " — card is not fully protected"));
  EXPECT_THAT(r.out, Not(HasSubstr("deleted ")));
  EXPECT_EQ(filesBelow(card + "/DCIM").size(), 2u);
  // The log was removed before this run, so an empty text means that the first run's calls were
  // not followed by new ones.
  EXPECT_EQ(recorded("udisksctl.log"), "");
}

// Ten runs are each killed at an arbitrary point and an eleventh is left to finish. Whatever the
// kills left behind, the end state must be that of one undisturbed import: each photo once in the
// records, the archive and the drive.
TEST_F(CardOnVolume, RunsKilledAtRandomMomentsAreCompletedByTheNextRun) {
  fileio::makeDirs(drive);
  // No trust command is given for this card, so "auto_import" set to "all" is what lets the
  // automatic run take it.
  settings({{"mirrors", {{{"id", "d"}, {"path", drive}}}}, {"required_copies", 2}, {"auto_import", "all"}});
  trustDrive("d");
  // 24 photos of about 150 KB are some 3.6 MB, which fits the 32M card easily; space plays no part
  // in this test.
  photos(24, "IMG_", 150000);
  const unsigned seed = testing::testSeed();
  // The trace is added to each failure below, so the same series of delays can be drawn again from
  // its seed.
  SCOPED_TRACE("random kill moments from seed " + std::to_string(seed));
  std::mt19937 random(seed);
  // A run killed while it makes its records snapshot leaves the snapshot's
  // folder in its temporary folder: that one is the test's own.
  fileio::makeDirs(dir / "tmp");
  for (int i = 0; i < 10; ++i) {
    const int pid = testing::startProcess({kEngine, "run", "--auto"}, [&] {
      auto o = options();
      o.env["HOME"] = dir / "home";
      o.env["TMPDIR"] = dir / "tmp";
      return o;
    }());
    // The delay is 0 to 1499 ms, so a kill may land before any work or after the run has ended. A
    // child that has ended keeps its pid until it is waited for, so the signal cannot reach
    // another process.
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 1500));
    ::kill(pid, SIGKILL);
    // Waiting here makes sure the killed run is gone before the next one starts, so two runs never
    // work on the same records at once.
    testing::waitProcess(pid);
  }
  const auto r = run({"run", "--auto"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("SAFE TO FORMAT " + card + " — all 24 files have 2 verified copies"));

  auto m = manifest();
  // Both counts are needed: a photo recorded again after a kill would give 25 rows but still 24
  // distinct keys, and a lost one would lower both.
  const auto rows = ManifestSql::rows(*m, "SELECT count(*), count(DISTINCT quick_key) FROM files");
  EXPECT_EQ(rows[0][0], "24");
  EXPECT_EQ(rows[0][1], "24");
  // Nothing stray: every file on the archive and the drive is a recorded copy.
  for (const std::string& folder : {archive, drive}) {
    // The program's own files under .quietframe are left out, so a leftover partial copy elsewhere
    // in the folder would show as a 25th line.
    const auto found = testing::runProcess({"find", folder, "-type", "f", "-not", "-path", "*/.quietframe/*"});
    size_t lines = 0;
    for (char ch : found.out) lines += ch == '\n';
    EXPECT_EQ(lines, 24u) << folder << "\n" << found.out;
  }
  EXPECT_EQ(ManifestSql::rows(*m, "SELECT 1 FROM copies WHERE dest_id='d' AND verified_at IS NOT NULL").size(), 24u);
}

// Fixture whose archive is the small volume; the card is an ordinary folder, so only the archive
// can run out of room.
class FullArchive : public CardRunBed {
 protected:
  void SetUp() override {
    const std::string why = volume.mount(dir / "archive.img", "ARCHIVE", kUuid, archive, "16M");
    if (!why.empty()) GTEST_SKIP() << why;
  }
  testing::LoopVolume volume;
};

TEST_F(FullArchive, AnArchiveThatFillsUpFailsCleanlyAndTheNextRunCompletes) {
  settings();
  // Ballast leaves room for about half of the card.
  const std::string ballast = archive + "/ballast";
  // 9 MiB of ballast and six photos of 1,000,001 bytes come to about 15.4 million bytes. The 16
  // MiB image cannot hold them beside the file system's own structures.
  ASSERT_EQ(std::system(("dd if=/dev/zero of='" + ballast + "' bs=1M count=9 status=none").c_str()), 0);
  const std::string c = root + "/CARD";
  for (int i = 0; i < 6; ++i) {
    photo(c, "DCIM/100/IMG_" + std::to_string(i) + ".JPG",
          std::to_string(i) + std::string(1000000, static_cast<char>('a' + i)));
  }
  auto r = run({"run", c});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_THAT(r.err, HasSubstr("No space left on device"));
  EXPECT_THAT(r.out, HasSubstr("DO NOT FORMAT " + c));
  {
    // The inner scope closes these records before the next run opens them.
    auto m = Manifest::open(state + "/manifest.db").value();
    for (const auto& row : ManifestSql::rows(*m, "SELECT dest_path, size FROM files")) {
      // Each recorded file must have its full recorded size on disk, so the copy cut short by the
      // full archive may not be recorded as imported.
      EXPECT_EQ(fileio::fileSize(*row[0]), std::stoll(*row[1])) << *row[0];
    }
    EXPECT_LT(ManifestSql::rows(*m, "SELECT 1 FROM files").size(), 6u);
  }

  ASSERT_EQ(::unlink(ballast.c_str()), 0);
  r = run({"run", c});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("SAFE TO FORMAT " + c + " — all 6 files have 1 verified copy"));
}

// Here the backup drive is the small volume, so the archive can take the whole card while the
// drive cannot.
class FullDrive : public CardRunBed {
 protected:
  void SetUp() override {
    const std::string why = volume.mount(dir / "drive.img", "DRIVE", kUuid, drive, "16M");
    if (!why.empty()) GTEST_SKIP() << why;
  }
  const std::string drive = dir / "drive";
  testing::LoopVolume volume;
};

// A drive that fills up during an import is called full, with its free space
// and what waits, by the run's summary, sync and status, each failed copy
// still counted; the remedy is room, never a sync. Once it has room, it is no
// longer full and a sync completes it.
TEST_F(FullDrive, ADriveThatFillsUpIsCalledFullUntilItHasRoom) {
  settings({{"mirrors", {{{"id", "d"}, {"path", drive}}}}, {"required_copies", 2}});
  // Ballast leaves room for a few of the card's photos.
  const std::string ballast = drive + "/ballast";
  // At most 6 MiB of the 16 remain, less what the file system uses, for ten photos of 1,000,001
  // bytes each.
  ASSERT_EQ(std::system(("dd if=/dev/zero of='" + ballast + "' bs=1M count=10 status=none").c_str()), 0);
  const std::string c = root + "/CARD";
  for (int i = 0; i < 10; ++i) {
    photo(c, "DCIM/100/IMG_" + std::to_string(i) + ".JPG",
          std::to_string(i) + std::string(1000000, static_cast<char>('a' + i)));
  }
  auto r = run({"run", c});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  // All ten count as new because they reach the archive; only their second copies fail.
  EXPECT_THAT(r.out, HasSubstr("10 new ("));
  EXPECT_THAT(r.out, HasSubstr(" errors in "));
  EXPECT_THAT(r.out, HasSubstr("DO NOT FORMAT " + c));
  EXPECT_THAT(r.out, HasSubstr("missing copies: backup drive 'd' ("));
  EXPECT_THAT(r.out, HasSubstr("): full ("));
  EXPECT_THAT(r.out, HasSubstr(" · backup drive 'd' is full: "));
  EXPECT_THAT(r.out, HasSubstr(" waiting — free space on it or use another drive"));
  // The want of space is told once, not once per file.
  size_t told = 0;
  // Searching again from one past each hit counts the occurrences of the message in the error
  // output.
  for (size_t at = r.err.find("to backup drive d: "); at != std::string::npos; at = r.err.find("to backup drive d: ", at + 1))
    ++told;
  EXPECT_EQ(told, 1u) << r.err;

  r = run({"status"});
  json::Value doc = json::parse(r.out);
  const json::Value full = doc["protection"]["mirrors"][0]["full"];
  ASSERT_TRUE(full.is_object()) << r.out;
  // How many photos fit depends on the file system's overhead, so the number is read from status
  // and reused in the sync checks below.
  const int64_t waiting = full["waiting"].get<int64_t>();
  EXPECT_GE(waiting, 5);
  EXPECT_EQ(doc["protection"]["mirrors"][0]["pending"].get<int64_t>(), waiting);
  EXPECT_LT(full["free"].get<int64_t>(), full["waiting_bytes"].get<int64_t>());
  std::string items;
  for (const auto& item : doc["attention"]) items += item["code"].get<std::string>() + ": " + item["message"].get<std::string>() + "\n";
  EXPECT_THAT(items, HasSubstr("drive_full: Backup drive 'd' is full: "));
  EXPECT_THAT(items, HasSubstr(std::to_string(waiting) + " file(s) ("));
  EXPECT_THAT(items, HasSubstr("free space on backup drive 'd' or use another drive"));
  EXPECT_THAT(items, Not(HasSubstr("sync to copy them to backup drive 'd'")));

  r = run({"sync"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  // The space left is too small for even one more photo, so each waiting file is counted as an
  // error and none is copied.
  EXPECT_THAT(r.out, HasSubstr("d: 0 copied, " + std::to_string(waiting) + " errors\n"));
  EXPECT_THAT(r.out, HasSubstr("backup drive 'd' is full: "));

  // Room again: no longer full, and the sync completes the drive.
  ASSERT_EQ(::unlink(ballast.c_str()), 0);
  // No run or sync comes between the removal and this status, so "full" has to follow the drive's
  // present free space and not the last failure.
  r = run({"status"});
  doc = json::parse(r.out);
  EXPECT_TRUE(doc["protection"]["mirrors"][0]["full"].is_null()) << r.out;
  EXPECT_THAT(r.out, Not(HasSubstr("drive_full")));
  r = run({"sync"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // Exactly the files that were waiting are copied; those already on the drive are not copied
  // again.
  EXPECT_THAT(r.out, HasSubstr("d: " + std::to_string(waiting) + " copied, 0 errors\n"));
  EXPECT_THAT(r.out, Not(HasSubstr("is full")));
}

}  // namespace
}  // namespace qf::e2e
