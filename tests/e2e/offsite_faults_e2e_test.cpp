// Offsite faults told and recovered: automatic card runs (and a sync) against
// the fake Google service and the fake object store, each fault injected at
// the service; what the run printed, what "status" and "cloud status" say,
// and what reached the services.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "engine/core/file_io.h"
#include "engine/core/json_text.h"
#include "engine/core/manifest.h"
#include "engine/core/manifest_sql.h"
#include "tests/e2e/card_run_bed.h"
#include "tests/fakes/gphotos/fake_gphotos.h"
#include "tests/support/fake_s3.h"

namespace qf::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::FakeS3;

// Matched word for word against the output of "run", "sync", "cloud status" and the attention
// list, so a change to the engine's wording has to be made here too.
const std::string kHowToSignIn =
    "sign in again in Quietframe (Destinations → Add Destination → Google Photos…) or run: "
    "quietframe-native cloud setup";

// The line of `out` after the one that holds `text`, without its time stamp.
std::string lineAfter(const std::string& out, const std::string& text) {
  // Callers mostly pass `text` with its closing newline, which pins the end of the matched line;
  // the search for '\n' then stops at that same newline, and the line returned is the one right
  // below the match. The first match in `out` counts.
  const auto at = out.find(text);
  // A readable placeholder makes the comparison in the test fail with the text that was sought.
  if (at == std::string::npos) return "<no line with " + text + ">";
  const auto start = out.find('\n', at) + 1;
  std::string line = out.substr(start, out.find('\n', start) - start);
  // The stamp is 19 characters and a space, so cutting 20 keeps the line's own indent, as in "
  // missing copies: …". A line of 20 characters or fewer comes back whole.
  return line.size() > 20 ? line.substr(20) : line;  // "yyyy-MM-dd HH:mm:ss "
}

// A card run bed whose archive owes every photo a copy in Google Photos and
// in the remote "offsite" (three copies in all), both services faked.
class OffsiteFaults : public CardRunBed {
 protected:
  void SetUp() override {
    if (!FakeS3::available()) GTEST_SKIP() << "the system's python3-botocore is missing";
    fresh();
  }

  // A new state folder, archive and volume root, and new services, set up
  // as above.
  void fresh() {
    // Tests that loop over cases call fresh() again for each one; with the folders gone, no
    // manifest, token or archived photo carries over from the case before.
    for (const std::string& folder : {state, archive, root}) std::filesystem::remove_all(folder);
    fileio::makeDirs(root);
    // The old service is destroyed before the new one is built; the assignment alone would build
    // the new one while the old still lived.
    google.reset();
    google = std::make_unique<testing::FakeGphotos>();
    s3 = std::make_unique<FakeS3>();
    ASSERT_NE(s3->port(), 0);
    extraEnv = google->env();
    settings({{"auto_import", "all"}, {"notify", false}});
    // The access key and the secret go in on standard input, one per line, and so stay off the
    // command line.
    auto r = run({"remote", "add", "--remote", "offsite", "--bucket", "photos", "--region",
                  "us-east-1", "--endpoint", s3->endpoint(), "--path-style"},
                 s3->options().accessKey + "\n" + s3->options().secret + "\n");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    signIn();
    // Read, changed and written back, so that whatever the steps above put into the config stays.
    // The count set here has to agree with the "3 verified copies" in verdict().
    json::Value config = json::parse(fileio::readFile(state + "/config.json").value());
    config["required_copies"] = 3;
    dir.write("state/config.json", json::compact(config));
  }

  using CardRunBed::run;
  // This overload would hide the base class's run() without the using-declaration above it. It
  // differs only in feeding `input` to the engine.
  testing::ProcessResult run(const std::vector<std::string>& args, const std::string& input) {
    testing::ProcessOptions o = options();
    o.input = input;
    return engine(args, dir / "home", o);
  }

  // Uses the same home folder as run() above. Each sign-in writes a file of its own: fresh() makes
  // setup1.out, a later call in the same test setup2.out. The counter is not reset by fresh(), so
  // no name repeats within a test.
  void signIn() {
    testing::ProcessOptions o = options();
    o.env["HOME"] = dir / "home";
    const std::string out = dir / ("setup" + std::to_string(++signIns) + ".out");
    ASSERT_EQ(google->signIn(kEngine, o, out).status, 0) << fileio::readFile(out).value_or("");
  }

