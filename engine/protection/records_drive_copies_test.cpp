#include "engine/core/manifest_sql.h"
#include "engine/protection/records_drive_copies.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/file_io.h"
#include "engine/core/quick_key.h"
#include "engine/protection/records_layout.h"
#include "engine/protection/records_ledger.h"
#include "tests/support/folder_names.h"
#include "tests/support/temp_dir.h"

namespace qf::RecordsBackup {
namespace {

Date at(const std::string& stamp) { return localtime::parseIsoTimestamp(stamp).value(); }

struct stat statOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

// A manifest in a state directory and one backup drive.
class DriveCopies : public ::testing::Test {
 protected:
  DriveCopies() {
    stateDir = dir / "state";
    fileio::makeDirs(stateDir);
    manifest = Manifest::open(stateDir + "/manifest.db").value();
    usb.id = "usb";
    usb.root = dir / "drives/usb";
    fileio::makeDirs(usb.root);
  }

  // Makes the manifest list exactly `n` photos.
  void setFiles(int n) {
    ASSERT_TRUE(ManifestSql::run(*manifest, "DELETE FROM files").ok());
    ASSERT_TRUE(ManifestSql::run(*manifest, "BEGIN").ok());
    for (int i = 0; i < n; ++i) {
      Manifest::ImportRecord r;
      char key[65];
      std::snprintf(key, sizeof key, "%064d", i);
      r.quickKey = key;
      r.sha256 = key;
      r.size = 1;
      r.srcName = "a.jpg";
      r.destPath = dir / ("archive/" + std::to_string(i) + ".jpg");
      char when[40];
      std::snprintf(when, sizeof when, "2025-01-01T00:00:%02d.000000", i % 60);
      r.importedAt = when;
      ASSERT_TRUE(manifest->recordImport(r).ok());
    }
    ASSERT_TRUE(ManifestSql::run(*manifest, "COMMIT").ok());
  }

  Prepared prepared() { return prepare(*manifest).value(); }

  // One drive pass at `stamp`; gives what it wrote to standard error.
  std::string pass(const std::string& stamp) {
    ::testing::internal::CaptureStderr();
    toDrivesWithClock(*manifest, {usb}, [&] { return at(stamp); });
    return ::testing::internal::GetCapturedStderr();
  }

  std::optional<int64_t> currentFiles() const {
    auto copy = Records::inspect(latestFile(usb.root), "usb");
    return copy ? std::optional(copy->files) : std::nullopt;
  }
  std::vector<std::string> history() const { return testing::sortedNamesIn(historyDir(usb.root)); }
  Ledger::Entry entry() const { return loadLedger(stateDir).copies.at("usb"); }

