// Google Photos against the fake Google service: sign-in, sync, calibration,
// albums, status, disconnect and re-upload, through the built engine.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <signal.h>
#include <sys/stat.h>
#include <utime.h>

#include <chrono>
#include <functional>
#include <thread>

#include "engine/core/file_io.h"
#include "engine/core/json_text.h"
#include "engine/core/local_time.h"
#include "engine/core/manifest.h"
#include "engine/core/manifest_sql.h"
#include "tests/e2e/e2e.h"
#include "tests/fakes/gphotos/fake_gphotos.h"

namespace qf::e2e {
namespace {

using ::testing::HasSubstr;
namespace fio = qf::fileio;

// Runs the built engine as a separate process against a fake Google service and checks each step
// from several sides: exit status and printed text, files in the state directory, manifest rows
// and the requests the fake recorded. The fixture points every engine run of a test at the same
// fake and state directory, so sign-in, import and sync build on each other. Their order matters:
// files imported before sign-in stay out of scope for a plain sync, files imported after it are in
// scope. Digests computed here seed the fake's library with photos it is to hold already.
std::string sha256Hex(const std::string& bytes) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d);
  std::string out;
  char buf[3];
  for (unsigned char c : d) {
    // The field is zero-padded, so byte 7 becomes "07" and the digest stays 64 digits long; two
    // digits and the terminating NUL fill the buffer's three bytes.
    std::snprintf(buf, sizeof buf, "%02x", c);
    out += buf;
  }
  return out;
}

// GoogleTest builds a new fixture for each test, so the home, the fake with its request log, and
// the sign-in counter start afresh. Members are initialised in the order they are declared: `home`
// must stay above `state`, whose initial value is a path inside it.
class GooglePhotos : public ::testing::Test {
 protected:
  testing::TempDir home;
  testing::FakeGphotos fake;
  // Only a path at first: the tests and the import helpers create the directory with makeDirs
  // before they use it.
  std::string state = home / "state";
  // Incremented before use, so a test's first sign-in writes setup1.out and its third setup3.out.
  int signIns = 0;

  // Waits for the engine to end, unlike a sign-in, which needs a browser's visit while the engine
  // is running. The options are taken by value, so a caller can pass the same ones to several
  // runs. Their `input` is replaced by the argument of that name.
  testing::ProcessResult run(const std::vector<std::string>& args, const std::string& input = "",
                             testing::ProcessOptions o = {}) {
    // merge() leaves keys that are already there alone, so a variable set by the caller wins over
    // the fake's. The state directory is assigned afterwards and therefore wins over both.
    o.env.merge(fake.env());
    o.env["QUIETFRAME_STATE"] = state;
    o.input = input;
    return engine(args, home.path(), o);
  }

  // "cloud setup --no-browser" with the browser played by the fake's client;
  // gives the engine's result and the page the browser saw.
  using SignIn = testing::FakeGphotos::SignIn;
  SignIn signIn(bool favicon = false, bool waitForEnd = true) {
    testing::ProcessOptions o;
    o.env = fake.env();
    o.env["QUIETFRAME_STATE"] = state;
    // Set by hand because this path does not go through engine(), which run() hands the home to.
    o.env["HOME"] = home.path();
    // A file of its own per sign-in: an earlier one's address must never be read.
    const std::string outFile = home / ("setup" + std::to_string(++signIns) + ".out");
    return fake.signIn(kEngine, o, outFile, favicon, waitForEnd);
  }

