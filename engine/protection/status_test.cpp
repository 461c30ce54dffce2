// The status document: the "staging" object in each archive mode, and the
// whole document of one state directory compared key for key with
// testdata/status_golden.json.
#include "engine/core/manifest_sql.h"
#include "engine/protection/status.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/config.h"
#include "engine/core/file_io.h"
#include "engine/core/json_text.h"
#include "engine/core/local_time.h"
#include "engine/core/manifest.h"
#include "engine/devices/failure_domains.h"
#include "engine/protection/staging.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace qf {
namespace {

using testing::ScopedEnv;

// ---- staging ----------------------------------------------------------------------

std::string key(char c) { return std::string(64, c); }

// A manifest in which staging has work of every kind:
//   a  100 B  staged, protected by drive "m1", outside "pass_through": left behind
//   b  200 B  staged, no copy elsewhere
//   c  300 B  evicted earlier
//   d  400 B  staged, protected by "m1", in "pass_through"
struct StagingFixture {
  // The manifest is declared after tmp and therefore closed before the temporary directory is torn
  // down.
  testing::TempDir tmp;
  std::string archive = tmp / "archive";
  std::unique_ptr<Manifest> manifest;

  StagingFixture() {
    fileio::makeDirs(archive);
    manifest = Manifest::open(tmp / "manifest.db").value();
    // All four start as ordinary imports; the statements below then turn "c" into an evicted file
    // and let "d" pass through. Only "a" and "d" get a copy on the drive.
    file('a', 100, true);
    file('b', 200, false);
    file('c', 300, false);
    file('d', 400, true);
    // The only archive file really written. The others exist as manifest rows alone, so the counts
    // expected below come from the records and not from a walk of the archive.
    tmp.write("archive/2024/2024-06-01/a.jpg", std::string(100, 'x'));
    // An evicted file keeps its rows: the archive copy's path gets the prefix "evicted:" and loses
    // its verification time. COALESCE takes the import's destination where the copy has no path of
    // its own, since joining text to NULL would give NULL in SQL and lose the mark. The
    // constructor checks with EXPECT because a fatal ASSERT returns from the function and is not
    // allowed in a constructor.
    EXPECT_TRUE(ManifestSql::run(*manifest, "UPDATE copies SET path = 'evicted:' || "
                                "COALESCE(path, (SELECT f.dest_path FROM files f WHERE f.quick_key = copies.quick_key)), verified_at = NULL\n"
                                " WHERE quick_key = ? AND dest_id = 'archive'",
                                {key('c')})
                    .ok());
    // This row alone separates "d" from "a": both are staged and on the drive, but "d" is not
    // counted as left behind.
    EXPECT_TRUE(ManifestSql::run(*manifest, "INSERT INTO pass_through (quick_key) VALUES (?)", {key('d')}).ok());
  }

  // Returns void so that the fatal ASSERT checks can be used here. A failure ends only this call;
  // the constructor goes on with the next file.
  void file(char c, int64_t size, bool onDrive) {
    Manifest::ImportRecord r;
    r.quickKey = key(c);
    // The same for every file. The quick key is what tells the files apart.
    r.sha256 = key('e');
    r.size = size;
    r.srcName = std::string(1, c) + ".jpg";
    r.destPath = archive + "/2024/2024-06-01/" + r.srcName;
    r.importedAt = "2024-06-01T10:00:00.000000";
    r.verifiedAt = "2024-06-01T10:00:01.000000";
    ASSERT_TRUE(manifest->recordImport(r).ok());
    // The copy repeats the import's hash and size and carries a verification time. It is a record
    // only, as no file is written under "m1".
    if (onDrive) {
      ASSERT_TRUE(manifest
                      ->recordCopy({r.quickKey, "m1", tmp / ("m1/" + r.srcName), r.sha256, size,
                                    std::string("2024-06-02T10:00:00.000000")})
                      .ok());
    }
  }