  testing::TempDir dir;
  std::string stateDir;
  std::unique_ptr<Manifest> manifest;
  MirrorSpec usb;
};

TEST_F(DriveCopies, FirstPassSameDayAndLaterDay) {
  setFiles(3);
  EXPECT_EQ(pass("2025-03-14T10:00:00"), "");
  EXPECT_TRUE(fileio::isDirectory(historyDir(usb.root)));
  EXPECT_EQ(history(), std::vector<std::string>{});
  EXPECT_EQ(currentFiles(), 3);
  EXPECT_FALSE(fileio::exists(temporaryFile(usb.root)));
  EXPECT_EQ(Records::inspect(latestFile(usb.root), "")->savedAt, at("2025-03-14T10:00:00"));
  Ledger::Entry first{"drive", "2025-03-14T10:00:00.000000", 3, "2025-01-01T00:00:02.000000",
                      QuickKey::fullHash(latestFile(usb.root)).value(), std::nullopt,
                      std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(entry(), first);

  // The same day: replaced in place, nothing enters the history.
  setFiles(4);
  pass("2025-03-14T23:59:59");
  EXPECT_EQ(history(), std::vector<std::string>{});
  EXPECT_EQ(currentFiles(), 4);
  const std::string dayOne = *fileio::readFile(latestFile(usb.root));

  // A later day: the previous copy enters the history under its own day.
  setFiles(5);
  pass("2025-03-15T00:00:01");
  EXPECT_EQ(history(), std::vector<std::string>{"2025-03-14.db"});
  EXPECT_EQ(fileio::readFile(historyDir(usb.root) + "/2025-03-14.db"), dayOne);
  EXPECT_EQ(Records::inspect(historyDir(usb.root) + "/2025-03-14.db", "")->savedAt,
            at("2025-03-14T23:59:59"));
  EXPECT_EQ(currentFiles(), 5);
  EXPECT_EQ(entry().files, 5);
}

// A drive whose current copy is the snapshot already is not written again:
// the file there keeps its inode and time, and the history and the ledger's
// saved time stay. Whatever casts doubt on that copy has it written again.
TEST_F(DriveCopies, UnchangedRecordsAreNotWrittenAgain) {
  setFiles(3);
  pass("2025-03-14T10:00:00");
  const struct stat first = statOf(latestFile(usb.root));
  EXPECT_EQ(pass("2025-03-16T10:00:00"), "");
  const struct stat again = statOf(latestFile(usb.root));
  EXPECT_EQ(again.st_ino, first.st_ino);
  EXPECT_EQ(again.st_mtim.tv_sec, first.st_mtim.tv_sec);
  EXPECT_EQ(history(), std::vector<std::string>{});
  EXPECT_EQ(entry().savedAt, "2025-03-14T10:00:00.000000");
  EXPECT_EQ(entry().files, 3);

  struct Case {
    const char* name;
    std::function<void()> doubt;
  };
  const std::vector<Case> cases = {
      {"an attempt failed since",
       [&] { updateLedger(stateDir, [](Ledger& l) { l.copies["usb"].error = "disk full"; }); }},
      {"the copy there has another size",
       [&] {
         auto bytes = fileio::readFile(latestFile(usb.root)).value();
         ASSERT_TRUE(fileio::replaceFile(latestFile(usb.root), bytes + "x").ok());
       }},
      {"no ledger", [&] { ::unlink(ledgerPath(stateDir).c_str()); }},
  };
  int hour = 11;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.doubt();
    const ino_t before = statOf(latestFile(usb.root)).st_ino;
    const std::string stamp = "2025-03-16T" + std::to_string(hour++) + ":00:00";
    EXPECT_EQ(pass(stamp), "");
    EXPECT_NE(statOf(latestFile(usb.root)).st_ino, before);
    EXPECT_EQ(entry().savedAt, stamp + ".000000");
    EXPECT_EQ(entry().error, std::nullopt);
    EXPECT_EQ(currentFiles(), 3);
  }
}

// A changed snapshot replaces the current copy on a later day, and the
// earlier copy enters the history: as a hard link to that same file where
// the drive has links, as a copy where it has none; the same bytes and time
// either way.
TEST_F(DriveCopies, EarlierCopyEntersTheHistoryAsALinkOrACopy) {
  for (bool links : {true, false}) {
    SCOPED_TRACE(links ? "links" : "no links");
    std::filesystem::remove_all(usb.root + "/.quietframe");
    setFiles(3);
    Prepared p = prepared();
    ASSERT_EQ(writeToDrive(p, usb.root, at("2025-03-14T10:00:00")), Outcome::written());
    p.discard();
    const std::string earlier = *fileio::readFile(latestFile(usb.root));
    const ino_t earlierInode = statOf(latestFile(usb.root)).st_ino;

    setFiles(4);
    DriveCalls calls;
    if (!links) {
      calls.link = [](const char*, const char*) {
        errno = EPERM;
        return -1;
      };
    }
    p = prepared();
    EXPECT_EQ(writeToDrive(p, usb.root, at("2025-03-15T10:00:00"), calls), Outcome::written());
    p.discard();
    const std::string kept = historyDir(usb.root) + "/2025-03-14.db";
    EXPECT_EQ(history(), std::vector<std::string>{"2025-03-14.db"});
    EXPECT_EQ(fileio::readFile(kept), earlier);
    EXPECT_EQ(statOf(kept).st_ino == earlierInode, links);
    EXPECT_EQ(Records::inspect(kept, "")->savedAt, at("2025-03-14T10:00:00"));
    EXPECT_EQ(currentFiles(), 4);
  }
}

TEST_F(DriveCopies, MuchSmallerSnapshotKeepsTheEarlierCopy) {
  for (bool laterDay : {false, true}) {
    SCOPED_TRACE(laterDay ? "later day" : "same day");
    ::unlink(ledgerPath(stateDir).c_str());
    std::filesystem::remove_all(usb.root + "/.quietframe");
    setFiles(100);
    pass("2025-03-14T10:00:00");
    const std::string hundred = *fileio::readFile(latestFile(usb.root));

    setFiles(40);
    std::string err = pass(laterDay ? "2025-03-15T10:00:00" : "2025-03-14T11:00:00");
    EXPECT_EQ(err,
              "WARNING: records on 'usb' now list 40 photo(s), far fewer than before: the "
              "earlier copy is kept\n");
    std::vector<std::string> expected{"2025-03-14-before-drop.db"};
    if (laterDay) expected.push_back("2025-03-14.db");
    EXPECT_EQ(history(), expected);
    for (const auto& name : expected)
      EXPECT_EQ(fileio::readFile(historyDir(usb.root) + "/" + name), hundred) << name;
    EXPECT_EQ(currentFiles(), 40);
    EXPECT_EQ(entry().files, 40);
    EXPECT_EQ(entry().droppedFrom, 100);
  }
}

TEST_F(DriveCopies, EmptySnapshotNeverReplacesACopyWithPhotos) {
  struct Case {
    const char* name;
    std::optional<int> onDrive;  // photos of the drive's current copy; none: no copy
    Outcome expected;
  };
  const std::vector<Case> cases = {
      {"no copy", std::nullopt, Outcome::written()},
      {"copy with 0 photos", 0, Outcome::written()},
      {"copy with 1 photo", 1, Outcome::refused()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(usb.root + "/.quietframe");
    if (c.onDrive) {
      setFiles(*c.onDrive);
      const Prepared first = prepared();
      writeToDrive(first, usb.root, at("2025-03-13T10:00:00"));
      first.discard();
    }
    setFiles(0);
    const auto before = fileio::readFile(latestFile(usb.root));
    Prepared p = prepared();
    EXPECT_EQ(writeToDrive(p, usb.root, at("2025-03-14T10:00:00")), c.expected);
    p.discard();
    if (c.expected == Outcome::refused()) {
      EXPECT_EQ(fileio::readFile(latestFile(usb.root)), before);
      EXPECT_EQ(Records::inspect(latestFile(usb.root), "")->savedAt, at("2025-03-13T10:00:00"));
      EXPECT_EQ(history(), std::vector<std::string>{});
    } else {
      EXPECT_EQ(currentFiles(), 0);
    }
  }

  // Through the pass: the refusal is reported and the ledger keeps the good copy.
  std::filesystem::remove_all(usb.root + "/.quietframe");
  setFiles(1);
  pass("2025-03-13T10:00:00");
  setFiles(0);
  EXPECT_EQ(pass("2025-03-14T10:00:00"),
            "WARNING: records not copied to 'usb': they list no photos, and the copy there was "
            "kept\n");
  EXPECT_EQ(entry().files, 1);
  EXPECT_EQ(entry().savedAt, "2025-03-13T10:00:00.000000");
  EXPECT_EQ(entry().error, "the records list no photos; the copy there was kept");
  EXPECT_EQ(entry().errorAt, "2025-03-14T10:00:00.000000");
}

TEST_F(DriveCopies, UnreadableCurrentCopyIsReplacedNotKept) {
  fileio::makeDirs(usb.root + "/.quietframe");
  dir.write("drives/usb/.quietframe/manifest.snapshot.db", "not a database");
  setFiles(2);
  Prepared p = prepared();
  EXPECT_EQ(writeToDrive(p, usb.root, at("2025-03-14T10:00:00")), Outcome::written());
  p.discard();
  EXPECT_EQ(currentFiles(), 2);
  EXPECT_EQ(history(), std::vector<std::string>{});
}

TEST_F(DriveCopies, FailedWriteLeavesThePreviousCopyInPlace) {
  setFiles(3);
  pass("2025-03-14T10:00:00");
  const std::string previous = *fileio::readFile(latestFile(usb.root));

  // A drive that fails the rename of the new copy over the current one, on
  // the same day and on a later day (after the history copy was made).
  DriveCalls failing;
  failing.rename = [&](const char* from, const char* to) {
    if (std::string(to) == latestFile(usb.root)) {
      errno = EIO;
      return -1;
    }
    return ::rename(from, to);
  };
  setFiles(4);
  for (const char* when : {"2025-03-14T11:00:00", "2025-03-15T10:00:00"}) {
    SCOPED_TRACE(when);
    Prepared p = prepared();
    Outcome out = writeToDrive(p, usb.root, at(when), failing);
    p.discard();
    EXPECT_EQ(out.kind, Outcome::Kind::failed);
    EXPECT_NE(out.text.find(std::strerror(EIO)), std::string::npos) << out.text;
    EXPECT_EQ(fileio::readFile(latestFile(usb.root)), previous);
    EXPECT_EQ(currentFiles(), 3);
    EXPECT_FALSE(fileio::exists(temporaryFile(usb.root)));
  }
  EXPECT_EQ(history(), std::vector<std::string>{"2025-03-14.db"});

  // A history name that cannot be replaced (a folder holds it) fails the
  // write before anything else changes.
  std::filesystem::remove(historyDir(usb.root) + "/2025-03-14.db");
  fileio::makeDirs(historyDir(usb.root) + "/2025-03-14.db/blocked");
  ::testing::internal::CaptureStderr();
  toDrivesWithClock(*manifest, {usb}, [] { return at("2025-03-15T10:00:00"); });
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("WARNING: records not copied to 'usb': ", 0), 0u) << err;
  EXPECT_EQ(fileio::readFile(latestFile(usb.root)), previous);
  EXPECT_EQ(testing::sortedNamesIn(usb.root + "/.quietframe/records/2025-03-14.db"),
            std::vector<std::string>{"blocked"});
  EXPECT_EQ(history(), std::vector<std::string>{"2025-03-14.db"});  // no stray temporary
  // The ledger keeps the last good copy and records the error.
  EXPECT_EQ(entry().files, 3);
  EXPECT_EQ(entry().savedAt, "2025-03-14T10:00:00.000000");
  EXPECT_EQ("WARNING: records not copied to 'usb': " + *entry().error + "\n", err);
}

TEST_F(DriveCopies, DriveThatIsNotThereIsNotCreated) {
  setFiles(1);
  MirrorSpec gone;
  gone.id = "gone";
  gone.root = dir / "drives/gone";
  Prepared p = prepared();
  Outcome out = writeToDrive(p, gone.root, at("2025-03-14T10:00:00"));
  p.discard();
  EXPECT_EQ(out.kind, Outcome::Kind::failed);
  EXPECT_FALSE(fileio::exists(gone.root));
}

TEST_F(DriveCopies, NoDrivesNoSnapshotNoLedger) {
  toDrivesWithClock(*manifest, {}, [] { return at("2025-03-14T10:00:00"); });
  EXPECT_FALSE(fileio::exists(ledgerPath(stateDir)));
}

// Forty simulated days, one pass each evening after a change to the
// records: the history keeps the seven newest days, the newest day of four
// earlier weeks and the two newest before-drop copies; a day whose snapshot
// lists no photos changes nothing; the ledger follows every outcome.
TEST_F(DriveCopies, RetentionOverSimulatedDays) {
  const std::vector<std::string> shrinkDays = {"2025-02-14", "2025-02-24", "2025-03-06"};
  const std::string emptyDay = "2025-03-12";
  Date day = localtime::parseDay("2025-02-05").value() + std::chrono::hours(20);
  int files = 0;
  for (int i = 0; i < 40; ++i, day += std::chrono::hours(24)) {
    const std::string today = localtime::day(day);
    SCOPED_TRACE(today);
    const int want = today == emptyDay ? 0
                     : std::count(shrinkDays.begin(), shrinkDays.end(), today) ? 10
                                                                                : 40;
    if (want != files) setFiles(files = want);
    // Every day's records differ, so that every pass writes.
    ASSERT_TRUE(manifest->metaSet("test_day", today).ok());
    const std::string stamp = localtime::isoTimestamp(day);
    const Ledger::Entry before = i ? entry() : Ledger::Entry{};
    const std::string err = pass(stamp);

    if (today == emptyDay) {
      EXPECT_NE(err.find("they list no photos"), std::string::npos);
      EXPECT_EQ(currentFiles(), 40);
      EXPECT_EQ(entry().savedAt, before.savedAt);
      EXPECT_EQ(entry().error, "the records list no photos; the copy there was kept");
      continue;
    }
    EXPECT_EQ(currentFiles(), want);
    EXPECT_EQ(entry().savedAt, stamp);
    EXPECT_EQ(entry().files, want);
    EXPECT_EQ(entry().error, std::nullopt);
    if (want == 10) {
      EXPECT_NE(err.find("now list 10 photo(s), far fewer"), std::string::npos) << err;
      EXPECT_EQ(entry().droppedFrom, 40);
    } else {
      EXPECT_EQ(err, "");
      EXPECT_EQ(entry().droppedFrom, std::nullopt);
    }
  }
  EXPECT_EQ(localtime::day(day - std::chrono::hours(24)), "2025-03-16");
  EXPECT_EQ(history(), (std::vector<std::string>{
                           "2025-02-16.db", "2025-02-23-before-drop.db", "2025-02-23.db",
                           "2025-03-02.db", "2025-03-05-before-drop.db", "2025-03-07.db",
                           "2025-03-08.db", "2025-03-09.db", "2025-03-10.db", "2025-03-11.db",
                           "2025-03-13.db", "2025-03-14.db", "2025-03-15.db"}));
  // Every kept copy is a readable snapshot of its own day.
  for (const auto& copy : copies(usb.root, "usb")) {
    std::string name = fileio::lastComponent(copy.file);
    if (name == latestName) continue;
    EXPECT_EQ(name.substr(0, 10), localtime::day(copy.savedAt)) << name;
  }
  EXPECT_EQ(copies(usb.root, "usb").size(), 14u);
}

}  // namespace
}  // namespace qf::RecordsBackup
