// The "remote" commands and the remote half of "records backup", against the
// fake object store of tests/fakes/s3 (a real process on 127.0.0.1 that
// checks every signature with botocore).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <thread>

#include "engine/cli/frame.h"
#include "engine/core/config.h"
#include "engine/core/file_io.h"
#include "engine/core/hashing_writer.h"
#include "engine/core/json_text.h"
#include "engine/core/local_time.h"
#include "engine/core/manifest.h"
#include "engine/core/manifest_sql.h"
#include "engine/protection/records_backup.h"
#include "engine/protection/records_ledger.h"
#include "tests/e2e/e2e.h"
#include "tests/support/exif_fixture.h"
#include "tests/support/fake_s3.h"

namespace qf::e2e {
namespace {

namespace fio = qf::fileio;
using qf::testing::FakeS3;

// These two values configure the fake store, go to the engine on stdin through keys(), and are
// searched for in what the engine prints and saves, so all three uses have to share one
// definition.
constexpr const char* kSecret = "wJoycZMoxNYRB/D8RVCMA+rIpHfmKNckTKUMTO";
constexpr const char* kToken = "FwoGZXIvYXdzEJr//TOKENzz";

// Each test gets its own folder and its own store. The records go to state/manifest.db, where the
// remote commands find them through --state, so importCard() and remote() work on the same records
// although only remote() passes that option.
class RemoteCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip or a failed assertion here keeps the test body from running, so no test reaches the
    // null `fake`.
    if (!FakeS3::available()) GTEST_SKIP() << "the system's python3-botocore is missing";
    fake = std::make_unique<FakeS3>(
        FakeS3::Options{.accessKey = "AKIDQF", .secret = kSecret, .token = kToken});
    ASSERT_NE(fake->port(), 0);
    fio::makeDirs(state);
    // The settings start with the archive alone, so a remote or a copy count found in them later
    // was put there by the test or by a command it ran.
    dir.write("state/config.json", json::compact({{"archive", archive}}));
  }

  // Imports a card of `n` photos with the direct run into the state directory.
  void importCard(int n, const std::string& folder = "card") {
    // Photo 4 of "card" is dated 2024:05:02 (1 + 4 % 3) and holds "card" followed by 2040 times
    // 'e', so the photos of one card differ in content and spread over three days. The folder name
    // in the text also sets the first photo of "card2" apart from that of "card". The space, plus,
    // tilde and accented letter in the file name end up in the object keys, which have to survive
    // encoding and signing.
    for (int i = 0; i < n; ++i) {
      dir.write(folder + "/DCIM/100/IMG " + std::to_string(i) + "+~é.JPG",
                testing::fakeJpeg("2024:05:0" + std::to_string(1 + i % 3) + " 10:00:00",
                                  folder + std::string(2000 + i * 10, static_cast<char>('a' + i))));
    }
    auto r = engine({"run", dir / folder, "--archive", archive, "--db", state + "/manifest.db"}, home);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }

  testing::ProcessResult remote(std::vector<std::string> words, const std::string& input = "") {
    // `words` is the function's own copy, so it can be extended at both ends: {"sync", "--all"}
    // becomes remote sync --all --state <state>.
    words.insert(words.begin(), "remote");
    words.insert(words.end(), {"--state", state});
    testing::ProcessOptions opts;
    opts.input = input;
    return engine(words, home, opts);
  }

  // One value per line, in the order id, secret, token. A test that needs a wrong secret replaces
  // that line alone, so the id stays one the store knows.
  std::string keys(const std::string& secret = kSecret) const {
    return std::string("AKIDQF\n") + secret + "\n" + kToken + "\n";
  }

  testing::ProcessResult add(const std::string& id, const std::vector<std::string>& extra = {},
                             const std::string& input = "") {
    // Path style puts the bucket in the URL's path. Otherwise it would become part of the host
    // name, which doesn't work with an endpoint that is a bare IP address.
    std::vector<std::string> words{"add", "--remote", id, "--bucket", "photos", "--region",
                                   "us-east-1", "--endpoint", fake->endpoint(), "--path-style"};
    words.insert(words.end(), extra.begin(), extra.end());
    // An empty `input` means the good keys, not an empty stdin. A test of missing keys has to call
    // remote() itself, as AddRefusals does.
    return remote(words, input.empty() ? keys() : input);
  }