  // Gives each case its mode, drive and number of copies without a settings file. With withDrive
  // false the manifest still holds the copies on "m1", but no configured drive stands for them,
  // which is what blocks staging in the third case.
  Config config(const std::string& mode, bool withDrive, int64_t requiredCopies = 1) const {
    Config c(archive);
    c.archiveMode = mode;
    c.requiredCopies = requiredCopies;
    if (withDrive) c.mirrors.push_back(MirrorSpec{"m1", tmp / "m1", std::nullopt, true});
    return c;
  }
};

struct StagingCase {
  const char* name;
  std::string mode;
  bool withDrive;
  int64_t requiredCopies;
  json::Value expected;
};

TEST(StatusStaging, KeysFollowTheModeAndWhetherStagingIsActive) {
  // The sums follow from the fixture: "a", "b" and "d" are staged, 100 + 200 + 400 = 700 bytes,
  // and "c" is the one evicted. Library mode leaves the staged keys out. The left_behind keys
  // appear only while staging is active, and then cover "a" alone with its 100 bytes. A blocked
  // case names its reason, and with zero required copies that reason is given although a drive is
  // configured.
  const StagingCase cases[] = {
      {"library mode", "library", true, 1,
       {{"mode", "library"}, {"active", false}, {"blocked", nullptr}, {"evicted", 1}}},
      {"library mode, nothing configured", "library", false, 1,
       {{"mode", "library"}, {"active", false}, {"blocked", nullptr}, {"evicted", 1}}},
      {"staging blocked: nothing counts toward safe to format", "staging", false, 1,
       {{"mode", "staging"},
        {"active", false},
        {"blocked", "no backup drive, Google Photos or offsite backup counts toward safe to format"},
        {"staged", 3},
        {"staged_bytes", 700},
        {"evicted", 1}}},
      {"staging blocked: no copies required", "staging", true, 0,
       {{"mode", "staging"},
        {"active", false},
        {"blocked", "required_copies must be at least 1"},
        {"staged", 3},
        {"staged_bytes", 700},
        {"evicted", 1}}},
      {"staging active", "staging", true, 1,
       {{"mode", "staging"},
        {"active", true},
        {"blocked", nullptr},
        {"left_behind", 1},
        {"left_behind_bytes", 100},
        {"staged", 3},
        {"staged_bytes", 700},
        {"evicted", 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh for each case, so that no case can see what an earlier one did to the manifest or the
    // archive.
    StagingFixture f;
    // No state directory: the picture holds no keys, so no remote counts.
    const json::Value got = StatusDocument::staging(
        *f.manifest, f.config(c.mode, c.withDrive, c.requiredCopies), World{});
    EXPECT_EQ(got, c.expected) << json::pretty(got);

    // Counting what would be released releases nothing.
    EXPECT_TRUE(fileio::exists(f.archive + "/2024/2024-06-01/a.jpg"));
    // Taken from the manifest alone, so the numbers are the same in each mode, also where the
    // document leaves them out.
    const auto counts = Staging::counts(*f.manifest);
    EXPECT_EQ(counts.staged, 3);
    EXPECT_EQ(counts.evicted, 1);
    // No eviction time may have been stored, a second sign besides the file on disk that the call
    // only counted.
    EXPECT_FALSE(f.manifest->metaGet("staging_last_evict").has_value());
  }
}

// ---- the whole document -------------------------------------------------------------

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  // The search goes on behind the inserted text, so a replacement that contains the placeholder is
  // not replaced again. The text searched for must not be empty: it would match at each position
  // and the loop would not end.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// One state directory holding something for every key of the document:
// settings with an archive, a connected drive that shares the archive's
// device, a disconnected drive with an extension set, a remote with keys and
// one without, Google Photos on without a token, two watched folders, the
// photo library; a manifest of five files (one hidden, one in the trash) with
// their copies, two sessions, marks, tags and meta rows; the trust lists,
// progress and last-run records, the log, the records ledger, a thumbnail and
// two card volumes.
struct Golden {
  // The order of members matters: the paths are built from tmp, volumesVar needs volumes, and the
  // manifest is closed before any of them is destroyed.
  testing::TempDir tmp;
  std::string state = tmp / "state";
  std::string archive = tmp / "archive";
  std::string drive1 = tmp / "drive1";
  std::string drive2 = tmp / "drive2";  // never created: disconnected
  std::string folders = tmp / "folders";
  std::string volumes = tmp / "volumes";
  ScopedEnv volumesVar{"QUIETFRAME_VOLUMES", volumes};
  // 2024-06-15 12:00 local time.
  Date now = localtime::parseIsoTimestamp("2024-06-15T12:00:00.000000").value();
  std::unique_ptr<Manifest> manifest;

  Golden() {
    // drive2 is left out on purpose, which makes it the disconnected one. USB_STICK has no DCIM
    // folder and so is a volume that is not a card.
    for (const auto& dir : {state, archive, drive1, folders + "/inbox", volumes + "/EOS_DIGITAL/DCIM/100CANON",
                            volumes + "/PHONE_CARD/DCIM", volumes + "/USB_STICK/Documents"}) {
      fileio::makeDirs(dir);
    }
    // The archive and the first drive sit on one file server.
    FailureDomain::Facts facts;
    // Both paths report the same mount source, so the drive is no independent place beside the
    // archive; any other path has no known source. The captures are copies, so the function does
    // not refer back to this object.
    facts.mountSource = [a = archive, d = drive1](const std::string& path) -> std::optional<std::string> {
      if (path.rfind(a, 0) == 0 || path.rfind(d, 0) == 0) return std::string("nas:/photos");
      return std::nullopt;
    };
    // Gives no disk properties for any path, which keeps the disks of the machine running the test
    // out of the document.
    facts.info = [](const std::string&) -> std::optional<DiskInfo::Properties> { return std::nullopt; };
    FailureDomain::resetForTesting(facts);

    // Must come before Config::load below, which reads the config.json written here.
    writeStateFiles();
    // The first drive was set up by the user (trust-drive).
    const Config config = Config::load(state);
    // Index 0 is "backup1", the first entry under "mirrors" and the one whose folder exists.
    // Reordering that list would put trust on the drive that is never created.
    EXPECT_TRUE(DriveIdentity::trust(config.mirrors[0], config.mirrors, state, liveDiskFacts()));
    manifest = Manifest::open(state + "/manifest.db").value();
    fillManifest();
  }
  // The facts are not held by this object, so without this call they would stay in force for tests
  // that run later in the same process.
  ~Golden() { FailureDomain::resetForTesting(); }

  void writeStateFiles() {
    // The entries come in unlike pairs, so that set and defaulted fields both show: the second
    // drive and the second remote are optional and limited to one extension, and the second folder
    // has no id and lies inside the archive.
    const json::Value config = {
        {"archive", archive},
        {"mirrors",
         {{{"id", "backup1"}, {"path", drive1}},
          {{"id", "photos-only"}, {"path", drive2}, {"extensions", {"jpg"}}, {"required", false}}}},
        {"remotes",
         {{{"id", "offsite"}, {"bucket", "qf-bucket"}, {"region", "eu-west-1"}, {"prefix", "photos/"},
           {"endpoint", "https://s3.example.com"}},
          {{"id", "cold"}, {"bucket", "qf-cold"}, {"region", "us-east-1"}, {"required", false},
           {"extensions", {"cr3"}}}}},
        {"required_copies", 2},
        {"cloud_sync", true},
        {"cloud_albums", {"Trips"}},
        {"photos_library", {{"enabled", true}, {"album", "Phone"}}},
        {"auto_import", "all"},
        {"eject_after_import", true},
        {"trash_days", 14},
        {"folders",
         {{{"id", "inbox"}, {"path", folders + "/inbox"}, {"date_from", "import"},
           {"destination", {{"service", "gphotos"}, {"album", "Phone roll"}}}},
          {{"path", archive + "/imports"}}}},
    };
    tmp.write("state/config.json", json::pretty(config));
    // Only "offsite" has an entry, so "cold" is the remote without keys.
    tmp.write("state/s3-credentials.json",
              R"({"offsite": {"access_key_id": "AKIDEXAMPLE", "secret_access_key": "secret"}})");
    // One card of each kind of match. The volumes are plain folders, which have no UUID, so the
    // entry for EOS_DIGITAL does not match its volume while the name entry for PHONE_CARD does.
    tmp.write("state/cards.json", R"([
  {"uuid": "1234-ABCD", "name": "EOS_DIGITAL", "match": "uuid", "added": "2024-06-01T10:00:00.000000",
   "destination": {"service": "gphotos", "album": "Trips"}},
  {"uuid": null, "name": "PHONE_CARD", "match": "name", "added": "2024-06-02T10:00:00.000000"}
])");
    // The second entry has no model, so the trust list also holds an incomplete record.
    tmp.write("state/cameras.json", R"([
  {"model": "Canon EOS R6", "added": "2024-06-03T10:00:00.000000", "delete_after_import": true},
  {"added": "2024-06-03T11:00:00.000000"}
])");
    tmp.write("state/pending_cameras.json",
              R"([{"model": "Nikon Z6", "first_seen": "2024-06-13T09:00:00.000000"}])");
    // Five seconds old when measured against the fixture's now. The record is shown up to an age
    // of 15 seconds, so a snapshot taken with the real clock would leave it out.
    tmp.write("state/progress.json",
              json::compact({{"phase", "copying"},
                             {"done", 2},
                             {"total", 5},
                             {"current", "IMG_0003.JPG"},
                             {"updated_at", progressUpdatedAt()}}));
    tmp.write("state/last_run.json",
              R"({"source": "EOS_DIGITAL", "imported": 3, "errors": 1, "error_files": ["IMG_0009.JPG"],
                  "finished_at": 1718390000.25})");
    // The latest import line is the one of 18:29. Read from the end, "sync done" has no " new (",
    // and the dry run of 18:40 has it but also says "would import", so both are passed over.
    tmp.write("state/quietframe.log",
              "2024-06-14 18:28:00 card EOS_DIGITAL: scanning\n"
              "2024-06-14 18:29:00 card EOS_DIGITAL: 3 new (6.3 KB), 1 skipped\n"
              "2024-06-14 18:40:00 dry run EOS_DIGITAL: would import 2 new (1.0 KB)\n"
              "2024-06-14 18:41:00 sync done\n");
    // One copy that was saved, one that failed, and a problem for the ledger as a whole.
    tmp.write("state/records-backups.json", json::pretty(json::parse(R"({
      "copies": {
        "backup1": {"kind": "drive", "saved_at": "2024-06-14T22:00:00.000000", "files": 4,
                    "last_import": "2024-06-14T18:30:00.000000",
                    "sha256": "0000000000000000000000000000000000000000000000000000000000000000"},
        "offsite": {"kind": "s3", "error": "access denied", "error_at": "2024-06-14T22:05:00.000000"}
      },
      "problem": "the manifest could not be read"
    })")));
    // The folder "11" is the first two characters of the key, which here is 64 times "1".
    tmp.write("state/thumbs/11/" + key('1') + ".jpg", "preview");
  }

  // Used both for the record on disk and for the golden text, so the two hold the same number.
  double progressUpdatedAt() const { return secondsSince1970(now) - 5; }

  void fillManifest() {
    // Two day folders: files 1 and 2 go into the first, 3 to 5 into the second. File 3 has no
    // verification time. The sizes add up to 1000 + 2000 + 3000 + 400 + 500 = 6900 bytes, hidden
    // and trashed files included.
    const std::string day10 = archive + "/2024/2024-06-10/", day14 = archive + "/2024/2024-06-14/";
    file('1', "IMG_0001.JPG", 1000, day10, "2024-06-10T09:00:00.000000", "2024-06-10T09:00:05.000000");
    file('2', "IMG_0002.CR3", 2000, day10, "2024-06-10T09:00:01.000000", "2024-06-10T09:00:06.000000");
    file('3', "clip.mov", 3000, day14, "2024-06-14T18:30:00.000000", std::nullopt);
    file('4', "hidden.jpg", 400, day14, "2024-06-14T18:31:00.000000", "2024-06-14T18:31:05.000000");
    file('5', "trashed.jpg", 500, day14, "2024-06-14T18:32:00.000000", "2024-06-14T18:32:05.000000");
    const std::optional<std::string> verified = "2024-06-14T20:00:00.000000";
    // File 1 is on all four destinations, file 2 on the first drive only, and files 4 and 5 have
    // no copy recorded here, so the protection counts have full, partial and bare files to tell
    // apart.
    copy('1', "backup1", verified);
    copy('1', "photos-only", verified);
    copy('1', "offsite", verified);
    copy('1', "gphotos", verified);
    copy('2', "backup1", verified);
    copy('3', "backup1", std::nullopt);  // written, never proven

    // One mark of each kind: 4 is hidden, 5 is in the trash, and 6 was purged. Key 6 has no import
    // above, so its mark stands without a file.
    sql("INSERT INTO library_marks (quick_key, hidden_at) VALUES (?, '2024-06-14T19:00:00.000000')", key('4'));
    sql("INSERT INTO library_marks (quick_key, deleted_at) VALUES (?, '2024-06-14T19:05:00.000000')", key('5'));
    sql("INSERT INTO library_marks (quick_key, deleted_at, purged_at)\n"
        " VALUES (?, '2024-05-01T10:00:00.000000', '2024-05-31T10:00:00.000000')",
        key('6'));
    sql("INSERT INTO sessions (started_at, finished_at, kind, source, discovered, imported, skipped, errors,"
        " bytes, verified)\n VALUES ('2024-06-13T09:00:00.000000', '2024-06-13T09:05:00.000000', 'camera',"
        " 'Canon EOS R6', 12, 2, 10, 0, 3000, 2)");
    // The later of the two by start time. It leaves finished_at, discovered and verified unset, so
    // the document also has to deal with a session that lacks them.
    sql("INSERT INTO sessions (started_at, kind, source, source_uuid, imported, skipped, errors, bytes)\n"
        " VALUES ('2024-06-14T18:28:00.000000', 'card', 'EOS_DIGITAL', '1234-ABCD', 3, 1, 1, 6400)");
    // Inserted against alphabetical order and with mixed case, so that the order in the golden
    // file is a real choice.
    for (const char* tag : {"trip", "Alps"}) {
      sql("INSERT INTO source_tags (kind, ident, tag) VALUES ('card', 'EOS_DIGITAL', ?)", tag);
    }
    sql("INSERT INTO source_tags (kind, ident, tag) VALUES ('folder', 'inbox', ?)", "phone");

    manifest->ensureCameraTable();
    // Two different names for the watched folder and one for the photo library. The prefix
    // "folder:" is part of the camera name here, while the tag above uses the bare id "inbox".
    manifest->markCameraSeen("folder:inbox", "", "a.jpg", 10, "2024-06-14T10:00:00.000000");
    manifest->markCameraSeen("folder:inbox", "", "b.jpg", 10, "2024-06-14T10:00:00.000000");
    manifest->markCameraSeen("Photos Library", "", "c.heic", 10, "2024-06-14T10:00:00.000000");

    // The two mirror_seen rows are older than now. The test at the end relies on that: the
    // snapshot renews the one for the connected drive and leaves the other as written here.
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"last_audit_at", "2024-06-14T23:00:00.000000"},
             {"last_full_audit_at", "2024-05-01T10:00:00.000000"},
             {"cloud_last_sync", "2024-06-14T20:00:00.000000"},
             {"remote_enabled_at_offsite", "2024-06-12T00:00:00.000000"},
             {"remote_last_sync_offsite", "2024-06-14T21:00:00.000000"},
             {"mirror_seen_backup1", "2024-06-14T08:00:00.000000"},
             {"mirror_seen_photos-only", "2024-06-12T11:00:00.000000"},
             {"library_move", R"({"from":"/old/library","to":"/new/library"})"},
         }) {
      ASSERT_TRUE(manifest->metaSet(name, value).ok());
    }
  }

  void file(char c, const std::string& name, int64_t size, const std::string& folder,
            const std::string& importedAt, const std::optional<std::string>& verifiedAt) {
    Manifest::ImportRecord r;
    r.quickKey = key(c);
    r.sha256 = key('f');
    r.size = size;
    r.srcName = name;
    r.destPath = folder + name;
    r.importedAt = importedAt;
    r.verifiedAt = verifiedAt;
    ASSERT_TRUE(manifest->recordImport(r).ok());
  }
  // The path is made up from destination and key and the size is 0, so these rows say only where a
  // copy is and whether it was verified. A nullopt time means a copy that was written but not
  // proven.
  void copy(char c, const std::string& dest, const std::optional<std::string>& verifiedAt) {
    ASSERT_TRUE(manifest->recordCopy({key(c), dest, dest + "/" + key(c), key('f'), 0, verifiedAt}).ok());
  }
  void sql(const std::string& statement, const std::optional<std::string>& param = std::nullopt) {
    // With no param the statement must have no "?"; with one it must have exactly one, as a single
    // value is bound.
    Manifest::Params params;
    if (param) params.push_back(*param);
    ASSERT_TRUE(ManifestSql::run(*manifest, statement, params).ok()) << statement;
  }

  // The golden file with this fixture's folders and times put in.
  json::Value expected() const {
    // A missing golden file becomes empty text, which parses to a discarded value; the test checks
    // for that first and so reports the file instead of a long list of differences.
    std::string text = fileio::readFile(fileio::join(QUIETFRAME_SOURCE_DIR,
                                                     "engine/protection/testdata/status_golden.json"))
                           .value_or("");
    // The quotes belong to the text being replaced, so the string in the golden file becomes a
    // bare number, the type the document holds.
    replaceAll(text, "\"@PROGRESS_UPDATED_AT@\"", json::compact(progressUpdatedAt()));
    // The paths go into the JSON text as they are, without escaping, so they must hold no quotes
    // or backslashes.
    for (const auto& [placeholder, path] : std::vector<std::pair<std::string, std::string>>{
             {"@STATE@", state},
             {"@ARCHIVE@", archive},
             {"@DRIVE1@", drive1},
             {"@DRIVE2@", drive2},
             {"@FOLDERS@", folders},
             {"@VOLUMES@", volumes}}) {
      replaceAll(text, placeholder, path);
    }
    return json::parse(text);
  }
};

