/*
 * Checks the error sentences, the settings entry, and adding and removing remotes, with real files
 * in temporary folders. Tests that add a remote talk to a fake S3 server held by a fixture and are
 * skipped when the server cannot run; the others need no network. Where files are written, each
 * test or case has a folder of its own, so settings, keys and manifest start afresh, and the
 * outcome is judged by reading them back as well as by the returned value.
 */
#include "engine/offsite/remote_setup.h"

#include <gtest/gtest.h>

#include <memory>

#include "engine/core/config.h"
#include "engine/core/file_io.h"
#include "tests/support/fake_s3.h"
#include "tests/support/temp_dir.h"

namespace qf::RemoteSetup {
namespace {

using qf::testing::FakeS3;

// Sets only what the tests need; the rest keeps the defaults of RemoteSpec, which SettingsEntry
// below shows to include kind "s3" and required.
RemoteSpec named(const std::string& id) {
  RemoteSpec s;
  s.id = id;
  s.bucket = "photos";
  s.region = "us-east-1";
  return s;
}

TEST(RemoteSetup, Explanations) {
  const RemoteSpec spec = named("r");
  const std::string region = "the bucket “photos” isn't in region “us-east-1”";
  const std::string noBucket = "there's no bucket named “photos” there";
  const std::string checksums =
      "this storage service doesn't keep SHA-256 checksums, so Quietframe couldn't prove the "
      "copies it stores there";
  // The first three pair a status or code with a body that points elsewhere, which pins the order
  // of the checks in explain: 404 and 403 beat the body, and NoSuchBucket beats PermanentRedirect.
  const std::vector<std::pair<S3Error, std::string>> cases = {
      {S3Error::http(404, "AuthorizationHeaderMalformed"), noBucket},
      {S3Error::http(403, "NoSuchBucket"),
       "access denied — check the access key, and that it may write to the bucket “photos”"},
      {S3Error::http(400, "<Code>NoSuchBucket</Code> PermanentRedirect"), noBucket},
      {S3Error::http(301, ""), region},
      {S3Error::http(400, "<Code>AuthorizationHeaderMalformed</Code>"), region},
      {S3Error::http(400, "<Code>PermanentRedirect</Code>"), region},
      {S3Error::http(500, "boom"), "S3 returned HTTP 500: boom"},
      {S3Error::missingChecksum(), checksums},
      {S3Error::checksumMismatch("a", "b"), checksums},
      {S3Error::transport("Couldn't connect"), "couldn't reach the storage service: Couldn't connect"},
      {S3Error::badURL(), "the endpoint or bucket name isn't valid"},
  };
  for (const auto& [error, sentence] : cases) {
    EXPECT_EQ(explain(error, spec), sentence) << error.describe();
  }
}

TEST(RemoteSetup, SettingsEntry) {
  RemoteSpec plain = named("r");
  plain.required = false;
  // The whole entry is compared, so an optional key written as null, empty or false would fail
  // here; it has to be absent.
  EXPECT_EQ(entry(plain), json::parse(R"({"id": "r", "kind": "s3", "bucket": "photos",
                                          "region": "us-east-1", "required": false})"));
  RemoteSpec full = named("r");
  full.prefix = "p/";
  full.endpoint = "http://h:9000";
  full.pathStyle = true;
  // Given out of order on purpose: the std::set sorts them, so "jpg" is expected before "mov".
  full.extensions = std::set<std::string>{"mov", "jpg"};
  EXPECT_EQ(entry(full), json::parse(R"({"id": "r", "kind": "s3", "bucket": "photos",
      "region": "us-east-1", "required": true, "prefix": "p/", "endpoint": "http://h:9000",
      "path_style": true, "extensions": ["jpg", "mov"]})"));
}

// gtest builds a new fixture for each test, so stored objects, logged requests and faults set on
// the fake do not carry over to the next one.
class RemoteSetupFake : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp and the test body does not run, so a `fake` that is still null
    // is not used.
    if (!FakeS3::available()) GTEST_SKIP() << "the system's python3-botocore is missing";
    fake = std::make_unique<FakeS3>();
    ASSERT_NE(fake->port(), 0);
  }
  RemoteSpec spec(const std::string& id, bool required = true) {
    RemoteSpec s = named(id);
    // The fake listens on a port of its own; path style keeps the bucket out of the host name, so
    // this one address is enough.
    s.endpoint = fake->endpoint();
    s.pathStyle = true;
    s.required = required;
    return s;
  }
  RemoteCredentials creds() const {
    return {fake->options().accessKey, fake->options().secret, std::nullopt};
  }
  http::Client session;
  std::unique_ptr<FakeS3> fake;
};

// How adding a remote raises the number of copies "safe to format" waits for.
TEST_F(RemoteSetupFake, AddRaisesRequiredCopies) {
  struct Case {
    const char* name;
    std::string settings;
    bool required;
    int64_t want;
  };
  // In the first case the library and the new remote make 1 + 1 = 2. In the last the optional
  // drive is not counted, so the sum is 2 again.
  const std::vector<Case> cases = {
      {"library, nothing else", R"({"required_copies": 1})", true, 2},
      {"convenience remote", R"({"required_copies": 1})", false, 1},
      {"staging, two drives, cloud",
       R"({"archive_mode": "staging", "cloud_sync": true,
           "mirrors": [{"id": "d1", "path": "/x"}, {"id": "d2", "path": "/y"}]})",
       true, 3},
      {"never lowered", R"({"required_copies": 5})", true, 5},
      {"optional drive", R"({"mirrors": [{"id": "d1", "path": "/x", "required": false}]})", true,
       2},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    dir.write("config.json", c.settings);
    auto m = Manifest::open(dir / "manifest.db").value();
    ASSERT_EQ(add(dir.path(), *m, spec("r", c.required), creds(), session), std::nullopt) << c.name;
    const auto settings = json::parse(*fileio::readFile(dir / "config.json"));
    EXPECT_EQ(settings.value("required_copies", int64_t{1}), c.want) << c.name;
    // The enable time is expected for an optional remote too: without it pendingRows gives no
    // files unless all are asked for.
    EXPECT_TRUE(m->metaGet("remote_enabled_at_r").has_value()) << c.name;
  }
}