  // Settings and records are read from disk again at each call, because the engine changes them in
  // another process. A missing settings file throws and so fails the test.
  json::Value settings() const { return json::parse(fio::readFile(state + "/config.json").value()); }
  std::unique_ptr<Manifest> manifest() const { return Manifest::open(state + "/manifest.db").value(); }

  // The list covers the store's whole life, so callers compare its size before and after a step.
  // Keys with ".quietframe" are left out because a sync also sends copies of the records, which
  // are not photos.
  std::vector<std::string> photoPuts() const {
    std::vector<std::string> out;
    for (const auto& r : fake->requests()) {
      const std::string key = r["key"];
      if (r["method"] == "PUT" && key.find(".quietframe") == std::string::npos) out.push_back(key);
    }
    return out;
  }

  testing::TempDir dir;
  // These initialisers use `dir`, so it has to stay declared before them.
  std::string state = dir / "state", archive = dir / "archive", home = dir / "home";
  std::unique_ptr<FakeS3> fake;
};

// The bucket name in this text is the one add() passes; the two have to change together.
std::string addedLine(const std::string& id) {
  return "added offsite backup '" + id +
         "' — verified a test upload to photos. New imports go there from now on; quietframe-native remote sync "
         "--remote " +
         id + " --all uploads the rest.\n";
}

TEST_F(RemoteCommand, AddThenSyncEverythingThenNothing) {
  // The card is imported before the remote is added, which is what makes its six files wait for
  // --all further down.
  importCard(6);
  auto added = add("offsite", {"--prefix", "/backups/cam/"});
  ASSERT_EQ(added.status, 0) << added.out << added.err;
  EXPECT_EQ(added.out, addedLine("offsite"));

  // The settings entry, the raised copy policy and the keys file.
  const json::Value config = settings();
  // The prefix is saved just as it was typed, with both slashes. The keys checked below begin with
  // "backups/cam/", so the leading slash is dropped when a key is built and not when the setting
  // is stored.
  EXPECT_EQ(config["remotes"],
            json::parse(R"([{"id": "offsite", "kind": "s3", "bucket": "photos", "region": "us-east-1",
                             "prefix": "/backups/cam/", "endpoint": ")" +
                        fake->endpoint() + R"(", "path_style": true, "required": true}])"));
  EXPECT_EQ(config["required_copies"], 2);
  struct stat st {};
  ASSERT_EQ(::stat((state + "/s3-credentials.json").c_str(), &st), 0);
  // The mask removes the file type bits from st_mode and leaves the permissions: read and write
  // for the owner, nothing for anyone else.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const json::Value creds = json::parse(fio::readFile(state + "/s3-credentials.json").value());
  EXPECT_EQ(creds["offsite"]["secret_access_key"], kSecret);
  EXPECT_EQ(creds["offsite"]["session_token"], kToken);
  EXPECT_TRUE(manifest()->metaGet("remote_enabled_at_offsite").has_value());
  // The probe went under the prefix and is gone.
  EXPECT_TRUE(fake->keys("photos").empty());

  // Files imported before the remote was added wait for --all.
  auto plain = remote({"sync", "--remote", "offsite"});
  EXPECT_EQ(plain.out, "offsite: 0 uploaded + verified, 0 errors, 0 on no connected drive\n");
  EXPECT_EQ(plain.status, 0);

  // The delay makes uploads overlap. Without it each could finish before the next began, and the
  // lower bound on the peak below would depend on timing.
  fake->setFaults(R"({"slow_ms": 300})");
  auto all = remote({"sync", "--remote", "offsite", "--all"});
  EXPECT_EQ(all.out, "offsite: 6 uploaded + verified, 0 errors, 0 on no connected drive\n");
  EXPECT_EQ(all.status, 0) << all.err;
  fake->setFaults("{}");
  // Six files are waiting, so an engine that sent them all at once would reach 6 and break the
  // limit of 4.
  EXPECT_LE(fake->peakInFlight(), 4);
  EXPECT_GE(fake->peakInFlight(), 2);

  auto m = manifest();
  // The third column falls back to the file's digest when the copy has none of its own, so
  // comparing it with the fourth fails only on a digest that is present and different.
  auto rows = ManifestSql::rows(*m,
      "SELECT f.dest_path, c.path, COALESCE(c.sha256, f.sha256), f.sha256, c.verified_at FROM copies c "
      "JOIN files f ON f.quick_key = c.quick_key WHERE c.dest_id = 'offsite'");
  ASSERT_EQ(rows.size(), 6u);
  for (const auto& row : rows) {
    const std::string relative = row[0]->substr(archive.size() + 1);
    const std::string key = "backups/cam/" + relative;
    EXPECT_EQ(row[1], "s3://photos/" + key);
    EXPECT_EQ(row[2], row[3]);
    EXPECT_TRUE(row[4].has_value());
    EXPECT_EQ(fake->object("photos", key), fio::readFile(*row[0])) << key;
    EXPECT_TRUE(fake->checksum("photos", key).has_value()) << key;
  }
  EXPECT_TRUE(m->metaGet("remote_last_sync_offsite").has_value());
  // The records copies followed the files: the current one and the day's.
  EXPECT_TRUE(fake->object("photos", "backups/cam/.quietframe/manifest.snapshot.db"));
  // An entry without a history becomes an empty list, so the size check below reports it instead
  // of an exception. The single element is the day that names the dated copy.
  const auto history = RecordsBackup::loadLedger(state).copies.at("offsite").history.value_or(std::vector<std::string>{});
  ASSERT_EQ(history.size(), 1u);
  EXPECT_TRUE(fake->object("photos", "backups/cam/.quietframe/records/" + history[0] + ".db"));

  // Only photo uploads are compared, so another copy of the records sent by the second sync would
  // not fail this.
  const size_t putsBefore = photoPuts().size();
  auto again = remote({"sync", "--all"});
  EXPECT_EQ(again.out, "offsite: 0 uploaded + verified, 0 errors, 0 on no connected drive\n");
  EXPECT_EQ(photoPuts().size(), putsBefore);

  // No key went anywhere but the keys file.
  for (const auto& text : {added.out, added.err, all.out, all.err,
                           fio::readFile(state + "/config.json").value()}) {
    EXPECT_EQ(text.find(kSecret), std::string::npos);
    EXPECT_EQ(text.find(kToken), std::string::npos);
  }
}

