// Attention items over small state directories: each condition's text, the
// order of the list, and the drive sightings it records.
#include "engine/core/manifest_sql.h"
#include "engine/protection/attention.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "engine/core/file_io.h"
#include "engine/core/remote_secrets.h"
#include "engine/devices/failure_domains.h"
#include "engine/offsite/cloud_sign_in.h"
#include "engine/offsite/upload_failure.h"
#include "tests/support/temp_dir.h"

namespace qf {

// GoogleTest finds this printer through argument-dependent lookup, so it has to stand in
// AttentionItem's own namespace; inside the unnamed namespace below it would be ignored. A failed
// comparison then shows severity, code and text of each item.
void PrintTo(const AttentionItem& item, std::ostream* os) {
  *os << item.severity << " " << item.code << " \"" << item.message << "\"";
}

namespace {

using namespace std::chrono_literals;

// Ages are measured from this fixed instant, which the tests also pass to attention(). Limits such
// as "30 days" against "30 days and a second" therefore don't depend on when the tests run.
const Date kNow = Date(std::chrono::microseconds(1719748800000000));  // 2024-06-30 12:00 UTC
// Takes microseconds so that hour and second literals can be mixed and convert without loss:
// stampBefore(24h + 1s) is one second more than a day before kNow.
std::string stampBefore(std::chrono::microseconds ago) {
  return localtime::isoTimestamp(kNow - ago);
}

// A state directory with its manifest and settings; no device keys unless a
// case installs some.
struct Fixture {
  // Member order matters: stateDir and config are built from tmp, and because members are
  // destroyed in reverse, the manifest is closed before tmp goes.
  testing::TempDir tmp;
  std::string stateDir = tmp / "state";
  std::unique_ptr<Manifest> manifest;
  Config config{tmp / "archive"};

  // The folders must exist before the manifest is opened inside one of them. The empty
  // useServers() call installs device facts that know no server, so the same-device warnings stay
  // out of cases that are about something else.
  Fixture() {
    fileio::makeDirs(stateDir);
    fileio::makeDirs(config.archive);
    manifest = Manifest::open(stateDir + "/manifest.db").value();
    config.stateDir = stateDir;
    useServers({});
  }
  // The facts set by useServers() are shared by the whole process; without this reset the next
  // test would inherit them.
  ~Fixture() { FailureDomain::resetForTesting(); }

  // The picture of the world as a command starting now finds it.
  World taken() const { return World::take(config, manifest.get()); }

  // Device keys: each path below a listed folder lies on that server.
  void useServers(std::vector<std::pair<std::string, std::string>> folders) {
    // Both facts are replaced together, so a device key can come from the list given here and not
    // from the disks of the machine that runs the tests.
    FailureDomain::Facts facts;
    // The list is captured by value because the function is kept and called after useServers() has
    // returned.
    facts.mountSource = [folders](const std::string& path) -> std::optional<std::string> {
      // The first listed folder that is a prefix of the path wins. The comparison is plain text,
      // so ".../drives/d" would also match ".../drives/d2"; give folders in a case names that are
      // not prefixes of each other.
      for (const auto& [folder, server] : folders) {
        if (path.rfind(folder, 0) == 0) return server + ":/share";
      }
      return std::nullopt;
    };
    facts.info = [](const std::string&) -> std::optional<DiskInfo::Properties> {
      return std::nullopt;
    };
    FailureDomain::resetForTesting(facts);
  }

