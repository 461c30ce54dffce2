/*
 * Checks the ledger at three levels: outcomes recorded on a ledger in memory, the rules for its
 * file, and the status object built from it. The record tests touch no files, the file tests work
 * in a temporary state directory, and the status tests add a real manifest and drive folders. Most
 * expectations compare whole entries or whole JSON objects, so an extra or missing key fails them
 * too.
 */
#include "engine/protection/records_ledger.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "engine/core/file_io.h"
#include "engine/protection/records_layout.h"
#include "tests/support/folder_names.h"
#include "tests/support/temp_dir.h"

namespace qf::RecordsBackup {
namespace {

using Entry = Ledger::Entry;

// The snapshot path names nothing that exists, which is fine because record uses only the count,
// the last import and the digest.
Prepared preparedWith(int64_t files, std::optional<std::string> lastImport = std::nullopt,
                      std::string sha = std::string(64, 'a')) {
  Prepared p;
  p.file = "/nonexistent/snapshot.db";
  p.files = files;
  p.lastImport = std::move(lastImport);
  p.sha256 = std::move(sha);
  return p;
}

// Parsing a stamp and formatting it again gives the same text, so the tests can expect the given
// stamps literally in saved_at and error_at.
Date at(const std::string& stamp) { return localtime::parseIsoTimestamp(stamp).value(); }

TEST(LedgerRecord, GoodCopyThenFailureThenGoodCopyAgain) {
  Ledger ledger;
  const std::string t1 = "2025-03-14T10:00:00.000000", t2 = "2025-03-15T11:00:00.000000",
                    t3 = "2025-03-16T12:00:00.000000";
  ledger.record("usb", "drive", Outcome::written(), preparedWith(12, "2025-03-13T09:00:00.000000"),
                at(t1), std::nullopt, std::nullopt);
  // The values are matched to the fields by position: kind, saved_at, files, last_import, sha256,
  // history, error, error_at, dropped_from. A field inserted into Entry shifts them.
  Entry first{"drive", t1, 12, "2025-03-13T09:00:00.000000", std::string(64, 'a'),
              std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(ledger.copies.at("usb"), first);
  // Only the keys of a good copy are written.
  EXPECT_EQ(ledger.json()["copies"]["usb"],
            json::parse(R"({"kind":"drive","saved_at":")" + t1 +
                        R"(","files":12,"last_import":"2025-03-13T09:00:00.000000","sha256":")" +
                        std::string(64, 'a') + R"("})"));

  // The prepared snapshot has 99 files and no last import, so any of its values leaking into the
  // entry on a failure would show up in the comparison below.
  ledger.record("usb", "drive", Outcome::failed("disk full"), preparedWith(99), at(t2), 12,
                std::nullopt);
  Entry failed = first;
  failed.error = "disk full";
  failed.errorAt = t2;
  EXPECT_EQ(ledger.copies.at("usb"), failed);

  // The refused snapshot holds 0 photos, while the entry must go on describing the 12 in the copy
  // that was kept.
  ledger.record("usb", "drive", Outcome::refused(), preparedWith(0), at(t2), 12, std::nullopt);
  EXPECT_EQ(ledger.copies.at("usb").error, "the records list no photos; the copy there was kept");
  EXPECT_EQ(ledger.copies.at("usb").files, 12);

  // A good write removes the error; a snapshot without imports has no last import.
  ledger.record("usb", "drive", Outcome::written(), preparedWith(0), at(t3), 12, std::nullopt);
  // The last import of the first copy must disappear here, as it would not be true of the new one.
  Entry again{"drive", t3, 0, std::nullopt, std::string(64, 'a'),
              std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(ledger.copies.at("usb"), again);

  // unchanged touches nothing but the kind; a given history replaces the old.
  ledger.record("s3a", "s3", Outcome::written(), preparedWith(5), at(t1), std::nullopt,
                std::vector<std::string>{"2025-03-14"});
  Entry remote = ledger.copies.at("s3a");
  // The count of 7 and the later pass time differ from what is stored, so the comparison would
  // notice if either were taken over.
  ledger.record("s3a", "s3", Outcome::unchanged(), preparedWith(7), at(t3), 5, std::nullopt);
  EXPECT_EQ(ledger.copies.at("s3a"), remote);
  EXPECT_EQ(remote.history, std::vector<std::string>{"2025-03-14"});
}

TEST(LedgerRecord, ShrinkMarkFollowsTheCounts) {
  // The steps run in order on one ledger, so each expected mark depends on the marks left by the
  // steps before it.
  struct Step {
    Outcome outcome;
    int64_t files;
    std::optional<int64_t> previousFiles;
    std::optional<int64_t> droppedFrom;  // expected afterwards
  };
  // The failed step has a count of 0, which must not affect the mark. In the last step the mark
  // was just cleared and no previous count is given, so the larger of 0 and 0 is stored: a mark
  // that is present with the value 0, not an absent one.
  const std::vector<Step> steps = {
      {Outcome::written(), 100, std::nullopt, std::nullopt},
      {Outcome::writtenKeepingPrevious(), 40, 100, 100},
      {Outcome::writtenKeepingPrevious(), 10, 40, 100},  // the larger mark stays
      {Outcome::written(), 49, 10, 100},                  // 2 * 49 < 100
      {Outcome::failed("x"), 0, 49, 100},
      {Outcome::written(), 50, 49, std::nullopt},         // 2 * 50 >= 100
      {Outcome::writtenKeepingPrevious(), 5, std::nullopt, 0},
  };
  Ledger ledger;
  int i = 0;
  for (const Step& s : steps) {
    ledger.record("usb", "drive", s.outcome, preparedWith(s.files), at("2025-03-14T10:00:00"),
                  s.previousFiles, std::nullopt);
    EXPECT_EQ(ledger.copies.at("usb").droppedFrom, s.droppedFrom) << "step " << i++;
  }
  // The mark is present at this point, though 0, so its removal can be observed.
  ledger.acceptCurrent();
  EXPECT_EQ(ledger.copies.at("usb").droppedFrom, std::nullopt);
}

TEST(LedgerFile, StrictReading) {
  const std::string good = R"({"copies":{"usb":{"kind":"drive","files":3,"history":["2025-01-01"],
      "other":true,"error":null}},"problem":"p","extra":1})";
  Ledger expected;
  // The null "error" reads as absent, and the unknown keys "other" and "extra" leave no trace.
  expected.copies["usb"] = Entry{"drive", std::nullopt, 3, std::nullopt, std::nullopt,
                                 std::vector<std::string>{"2025-01-01"}, std::nullopt,
                                 std::nullopt, std::nullopt};
  expected.problem = "p";
  EXPECT_EQ(Ledger::fromJson(json::parse(good)), expected);

  // Each text is valid JSON that breaks a ledger rule. The long number is 2^64 - 1, which does not
  // fit int64_t, and the object holding only "problem" fails for want of "copies".
  for (const char* bad : {
           R"({"copies":{"usb":{"files":3}}})",                  // entry without kind
           R"({"copies":{"usb":{"kind":"drive","files":"3"}}})",  // count as text
           R"({"copies":{"usb":{"kind":"drive","files":1.5}}})",
           R"({"copies":{"usb":{"kind":"drive","history":[1]}}})",
           R"({"copies":{"usb":{"kind":"drive","files":18446744073709551615}}})",
           R"({"copies":{"usb":"drive"}})",
           R"({"copies":[]})",
           R"({"problem":"p"})",
           R"({"copies":{},"problem":3})",
           R"([])",
       }) {
    EXPECT_EQ(Ledger::fromJson(json::parse(bad)), std::nullopt) << bad;
  }
}