// Every refusal names its cause and writes nothing.
TEST_F(RemoteCommand, AddRefusals) {
  // An unknown key id and a wrong secret get the same answer, so both cases share this text.
  const std::string accessDenied =
      "not added: access denied — check the access key, and that it may write to the bucket "
      "“photos”\n";
  struct Case {
    const char* name;
    std::string faults;
    std::vector<std::string> words;
    std::string input;
    std::string out;  // exact, or a prefix ending in "..."
    int status;
  };
  // The default id "r" is the one whose enabling mark the loop looks for in the records. Only the
  // reserved id case passes another.
  auto words = [&](const std::string& bucket, const std::string& region, const std::string& endpoint,
                   const std::string& id = "r") {
    return std::vector<std::string>{"add", "--remote", id, "--bucket", bucket, "--region", region,
                                    "--endpoint", endpoint, "--path-style"};
  };
  const std::string ep = fake->endpoint();
  // The status tells two kinds of refusal apart: 2 when the command line or the keys on stdin are
  // incomplete, 1 when the request was complete but the remote was not added. A secret of blanks
  // and a tab counts as no secret.
  const std::vector<Case> cases = {
      {"no checksum kept", R"({"no_checksum": true})", words("photos", "us-east-1", ep), keys(),
       "not added: this storage service doesn't keep SHA-256 checksums, so Quietframe couldn't "
       "prove the copies it stores there\n",
       1},
      {"wrong region", "{}", words("photos", "eu-west-1", ep), keys(),
       "not added: the bucket “photos” isn't in region “eu-west-1”\n", 1},
      {"unknown key", "{}", words("photos", "us-east-1", ep),
       std::string("AKIDOTHER\n") + kSecret + "\n" + kToken, accessDenied, 1},
      {"wrong secret", "{}", words("photos", "us-east-1", ep), keys("not-the-secret"), accessDenied,
       1},
      {"no bucket", "{}", words("elsewhere", "us-east-1", ep), keys(),
       "not added: there's no bucket named “elsewhere” there\n", 1},
      {"unreachable", "{}", words("photos", "us-east-1", "http://127.0.0.1:1"), keys(),
       "not added: couldn't reach the storage service: ...", 1},
      {"not a URL", "{}", words("photos", "us-east-1", "minio.lan:9000"), keys(),
       "not added: the endpoint “minio.lan:9000” isn't an http or https address with a host "
       "name\n",
       1},
      {"reserved id", "{}", words("photos", "us-east-1", ep, "archive"), keys(),
       "not added: a destination named “archive” already exists\n", 1},
      {"no keys", "{}", words("photos", "us-east-1", ep), "", "give the access key id and secret on stdin, one per line\n", 2},
      {"blank secret", "{}", words("photos", "us-east-1", ep), "AKIDQF\n  \t\n",
       "give the access key id and secret on stdin, one per line\n", 2},
      {"no region", "{}", {"add", "--remote", "r", "--bucket", "photos"}, keys(),
       "usage: remote add --remote ID --bucket B --region R [--prefix P] [--endpoint URL] "
       "[--path-style] [--convenience]  (keys on stdin)\n",
       2},
  };
  const std::string settingsBefore = fio::readFile(state + "/config.json").value();
  for (const auto& c : cases) {
    // Faults stay set until replaced, so each case sets its own; "{}" clears what an earlier case
    // left.
    fake->setFaults(c.faults);
    auto r = remote(c.words, c.input);
    // Only the unreachable case ends this way, since the reason after its colon comes from the
    // failed connection. The three dots are cut off before comparing.
    if (c.out.ends_with("...")) {
      EXPECT_TRUE(r.out.starts_with(c.out.substr(0, c.out.size() - 3))) << c.name << ": " << r.out;
    } else {
      EXPECT_EQ(r.out, c.out) << c.name;
    }
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(fio::readFile(state + "/config.json"), settingsBefore) << c.name;
    EXPECT_FALSE(fio::exists(state + "/s3-credentials.json")) << c.name;
    // No card is imported in this test, so there may be no records at all, which is as good as
    // records without the mark.
    if (fio::exists(state + "/manifest.db")) {
      EXPECT_FALSE(manifest()->metaGet("remote_enabled_at_r")) << c.name;
    }
  }
}