  // A file imported a day before now, its archive copy verified.
  void file(const std::string& key, const std::string& importedAt = stampBefore(24h)) {
    Manifest::ImportRecord r;
    r.quickKey = key;
    r.sha256 = "sha-" + key;
    r.size = 10;
    r.srcName = key + ".JPG";
    r.destPath = config.archive + "/2024/2024-06-29/" + key + ".JPG";
    r.importedAt = importedAt;
    // The verification time is what makes the archive copy count as one verified copy; released()
    // takes it away again.
    r.verifiedAt = importedAt;
    ASSERT_TRUE(manifest->recordImport(r).ok());
  }
  // A file whose archive copy staging released (the archive file is gone).
  void released(const std::string& key) {
    // The rows have to exist first, since the statement below only updates.
    file(key);
    // The archive row stays but stops counting: verified_at becomes NULL and the path gets the
    // prefix 'evicted:'. COALESCE covers a row with a NULL path, because 'evicted:' || NULL would
    // be NULL in SQL; the destination path from the files table is used then.
    ASSERT_TRUE(ManifestSql::run(*manifest, "UPDATE copies SET path='evicted:' || "
                                "COALESCE(path, (SELECT f.dest_path FROM files f WHERE f.quick_key = copies.quick_key)), verified_at=NULL"
                                " WHERE quick_key=? AND dest_id='archive'",
                                {key})
                    .ok());
  }
  // Adds a backup drive to the settings. The returned reference points into config.mirrors, so it
  // is valid only until the next drive is added; use it at once, as the case that sets
  // `extensions` does.
  MirrorSpec& drive(const std::string& id, bool connected, bool required = true) {
    MirrorSpec m{id, tmp / ("drives/" + id), std::nullopt, required};
    // A drive meant to be away gets neither a root folder nor a trust record.
    if (connected) fileio::makeDirs(m.root);
    config.mirrors.push_back(m);
    // A connected drive was set up by the user (trust-drive).
    if (connected) {
      // EXPECT and not ASSERT, because GoogleTest's ASSERT macros work only in functions that
      // return void. The drive is already in config.mirrors at this point, so the list passed here
      // includes it.
      EXPECT_TRUE(DriveIdentity::trust(m, config.mirrors, stateDir, liveDiskFacts()));
    }
    return config.mirrors.back();
  }
  // Without keys the remote is in the settings but has no saved credentials, which is the state
  // behind the "no credentials yet" warning.
  void remote(const std::string& id, bool required, bool withKeys) {
    RemoteSpec r;
    r.id = id;
    r.bucket = "b";
    r.region = "eu-west-1";
    r.required = required;
    config.remotes.push_back(r);
    if (withKeys) {
      ASSERT_TRUE(RemoteSecrets::save(stateDir, id, {"AK", "SK", std::nullopt}).ok());
    }
  }
  // Takes raw text instead of a JSON value so that a case can also write a file that doesn't
  // parse.
  void lastRun(const std::string& text) { tmp.write("state/last_run.json", text); }
  // The refresh token is the part that matters: a token file holding just {} counts as needing a
  // new sign-in, as the token file test further down shows.
  void signedIn() { tmp.write("state/gphotos_token.json", R"({"refresh_token":"r"})"); }
  // Each session gets the same start time, so among several the newest can only be told by the
  // order in which they were inserted.
  void cameraSession(const std::string& skipped, const std::string& kind = "camera") {
    ASSERT_TRUE(ManifestSql::run(*manifest, "INSERT INTO sessions (started_at, kind, source, skipped)"
                                " VALUES ('2024-06-29T10:00:00.000000', ?, 'EOS', ?)",
                                {kind, skipped})
                    .ok());
  }
  void meta(const std::string& key, const std::string& value) {
    ASSERT_TRUE(manifest->metaSet(key, value).ok());
  }
};

AttentionItem warning(const std::string& code, const std::string& message) {
  return {"warning", code, message};
}
AttentionItem info(const std::string& code, const std::string& message) {
  return {"info", code, message};
}

// The text comes back word for word in the cloud_unauthorized message, while the signIn kind is
// what turns the under_protected remedy into "sign in to Google Photos again" instead of a quoted
// error.
const UploadFailure kRefused{UploadFailure::Kind::signIn,
                             "needs signing in again (Google refused the sign-in: invalid_grant)"};

// Closes the last_run_errors warning when the failed files are known by name; the error given
// without names ends in "check the log" instead.
const std::string kRetry =
    " — Quietframe retries on every connection; the SD card reader is a reliable fallback for "
    "stubborn files";

// Runs a table of cases, each on a fresh Fixture, and compares the whole list. An item too many or
// a changed order therefore fails a case just as a wrong text does, and a new condition in
// attention() has to stay silent in the cases that don't set it up.
TEST(Attention, ItemsForStateDirectories) {
  struct Case {
    const char* what;
    // Runs on the case's own Fixture before the world is taken, so folders, settings and manifest
    // rows made here are all seen by the check.
    std::function<void(Fixture&)> setup;
    std::vector<AttentionItem> expected;
  };
  const std::vector<Case> cases = {
      {"nothing to say", [](Fixture& f) { f.file("a"); }, {}},
      // 1. Last run.
      {"one named file: the names decide, not the error count",
       [](Fixture& f) { f.lastRun(R"({"errors":2,"error_files":["IMG_9.JPG"]})"); },
       {warning("last_run_errors", "Couldn't import IMG_9.JPG" + kRetry)}},
      {"five named files",
       [](Fixture& f) { f.lastRun(R"({"errors":5,"error_files":["a","b","c","d","e"]})"); },
       {warning("last_run_errors", "Couldn't import a, b, c and 2 more" + kRetry)}},
      {"errors without names is an error, sorted before every warning",
       [](Fixture& f) {
         // The drive is optional (third argument false) and still gets its warning when away. With
         // no files imported, the message has no waiting count.
         f.drive("d", false, false);
         f.lastRun(R"({"errors":2,"error_files":[]})");
       },
       {{"error", "last_run_errors", "Last import had 2 error(s) — check the log"},
        warning("mirror_disconnected", "Backup 'd' is disconnected")}},
      {"names that are not all texts count as none",
       [](Fixture& f) { f.lastRun(R"({"errors":1,"error_files":["a",3]})"); },
       {{"error", "last_run_errors", "Last import had 1 error(s) — check the log"}}},
      {"no errors", [](Fixture& f) { f.lastRun(R"({"errors":0,"error_files":["a"]})"); }, {}},
      {"errors as text", [](Fixture& f) { f.lastRun(R"({"errors":"2"})"); }, {}},
      {"a damaged file", [](Fixture& f) { f.lastRun("{errors"); }, {}},
      // 2. Camera card.
      {"the newest camera session skipped 500; the info sorts after a later warning",
       [](Fixture& f) {
         // The drive is there to give a warning that is found after the camera item; the expected
         // order shows that severity outranks the order of the checks.
         f.drive("d", false, false);
         // The 500 decides: the 20 is from an older session, and the 9000 came later but from a
         // session of kind "card", which this condition leaves aside.
         f.cameraSession("20");
         f.cameraSession("500");
         f.cameraSession("9000", "card");
       },
       {warning("mirror_disconnected", "Backup 'd' is disconnected"),
        info("camera_card_full",
             "The camera card carries 500 already-imported items — the computer re-reads their catalog "
             "on every connection, which is what makes connecting slow. Once everything shows "
             "protected, formatting the card in-camera makes connections fast.")}},
      {"the newest camera session skipped 499",
       [](Fixture& f) {
         // Together with the case above this fixes the limit: 500 skipped items give the hint, 499
         // don't, and the larger number of an older session changes nothing.
         f.cameraSession("900");
         f.cameraSession("499");
       },
       {}},
      // 3. Drives.
      {"away for one day",
       [](Fixture& f) {
         f.drive("d", false, false);
         // Whole days are counted, so a day and a second is "1 day", in the singular.
         f.meta("mirror_seen_d", stampBefore(24h + 1s));
       },
       {warning("mirror_disconnected", "Backup 'd' is disconnected for 1 day")}},
      {"away for two days",
       [](Fixture& f) {
         f.drive("d", false, false);
         // 49 hours are two whole days; the remaining hour is dropped.
         f.meta("mirror_seen_d", stampBefore(49h));
       },
       {warning("mirror_disconnected", "Backup 'd' is disconnected for 2 days")}},
      {"away less than a day, or the sighting unreadable",
       [](Fixture& f) {
         f.drive("d", false, false);
         f.drive("e", false, false);
         // 23 hours make no whole day, so the message leaves the duration out. A sighting that
         // can't be parsed gives the same plain text and not an error.
         f.meta("mirror_seen_d", stampBefore(23h));
         f.meta("mirror_seen_e", "yesterday");
       },
       {warning("mirror_disconnected", "Backup 'd' is disconnected"),
        warning("mirror_disconnected", "Backup 'e' is disconnected")}},
      {"never seen, three files waiting that it takes",
       [](Fixture& f) {
         // The assignment reaches the stored settings through the returned reference. The
         // lower-case "jpg" also takes the ".JPG" names that file() gives.
         f.drive("d", false, false).extensions = std::set<std::string>{"jpg"};
         for (const char* k : {"a", "b", "c"}) f.file(k);
         // Only src_name changes; dest_path still ends in "c.JPG". The drive's filter thus goes by
         // the source name, and of the four files a, b, c and e three are left waiting.
         ASSERT_TRUE(
             ManifestSql::run(*f.manifest, "UPDATE files SET src_name='c.CR3' WHERE quick_key='c'").ok());
         f.file("e");
       },
       {warning("mirror_disconnected",
                "Backup 'd' is disconnected — 3 file(s) waiting to be mirrored")}},
      {"a connected drive on the archive's device",
       [](Fixture& f) {
         f.drive("d", true);
         f.drive("e", true);
         // The archive's "nas" and the drive's "NAS" count as one server, so letter case is
         // ignored. Drive "e" lies on another server and is not mentioned.
         f.useServers({{f.config.archive, "nas"},
                       {f.tmp / "drives/d", "NAS"},
                       {f.tmp / "drives/e", "other"}});
       },
       {warning("same_failure_domain",
                "Backup 'd' is on the same physical device as the archive — one hardware "
                "failure could take both copies. For real redundancy, use a different drive.")}},
      {"two connected drives on one device",
       [](Fixture& f) {
         f.drive("d", true);
         f.drive("e", true);
         // The archive is put on a third server so that only the two drives clash. The pair gives
         // one item naming both, not one for each drive.
         f.useServers({{f.config.archive, "elsewhere"},
                       {f.tmp / "drives/d", "nas"},
                       {f.tmp / "drives/e", "NAS"}});
       },
       {warning("same_failure_domain",
                "Backups 'd' and 'e' are on the same physical device — their copies are not "
                "independent, and one hardware failure could take both. For real redundancy, use "
                "different drives.")}},
      {"no device key for the archive: no comparison",
       [](Fixture& f) {
         f.drive("d", true);
         // Drive "d" has a device key but the archive has none. An unknown device is not taken to
         // be the same one, so no warning is given.
         f.useServers({{f.tmp / "drives/d", "nas"}});
       },
       {}},
      // 4. Protection, and the order of equal severities.
      {"files short of copies come after the drive and before the remote",
       [](Fixture& f) {
         // Two copies are wanted and each file has just its archive copy, so both are short. The
         // remote is added before the drive yet reported last: equal severities keep the order of
         // the checks, not that of the settings. Being optional, the remote is also not named
         // among the remedies.
         f.config.requiredCopies = 2;
         f.remote("r", false, false);
         f.drive("d", false);
         f.file("a");
         f.file("b");
       },
       {warning("mirror_disconnected",
                "Backup 'd' is disconnected — 2 file(s) waiting to be mirrored"),
        warning("under_protected",
                "2 of 2 files have fewer verified copies than intended — connect backup drive "
                "'d'"),
        warning("remote_unauthorized",
                "Offsite backup 'r' has no credentials yet — add its access key to start "
                "copying")}},
      // 5. Google Photos.
      {"sync on without a token",
       [](Fixture& f) {
         // The file waits for Google Photos, but without a token only the missing authorization is
         // reported and no pending count beside it.
         f.config.cloudSync = true;
         f.file("a");
       },
       {warning("cloud_unauthorized",
                "Google Photos direct sync is on but not authorized — run: quietframe-native cloud "
                "setup")}},
      {"sync on with a token and files waiting",
       [](Fixture& f) {
         f.config.cloudSync = true;
         f.signedIn();
         f.file("a");
         f.file("b");
       },
       {info("cloud_pending", "2 file(s) not yet confirmed in Google Photos")}},
      {"a refused sign-in and a failing remote, each with its remedy",
       [](Fixture& f) {
         f.config.cloudSync = true;
         // Three copies are wanted: archive, Google Photos and the required remote. The file has
         // one, so the message names a remedy for both missing ones.
         f.config.requiredCopies = 3;
         f.signedIn();
         f.remote("r", true, true);
         // The remote was added 48 hours ago and the file imported 24 hours ago, so the file falls
         // under what this remote must hold.
         f.meta("remote_enabled_at_r", stampBefore(48h));
         f.file("a");
         // The two failures are of different kinds on purpose: the refused sign-in becomes an
         // instruction, and the service error is quoted, both in the remedy and as the "last try"
         // of the remote's own item.
         UploadFailures::remember(*f.manifest, "gphotos", kRefused);
         UploadFailures::remember(*f.manifest, "r",
                                  UploadFailure{UploadFailure::Kind::service,
                                                "HTTP 503 from the service, will retry"});
       },
       {warning("under_protected",
                "1 of 1 files have fewer verified copies than intended — sign in to Google "
                "Photos again; offsite backup 'r': HTTP 503 from the service, will retry"),
        warning("cloud_unauthorized",
                "Google Photos " + kRefused.text + " — " + CloudSignIn::howToSignIn),
        info("remote_pending",
             "1 file(s) not yet copied to offsite backup 'r' — last try: HTTP 503 from the "
             "service, will retry")}},
      {"a drive that is here and a remote that went through name what is left",
       [](Fixture& f) {
         f.config.requiredCopies = 3;
         // The drive is connected but holds no copy, so the remedy is to sync and not to connect
         // it.
         f.drive("d", true);
         f.remote("r", true, true);
         f.meta("remote_enabled_at_r", stampBefore(48h));
         f.file("a");
         UploadFailures::remember(*f.manifest, "r",
                                  UploadFailure{UploadFailure::Kind::service, "HTTP 500, will retry"});
         // Remembering no failure clears the one stored just before, as after an upload that went
         // through; the expected texts no longer mention HTTP 500.
         UploadFailures::remember(*f.manifest, "r", std::nullopt);
       },
       {warning("under_protected",
                "1 of 1 files have fewer verified copies than intended — sync to copy them to "
                "backup drive 'd'; sync to copy them to offsite backup 'r'"),
        info("remote_pending", "1 file(s) not yet copied to offsite backup 'r'")}},
      // 6. Remotes.
      {"a remote with keys and files waiting, counted whenever they were imported",
       [](Fixture& f) {
         f.remote("r", true, true);
         // The remote was added an hour ago, after the file's import a day ago. The pending count
         // includes the file all the same, but no under_protected warning follows from it.
         f.meta("remote_enabled_at_r", stampBefore(1h));
         f.file("a");
       },
       {info("remote_pending", "1 file(s) not yet copied to offsite backup 'r'")}},
      {"a remote whose key file is damaged: an error naming the file",
       [](Fixture& f) {
         f.remote("r", true, false);
         // An array where an object of entries is expected counts as damage. That is an error,
         // whereas a remote that simply has no key yet gets a warning.
         f.tmp.write("state/s3-credentials.json", "[]");
       },
       {{"error", "remote_unauthorized",
         "Offsite backup 'r' gets no copies: {state}/s3-credentials.json is damaged (not a JSON object of entries) — repair or move "
             "that file away, then give the remote its key again (quietframe-native remote set-key)"}}},
      // 7. Staging.
      {"staging chosen but blocked",
       [](Fixture& f) { f.config.archiveMode = "staging"; },
       {warning("staging_blocked",
                "The local library is off, but no backup drive, Google Photos or offsite "
                "backup counts toward safe to format — Quietframe keeps every photo on this "
                "computer until one does")}},
      {"staging blocked by required_copies",
       [](Fixture& f) {
         f.config.archiveMode = "staging";
         // No drive, cloud or remote counts here either, yet the message gives required_copies as
         // the reason. The note about room set below adds no second item while staging is blocked.
         f.config.requiredCopies = 0;
         f.meta("staging_no_room", "");
       },
       {warning("staging_blocked",
                "The local library is off, but required_copies must be at least 1 — Quietframe "
                "keeps every photo on this computer until one does")}},
      {"no room at the last staged import",
       [](Fixture& f) {
         f.config.archiveMode = "staging";
         // Signed-in Google Photos sync gives staging a destination that counts, so staging isn't
         // blocked and the stored text can show. That text becomes the start of the message.
         f.config.cloudSync = true;
         f.signedIn();
         f.meta("staging_no_room", "Only 2 GB free for 9 GB of photos");
       },
       {warning("staging_no_room",
                "Only 2 GB free for 9 GB of photos — free up space or connect a backup drive "
                "and sync, then import again")}},
      {"released files that no connected drive holds",
       [](Fixture& f) {
         f.config.archiveMode = "staging";
         f.drive("d", false);
         // File "a" has lost its archive copy and was never on the drive, so it has no verified
         // copy at all; "b" has two, in the archive and on "d". That makes one file waiting, one
         // of two short, and one that has no source to be copied from.
         f.released("a");
         f.file("b");
         ASSERT_TRUE(f.manifest
                         ->recordCopy({"b", "d", "/x", std::nullopt, 10,
                                       std::string("2024-06-29T13:00:00.000000")})
                         .ok());
       },
       {warning("mirror_disconnected",
                "Backup 'd' is disconnected — 1 file(s) waiting to be mirrored"),
        warning("under_protected",
                "1 of 2 files have fewer verified copies than intended — connect backup drive "
                "'d'"),
        info("no_source",
             "1 photo(s) can't reach backup 'd' until a backup drive that holds them is "
             "connected")}},
      {"released files in library mode: no staging items",
       [](Fixture& f) {
         // The released file is still counted as waiting and short of copies, but no_source
         // belongs to staging mode and stays out. Since the drive is optional, the remedy doesn't
         // name it.
         f.drive("d", false, false);
         f.released("a");
       },
       {warning("mirror_disconnected",
                "Backup 'd' is disconnected — 1 file(s) waiting to be mirrored"),
        warning("under_protected",
                "1 of 1 files have fewer verified copies than intended — connect the backup "
                "and sync")}},
      // 8. Audit age.
      {"full verification exactly 30 days old",
       [](Fixture& f) {
         f.file("a", stampBefore(24h * 90));
         // Exactly 30 days is not yet stale; the next case adds one second and gets the item. The
         // import from 90 days ago stays quiet because a full verification is on record.
         f.meta("last_full_audit_at", stampBefore(24h * 30));
       },
       {}},
      {"full verification 30 days and a second old",
       [](Fixture& f) { f.meta("last_full_audit_at", stampBefore(24h * 30 + 1s)); },
       {info("audit_stale", "Full byte verification is 30 days old — due for a Verify All")}},
      {"an unreadable verification time says nothing, even with old imports",
       [](Fixture& f) {
         f.file("a", stampBefore(24h * 90));
         // A value that is there but can't be parsed is not treated like a missing one, otherwise
         // the old import above would give audit_never.
         f.meta("last_full_audit_at", "last spring");
       },
       {}},
      {"never verified, the oldest import 40 days old",
       [](Fixture& f) {
         f.file("a", stampBefore(24h * 3));
         // The oldest import decides, not the newest, and its 40 days and 5 hours are given as 40
         // whole days.
         f.file("b", stampBefore(24h * 40 + 5h));
       },
       {info("audit_never",
             "Photos imported 40 days ago haven't been re-checked since — run Verify All")}},
      // 9. Trust lists.
      {"trust lists that cannot be read",
       [](Fixture& f) {
         f.tmp.write("state/cards.json", "");
         // Valid JSON of the wrong shape: an array whose element is not an object. Each damaged
         // list gets an error of its own, the cards before the cameras.
         f.tmp.write("state/cameras.json", "[7]");
       },
       {{"error", "trust_list_damaged",
         "{state}/cards.json is damaged (empty) — it trusts no card; approve your cards again "
         "(the damaged list is then kept beside it)"},
        {"error", "trust_list_damaged",
         "{state}/cameras.json is damaged (not a JSON array of objects) — it trusts no camera; "
         "approve your cameras again (the damaged list is then kept beside it)"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    c.setup(f);
    std::vector<AttentionItem> expected = c.expected;
    // The state directory is a new temporary path for each Fixture, unknown when the table is
    // built, so the texts carry "{state}". The 7 is the length of that mark, and only its first
    // occurrence in a message is replaced.
    for (auto& item : expected) {
      if (auto at = item.message.find("{state}"); at != std::string::npos)
        item.message.replace(at, 7, f.stateDir);
    }
    // The world is a snapshot, so it is taken here, after the case has been set up.
    EXPECT_EQ(ProtectionModel::attention(*f.manifest, f.config, f.taken(), f.stateDir, kNow),
              expected);
  }
}

// The three contents fail in different ways, the second being JSON cut off in the middle and the
// third JSON without a refresh token, but the user gets one and the same request.
TEST(Attention, ATokenFileThatCannotBeUsedAsksForANewSignIn) {
  for (const std::string content : {"", "{\"refresh_to", "{}"}) {
    Fixture f;
    f.config.cloudSync = true;
    f.tmp.write("state/gphotos_token.json", content);
    const auto items =
        ProtectionModel::attention(*f.manifest, f.config, f.taken(), f.stateDir, kNow);
    // ASSERT, because the checks below index the first item.
    ASSERT_EQ(items.size(), 1u) << content;
    EXPECT_EQ(items[0].code, "cloud_unauthorized");
    // Just the start and the end are compared, since the description of the damage in between
    // depends on the content. The space after the file name makes sure the path ends there.
    EXPECT_TRUE(items[0].message.starts_with("Google Photos needs signing in again (" +
                                             f.stateDir + "/gphotos_token.json "))
        << items[0].message;
    EXPECT_TRUE(items[0].message.ends_with(std::string(") — ") + CloudSignIn::howToSignIn))
        << items[0].message;
  }
}

// attention() also writes to the manifest, and this test is about that effect, so the returned
// list is ignored. The stored times are what later runs use to say how long a drive has been away.
TEST(Attention, RecordsWhenEachConnectedDriveWasSeen) {
  Fixture f;
  f.drive("here", true);
  f.drive("away", false, false);
  // An old sighting is put in first to show that it is replaced and not kept.
  f.meta("mirror_seen_here", stampBefore(24h * 5));
  ProtectionModel::attention(*f.manifest, f.config, f.taken(), f.stateDir, kNow);
  EXPECT_EQ(f.manifest->metaGet("mirror_seen_here"), localtime::isoTimestamp(kNow));
  // A drive that is away gets no entry; recording one would restart its count of days at each
  // check.
  EXPECT_EQ(f.manifest->metaGet("mirror_seen_away"), std::nullopt);
}

TEST(Attention, ListAsJson) {
  const std::vector<AttentionItem> items = {{"info", "cloud_pending", "1 file(s)"}};
  // Keys come out sorted, not in the member order severity, code, message. The raw string needs
  // its own delimiter x because the text "1 file(s)" followed by a quote would end a plain R"(
  // literal.
  EXPECT_EQ(json::compact(ProtectionModel::attentionJson(items)),
            R"x([{"code":"cloud_pending","message":"1 file(s)","severity":"info"}])x");
}

}  // namespace
}  // namespace qf
