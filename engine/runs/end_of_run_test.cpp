// The end-of-run steps against the fake object store and the fake Google
// Photos service.
#include "engine/core/manifest_sql.h"
#include "engine/runs/end_of_run.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "engine/core/file_io.h"
#include "engine/core/hashing_writer.h"
#include "engine/core/remote_secrets.h"
#include "engine/offsite/cloud_sign_in.h"
#include "engine/offsite/remote_sync.h"
#include "tests/fakes/recording_notifier.h"
#include "tests/support/cloud_test_bed.h"
#include "tests/support/fake_s3.h"
#include "tests/support/staging_test_bed.h"
#include "tests/support/temp_dir.h"

namespace qf {
namespace {

using qf::testing::FakeS3;

// Gives each test its own temporary folder holding the archive and the state directory, with a
// real manifest opened there. The peers keep their defaults until a derived fixture fills them in,
// and the runs report through the log file that log() reads back.
class EndOfRun : public ::testing::Test {
 protected:
  EndOfRun() {
    config.stateDir = stateDir;
    manifest = Manifest::open(stateDir + "/manifest.db").value();
  }

  // An archived file recorded in `session` (or in none), imported at `at`.
  std::string addFile(const std::string& name, std::optional<int64_t> session,
                      const std::string& at = "2024-05-01T10:00:00.000000") {
    // The bytes are written for real, since the uploads read them. The dated folder matters too:
    // the remote tests look for the object under "2024/2024-05-01/" after the remote's prefix.
    const std::string path = dir.write("archive/2024/2024-05-01/" + name, "bytes of " + name);
    Manifest::ImportRecord r;
    // The key is 63 zeros and the name's first letter, so "new.jpg" gives 63 zeros and "n". Files
    // that must count as different within one test therefore need names with different first
    // letters.
    r.quickKey = std::string(63, '0') + name.substr(0, 1);
    r.sha256 = sha256Hex("bytes of " + name);
    r.size = static_cast<int64_t>(("bytes of " + name).size());
    r.srcName = name;
    r.destPath = path;
    r.importedAt = at;
    r.verifiedAt = at;
    // Without a session the row belongs to no run: runKeys does not give its key, so the file is
    // uploaded only if a test names the key as held.
    r.sessionId = session;
    EXPECT_TRUE(manifest->recordImport(r).ok());
    return r.quickKey;
  }

  int64_t session() { return manifest->createSession("card", "/media/CARD", std::nullopt).value(); }

  // A log that was never written reads as empty text, which lets tests compare with "" to show
  // that nothing was reported.
  std::string log() const { return fileio::readFile(state.logPath()).value_or(""); }

  // The picture of the world as a run starting now finds it.
  World taken() const { return World::take(config, manifest.get()); }

  // Declared first because stateDir and config are built from it. It is also destroyed last, after
  // the manifest in it has been closed.
  testing::TempDir dir;
  std::string stateDir = dir / "state";
  Config config{dir / "archive"};
  std::shared_ptr<testing::RecordingNotifier> notifier = std::make_shared<testing::RecordingNotifier>();
  StateFiles state{stateDir, notifier, {}};
  std::unique_ptr<Manifest> manifest;
  Runner::Peers peers;
};

// Adds an object store of its own for each test. When the store's Python module is missing, the
// skip in SetUp keeps the test body from running.
class EndOfRunRemotes : public EndOfRun {
 protected:
  void SetUp() override {
    if (!FakeS3::available()) GTEST_SKIP() << "the system's python3-botocore is missing";
    fake = std::make_unique<FakeS3>();
    ASSERT_NE(fake->port(), 0);
  }

  // Call this before taken(), which takes its picture from the settings as they stand. The remotes
  // share one bucket, and the prefix, equal to the id, keeps their objects apart.
  void addRemote(const std::string& id, bool withKeys) {
    RemoteSpec r;
    r.id = id;
    r.bucket = "photos";
    r.region = "us-east-1";
    r.prefix = id;
    r.endpoint = fake->endpoint();
    r.pathStyle = true;
    config.remotes.push_back(r);
    // This time lies before the import time addFile uses by default (2024-05-01), so the remote
    // counts as enabled before the files arrived.
    ASSERT_TRUE(manifest->metaSet(RemoteSync::enabledAtKey(id), "2024-01-01T00:00:00.000000").ok());
    // Without stored keys the remote is in the settings only, and autoRemotes must pass over it
    // without a log line.
    if (withKeys) {
      ASSERT_TRUE(RemoteSecrets::save(stateDir, id,
                                      {fake->options().accessKey, fake->options().secret, std::nullopt})
                      .ok());
    }
  }