TEST(LedgerFile, WrittenPrettySortedAndReadBack) {
  testing::TempDir dir;
  updateLedger(dir.path(), [](Ledger& l) {
    l.record("usb", "drive", Outcome::written(), preparedWith(2, "2025-01-02T03:04:05.000000"),
             at("2025-03-14T10:00:00"), std::nullopt, std::nullopt);
  });
  auto text = fileio::readFile(ledgerPath(dir.path())).value();
  // Reading the file and formatting it again must give the same bytes, so nothing is lost between
  // writing and reading.
  EXPECT_EQ(text, json::pretty(loadLedger(dir.path()).json()));
  // "files" comes first although entryJson sets "kind" before it, which shows that the keys are
  // sorted.
  EXPECT_NE(text.find("\"copies\" : {\n    \"usb\" : {\n      \"files\" : 2,"), std::string::npos)
      << text;

  // Accepting without any shrink mark rewrites the same content.
  acceptCurrent(dir.path());
  EXPECT_EQ(fileio::readFile(ledgerPath(dir.path())), text);

  setProblem(dir.path(), "couldn't copy the records: x");
  Ledger l = loadLedger(dir.path());
  EXPECT_EQ(l.problem, "couldn't copy the records: x");
  // Setting a problem goes through the whole read and write cycle and must carry the existing
  // entry along.
  EXPECT_EQ(l.copies.size(), 1u);
}