// A file whose archive copy no longer matches its digest is never recorded
// as uploaded; the others are, and the status says a copy failed.
TEST_F(RemoteCommand, CorruptedArchiveFileIsNotRecorded) {
  importCard(3);
  ASSERT_EQ(add("offsite").status, 0);
  // The order fixes which file is damaged: the three photos fall on three days, so the first row
  // is the one of 2024-05-01.
  auto rows = ManifestSql::rows(*manifest(), "SELECT dest_path FROM files ORDER BY dest_path");
  ASSERT_EQ(rows.size(), 3u);
  std::string bytes = fio::readFile(*rows[0][0]).value();
  // Flipping one bit of the last byte keeps the length, so only the digest can show that the file
  // has changed.
  bytes[bytes.size() - 1] ^= 1;
  ASSERT_TRUE(fio::replaceFile(*rows[0][0], bytes).ok());

  auto r = remote({"sync", "--all"});
  EXPECT_EQ(r.out, "offsite: 2 uploaded + verified, 1 errors, 0 on no connected drive\n");
  EXPECT_EQ(r.status, 1);
  // The failure is the store's own answer, HTTP 400. The warning names the file by its path below
  // the archive, and one such file is enough to end the sync with 1 although two others went
  // through.
  EXPECT_NE(r.err.find("WARNING remote 'offsite' upload failed for " +
                       rows[0][0]->substr(archive.size() + 1) + ": S3 returned HTTP 400"),
            std::string::npos)
      << r.err;
  auto copies = ManifestSql::rows(*manifest(),
      "SELECT f.dest_path FROM copies c JOIN files f ON f.quick_key = c.quick_key "
      "WHERE c.dest_id = 'offsite'");
  EXPECT_EQ(copies.size(), 2u);
  for (const auto& c : copies) EXPECT_NE(c[0], rows[0][0]);
}

