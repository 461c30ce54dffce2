/*
 * Runs the remote write against a fake S3 server and checks both the returned result and what the
 * server holds or was asked. Time is passed in as a parameter, so hours and days go by without
 * waiting. Ledger entries are either made from an earlier result or filled in by hand to set up a
 * past the server never saw. Injected faults cover the paths where the store refuses or fails.
 */
#include "engine/protection/records_remote_copies.h"

#include <gtest/gtest.h>

#include <memory>

#include "engine/core/hashing_writer.h"
#include "engine/core/local_time.h"
#include "tests/support/fake_s3.h"
#include "tests/support/temp_dir.h"

namespace qf::RecordsBackup {
namespace {

using qf::testing::FakeS3;
using std::chrono::hours;

class RecordsOnRemote : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without the Python package the fake server cannot run, so the tests are skipped rather than
    // failed.
    if (!FakeS3::available()) GTEST_SKIP() << "the system's python3-botocore is missing";
    fake = std::make_unique<FakeS3>();
    ASSERT_NE(fake->port(), 0);
    remote.id = "off";
    remote.bucket = "photos";
    remote.region = "us-east-1";
    // The leading slash does not become part of the object keys: the tests look objects up under
    // "a/b/".
    remote.prefix = "/a/b";
    remote.endpoint = fake->endpoint();
    remote.pathStyle = true;
  }

  // The digest follows from `bytes` and the newest import is fixed, so two snapshots with equal
  // bytes count as the same records, and others differ only in digest and, if asked, in count.
  Prepared snapshot(const std::string& bytes, int64_t files) {
    Prepared p;
    p.file = dir.write("snap" + std::to_string(n++), bytes);
    p.files = files;
    p.lastImport = "2025-01-01T00:00:00.000000";
    p.sha256 = sha256Hex(bytes);
    return p;
  }
  DestinationResult write(const Prepared& p, const std::optional<Ledger::Entry>& e, Date at) {
    const S3Client client(remote, {fake->options().accessKey, fake->options().secret, std::nullopt},
                          session);
    return writeToRemote(p, client, remote, e, at);
  }
  // The entry a written result leaves in the ledger.
  Ledger::Entry recorded(const Prepared& p, const DestinationResult& r, Date at,
                         std::optional<Ledger::Entry> before = std::nullopt) {
    Ledger l;
    if (before) l.copies["off"] = *before;
    l.record("off", "s3", r.outcome, p, at, r.previousFiles, r.history);
    return l.copies["off"];
  }
  // Counts every request since the server started, so tests compare the number before and after a
  // step.
  size_t requests() const { return fake->requests().size(); }

  testing::TempDir dir;
  int n = 0;
  std::unique_ptr<FakeS3> fake;
  RemoteSpec remote;
  http::Client session;
  // A fixed morning, local time: the hours the tests add stay within its day.
  const Date t0 = localtime::parseIsoTimestamp("2025-03-14T09:00:00").value();
};

// Follows one entry through the day: written, skipped twice, refreshed after the six-hour limit,
// then given a new dated copy the next day.
TEST_F(RecordsOnRemote, FirstPassThenUnchangedThenRefreshed) {
  const std::string today = dayText(t0);
  const Prepared first = snapshot("records v1", 30);
  auto r = write(first, std::nullopt, t0);
  EXPECT_EQ(r.outcome, Outcome::written());
  EXPECT_EQ(r.history, std::vector<std::string>{today});
  EXPECT_EQ(fake->object("photos", "a/b/.quietframe/manifest.snapshot.db"), "records v1");
  EXPECT_EQ(fake->object("photos", "a/b/.quietframe/records/" + today + ".db"), "records v1");
  // With photos listed, no existence question: every HEAD is a checksum read-back.
  for (const auto& req : fake->requests()) {
    if (req["method"] == "HEAD") {
      EXPECT_EQ(req["headers"].value("x-amz-checksum-mode", ""), "ENABLED");
    }
  }
  const Ledger::Entry entry = recorded(first, r, t0);

  // Same digest: nothing sent.
  const size_t before = requests();
  EXPECT_EQ(write(snapshot("records v1", 30), entry, t0 + hours(1)).outcome, Outcome::unchanged());
  // Another digest, same count and newest import, 2 hours later: still nothing.
  EXPECT_EQ(write(snapshot("records v2", 30), entry, t0 + hours(2)).outcome, Outcome::unchanged());
  // Both skipped writes must be decided from the entry alone, without a single request.
  EXPECT_EQ(requests(), before);
  // 7 hours later the current copy is refreshed; the day's copy stays the first.
  ASSERT_EQ(dayText(t0 + hours(7)), today);
  // The entry is still the one from 09:00, so at 16:00 it is too old to cover a new digest. Today
  // is already in its history, so only the current copy is replaced.
  auto later = write(snapshot("records v3", 30), entry, t0 + hours(7));
  EXPECT_EQ(later.outcome, Outcome::written());
  EXPECT_EQ(fake->object("photos", "a/b/.quietframe/manifest.snapshot.db"), "records v3");
  EXPECT_EQ(fake->object("photos", "a/b/.quietframe/records/" + today + ".db"), "records v1");
  // The same records the next day: that day gets its own copy.
  const std::string tomorrow = dayText(t0 + hours(24));
  // The digest equals the entry's, but the new day is not in the history, and that alone forces a
  // write.
  auto next = write(snapshot("records v1", 30), entry, t0 + hours(24));
  EXPECT_EQ(next.outcome, Outcome::written());
  EXPECT_EQ(next.history, (std::vector<std::string>{today, tomorrow}));
  EXPECT_EQ(fake->object("photos", "a/b/.quietframe/records/" + tomorrow + ".db"), "records v1");
}