TEST(LedgerFile, DamagedLedgerIsKeptAsideNotReplaced) {
  testing::TempDir dir;
  // This parses as JSON, so the damage is found by the ledger rules and not by the parser.
  const std::string damaged = R"({"copies":{"usb":{"files":3}}})";  // no kind
  dir.write(ledgerFileName, damaged);
  EXPECT_EQ(loadLedger(dir.path()), Ledger{});
  // Reading alone changes nothing.
  EXPECT_EQ(testing::sortedNamesIn(dir.path()), std::vector<std::string>{ledgerFileName});

  ::testing::internal::CaptureStderr();
  // Any update would do here; it is the write, not the load above, that moves the damaged file.
  setProblem(dir.path(), "p");
  std::string err = ::testing::internal::GetCapturedStderr();

  auto names = testing::sortedNamesIn(dir.path());
  ASSERT_EQ(names.size(), 2u);
  // The ledger's own name is the beginning of the other one, so it sorts first.
  EXPECT_EQ(names[0], ledgerFileName);
  const std::string prefix = std::string(ledgerFileName) + ".damaged-";
  ASSERT_EQ(names[1].rfind(prefix, 0), 0u) << names[1];
  EXPECT_EQ(names[1].find(':'), std::string::npos);
  // The file set aside must hold the original text byte for byte, while a new ledger with the
  // problem stands at the old path.
  EXPECT_EQ(fileio::readFile(dir / names[1]), damaged);
  EXPECT_EQ(loadLedger(dir.path()).problem, "p");
  EXPECT_EQ(err.rfind("WARNING: ", 0), 0u);
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
  // The warning has to name the file set aside, or its reader could not find it.
  EXPECT_NE(err.find(names[1]), std::string::npos);

  // A missing ledger is no damage.
  testing::TempDir fresh;
  ::testing::internal::CaptureStderr();
  // With no file there is nothing to move, so the update creates the ledger without a warning.
  setProblem(fresh.path(), "p");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(testing::sortedNamesIn(fresh.path()), std::vector<std::string>{ledgerFileName});
}

// Gives each status test a manifest in a state folder and a configuration to which it adds drives
// and remotes. The ledger goes into the folder that holds the manifest, which is where status
// looks when the configuration names no state directory. `dir` must stay declared before `config`,
// whose initializer uses it.
class LedgerStatus : public ::testing::Test {
 protected:
  LedgerStatus() : config(dir / "archive") {
    fileio::makeDirs(dir / "state");
    manifest = Manifest::open(dir / "state/manifest.db").value();
    stateDir = dir / "state";
  }
  // Adds a row to the manifest only; no photo is created at the destination path. The letter must
  // differ per file, as it forms the key and the path.
  void addFile(char c, const std::string& importedAt) {
    Manifest::ImportRecord r;
    r.quickKey = std::string(64, c);
    r.sha256 = std::string(64, c);
    r.size = 1;
    r.srcName = "a.jpg";
    r.destPath = dir / ("archive/" + std::string(1, c) + ".jpg");
    r.importedAt = importedAt;
    ASSERT_TRUE(manifest->recordImport(r).ok());
  }
  // Makes the drive's root but no ".quietframe" folder, so at first the drive has no current copy
  // to fall back on.
  MirrorSpec drive(const std::string& id) {
    MirrorSpec m;
    m.id = id;
    m.root = dir / ("drives/" + id);
    fileio::makeDirs(m.root);
    config.mirrors.push_back(m);
    return m;
  }
  void remote(const std::string& id) {
    RemoteSpec r;
    r.id = id;
    config.remotes.push_back(r);
  }

  testing::TempDir dir;
  std::unique_ptr<Manifest> manifest;
  std::string stateDir;
  Config config;
};