  json::Value status() { return json::parse(run({"status"}).out); }

  // Opened anew on each call, so a test sees what the engine's processes have written by then.
  // Used as a temporary, it is closed again at the end of the statement.
  std::unique_ptr<Manifest> manifest() const {
    return Manifest::open(state + "/manifest.db", {std::chrono::seconds(10), false}).value();
  }

  // Flattens the list to one "code: message" line per item, so a test can match a code together
  // with its message, and the closing newline pins the message's end.
  std::string attention() {
    std::string out;
    // Held in a variable because the loop refers into it; a temporary inside the loop's header
    // could be gone before the first item is read.
    const json::Value doc = status();
    for (const auto& item : doc["attention"]) {
      out += item["code"].get<std::string>() + ": " + item["message"].get<std::string>() + "\n";
    }
    return out;
  }

  // How many media items of its own the Google service made of each content.
  std::map<std::string, int> googleItems() const {
    std::map<std::string, int> out;
    const json::Value state = google->state();
    for (const auto& [id, item] : state["items"].items()) {
      // Counted by content, not by id: a photo sent twice becomes two items with the same hash and
      // shows here as 2.
      if (item["ours"] == true) ++out[item["sha"]];
    }
    return out;
  }

  // How many PUTs the store answered 200 for each photo's key.
  std::map<std::string, int> storedPuts() const {
    std::map<std::string, int> out;
    for (const auto& r : s3->requests()) {
      const std::string key = r["key"];
      // Taken from the request log, since a second PUT to the same key would leave no trace in a
      // list of keys. Refused attempts don't count, nor do keys holding ".quietframe", which are
      // not photos.
      if (r["method"] == "PUT" && r["status"] == 200 && key.find(".quietframe") == std::string::npos) {
        ++out[key];
      }
    }
    return out;
  }

  // Every photo of a card of `n` sent exactly once to each service.
  void expectEachOnce(int n) {
    // Both checks are needed: the size shows a photo that is missing, the counts one that was sent
    // twice. The totals cover everything since fresh(), not just the last run.
    const auto items = googleItems();
    EXPECT_EQ(items.size(), static_cast<size_t>(n));
    for (const auto& [sha, count] : items) EXPECT_EQ(count, 1) << sha;
    const auto puts = storedPuts();
    EXPECT_EQ(puts.size(), static_cast<size_t>(n));
    for (const auto& [key, count] : puts) EXPECT_EQ(count, 1) << key;
  }

  // The negative form says "n of n", so it fits only a card on which no file is protected yet, and
  // both forms name the folder CARD.
  std::string verdict(int n, bool safe) const {
    return safe ? "SAFE TO FORMAT " + root + "/CARD — all " + std::to_string(n) +
                      " files have 3 verified copies"
                : "DO NOT FORMAT " + root + "/CARD — " + std::to_string(n) + " of " +
                      std::to_string(n) + " files not yet protected";
  }

  std::unique_ptr<testing::FakeGphotos> google;
  std::unique_ptr<FakeS3> s3;
  int signIns = 0;
};

