/*
 * Runs the engine's records command as a separate process on a temporary state directory, then
 * checks exit status, exact text and what reached the drives. A test lists its drives in the
 * settings, makes folders for those meant to be connected, has them trusted, and fills the
 * manifest before it asks for a backup. Trust comes after the settings because trust-drive is
 * given just an id, and before the backup because an untrusted drive is reported instead of
 * written. The outcome is read back from disk, through the ledger in the state directory and the
 * copy on the drive.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "engine/cli/frame.h"
#include "engine/core/file_io.h"
#include "engine/core/json_text.h"
#include "engine/core/manifest.h"
#include "engine/protection/records_layout.h"
#include "engine/protection/records_ledger.h"
#include "tests/e2e/e2e.h"
#include "tests/support/folder_names.h"

namespace qf::e2e {
namespace {

// A state directory whose settings name the given backup drives.
class RecordsCommand : public ::testing::Test {
 protected:
  RecordsCommand() : state(dir / "state") {
    fileio::makeDirs(state);
    fileio::makeDirs(dir / "archive");
  }

  // Writes the whole settings file, so a later call replaces the earlier list of drives. The drive
  // folders are not made here: an id whose folder the test leaves out stands for a drive that is
  // not connected.
  void configure(const std::vector<std::string>& driveIds) {
    json::Value mirrors = json::Value::array();
    for (const auto& id : driveIds) mirrors.push_back({{"id", id}, {"path", dir / id}});
    dir.write("state/config.json",
              json::compact({{"archive", dir / "archive"}, {"mirrors", mirrors}}));
  }

  // The keys are 63 letters and one digit, 64 characters in all, and start from 0 on each call.
  // addPhotos(3) followed by addPhotos(4) therefore leaves four photos, not seven. Keep n at ten
  // or below: photo 10 would get the key of photo 0 again.
  void addPhotos(int n) {
    auto m = Manifest::open(state + "/manifest.db").value();
    for (int i = 0; i < n; ++i) {
      Manifest::ImportRecord r;
      r.quickKey = std::string(63, 'a') + std::to_string(i % 10);
      r.sha256 = r.quickKey;
      r.size = 1;
      r.srcName = "a.jpg";
      r.destPath = dir / ("archive/" + std::to_string(i) + ".jpg");
      r.importedAt = "2025-03-14T10:00:0" + std::to_string(i % 10) + ".000000";
      // A failed ASSERT leaves just this helper, and the calling test goes on. It also requires
      // the helper to return void.
      ASSERT_TRUE(m->recordImport(r).ok());
    }
  }

  // The user's word that the folder of drive `id` is that drive, as after
  // adding a drive by hand.
  void trustDrive(const std::string& id) {
    const auto r = engine({"trust-drive", "--id", id, "--state", state}, dir / "home");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }

  // The state option goes after the words, so an empty list still makes a valid call with the
  // sub-word missing.
  testing::ProcessResult records(const std::vector<std::string>& words) {
    std::vector<std::string> args{"records"};
    args.insert(args.end(), words.begin(), words.end());
    args.insert(args.end(), {"--state", state});
    return engine(args, dir / "home");
  }

  // Loaded from disk on each call, because the engine that updates the ledger is another process.
  RecordsBackup::Ledger ledger() const { return RecordsBackup::loadLedger(state); }

  // Has to stay above state: members are initialised in declaration order, and the constructor
  // builds state from this directory.
  testing::TempDir dir;
  std::string state;
};

// Status 2 marks a command line that was refused; a backup that ran and failed gives 1. Sub-words
// are case-sensitive, so "Backup" is refused just like an unknown word.
TEST_F(RecordsCommand, RefusedForAMissingOrUnknownSubWord) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{}, "needs list|restore|backup|accept"},
      {{"Backup"}, "takes list|restore|backup|accept, not \"Backup\""},
      {{"prune"}, "takes list|restore|backup|accept, not \"prune\""}};
  for (const auto& [words, reason] : cases) {
    auto r = records(words);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, cli::refusalLine("records", reason) + "\n");
  }
}

// A configured drive that is away is no failure: the status stays 0 and the output leaves it out.
TEST_F(RecordsCommand, BackupWritesEveryConnectedDrive) {
  configure({"usb", "ssd", "unplugged"});
  fileio::makeDirs(dir / "usb");
  fileio::makeDirs(dir / "ssd");
  trustDrive("usb");
  trustDrive("ssd");
  // The archive's journal has to reach each drive along with the records, which is checked below.
  dir.write("archive/.quietframe/journal.jsonl", "{\"type\":\"file\"}\n");
  addPhotos(3);

  auto r = records({"backup"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "records backed up to usb, ssd\n");  // one pass time: the settings' order
  for (const char* id : {"usb", "ssd"}) {
    auto copy = Records::inspect(RecordsBackup::latestFile(dir / id), id);
    ASSERT_TRUE(copy) << id;
    EXPECT_EQ(copy->files, 3);
    EXPECT_TRUE(fileio::exists(dir / (std::string(id) + "/.quietframe/journal.jsonl")));
    EXPECT_EQ(ledger().copies.at(id).files, 3);
  }
  // The backup must not create the folder of an absent drive, or that folder would pass for the
  // drive itself.
  EXPECT_FALSE(fileio::exists(dir / "unplugged"));
  EXPECT_EQ(ledger().copies.count("unplugged"), 0u);
}

TEST_F(RecordsCommand, BackupReportsEachFailure) {
  configure({"good", "broken"});
  fileio::makeDirs(dir / "good");
  trustDrive("good");
  dir.write("broken/.quietframe", "a file where the folder belongs");
  addPhotos(2);

  // The drive cannot be given its identity, so it cannot be taken, nothing
  // is written there, and the user is told why.
  auto r = engine({"trust-drive", "--id", "broken", "--state", state}, dir / "home");
  EXPECT_EQ(r.status, 1);
  // Comparing rfind from position 0 with 0 tests for a prefix, which leaves the wording of the
  // underlying error open.
  EXPECT_EQ(r.err.rfind("cannot take " + dir / "broken" + " as backup drive 'broken': cannot give " +
                            dir / "broken" + " its drive identity: ",
                        0),
            0u)
      << r.err;
  r = records({"backup"});
  EXPECT_EQ(r.status, 1);
  // One drive's failure does not stop the others: "good" is written and entered in the ledger,
  // while the status is still 1.
  EXPECT_EQ(r.out.rfind("records backed up to good · broken: " + dir / "broken" +
                            " is not yet known as backup drive 'broken'",
                        0),
            0u)
      << r.out;
  EXPECT_EQ(ledger().copies.at("good").files, 2);
}

TEST_F(RecordsCommand, EmptyRecordsNeverReplaceACopyWithPhotos) {
  configure({"usb"});
  fileio::makeDirs(dir / "usb");
  trustDrive("usb");
  addPhotos(1);
  ASSERT_EQ(records({"backup"}).status, 0);
  // The full bytes are kept, so that even a rewrite with other content of equal size would show.
  const auto before = fileio::readFile(RecordsBackup::latestFile(dir / "usb"));

  ::unlink((state + "/manifest.db").c_str());
  // With the manifest gone the records list no photos. Copying them would wipe out the one good
  // copy, so the engine keeps it and reports this on both streams.
  auto r = records({"backup"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "records backed up to nowhere · usb: the records list no photos; the copy there was "
            "kept\n");
  EXPECT_EQ(r.err,
            "WARNING: records not copied to 'usb': they list no photos, and the copy there was "
            "kept\n");
  EXPECT_EQ(fileio::readFile(RecordsBackup::latestFile(dir / "usb")), before);
}

TEST_F(RecordsCommand, BackupNeedsADriveAndTheLock) {
  configure({"unplugged"});
  auto r = records({"backup"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "no backup drive is connected and no offsite backup has a key\n");

  configure({"usb"});
  fileio::makeDirs(dir / "usb");
  trustDrive("usb");
  // The test plays the running import by holding the lock itself. Closing the descriptor releases
  // it, so it stays open until the engine has answered; O_CLOEXEC keeps the engine from inheriting
  // it.
  int fd = ::open((state + "/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  r = records({"backup"});
  ::close(fd);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "an import or sync is running — try again when it's done\n");
  EXPECT_FALSE(fileio::exists(RecordsBackup::latestFile(dir / "usb")));
}

// EXPECT is used because ASSERT cannot stand in a function that returns a value. If stat fails,
// the caller gets a zeroed struct.
struct stat statOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

// A second backup of unchanged records writes nothing to the drive; records
// that changed are written again, and that copy restores.
TEST_F(RecordsCommand, UnchangedRecordsAreNotCopiedAgain) {
  configure({"usb"});
  fileio::makeDirs(dir / "usb");
  trustDrive("usb");
  addPhotos(3);
  ASSERT_EQ(records({"backup"}).status, 0);
  const std::string latest = RecordsBackup::latestFile(dir / "usb");
  const struct stat first = statOf(latest);

  auto again = records({"backup"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, "records backed up to usb\n");
  const struct stat second = statOf(latest);
  // A copy swapped in as a new file would change the inode, and one rewritten in place would
  // change the modification time, so both are compared.
  EXPECT_EQ(second.st_ino, first.st_ino);
  EXPECT_EQ(second.st_mtim.tv_sec, first.st_mtim.tv_sec);
  EXPECT_EQ(second.st_mtim.tv_nsec, first.st_mtim.tv_nsec);

  // Three of these four repeat keys already recorded; one new photo is enough to make the records
  // differ.
  addPhotos(4);
  auto changed = records({"backup"});
  EXPECT_EQ(changed.status, 0) << changed.err;
  EXPECT_NE(statOf(latest).st_ino, first.st_ino);
  EXPECT_EQ(Records::inspect(latest, "usb")->files, 4);

  const std::string fresh = dir / "fresh";
  fileio::makeDirs(fresh);
  auto restored =
      engine({"records", "restore", "--from", dir / "usb", "--state", fresh}, dir / "home");
  EXPECT_EQ(restored.status, 0) << restored.out << restored.err;
  EXPECT_EQ(Manifest::open(fresh + "/manifest.db").value()->stats().files, 4);
}

// A backup ended by a signal while its snapshot is being made leaves no
// snapshot folder in the temporary folder. The engine is held at the point
// where the snapshot's folder holds the copy, and signalled there.
TEST_F(RecordsCommand, SignalDuringTheSnapshotLeavesNoTemporaryFolder) {
  configure({"usb"});
  fileio::makeDirs(dir / "usb");
  trustDrive("usb");
  fileio::makeDirs(dir / "tmp");
  addPhotos(3);
  testing::ProcessOptions opts;
  opts.env["HOME"] = dir / "home";
  opts.env["QUIETFRAME_STATE"] = std::nullopt;
  // A temporary folder of its own means that whatever is found there came from this run.
  opts.env["TMPDIR"] = dir / "tmp";
  opts.env["QUIETFRAME_TEST_HOLD"] = "records-snapshot";
  const std::string err = dir / "err";
  const int pid =
      testing::startProcess({kEngine, "records", "backup", "--state", state}, opts, "", err);
  bool held = false;
  // Waits up to 2000 times 10 ms, about 20 seconds, for the engine to report on standard error
  // that it is held.
  for (int i = 0; i < 2000 && !held; ++i) {
    held = fileio::readFile(err).value_or("").find("held at records-snapshot\n") !=
           std::string::npos;
    if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Listed before the signal, to prove that there was a folder to clean up.
  const auto during = testing::sortedNamesIn(dir / "tmp");
  ::kill(pid, SIGTERM);
  // The process is signalled and waited for before held is asserted, so a failed assertion leaves
  // no engine behind. The expected status is 130, although SIGTERM is sent.
  EXPECT_EQ(testing::waitProcess(pid), 130);
  ASSERT_TRUE(held) << fileio::readFile(err).value_or("");
  ASSERT_EQ(during.size(), 1u);
  EXPECT_EQ(during[0].rfind("quietframe-records-", 0), 0u) << during[0];
  EXPECT_EQ(testing::sortedNamesIn(dir / "tmp"), std::vector<std::string>{});
  EXPECT_FALSE(fileio::exists(RecordsBackup::latestFile(dir / "usb")));
}

TEST_F(RecordsCommand, AcceptClearsShrinkMarks) {
  // The mark is put straight into the ledger: 10 files where there had been 100. Accepting clears
  // droppedFrom alone; the error and the file count have to survive.
  RecordsBackup::updateLedger(state, [](RecordsBackup::Ledger& l) {
    RecordsBackup::Ledger::Entry e;
    e.kind = "drive";
    e.files = 10;
    e.droppedFrom = 100;
    e.error = "kept";
    l.copies["usb"] = e;
  });
  auto r = records({"accept"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "ok\n");
  auto e = ledger().copies.at("usb");
  EXPECT_EQ(e.droppedFrom, std::nullopt);
  EXPECT_EQ(e.error, "kept");
  EXPECT_EQ(e.files, 10);
}

}  // namespace
}  // namespace qf::e2e