TEST_F(RemoteCommand, TestSetKeyAndRemove) {
  EXPECT_EQ(remote({"test", "--remote", "a"}).out, "no offsite backup named 'a'\n");
  EXPECT_EQ(remote({"sync"}).out, "no offsite backup has a key yet\n");
  // An unknown word is refused on standard error, while the refusals around it are printed on
  // standard output.
  EXPECT_EQ(remote({"frobnicate"}).err,
            cli::refusalLine("remote", "takes add|test|set-key|sync|remove, not \"frobnicate\"") + "\n");
  ASSERT_EQ(add("a").status, 0);
  ASSERT_EQ(add("b").status, 0);
  // The entry is kept as text so that it can be compared whole after a failed set-key.
  const std::string keysOfA = json::parse(*fio::readFile(state + "/s3-credentials.json"))["a"].dump();

  auto tested = remote({"test", "--remote", "a"});
  EXPECT_EQ(tested.out, "a: verified a test upload — ready\n");
  EXPECT_EQ(tested.status, 0);

  // A new key is saved only after it passed the test.
  auto wrong = remote({"set-key", "--remote", "a"}, keys("wrong"));
  EXPECT_EQ(wrong.out,
            "a: access denied — check the access key, and that it may write to the bucket "
            "“photos”\n");
  EXPECT_EQ(wrong.status, 1);
  EXPECT_EQ(json::parse(*fio::readFile(state + "/s3-credentials.json"))["a"].dump(), keysOfA);
  auto none = remote({"set-key", "--remote", "a"}, "only-one-line\n");
  EXPECT_EQ(none.out, "give the access key id and secret on stdin, one per line\n");
  // Incomplete keys end set-key with 1, where the same message from add comes with 2.
  EXPECT_EQ(none.status, 1);
  // The input mixes an empty first line, CRLF endings, a U+2028 line separator and trailing blank
  // lines. All of them have to count as line breaks, and the empty lines have to be dropped, so
  // that exactly the id, secret and token remain.
  auto renewed = remote({"set-key", "--remote", "a"}, "\r\nAKIDQF\r\n" + std::string(kSecret) +
                                                         "\u2028" + kToken + "\n\n");
  EXPECT_EQ(renewed.out, "a: new key saved and verified\n");
  EXPECT_EQ(renewed.status, 0);

  auto removed = remote({"remove", "--remote", "a"});
  EXPECT_EQ(removed.out,
            "stopped backing up to 'a' — what's already in the bucket is kept, and its key was "
            "removed from this computer\n");
  EXPECT_EQ(removed.status, 0);
  const json::Value creds = json::parse(*fio::readFile(state + "/s3-credentials.json"));
  // The keys of all remotes share one file, so removing one must leave the entry of the other in
  // place.
  EXPECT_FALSE(creds.contains("a"));
  EXPECT_TRUE(creds.contains("b"));
  EXPECT_EQ(settings()["remotes"].size(), 1u);
  EXPECT_EQ(settings()["remotes"][0]["id"], "b");
  EXPECT_EQ(remote({"remove", "--remote", "a"}).out, "no offsite backup named 'a'\n");
  EXPECT_EQ(remote({"remove"}).out, "no offsite backup named ''\n");

  // A configured remote without keys.
  ASSERT_TRUE(Config::update(state, [](json::Value& s) {
                // The entry is written straight into the settings because add does not accept a
                // remote without keys.
                s["remotes"].push_back({{"id", "c"}, {"bucket", "photos"}, {"region", "us-east-1"}});
              }).ok());
  auto keyless = remote({"test", "--remote", "c"});
  EXPECT_EQ(keyless.out, "'c' has no access key yet — quietframe-native remote set-key --remote c\n");
  EXPECT_EQ(keyless.status, 1);
  EXPECT_EQ(remote({"sync", "--remote", "c"}).out, "no offsite backup 'c' with a key\n");
}