TEST_F(RemoteSetupFake, TakenIdsAndAFailedProbeDelete) {
  testing::TempDir dir;
  dir.write("config.json", R"({"mirrors": [{"id": "usb", "path": "/x"}]})");
  auto m = Manifest::open(dir / "manifest.db").value();
  // The first id is taken by a mirror in the settings above, the other two are reserved and appear
  // in no file.
  for (const char* id : {"usb", "archive", "gphotos"}) {
    EXPECT_EQ(add(dir.path(), *m, spec(id), creds(), session),
              "a destination named “" + std::string(id) + "” already exists");
  }
  // No request at all shows that the ids were refused before the probe was uploaded.
  EXPECT_TRUE(fake->requests().empty());

  // By the time the delete is refused the probe is already proven, so add succeeds and the object
  // stays behind, under its bare name because this remote has no prefix.
  fake->setFaults(R"({"refuse_delete": true})");
  EXPECT_EQ(add(dir.path(), *m, spec("r"), creds(), session), std::nullopt);
  EXPECT_EQ(fake->keys("photos"), std::vector<std::string>{".quietframe-probe"});
  // Now the id is taken by a remote, which add finds by loading the config.json that the call
  // before wrote.
  EXPECT_EQ(add(dir.path(), *m, spec("r"), creds(), session),
            "a destination named “r” already exists");
}

// Keys are never reported as stored when they were not, and a remote is
// never left in the settings without its keys.
TEST_F(RemoteSetupFake, AddReportsKeysThatCannotBeSaved) {
  testing::TempDir dir;
  dir.write("config.json", "{}");
  dir.write("s3-credentials.json", "not json");  // damaged: never replaced
  auto m = Manifest::open(dir / "manifest.db").value();
  // The probe passes against the fake, so add gets as far as saving the keys and fails there.
  auto why = add(dir.path(), *m, spec("r"), creds(), session);
  ASSERT_TRUE(why.has_value());
  EXPECT_TRUE(why->starts_with("couldn't store the access key: ")) << *why;
  // The settings and the enable time are written after the keys, so this failure has to leave both
  // without a trace of the remote.
  EXPECT_FALSE(json::parse(*fileio::readFile(dir / "config.json")).contains("remotes"));
  EXPECT_FALSE(m->metaGet("remote_enabled_at_r").has_value());
}

TEST(RemoteSetup, Remove) {
  testing::TempDir dir;
  // Two entries share the id "r": one call has to drop both and leave "s" in place.
  dir.write("config.json", R"({"remotes": [{"id": "r", "bucket": "b", "region": "x"},
      {"id": "r", "bucket": "c", "region": "y"}, {"id": "s", "bucket": "b", "region": "x"}]})");
  ASSERT_TRUE(RemoteSecrets::save(dir.path(), "r", {"A", "S", std::nullopt}).ok());
  ASSERT_TRUE(RemoteSecrets::save(dir.path(), "s", {"A2", "S2", std::nullopt}).ok());
  EXPECT_EQ(remove(dir.path(), "nope").value(), false);
  EXPECT_EQ(remove(dir.path(), "r").value(), true);
  const auto settings = json::parse(*fileio::readFile(dir / "config.json"));
  // The kept entry comes back as written, with no defaults such as "kind" filled in, because
  // remove filters the JSON itself and does not write out parsed specs.
  EXPECT_EQ(settings["remotes"], json::parse(R"([{"id": "s", "bucket": "b", "region": "x"}])"));
  EXPECT_FALSE(RemoteSecrets::load(dir.path(), "r"));
  EXPECT_TRUE(RemoteSecrets::load(dir.path(), "s"));
}

// An entry the settings cannot read is the user's text: nothing is removed
// and the file stays as written.
TEST(RemoteSetup, RemoveLeavesSettingsAtFaultAsTheyAre) {
  testing::TempDir dir;
  // The second entry has no bucket, which makes the update refuse the whole file although "r"
  // itself is well formed. "r" is still found when the settings are loaded, or remove would give
  // false instead of an error.
  const std::string text = R"({"remotes": [{"id": "r", "bucket": "b", "region": "x"}, {"id": "bad"}]})";
  dir.write("config.json", text);
  ASSERT_TRUE(RemoteSecrets::save(dir.path(), "r", {"A", "S", std::nullopt}).ok());
  ::testing::internal::CaptureStderr();
  auto removed = remove(dir.path(), "r");
  (void)::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error(), "couldn't save the settings: " + (dir / "config.json") +
                                 ": \"remotes[1].bucket\" is missing; it was left unchanged");
  EXPECT_EQ(fileio::readFile(dir / "config.json"), text);
  // The keys are removed only after the settings have been rewritten, so the refused update leaves
  // them stored.
  EXPECT_TRUE(RemoteSecrets::load(dir.path(), "r"));
}

}  // namespace
}  // namespace qf::RemoteSetup