// With no entry there is no count to compare, so the answer to the existence question decides each
// of the three writes.
TEST_F(RecordsOnRemote, EmptyRecordsNeverReplaceACopyWithoutACount) {
  const Prepared empty = snapshot("empty records", 0);
  EXPECT_EQ(write(empty, std::nullopt, t0).outcome, Outcome::written());
  const size_t puts = requests();
  EXPECT_EQ(write(empty, std::nullopt, t0).outcome, Outcome::refused());
  EXPECT_EQ(requests(), puts + 1);  // the existence question only
  fake->setFaults(R"({"status": [{"method": "HEAD", "status": 500}]})");
  // The object is removed so that the last refusal can come only from the failed question and not
  // from a copy being found. The fault covers HEAD alone, so this deletion still goes through.
  ASSERT_TRUE(S3Client(remote, {fake->options().accessKey, fake->options().secret, std::nullopt},
                       session)
                  .remove("a/b/.quietframe/manifest.snapshot.db")
                  .ok());
  EXPECT_EQ(write(empty, std::nullopt, t0).outcome, Outcome::refused());
}

// Going from 100 files to 40 is a drop large enough to keep the previous copy.
TEST_F(RecordsOnRemote, ShrunkRecordsMarkTheNewestDay) {
  const std::string today = dayText(t0);
  const std::string yesterday = dayText(t0 - hours(24));
  Ledger::Entry entry;
  entry.kind = "s3";
  entry.files = 100;
  entry.sha256 = "old";
  // These days exist only in the entry; the server has no objects for them, and marking a day
  // sends nothing.
  entry.history = std::vector<std::string>{dayText(t0 - hours(48)), yesterday};
  auto r = write(snapshot("smaller", 40), entry, t0);
  EXPECT_EQ(r.outcome, Outcome::writtenKeepingPrevious());
  // Only the newest earlier day gets the mark, and today is added after it with the smaller
  // snapshot.
  EXPECT_EQ(r.history, (std::vector<std::string>{dayText(t0 - hours(48)),
                                                 yesterday + "-before-drop", today}));
  EXPECT_EQ(fake->object("photos", "a/b/.quietframe/records/" + today + ".db"), "smaller");
}

TEST_F(RecordsOnRemote, RetentionDeletesOnlyWhatItCan) {
  // Eleven days, one in each of the eleven weeks before this one.
  std::vector<std::string> history;
  // Built from oldest to newest, so the front is the day retention should drop first. An hour's
  // clock change in between cannot move 09:00 to another date.
  for (int w = 11; w >= 1; --w) history.push_back(dayText(t0 - hours(24 * 7 * w)));
  Ledger::Entry entry;
  entry.kind = "s3";
  entry.files = 10;
  entry.sha256 = "old";
  entry.history = history;
  const std::string oldest = history.front();
  auto r = write(snapshot("new", 10), entry, t0);
  ASSERT_TRUE(r.history);
  EXPECT_EQ(std::count(r.history->begin(), r.history->end(), oldest), 0);
  bool deleted = false;
  // The history alone could lose the name without a deletion, so the request itself is looked for
  // too.
  for (const auto& req : fake->requests()) {
    deleted = deleted || (req["method"] == "DELETE" &&
                          req["key"] == "a/b/.quietframe/records/" + oldest + ".db");
  }
  EXPECT_TRUE(deleted);

  fake->setFaults(R"({"refuse_delete": true})");
  entry.sha256 = "older";
  // The entry still carries the full list of eleven days, so the same oldest day is due again.
  // This time the refusal must leave its name in place while the write counts as done.
  auto kept = write(snapshot("newer", 10), entry, t0 + hours(7));
  ASSERT_TRUE(kept.history);
  EXPECT_EQ(std::count(kept.history->begin(), kept.history->end(), oldest), 1);
  EXPECT_EQ(kept.outcome, Outcome::written());
}

TEST_F(RecordsOnRemote, AFailedUploadKeepsTheHistory) {
  // The fault matches only the dated copy's key, so the current copy is uploaded first and the
  // failure comes at the second upload.
  fake->setFaults(R"({"status": [{"method": "PUT", "key_contains": "records/", "status": 503}]})");
  auto r = write(snapshot("x", 5), std::nullopt, t0);
  EXPECT_EQ(r.outcome.kind, Outcome::Kind::failed);
  EXPECT_TRUE(r.outcome.text.starts_with("S3 returned HTTP 503")) << r.outcome.text;
  // No history is returned, so today is not noted as a day whose copy exists.
  EXPECT_EQ(r.history, std::nullopt);
}

}  // namespace
}  // namespace qf::RecordsBackup