TEST(StatusDocument, WholeDocumentMatchesTheGoldenFile) {
  Golden g;
  Config config = Config::load(g.state);
  // Taken once and handed on, so the document is built from one picture of the drives and remotes.
  const World world = World::take(config, g.manifest.get());
  json::Value doc = StatusDocument::snapshot(*g.manifest, config, world, g.state, g.now);

  // Volumes the machine itself has mounted are not the fixture's.
  json::Value mounted = json::Value::array();
  // The slash after the root keeps a sibling folder with the same beginning out. The filtered list
  // replaces the original, so the comparisons below do not depend on the machine.
  for (const auto& card : doc["mounted"]) {
    if (card["path"].get<std::string>().rfind(g.volumes + "/", 0) == 0) mounted.push_back(card);
  }
  doc["mounted"] = mounted;

  const json::Value expected = g.expected();
  ASSERT_FALSE(expected.is_discarded()) << "testdata/status_golden.json is missing or not JSON";
  // The loop below walks only the expected names, so a key that is new in the document shows up
  // here and in the final comparison.
  EXPECT_EQ(doc.size(), 33u);
  for (const auto& [name, value] : expected.items()) {
    // contains() is asked first because the subscript on a document that is not const would add
    // the absent key as null and so change what the last comparison sees. Going key by key names
    // the one that differs.
    EXPECT_EQ(doc.contains(name) ? doc[name] : json::Value("<missing>"), value) << "key \"" << name << "\"";
  }
  EXPECT_EQ(doc, expected) << "document:\n" << json::pretty(doc) << "\nexpected:\n" << json::pretty(expected);

  // The document's only lasting effects: the connected drive's sighting and
  // the lock file.
  EXPECT_EQ(g.manifest->metaGet("mirror_seen_backup1"), "2024-06-15T12:00:00.000000");
  // Unchanged, because the folder of this drive does not exist.
  EXPECT_EQ(g.manifest->metaGet("mirror_seen_photos-only"), "2024-06-12T11:00:00.000000");
  // Finding out whether an import runs opens the lock file and creates it when it is missing.
  EXPECT_TRUE(fileio::exists(g.state + "/lock"));
}