  std::unique_ptr<FakeS3> fake;
};

TEST_F(EndOfRunRemotes, TheRunsFilesGoToEachRemoteWithKeysThenTheRecords) {
  addRemote("a", true);
  addRemote("b", true);
  addRemote("c", false);
  const int64_t id = session();
  addFile("new.jpg", id);
  // Belongs to no session, so it must stay out of both remotes although it is in the archive.
  addFile("old.jpg", std::nullopt);

  Runner::autoCloud(state, *manifest, config, taken(), {id}, peers);

  const std::string text = log();
  EXPECT_NE(text.find("offsite 'a': 1 uploaded + verified, 0 errors"), std::string::npos) << text;
  EXPECT_NE(text.find("offsite 'b': 1 uploaded + verified, 0 errors"), std::string::npos) << text;
  EXPECT_EQ(text.find("offsite 'c'"), std::string::npos);
  for (const char* prefix : {"a/", "b/"}) {
    EXPECT_TRUE(fake->object("photos", std::string(prefix) + "2024/2024-05-01/new.jpg"));
    EXPECT_FALSE(fake->object("photos", std::string(prefix) + "2024/2024-05-01/old.jpg"));
    EXPECT_TRUE(fake->object("photos", std::string(prefix) + ".quietframe/manifest.snapshot.db"))
        << prefix;
  }
  // Two remotes with keys, each holding the new photo and the records snapshot, make 4. The check
  // is a lower bound because the backup may store further objects.
  EXPECT_TRUE(fake->keys("photos").size() >= 4);
  EXPECT_FALSE(fileio::exists(state.progressPath()));
  EXPECT_EQ(text.find("cloud:"), std::string::npos);
}

TEST_F(EndOfRunRemotes, ARemoteWithNothingToDoLeavesAnotherProcesssProgressAlone) {
  addRemote("a", true);
  // The remote takes only "mov" files, so the run's single jpg leaves it with nothing to send.
  config.remotes[0].extensions = std::set<std::string>{"mov"};
  const int64_t id = session();
  addFile("new.jpg", id);
  // The pid differs from this process's, so the progress record counts as another process's and
  // must survive byte for byte.
  const std::string foreign = R"({"active":true,"kind":"camera","pid":)" +
                              std::to_string(::getpid() + 100000) + "}";
  ASSERT_TRUE(fileio::replaceFile(state.progressPath(), foreign).ok());
  Runner::autoRemotes(state, *manifest, config, taken(), {id}, peers);
  EXPECT_EQ(fileio::readFile(state.progressPath()).value_or(""), foreign);
  EXPECT_EQ(log().find("offsite"), std::string::npos);
  // Only the photo is looked for, because the bucket need not be empty: the session recorded a
  // file, which is enough to make a records backup due.
  for (const auto& key : fake->keys("photos")) EXPECT_EQ(key.find("new.jpg"), std::string::npos);
}

TEST_F(EndOfRunRemotes, ARunThatRecordedNothingUploadsNothingAndBacksNothingUp) {
  addRemote("a", true);
  addFile("old.jpg", std::nullopt);
  // The first call has a session without files, the second no session at all. Neither may upload
  // old.jpg or start a records backup.
  Runner::autoCloud(state, *manifest, config, taken(), {session()}, peers);
  Runner::autoCloud(state, *manifest, config, taken(), {}, peers);
  EXPECT_TRUE(fake->keys("photos").empty());
  EXPECT_EQ(log(), "");
}

TEST_F(EndOfRunRemotes, TheCopiesThatHoldAVerdictBackGoWithTheRunsFiles) {
  addRemote("a", true);
  const int64_t id = session();
  const std::string fresh = addFile("new.jpg", id);
  const std::string earlier = addFile("old.jpg", std::nullopt);
  addFile("idle.jpg", std::nullopt);  // pending, but no verdict of this run waits for it
  // The fault hits only uploads whose key contains "new.jpg", so old.jpg, sent in the same pass,
  // shows that one failure does not stop the others.
  fake->setFaults(R"({"status": [{"method": "PUT", "key_contains": "new.jpg", "status": 503}]})");

  ::testing::internal::CaptureStderr();
  const Runner::OffsiteOutcomes outcomes =
      Runner::autoRemotes(state, *manifest, config, taken(), {id}, peers, {{"a", {earlier}}});
  ::testing::internal::GetCapturedStderr();

  const UploadFailure failure{UploadFailure::Kind::service, "HTTP 503 from the service, will retry"};
  // Two keys were due, the run's own and the held one: old.jpg arrives (1 uploaded) and new.jpg
  // gets the 503 (1 error). idle.jpg is in neither number.
  EXPECT_EQ(outcomes, (Runner::OffsiteOutcomes{{"a", 1, 1, 0, failure, std::nullopt}}));
  EXPECT_EQ(Runner::uploadErrors(outcomes), 1);
  EXPECT_TRUE(fake->object("photos", "a/2024/2024-05-01/old.jpg"));
  EXPECT_FALSE(fake->object("photos", "a/2024/2024-05-01/idle.jpg"));  // left to the sync pass
  EXPECT_NE(log().find("offsite 'a': 1 uploaded + verified, 1 errors — HTTP 503 from the service, "
                       "will retry\n"),
            std::string::npos)
      << log();
}

// Signs in with a token file and sends every Google request to the fake service. Automatic uploads
// are left for the test to set.
class EndOfRunCloud : public EndOfRun {
 protected:
  EndOfRunCloud() {
    testing::writeTokenFile(stateDir, 0);
    peers.apiBase = testing::FakePhotosApi::base;
    peers.tokenURL = testing::FakePhotosApi::tokenURL;
    peers.googleSend = api.send();
    config.cloudSync = true;
  }
  testing::FakePhotosApi api;
};

TEST_F(EndOfRunCloud, AutomaticUploadsTakeOnlyTheRunsFiles) {
  struct Case {
    bool cloudAuto;
    bool token;
    bool uploads;
  };
  // The cases share one manifest, log and fake service, so later checks must allow for what
  // earlier cases left. The case without a token comes last because it deletes the token file for
  // good.
  for (const Case c : {Case{true, true, true}, Case{false, true, false}, Case{true, false, false}}) {
    SCOPED_TRACE(::testing::Message() << "auto " << c.cloudAuto << " token " << c.token);
    testing::TempDir other;
    config.cloudAuto = c.cloudAuto;
    if (!c.token) {
      ASSERT_EQ(::unlink(GoogleToken::path(stateDir).c_str()), 0);
    }
    const int64_t id = session();
    // Each case needs a new first letter, and so a new key; otherwise the copy confirmed in the
    // first case would answer for the later ones.
    const std::string key = addFile(c.token ? (c.cloudAuto ? "x.jpg" : "y.jpg") : "z.jpg", id);
    addFile("o.jpg", std::nullopt);
    // The fake's request list grows over the cases, so only the difference from this count belongs
    // to the current one.
    const size_t before = api.requests("batchCreate").size();

    Runner::autoCloud(state, *manifest, config, taken(), {id}, peers);

    const bool copied = !ManifestSql::rows(*manifest,
        "SELECT 1 FROM copies WHERE quick_key=? AND dest_id='gphotos' AND verified_at IS NOT NULL",
        {key}).empty();
    EXPECT_EQ(copied, c.uploads);
    EXPECT_EQ(api.requests("batchCreate").size() - before, c.uploads ? 1u : 0u);
  }
  const std::string text = log();
  EXPECT_NE(text.find("cloud: 1 uploaded + confirmed, 0 errors, 0 skipped"), std::string::npos) << text;
  // Searching again from just past the first match shows that only one of the three cases reported
  // an upload.
  EXPECT_EQ(text.find("cloud: 1 uploaded", text.find("cloud: 1 uploaded") + 1), std::string::npos);
}

TEST_F(EndOfRunCloud, ATokenFileThatCannotBeReadIsALostSignIn) {
  // Cut off in the middle of the JSON: the file exists but cannot be used, unlike a missing file,
  // which means never signed in.
  ASSERT_TRUE(fileio::replaceFile(GoogleToken::path(stateDir), "{\"refresh_tok").ok());
  const int64_t id = session();
  addFile("x.jpg", id);
  const Runner::OffsiteOutcomes outcomes =
      Runner::autoCloud(state, *manifest, config, taken(), {id}, peers);
  const UploadFailure lost{UploadFailure::Kind::signIn,
                           "needs signing in again (" + GoogleToken::path(stateDir) +
                               " is damaged (not a JSON object))"};
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0].failure, lost);
  // The upload never started, yet the lost sign-in counts as one error, so the run cannot pass as
  // complete.
  EXPECT_EQ(Runner::uploadErrors(outcomes), 1);
  EXPECT_NE(log().find("Google Photos " + lost.text + " — sign in again in Quietframe "
                       "(Destinations → Add Destination → Google Photos…) or run: quietframe-native "
                       "cloud setup\n"),
            std::string::npos)
      << log();
  // The damaged file must be left as it was, and no request may have gone out with it.
  EXPECT_EQ(fileio::readFile(GoogleToken::path(stateDir)), "{\"refresh_tok");
  EXPECT_TRUE(api.log.empty());
  EXPECT_FALSE(CloudSignIn::state(*manifest, GoogleToken::read(stateDir)).authorized);
}