TEST_F(LedgerStatus, OrderSinceAndProblem) {
  addFile('a', "2025-03-01T10:00:00.000000");
  addFile('b', "2025-03-02T10:00:00.000000");
  addFile('c', "2025-03-03T10:00:00.000000");
  // The order of configuration differs from the order of saved times, so the expected list also
  // proves the sorting.
  drive("old");
  drive("new");
  drive("never");
  remote("s3a");
  updateLedger(stateDir, [&](Ledger& l) {
    l.record("old", "drive", Outcome::written(), preparedWith(1, "2025-03-01T10:00:00.000000"),
             at("2025-03-01T12:00:00"), std::nullopt, std::nullopt);
    // The previous count of 40 becomes the dropped_from value expected below.
    l.record("new", "drive", Outcome::writtenKeepingPrevious(),
             preparedWith(2, "2025-03-02T10:00:00.000000"), at("2025-03-02T12:00:00"), 40,
             std::nullopt);
    l.record("never", "drive", Outcome::failed("boom"), preparedWith(2), at("2025-03-02T12:00:00"),
             std::nullopt, std::nullopt);
    // This import is the newest of all. If the entry were counted, "since" would be 0 instead of
    // 1.
    l.record("gone", "drive", Outcome::written(), preparedWith(3, "2025-03-03T10:00:00.000000"),
             at("2025-03-04T12:00:00"), std::nullopt, std::nullopt);
    l.problem = "the records failed their check (no list of photos)";
  });
  // The newest import among the listed copies is that of "new", on March 2, so only file 'c' of
  // March 3 counts. The two destinations without a saved time keep their configured order.
  json::Value expected = json::parse(R"json({
    "copies": [
      {"dest":"new","kind":"drive","saved_at":"2025-03-02T12:00:00.000000","files":2,"dropped_from":40},
      {"dest":"old","kind":"drive","saved_at":"2025-03-01T12:00:00.000000","files":1},
      {"dest":"never","kind":"drive","error":"boom"},
      {"dest":"s3a","kind":"s3"}
    ],
    "since": 1,
    "problem": "the records failed their check (no list of photos)"})json");
  // "gone" is no longer configured: neither listed nor counted for "since".
  EXPECT_EQ(status(*manifest, config), expected);
}

TEST_F(LedgerStatus, DriveWithoutEntryShowsItsCurrentCopy) {
  addFile('a', "2025-03-01T10:00:00.000000");
  MirrorSpec usb = drive("usb");
  fileio::makeDirs(usb.root + "/.quietframe");
  // A real snapshot is needed, because status must open it and count its photos.
  ASSERT_TRUE(manifest->snapshot(latestFile(usb.root)).ok());
  // The first element leaves the access time as it is; only the second, the modification time, is
  // set.
  struct timespec times[2] = {{0, UTIME_OMIT}, {0, 0}};
  // The division turns microseconds into the whole seconds that tv_sec takes.
  times[1].tv_sec = localtime::parseIsoTimestamp("2025-03-05T08:00:00").value()
                        .time_since_epoch().count() / 1000000;
  ASSERT_EQ(::utimensat(AT_FDCWD, latestFile(usb.root).c_str(), times, 0), 0);

  // The entry knows no good copy, so the drive's own copy stands in for it.
  updateLedger(stateDir, [&](Ledger& l) {
    l.record("usb", "drive", Outcome::failed("boom"), preparedWith(1), at("2025-03-06T00:00:00"),
             std::nullopt, std::nullopt);
  });
  // The time and the count come from the file on the drive and the error from the ledger. "since"
  // is 0 because the only photo's import time equals the copy's last import, and only later ones
  // count.
  json::Value expected = json::parse(R"({"copies":[{"dest":"usb","kind":"drive",
      "saved_at":"2025-03-05T08:00:00.000000","files":1,"error":"boom"}],"since":0})");
  EXPECT_EQ(status(*manifest, config), expected);

  // Without any copy that has a last import there is no "since".
  ::unlink(latestFile(usb.root).c_str());
  // With the file gone the failed entry is shown as it is, with its error but no time or count.
  EXPECT_EQ(status(*manifest, config),
            json::parse(R"({"copies":[{"dest":"usb","kind":"drive","error":"boom"}]})"));
}

}  // namespace
}  // namespace qf::RecordsBackup