TEST(StatusDocument, EmptyStateDirectoryGivesTheFallbacks) {
  testing::TempDir tmp;
  const std::string state = tmp / "state";
  fileio::makeDirs(state);
  // The folder is not created, so no card can be found there.
  ScopedEnv volumesVar("QUIETFRAME_VOLUMES", tmp / "volumes");
  auto manifest = Manifest::open(state + "/manifest.db").value();
  Config config(tmp / "archive");
  const World world = World::take(config, manifest.get());
  // No time is passed, so the default applies; nothing in this state directory has an age that
  // could change the result.
  const json::Value doc = StatusDocument::snapshot(*manifest, config, world, state);

  // The same number as for the full document: keys without data stay and hold a fallback.
  EXPECT_EQ(doc.size(), 33u);
  EXPECT_EQ(doc["manifest"], json::parse(R"({"files":0,"bytes":0})"));
  EXPECT_EQ(doc["archive"], tmp / "archive");
  EXPECT_EQ(doc["auto_import"], "known");
  EXPECT_EQ(doc["camera_backend"], "libgphoto2 (native)");
  // Lists without entries are empty arrays, while the single records in the next loop are null.
  // Readers of the document can therefore walk a list without testing it first.
  for (const char* list : {"trusted_cards", "trusted_cameras", "pending_cameras", "folders", "remotes", "away_cards",
                           "source_tags", "recent", "history"}) {
    EXPECT_EQ(doc[list], json::Value::array()) << list;
  }
  for (const char* none : {"last_activity", "progress", "records_missing", "library_move_pending",
                           "last_session", "last_run"}) {
    EXPECT_TRUE(doc[none].is_null()) << none;
  }
  // The probe has just created the lock file, and its mere presence does not count as a running
  // import; only a held lock does.
  EXPECT_EQ(doc["importing"], false);
  EXPECT_EQ(doc["photos_library"], json::parse(R"({"enabled":false,"album":null,"seen":0})"));
  EXPECT_EQ(doc["protection"],
            json::parse(R"({"required_copies":1,"fully_protected":0,"total":0,"mirrors":[]})"));
  EXPECT_EQ(doc["cloud"], json::parse(R"({"enabled":false,"authorized":false,"sign_in_problem":null,
                                          "confirmed":0,"albums":[],"queued":0,"last_error":null,
                                          "last_sync":null})"));
  EXPECT_EQ(doc["records_backup"], json::parse(R"({"copies":[]})"));
  // The 30 days are the default, as no settings were loaded; the other fixture sets 14.
  EXPECT_EQ(doc["library_marks"], json::parse(R"({"hidden":0,"deleted":0,"removed":0,"trash_days":30})"));
  EXPECT_EQ(doc["attention"], json::Value::array());
  EXPECT_EQ(doc["archive_health"],
            json::parse(R"({"last_audit_at":null,"last_full_audit_at":null,"verified_files":0})"));
}

}  // namespace
}  // namespace qf