TEST(EndOfRunStaging, EvictionReportsAndRefreshesTheDrivesOnlyWhenFilesWent) {
  // Both modes get the same photo and drive, so the mode alone decides whether anything is
  // evicted.
  for (const std::string mode : {"staging", "library"}) {
    SCOPED_TRACE(mode);
    testing::Bed bed;
    bed.photo("a.jpg");
    const Config config = bed.settings(mode);
    const World world = bed.picture();
    testing::TempDir stateDir;
    StateFiles state(stateDir.path(), nullptr, {});
    Runner::evictStaged(state, *bed.fx.manifest, config, world);
    const std::string text = fileio::readFile(state.logPath()).value_or("");
    // The snapshot on the drive is the sign that its records were refreshed, which must happen
    // only after files went.
    const bool snapshot = fileio::exists(bed.drive.root + "/.quietframe/manifest.snapshot.db");
    if (mode == "staging") {
      EXPECT_NE(text.find("staging: 1 file(s) protected elsewhere, "), std::string::npos) << text;
      EXPECT_NE(text.find(" freed"), std::string::npos);
      EXPECT_TRUE(snapshot);
    } else {
      EXPECT_EQ(text, "");
      EXPECT_FALSE(snapshot);
    }
  }
}

}  // namespace
}  // namespace qf