  // Imports `n` small photos (plus `big` files over 20 MiB) into the archive.
  void importPhotos(int n, int big = 0, const std::string& prefix = "p") {
    // With the default prefix this is "card-p", the path that the album and re-upload tests later
    // give as their watched folder.
    const std::string card = home / ("card-" + prefix);
    fio::makeDirs(state);
    for (int i = 0; i < n; ++i) {
      // Name and content both follow from the prefix and number: p7.JPG holds "photo p7". Tests
      // work out a photo's digest from that same text, so the two have to change together.
      home.write("card-" + prefix + "/DCIM/" + prefix + std::to_string(i) + ".JPG",
                 "photo " + prefix + std::to_string(i));
    }
    for (int i = 0; i < big; ++i) {
      std::string bytes(21 * 1024 * 1024, 'x');
      // Makes the big files differ from one another. For numbers 0 to 9 the text is exactly the
      // eight bytes it replaces ("bigfile0"), so the size stays 21 MiB, which the sync test
      // compares with the size announced for the upload.
      bytes.replace(0, 8, "bigfile" + std::to_string(i));
      home.write("card-" + prefix + "/DCIM/BIG" + std::to_string(i) + ".MP4", bytes);
    }
    auto r = run({"run", card, "--archive", home / "archive", "--db", state + "/manifest.db"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }

  // Ten days of older photos (2023-03-01 .. 10) imported before sync was
  // turned on; gives the digests of the days `held` names, for the library.
  std::vector<std::string> importOlderDays(const std::function<bool(int)>& held) {
    std::vector<std::string> shas;
    for (int d = 1; d <= 10; ++d) {
      const std::string bytes = "older photo " + std::to_string(d);
      const std::string path = home.write("older/DCIM/o" + std::to_string(d) + ".JPG", bytes);
      // The day is padded to two digits (3 gives "2023-03-03", 10 gives "2023-03-10"), and the
      // twelve hours move the time away from the day's edge.
      const Date at = localtime::parseDay("2023-03-" + std::string(d < 10 ? "0" : "") +
                                          std::to_string(d)).value() + std::chrono::hours(12);
      struct utimbuf t;
      // The bytes carry no EXIF date, so the modified time is what puts each photo on its day. It
      // has to be set before the import below reads the file.
      t.actime = t.modtime = static_cast<time_t>(secondsSince1970(at));
      ::utime(path.c_str(), &t);
      if (held(d)) shas.push_back(sha256Hex(bytes));
    }
    fio::makeDirs(state);
    auto r = run({"run", home / "older", "--archive", home / "archive", "--db", state + "/manifest.db"});
    // EXPECT, not ASSERT: ASSERT leaves the function with a bare return, which does not compile in
    // one that gives a result.
    EXPECT_EQ(r.status, 0) << r.err;
    // Signing in after the import is what makes the ten photos pre-existing. The other way round
    // they would be in scope at once and calibration would have no older history to measure.
    EXPECT_EQ(signIn().status, 0);
    return shas;
  }

  // Opened anew on each call, so it shows what the last engine run wrote. The caller owns it;
  // tests that keep one in a variable do so inside a block, which closes it before the engine runs
  // again.
  std::unique_ptr<Manifest> manifest() { return std::move(Manifest::open(state + "/manifest.db")).value(); }

  int64_t count(const std::string& sql) {
    auto rows = ManifestSql::rows(*manifest(), sql);
    // No row and a NULL both give -1, which no expected count can equal.
    return rows.empty() || !rows[0][0] ? -1 : std::stoll(*rows[0][0]);
  }
};

TEST_F(GooglePhotos, SetupSignsInAndTurnsCopiesOn) {
  fio::makeDirs(state);
  const SignIn s = signIn(/*favicon=*/true);
  ASSERT_EQ(s.status, 0) << s.out;
  EXPECT_THAT(s.page, HasSubstr("Quietframe is connected ✓"));
  // The answers are not echoed, so both prompts and the address marker end up on one line. The
  // address itself is left out of the two checked pieces, since it is made anew for each sign-in.
  EXPECT_THAT(s.out, HasSubstr("Google Photos direct sync setup\n"
                               "  (needs an OAuth client from your Google Cloud project —\n"
                               "   see docs/USER-GUIDE.md, 'Direct Google Photos sync')\n"
                               "  OAuth client id:   OAuth client secret: auth-url: "));
  EXPECT_THAT(s.out, HasSubstr("\nwaiting for authorization in the browser ...\n"
                               "authorized ✓ — cloud sync enabled (policy set to 2 copies — "
                               "archive + Google Photos)\n"
                               "  new imports upload + confirm automatically from now on;\n"
                               "  the pre-existing archive stays out of scope (quietframe-native cloud "
                               "sync --all to push it)\n"));
  EXPECT_THAT(s.out, ::testing::Not(HasSubstr("my-secret")));
  struct stat st{};
  ASSERT_EQ(::stat((state + "/gphotos_token.json").c_str(), &st), 0);
  // The mask drops the file type bits that stat() also reports. Owner-only access matters because
  // the file holds the refresh token and the client secret.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto token = json::parse(fio::readFile(state + "/gphotos_token.json").value());
  EXPECT_TRUE(token["refresh_token"].is_string());
  EXPECT_EQ(token["client_id"], "my-client.apps");  // trimmed
  EXPECT_EQ(token["client_secret"], "my-secret");
  auto config = json::parse(fio::readFile(state + "/config.json").value());
  EXPECT_EQ(config["cloud_sync"], true);
  EXPECT_EQ(config["required_copies"], 2);
  EXPECT_TRUE(manifest()->metaGet("cloud_enabled_at"));
  // The exchange used the loopback address the engine listened on.
  EXPECT_THAT(json::compact(fake.requests("token").at(0)["form"]["redirect_uri"]),
              HasSubstr("127.0.0.1:"));
}

TEST_F(GooglePhotos, RefusedOrForeignRedirectsSignNothingIn) {
  fio::makeDirs(state);
  fake.configure({{"auth_mode", "deny"}});
  SignIn s = signIn();
  EXPECT_EQ(s.status, 1);
  EXPECT_THAT(s.out, HasSubstr("setup failed: access_denied — this Google account isn't an "
                               "approved tester for this app yet\n"));
  EXPECT_THAT(s.page, HasSubstr("Not approved for the beta yet"));
  fake.configure({{"auth_mode", "error"}});
  s = signIn();
  EXPECT_EQ(s.status, 1);
  EXPECT_THAT(s.out, HasSubstr("setup failed: http(\"authorization failed: server_error\")\n"));
  // A redirect with another state is answered but does not end the wait.
  fake.configure({{"auth_mode", "wrong_state"}});
  // The engine goes on listening after such a redirect, so waiting for it to end by itself would
  // hold the test up.
  s = signIn(false, /*waitForEnd=*/false);
  // Differs from the 1 of a failed setup: the engine was still waiting when it was stopped.
  EXPECT_EQ(s.status, 130);
  EXPECT_EQ(s.page, "");
  // The fake's log covers the whole test, so this holds for all three attempts: none got as far as
  // exchanging a code.
  EXPECT_TRUE(fake.requests("token").empty());
  EXPECT_FALSE(fio::exists(state + "/gphotos_token.json"));
  // The config may not exist at all after refused sign-ins; the && then keeps it from being read.
  // If it exists, a missing cloud_sync counts as off.
  EXPECT_FALSE(fio::exists(state + "/config.json") &&
               json::parse(fio::readFile(state + "/config.json").value()).value("cloud_sync", false));
}

TEST_F(GooglePhotos, SyncUploadsConfirmsAndRecordsEveryPhoto) {
  // Imported before sign-in, so all 120 files (119 small, one big) are pre-existing and need "sync
  // --all".
  importPhotos(119, /*big=*/1);
  fio::makeDirs(state);
  ASSERT_EQ(signIn().status, 0);
  ASSERT_EQ(run({"cloud", "status"}).out,
            "enabled:    yes\nauthorized: yes\nconfirmed:  0 file(s) in Google Photos\n"
            "queued:     0 file(s)\nout of scope: 120 pre-existing file(s) (calibrate to measure, "
            "or sync --all to push)\nlast sync:  never\n");
  // p7 is in the library before its upload, so it must be recorded as merged. The delay gives
  // uploads time to overlap, which the max_in_flight check below counts on.
  fake.configure({{"library", {sha256Hex("photo p7")}}, {"upload_delay", 0.02}});
  // The stored token is close to its end: the sync refreshes it first.
  auto token = json::parse(fio::readFile(state + "/gphotos_token.json").value());
  token["obtained_at"] = token["obtained_at"].get<double>() - 3500;
  ASSERT_TRUE(fio::replaceFile(state + "/gphotos_token.json", json::compact(token), false, 0600).ok());
  fake.expireTokens();

  auto r = run({"cloud", "sync", "--all"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "120 uploaded + confirmed, 0 errors, 0 skipped\n");
  // Each upload in flight that found the token stale may refresh it once.
  EXPECT_GE(fake.requests("refresh").size(), 1u);
  // Four is also the limit on uploads in flight checked below: one refresh for each at most.
  EXPECT_LE(fake.requests("refresh").size(), 4u);
  std::vector<int> batches;
  for (const auto& b : fake.requests("batchCreate")) batches.push_back(b["count"]);
  // The 120 new items are created in groups of up to 50: 50 + 50 + 20. The big file and p7 are
  // among them.
  EXPECT_EQ(batches, (std::vector<int>{50, 50, 20}));
  const auto st = fake.state();
  EXPECT_GE(st["max_in_flight"].get<int>(), 2);
  EXPECT_LE(st["max_in_flight"].get<int>(), 4);
  // Only the 21 MiB file takes the resumable way; the other 119 are sent as plain uploads.
  EXPECT_EQ(fake.requests("resumable_upload").size(), 1u);
  EXPECT_EQ(fake.requests("resumable_start").at(0)["size"], std::to_string(21 * 1024 * 1024));
  // The colon after "gphotos" keeps "gphotos-merged:" paths out of this pattern. The two queries
  // therefore split the 120 rows into 119 uploaded items and p7.
  EXPECT_EQ(count("SELECT COUNT(*) FROM copies WHERE dest_id='gphotos' AND verified_at IS NOT NULL "
                  "AND path LIKE 'gphotos:%'"),
            119);
  EXPECT_EQ(count("SELECT COUNT(*) FROM copies c JOIN files f ON f.quick_key=c.quick_key WHERE "
                  "c.dest_id='gphotos' AND c.path LIKE 'gphotos-merged:%' AND f.src_name='p7.JPG'"),
            1);
  // A second pass has nothing to do.
  r = run({"cloud", "sync", "--all"});
  EXPECT_EQ(r.out, "0 uploaded + confirmed, 0 errors, 0 skipped\n");
  // The log spans both passes: 119 plain uploads and one resumable make 120, so the second pass
  // sent nothing again.
  EXPECT_EQ(fake.requests("upload").size() + fake.requests("resumable_upload").size(), 120u);
  EXPECT_THAT(run({"cloud", "status"}).out, HasSubstr("confirmed:  120 file(s) in Google Photos\n"));
}

TEST_F(GooglePhotos, AFailingLookupLeavesFilesPending) {
  fio::makeDirs(state);
  ASSERT_EQ(signIn().status, 0);
  // Imported after sign-in, so a plain "sync" takes these files up without --all.
  importPhotos(3);
  // The uploads go through, but looking up the created items answers 500, so none can be
  // confirmed.
  fake.configure({{"fail", {{"batchGet", 500}}}});
  auto config = json::parse(fio::readFile(state + "/config.json").value());
  config["cloud_workers"] = 0;
  ASSERT_TRUE(fio::replaceFile(state + "/config.json", json::pretty(config)).ok());
  auto r = run({"cloud", "sync"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "0 uploaded + confirmed, 3 errors, 0 skipped — the new items could not be looked "
                   "up again, will retry\n");
  EXPECT_EQ(r.err, "WARNING: cloud_workers is 0; using 1\n");  // one upload at a time
  // A row is written only for a confirmed item. One written earlier would make the next sync pass
  // the file over instead of trying again.
  EXPECT_EQ(count("SELECT COUNT(*) FROM copies WHERE dest_id='gphotos'"), 0);
}

TEST_F(GooglePhotos, CalibrationFindsTheFrontier) {
  // The argument is evaluated first, so import and sign-in are over before the fake's library is
  // filled with the photos of days 1 to 6.
  fake.configure({{"library", importOlderDays([](int d) { return d <= 6; })}});
  auto r = run({"cloud", "calibrate"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "probes: 5 (3 already in library, 2 newly added)\n"
                   "frontier: your library holds everything through 2023-03-06\n");
  EXPECT_EQ(manifest()->metaGet("cloud_frontier_date"), "2023-03-06");
  // Days 7 to 10 lie past the frontier, which makes four files; the two that the probes newly
  // added are already up, so two stay queued.
  EXPECT_THAT(run({"cloud", "status"}).out,
              HasSubstr("queued:     2 file(s)\nfrontier:   backed up through 2023-03-06 (calibrated)\n"));
}

TEST_F(GooglePhotos, APatchyHistoryWarnsAndStoresNothing) {
  // Leaves a gap inside the held days: 1, 2, 4, 5 and 6 are there, 3 is not.
  fake.configure({{"library", importOlderDays([](int d) { return d <= 6 && d != 3; })}});
  auto r = run({"cloud", "calibrate"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "probes: 5 (2 already in library, 3 newly added)\n"
                   "WARNING: backup history looks patchy — bisection can't draw a reliable line.\n");
  // A frontier at day 6 would count day 3 as backed up, so none may be stored.
  EXPECT_FALSE(manifest()->metaGet("cloud_frontier_date"));
}

TEST_F(GooglePhotos, AlbumsPlaceOnlyOwnItemsOnce) {
  fio::makeDirs(state);
  ASSERT_EQ(signIn().status, 0);
  importPhotos(4);
  fake.configure({{"library", {sha256Hex("photo p0")}}});
  // Puts up all four photos. p0 was in the library already and becomes a merged item, so only p1,
  // p2 and p3 belong to the app.
  ASSERT_EQ(run({"cloud", "sync"}).status, 0);
  std::vector<std::string> keys;
  {
    auto m = manifest();
    // Sorted by name, so keys[0] is p0 and keys[3] is p3; the steps below rely on that.
    for (const auto& row : ManifestSql::rows(*m, "SELECT quick_key FROM files ORDER BY src_name")) keys.push_back(*row[0]);
    // A watched folder's session holds every file; p1 and p2 carry a linked tag.
    auto session = m->createSession("folder", home / "card-p", std::nullopt);
    ASSERT_TRUE(session.ok());
    // A direct "run" leaves session_id empty, so the files are tied to the folder's session by
    // hand.
    ASSERT_TRUE(ManifestSql::run(*m, "UPDATE files SET session_id=?", {std::to_string(session.value())}).ok());
    for (int i : {1, 2}) {
      ASSERT_TRUE(ManifestSql::run(*m, "INSERT INTO library_tags (quick_key, tag, added_at) VALUES (?, 'sea', 'x')",
                               {keys[i]}).ok());
    }
    ASSERT_TRUE(ManifestSql::run(*m, "INSERT INTO tag_albums (tag, album) VALUES ('sea', 'Sea')").ok());
  }
  // The tag album is filled by the next sync, once.
  auto r = run({"cloud", "sync"});
  EXPECT_EQ(r.out, "0 uploaded + confirmed, 0 errors, 0 skipped\n2 added to tag albums\n");
  EXPECT_EQ(run({"cloud", "sync"}).out, "0 uploaded + confirmed, 0 errors, 0 skipped\n");
  // With sync on, "tag link" places the tag's photos at once.
  ASSERT_TRUE(ManifestSql::run(*manifest(), "INSERT INTO library_tags (quick_key, tag, added_at) VALUES (?, 'sky', 'x')",
                              {keys[1]})
                  .ok());
  r = run({"tag", "link", "--tag", "sky", "--album", "Sky"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "linked “sky” to “Sky” — 1 added; the rest follow as they upload\n");

  // One merged photo (p0) and one the app uploaded (p3): the first must be reported, the second
  // added.
  const std::string keyFile = home.write("keys.txt", keys[0] + "\n" + keys[3] + "\n");
  r = run({"cloud", "album-add", "--album", "Best", "--keys", keyFile});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "added 1 to “Best” · 1 matched photo(s) already in your Google Photos library, "
                   "which Google lets apps add only if the app uploaded them\n");

  // Replaces the whole config that sign-in wrote, so cloud_sync has to be given again or sync
  // would be off.
  ASSERT_EQ(fio::replaceFile(state + "/config.json",
                             json::pretty(json::Value{{"cloud_sync", true}, {"archive", home / "archive"},
                                                      {"folders", {{{"id", "cardp"}, {"path", home / "card-p"}}}}}))
                .ok(), true);
  // The album's date is the day of the engine's clock, set here to a fixed one.
  const testing::ProcessOptions sameDay = clockFrom("2025-03-14T09:00:00");
  r = run({"set-album", "Trip {date}", "--folder", "cardp"}, "", sameDay);
  EXPECT_EQ(r.status, 0) << r.err;
  // All four files are retagged, but only p1, p2 and p3 can be placed; p0 is the merged item.
  EXPECT_EQ(r.out, "album for watched folder 'cardp': Trip {date} (4 file(s) retagged)\n"
                   "placed 3 of 3 existing upload(s) into the album · 1 merged item(s) can't be "
                   "placed by the API — Re-upload can try\n");
  // The second command name must do the same work. The fixed clock gives {date} the same day
  // again, and the album still holds three items afterwards.
  EXPECT_EQ(run({"set-destination", "Trip {date}", "--folder", "cardp"}, "", sameDay).out, r.out);
  const auto albums = fake.state()["albums"];
  std::map<std::string, size_t> sizes;
  for (const auto& [id, a] : albums.items()) sizes[a["title"]] = a["items"].size();
  // Sea has p1 and p2, Sky p1, Best p3, and Trip all three uploads; p0 is in none of them.
  EXPECT_EQ(sizes, (std::map<std::string, size_t>{
                       {"Sea", 2}, {"Sky", 1}, {"Best", 1}, {"Trip 2025-03-14", 3}}));
  auto config = json::parse(fio::readFile(state + "/config.json").value());
  // The config keeps the pattern, not the date it was filled in with, so later days can give other
  // albums.
  EXPECT_EQ(config["folders"][0]["destination"]["album"], "Trip {date}");
}

TEST_F(GooglePhotos, DisconnectRevokesAndForgets) {
  fio::makeDirs(state);
  ASSERT_EQ(signIn().status, 0);
  // Read before disconnecting, because the command deletes the file.
  const std::string refresh =
      json::parse(fio::readFile(state + "/gphotos_token.json").value())["refresh_token"];
  auto r = run({"cloud", "disconnect"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Google Photos disconnected — the authorization is deleted from this computer "
                   "and revoked at Google\n");
  EXPECT_FALSE(fio::exists(state + "/gphotos_token.json"));
  EXPECT_EQ(fake.state()["revoked"], json::Value::array({refresh}));
  EXPECT_EQ(run({"cloud", "status"}).out,
            "enabled:    no\nauthorized: no\nconfirmed:  0 file(s) in Google Photos\nlast sync:  never\n");
  r = run({"cloud", "sync"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "cloud sync is not enabled — run: quietframe-native cloud setup\n");
}

TEST_F(GooglePhotos, ReuploadDropsTheRowsAndUploadsAgain) {
  fio::makeDirs(state);
  ASSERT_EQ(signIn().status, 0);
  importPhotos(3);
  ASSERT_EQ(run({"cloud", "sync"}).status, 0);
  // Sorted, so the later comparison does not depend on the order of the rows.
  const auto before = ManifestSql::rows(*manifest(), "SELECT path FROM copies WHERE dest_id='gphotos' ORDER BY path");
  auto r = run({"reupload", "--all"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "re-uploading 3 file(s) from everything ...\n"
                   "3 uploaded + confirmed, 0 errors, 0 skipped\n");
  const auto after = ManifestSql::rows(*manifest(), "SELECT path FROM copies WHERE dest_id='gphotos' ORDER BY path");
  EXPECT_EQ(after.size(), 3u);
  // Equal paths would mean the old rows were kept instead of replaced by those of the new uploads.
  EXPECT_NE(after, before);
  // Three from the first sync and three from the re-upload; the folder's re-upload below brings
  // the total to nine.
  EXPECT_EQ(fake.requests("upload").size(), 6u);

  // A watched folder's imports.
  {
    auto m = manifest();
    auto session = m->createSession("folder", home / "card-p", std::nullopt);
    ASSERT_TRUE(session.ok());
    ASSERT_TRUE(ManifestSql::run(*m, "UPDATE files SET session_id=?", {std::to_string(session.value())}).ok());
  }
  auto config = json::parse(fio::readFile(state + "/config.json").value());
  config["folders"] = {{{"id", "cardp"}, {"path", home / "card-p"}}};
  ASSERT_TRUE(fio::replaceFile(state + "/config.json", json::pretty(config)).ok());
  r = run({"reupload", "--folder", "cardp"});
  EXPECT_EQ(r.out, "re-uploading 3 file(s) from watched folder 'cardp' ...\n"
                   "3 uploaded + confirmed, 0 errors, 0 skipped\n");
  EXPECT_EQ(fake.requests("upload").size(), 9u);
  r = run({"reupload", "--folder", "nope"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "no watched folder 'nope'\n");
}

}  // namespace
}  // namespace qf::e2e