TEST_F(RemoteCommand, RecordsBackupToADriveAndARemote) {
  importCard(2);
  fio::makeDirs(dir / "usb");
  ASSERT_TRUE(Config::update(state, [&](json::Value& s) {
                s["mirrors"] = json::Value::array({{{"id", "usb"}, {"path", dir / "usb"}}});
              }).ok());
  ASSERT_EQ(engine({"trust-drive", "--id", "usb", "--state", state}, home).status, 0);
  // This prefix has no slashes, yet the keys below begin with "p/", so the separator is supplied
  // when the key is built.
  ASSERT_EQ(add("offsite", {"--prefix", "p"}).status, 0);

  // Both passes run on one day, whatever the hour of the test.
  const testing::ProcessOptions morning = clockFrom("2025-03-14T09:00:00");
  const std::string today = "2025-03-14";
  auto r = engine({"records", "backup", "--state", state}, home, morning);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // The order in which the destinations are named is not fixed, so either one passes.
  EXPECT_TRUE(r.out == "records backed up to usb, offsite\n" ||
              r.out == "records backed up to offsite, usb\n")
      << r.out;

  const auto current = fake->object("photos", "p/.quietframe/manifest.snapshot.db");
  ASSERT_TRUE(current.has_value());
  // The dated copy and the current one have to hold the same bytes, and the digest in the ledger
  // is checked against those stored bytes further down.
  EXPECT_EQ(fake->object("photos", "p/.quietframe/records/" + today + ".db"), current);
  const auto ledger = RecordsBackup::loadLedger(state);
  const auto& entry = ledger.copies.at("offsite");
  EXPECT_EQ(entry.kind, "s3");
  EXPECT_EQ(entry.files, 2);
  EXPECT_EQ(entry.history, std::vector<std::string>{today});
  EXPECT_EQ(entry.sha256, sha256Hex(*current));
  EXPECT_FALSE(entry.error.has_value());
  EXPECT_TRUE(ledger.copies.count("usb"));

  // A second pass the same day with the same records sends nothing.
  const size_t requests = fake->requests().size();
  EXPECT_EQ(engine({"records", "backup", "--state", state}, home, morning).status, 0);
  // Every request counts here, not just uploads, so even a request that merely asked the store
  // about its copy would fail this.
  EXPECT_EQ(fake->requests().size(), requests);

  auto status = engine({"status", "--state", state}, home);
  ASSERT_EQ(status.status, 0) << status.err;
  const json::Value doc = json::parse(status.out);
  // The checks inside the loop would pass on an empty list, so the flag proves that the entry was
  // there.
  bool listed = false;
  for (const auto& c : doc["records_backup"]["copies"]) {
    if (c["dest"] == "offsite") {
      listed = true;
      EXPECT_EQ(c["kind"], "s3");
      EXPECT_EQ(c["files"], 2);
    }
  }
  EXPECT_TRUE(listed) << status.out;

  // A failing remote is named after the drive that succeeded.
  fake->setFaults(R"({"status": [{"method": "PUT", "status": 500}]})");
  // The new photo changes the records, so this pass has something to send; unchanged records on
  // the same day would send nothing and so meet no fault.
  importCard(1, "card2");
  auto failed = engine({"records", "backup", "--state", state}, home);
  EXPECT_EQ(failed.status, 1);
  // The drive's success and the remote's failure share one line, and the one failure is enough for
  // status 1.
  EXPECT_TRUE(failed.out.starts_with("records backed up to usb · offsite: S3 returned HTTP 500: "))
      << failed.out;
}

// A card run's records backup to a remote copies the whole manifest, so it
// waits until the run has told its verdicts. The engine is held where the
// snapshot is being made: by then its output holds the verdict.
TEST_F(RemoteCommand, ACardRunToldItsVerdictBeforeItsRecordsSnapshot) {
  // The remote is added before the card is run, so the new photo goes there during the run without
  // a separate sync.
  auto added = add("offsite");
  ASSERT_EQ(added.status, 0) << added.out << added.err;
  dir.write("card/DCIM/100/IMG_1.JPG", testing::fakeJpeg("2024:05:01 10:00:00", "one photo"));
  testing::ProcessOptions opts;
  opts.env["HOME"] = home;
  opts.env["QUIETFRAME_STATE"] = std::nullopt;
  opts.env["QUIETFRAME_TEST_HOLD"] = "records-snapshot";
  const std::string out = dir / "out", err = dir / "err";
  // The engine is started without waiting for it, and its output goes to files that can be read
  // while it is held.
  const int pid = testing::startProcess({kEngine, "run", dir / "card", "--state", state}, opts, out, err);
  bool held = false;
  // The wait is at most 3000 rounds of 10 ms, about 30 seconds. Running out is not reported here,
  // because the process still has to be stopped first.
  for (int i = 0; i < 3000 && !held; ++i) {
    held = fio::readFile(err).value_or("").find("held at records-snapshot\n") != std::string::npos;
    if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The output is read before the signal is sent, so a verdict printed only while shutting down
  // would not count.
  const std::string told = fio::readFile(out).value_or("");
  ::kill(pid, SIGTERM);
  // The engine has to end with 130 here, although SIGTERM is signal 15 and the usual shell
  // convention would give 128 + 15 = 143. `held` is asserted only after this wait, so a failure
  // leaves no engine running.
  EXPECT_EQ(testing::waitProcess(pid), 130);
  ASSERT_TRUE(held) << told << fio::readFile(err).value_or("");
  EXPECT_NE(told.find("MEDIA PROTECTED in " + dir / "card" + " — "), std::string::npos) << told;
  // The remote has no prefix, so the key is just the path below the archive, with the day taken
  // from the photo's own date. The upload, like the verdict, has to come before the snapshot.
  EXPECT_TRUE(fake->object("photos", "2024/2024-05-01/IMG_1.JPG")) << told;
}

}  // namespace
}  // namespace qf::e2e