TEST_F(OffsiteFaults, ALostSignInIsToldUntilTheUserSignsInAgain) {
  card("CARD", 6);
  const std::string tokenFile = state + "/gphotos_token.json";
  const std::string token = fileio::readFile(tokenFile).value();
  google->configure({{"upload_delay", 0.05}});
  google->revokeAll();  // the user withdrew the app's access; the token looks fresh here

  auto r = run({"run", "--auto"});
  const std::string refused = "needs signing in again (Google refused the sign-in: invalid_grant)";
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("Google Photos " + refused + " — " + kHowToSignIn + "\n"));
  // Compared as a whole line, so it also fails if the offsite remote were listed as missing
  // something.
  EXPECT_EQ(lineAfter(r.out, verdict(6, false) + "\n"), "  missing copies: Google Photos (6): " + refused);
  // The other destination finishes all six: a lost Google sign-in must not hold up the offsite
  // copies.
  EXPECT_THAT(r.out, HasSubstr("offsite 'offsite': 6 uploaded + verified, 0 errors\n"));
  EXPECT_THAT(r.out, HasSubstr(" upload errors"));
  // Several uploads can meet the refusal, yet the pass asks for a new token just once.
  EXPECT_EQ(google->requests("refresh").size(), 1u);
  // The bound is below the card's six files, so it proves that the run stops sending once the
  // sign-in is refused.
  EXPECT_LE(google->requests("upload").size(), 4u);  // only those already on their way
  // A refused refresh leaves the token file as it was, byte for byte.
  EXPECT_EQ(fileio::readFile(tokenFile), token);

  const json::Value cloud = status()["cloud"];
  EXPECT_EQ(cloud["authorized"], false);
  EXPECT_EQ(cloud["sign_in_problem"], refused);
  const std::string items = attention();
  EXPECT_THAT(items, HasSubstr("under_protected: 6 of 6 files have fewer verified copies than "
                               "intended — sign in to Google Photos again\n"));
  EXPECT_THAT(items, HasSubstr("cloud_unauthorized: Google Photos " + refused + " — " +
                               kHowToSignIn + "\n"));
  EXPECT_THAT(run({"cloud", "status"}).out,
              HasSubstr("authorized: no — " + refused + "\n            " + kHowToSignIn + "\n"));
  const auto sync = run({"sync"});
  EXPECT_EQ(sync.status, 1);
  EXPECT_THAT(sync.out, HasSubstr("Google Photos " + refused + " — " + kHowToSignIn + "\n"));

  // The card inserted again: one refresh per pass, nothing sent.
  const size_t uploads = google->requests("upload").size();
  r = run({"run", "--auto"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out, HasSubstr(verdict(6, false)));
  // One from the first run, one from the sync and one from this run. The total also shows that
  // "status" and "cloud status" ask for no refresh.
  EXPECT_EQ(google->requests("refresh").size(), 3u);  // this run's and the sync's
  // The count compared with was taken after the sync, so this covers the second card run alone.
  EXPECT_EQ(google->requests("upload").size(), uploads);

  // Signed in again: the next automatic run sends what holds the card back.
  signIn();
  // Checked before the next run: the sign-in by itself clears the problem.
  EXPECT_EQ(status()["cloud"]["authorized"], true);
  r = run({"run", "--auto"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("cloud: 6 uploaded + confirmed, 0 errors, 0 skipped\n"));
  EXPECT_THAT(r.out, HasSubstr(verdict(6, true)));
  EXPECT_THAT(r.out, Not(HasSubstr("missing copies")));
  // Counted over all the runs of this test, so it also shows that the offsite copies made by the
  // first run were not sent again.
  expectEachOnce(6);
}

TEST_F(OffsiteFaults, AnAccessTokenTheServiceDroppedIsRenewedOncePerPass) {
  card("CARD", 6);
  google->expireTokens();  // expired on the server, fresh here
  auto r = run({"run", "--auto"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr(verdict(6, true)));
  // All six files needed a valid token, and one renewal served them all.
  EXPECT_EQ(google->requests("refresh").size(), 1u);

  // Expired here as well, and refused at the token endpoint: one refresh,
  // not one per file.
  const std::string path = state + "/gphotos_token.json";
  json::Value token = json::parse(fileio::readFile(path).value());
  // Ages the token by two hours without waiting; its other fields stay as they are.
  token["obtained_at"] = token["obtained_at"].get<double>() - 7200;
  ASSERT_TRUE(fileio::replaceFile(path, json::compact(token), false, 0600).ok());
  google->revokeAll();
  card("CARD2", 6, "second");
  r = run({"run", "--auto"});
  EXPECT_EQ(r.status, 1);
  // One from the first half of the test and one for the second card.
  EXPECT_EQ(google->requests("refresh").size(), 2u);
  // Spelled out because verdict() names CARD, while this run's unprotected card is CARD2.
  EXPECT_THAT(lineAfter(r.out, "DO NOT FORMAT " + root + "/CARD2 — 6 of 6 files not yet protected\n"),
              ::testing::StartsWith("  missing copies: Google Photos (6): needs signing in again"));
}

TEST_F(OffsiteFaults, ServiceFaultsAreNamedAndTheNextRunSendsWhatIsPending) {
  struct Case {
    std::string what;
    // Takes the services as parameters because fresh() replaces both for each case; a reference
    // taken when the table is built would not outlive the first one.
    std::function<void(testing::FakeGphotos&, FakeS3&)> inject;
    std::string line;     // the destination's line in the run
    std::string missing;  // under the verdict
    std::string remedy;   // in the "under_protected" attention item
  };
  // The texts are matched as beginnings or parts of lines. The "unreachable (" ones stop at the
  // bracket, leaving the system's reason open.
  const std::vector<Case> cases = {
      {"Google answers 429", [](testing::FakeGphotos& google, FakeS3&) { google.configure({{"fail", {{"upload", 429}}}}); },
       "cloud: 0 uploaded + confirmed, 6 errors, 0 skipped — rate limited, will retry",
       "Google Photos (6): rate limited, will retry", "Google Photos: rate limited, will retry"},
      {"Google answers 503", [](testing::FakeGphotos& google, FakeS3&) { google.configure({{"fail", {{"upload", 503}}}}); },
       "cloud: 0 uploaded + confirmed, 6 errors, 0 skipped — HTTP 503 from the service, will retry",
       "Google Photos (6): HTTP 503 from the service, will retry",
       "Google Photos: HTTP 503 from the service, will retry"},
      {"the store answers 503",
       [](testing::FakeGphotos&, FakeS3& s3) { s3.setFaults(R"({"status": [{"method": "PUT", "status": 503}]})"); },
       "offsite 'offsite': 0 uploaded + verified, 6 errors — HTTP 503 from the service, will retry",
       "offsite backup 'offsite' (6): HTTP 503 from the service, will retry",
       "offsite backup 'offsite': HTTP 503 from the service, will retry"},
      {"the store closes the connection",
       [](testing::FakeGphotos&, FakeS3& s3) { s3.setFaults(R"({"drop": [{"method": "PUT"}]})"); },
       "offsite 'offsite': 0 uploaded + verified, 6 errors — unreachable (",
       "offsite backup 'offsite' (6): unreachable (", "offsite backup 'offsite': unreachable ("},
      {"the store keeps another checksum",
       [](testing::FakeGphotos&, FakeS3& s3) { s3.setFaults(R"({"wrong_checksum": true})"); },
       "offsite 'offsite': 0 uploaded + verified, 6 errors — the stored copy did not match its "
       "checksum, will retry",
       "offsite backup 'offsite' (6): the stored copy did not match its checksum, will retry",
       "offsite backup 'offsite': the stored copy did not match its checksum, will retry"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    card("CARD", 6);
    // Comes after fresh(), whose sign-in and "remote add" have to reach healthy services.
    c.inject(*google, *s3);
    auto r = run({"run", "--auto"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr(c.line));
    EXPECT_THAT(lineAfter(r.out, verdict(6, false) + "\n"),
                ::testing::StartsWith("  missing copies: " + c.missing));
    // Six and not twelve: only one of the two destinations fails in each case, and the other takes
    // its copies.
    EXPECT_THAT(r.out, HasSubstr(", 6 upload errors"));
    EXPECT_THAT(attention(), HasSubstr("under_protected: 6 of 6 files have fewer verified copies "
                                         "than intended — " + c.remedy));

    // The faults end; the card is still in: the automatic run sends what
    // is pending, each file once.
    google->configure({{"fail", json::Value::object()}});
    s3->setFaults("{}");
    r = run({"run", "--auto"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr(verdict(6, true)));
    EXPECT_THAT(attention(), Not(HasSubstr("under_protected")));
    const auto items = googleItems();
    EXPECT_EQ(items.size(), 6u);
    for (const auto& [sha, count] : items) EXPECT_EQ(count, 1) << sha;
    // Counts stored keys instead of using expectEachOnce(), which counts PUTs answered 200: a copy
    // rejected for its checksum may have been answered 200 and then sent again.
    size_t photos = 0;
    for (const auto& key : s3->keys("photos")) photos += key.find(".quietframe") == std::string::npos;
    EXPECT_EQ(photos, 6u);
  }
}

TEST_F(OffsiteFaults, ARunKilledWhileGoogleStallsIsFinishedByTheNextRun) {
  card("CARD", 8);
  google->configure({{"stall", {{"upload", 20}}}});
  const int pid = testing::startProcess({kEngine, "run", "--auto"}, options(), dir / "killed.out");
  // Waits up to 60 seconds (3000 × 20 ms) for the first upload to reach the service, so that the
  // kill lands in the middle of a transfer.
  for (int i = 0; i < 3000 && google->requests("upload").empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Tells a run that never got to an upload from one that did; killing it any earlier would test
  // nothing.
  ASSERT_FALSE(google->requests("upload").empty());
  ::kill(pid, SIGKILL);
  // The process has to be gone before the manifest is read, or it could still be changing its
  // claims.
  testing::waitProcess(pid);
  // SIGKILL can't be caught, so the run had no chance to release its claims. Without any left
  // over, the recovery below would not be exercised.
  ASSERT_FALSE(manifest()->uploadClaims("gphotos").empty());  // left by the killed run

  google->configure({{"stall", json::Value::object()}});
  const auto r = run({"run", "--auto"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // All eight are sent by this run: the killed one had confirmed none, and its leftover claims
  // must not make this run skip a file.
  EXPECT_THAT(r.out, HasSubstr("cloud: 8 uploaded + confirmed, 0 errors, 0 skipped\n"));
  EXPECT_THAT(r.out, HasSubstr(verdict(8, true)));
  EXPECT_TRUE(manifest()->uploadClaims("gphotos").empty());
  expectEachOnce(8);
}

TEST_F(OffsiteFaults, ACardRunAndASyncAtOnceSendEachFileOnce) {
  card("CARD", 30);
  // Slowing both services keeps the card run busy long enough for the sync to overlap it and
  // compete for the same files.
  google->configure({{"upload_delay", 0.1}});
  s3->setFaults(R"({"slow_ms": 100})");
  const int cardRun = testing::startProcess({kEngine, "run", "--auto"}, options(), dir / "run.out");
  // The sync starts while the run is on its way: once it has recorded files.
  for (int i = 0; i < 3000; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto rows = ManifestSql::rows(*manifest(), "SELECT COUNT(*) FROM files");
    // The count arrives as text and may be absent, hence the checks before the comparison with
    // "0". The loop gives up after about 30 seconds, and the sync is started either way.
    if (!rows.empty() && rows[0][0] && *rows[0][0] != "0") break;
  }
  const int sync = testing::startProcess({kEngine, "sync"}, options(), dir / "sync.out");
  EXPECT_EQ(testing::waitProcess(cardRun), 0) << fileio::readFile(dir / "run.out").value_or("");
  EXPECT_EQ(testing::waitProcess(sync), 0) << fileio::readFile(dir / "sync.out").value_or("");
  // The 30 are shared between the two processes in any split; what matters is that no file went to
  // either service twice.
  expectEachOnce(30);
  // Neither process may leave a claim behind for either destination.
  EXPECT_TRUE(manifest()->uploadClaims("offsite").empty());
  EXPECT_TRUE(manifest()->uploadClaims("gphotos").empty());
}

TEST_F(OffsiteFaults, ATokenFileThatCannotBeReadIsNamedAndKept) {
  struct Case {
    std::string what;
    std::string content;
    std::string says;
  };
  // Each content fails at a later step than the one before: nothing to parse, text that does not
  // parse, and a valid object that lacks the field needed for renewal.
  for (const Case& c : {Case{"empty", "", "is empty"},
                        Case{"cut off", R"({"access_token":"at-1","refresh_tok)",
                             "is damaged (not a JSON object)"},
                        Case{"without its refresh token", R"({"access_token":"at-1"})",
                             "holds no refresh token"}}) {
    SCOPED_TRACE(c.what);
    fresh();
    const std::string path = state + "/gphotos_token.json";
    // Overwrites the good token that fresh() has just obtained by signing in.
    ASSERT_TRUE(fileio::replaceFile(path, c.content, false, 0600).ok());
    card("CARD", 3);
    // The reason names the file's full path, and the same text is expected from the run, the sync
    // and "cloud status".
    const std::string why = "needs signing in again (" + path + " " + c.says + ")";
    const std::string line = "Google Photos " + why + " — " + kHowToSignIn + "\n";

    auto r = run({"run", "--auto"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr(line));
    EXPECT_EQ(lineAfter(r.out, verdict(3, false) + "\n"), "  missing copies: Google Photos (3): " + why);
    r = run({"sync"});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.out, HasSubstr(line));
    EXPECT_EQ(status()["cloud"]["authorized"], false);
    EXPECT_THAT(run({"cloud", "status"}).out, HasSubstr("authorized: no — " + why + "\n"));
    // Nothing was deleted: not the token file, not a photo on the card.
    EXPECT_EQ(fileio::readFile(path), c.content);
    EXPECT_EQ(filesBelow(root + "/CARD").size(), 3u);
    // The problem is found in the file itself, so the service is never asked for a new token.
    EXPECT_TRUE(google->requests("refresh").empty());
  }
}

}  // namespace
}  // namespace qf::e2e
