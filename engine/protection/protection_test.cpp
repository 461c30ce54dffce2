// The protection rule: the requirement table, the Google Photos and remote
// scopes, and the verdict over a small manifest.
#include "engine/core/manifest_sql.h"
#include "engine/protection/census.h"
#include "engine/protection/copy_rule.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/core/remote_secrets.h"
#include "engine/offsite/cloud_sync.h"
#include "engine/offsite/remote_sync.h"
#include "tests/support/temp_dir.h"

namespace qf {
namespace {

using Exts = std::optional<std::set<std::string>>;

// The root need not exist: these tests use the drive's settings and the copies recorded for it,
// never its files.
MirrorSpec drive(const std::string& id, bool required = true, Exts exts = std::nullopt) {
  return MirrorSpec{id, "/nowhere/" + id, std::move(exts), required};
}

// Such a remote is not in scope by itself. A test either passes it straight in the in-scope list,
// or puts it in the settings and gives it keys and an enabled time.
RemoteSpec remote(const std::string& id, bool required = true, Exts exts = std::nullopt) {
  RemoteSpec r;
  r.id = id;
  r.bucket = "bucket";
  r.region = "eu-west-1";
  r.required = required;
  r.extensions = std::move(exts);
  return r;
}

// Leaves the state directory unset, which is enough for the requirement table; the manifest tests
// add one through loaded.
Config settings(int64_t requiredCopies, std::vector<MirrorSpec> mirrors = {},
                const std::string& mode = "library") {
  Config c("/archive");
  c.requiredCopies = requiredCopies;
  c.mirrors = std::move(mirrors);
  c.archiveMode = mode;
  return c;
}

// Each row puts the same input through the count, the requirement and eligibleRequired. In these
// rows the two needs agree; they part when staging is active and more copies are required than
// there are destinations, as with E = 1 and 2 required, where requirement gives 1 and
// eligibleRequired gives 2.
TEST(ProtectionRequirement, NeedAndCountedCopiesFollowTheSettings) {
  // The helpers take the Config by value and return the changed copy, so a row can build its
  // settings inline without touching another row's.
  auto cloudOn = [](Config c) {
    c.cloudSync = true;
    return c;
  };
  auto withCloudExts = [](Config c, std::set<std::string> exts) {
    c.cloudSync = true;
    c.cloudExtensions = std::move(exts);
    return c;
  };
  // Changes only the settings' remotes, not the in-scope list. The row that uses it shows that a
  // configured remote missing from that list adds nothing to E.
  auto withRemote = [](Config c, RemoteSpec r) {
    c.remotes.push_back(std::move(r));
    return c;
  };
  // `remotes` is the in-scope list handed to the functions, apart from config.remotes. `e` is the
  // expected number of destinations outside the archive, from which both needs follow.
  struct Case {
    const char* what;
    Config config;
    std::string name;
    bool cloudInScope;
    std::vector<RemoteSpec> remotes;
    int64_t e;
    ProtectionModel::Requirement req;
    int64_t eligibleRequired;
  };
  // Two rows traced: the library with 3 copies, a drive and Google Photos has E = 2, so the need
  // is min(3, 3) = 3. For "README" with 5 copies, "d", Google Photos and "r" each hold a set
  // without the empty text and drop out; "any" and "all" remain, so E = 2 and the need is min(3,
  // 5) = 3.
  const std::vector<Case> cases = {
      {"library, 2 copies, one required drive", settings(2, {drive("d")}), "IMG_1.JPG", false, {},
       1, {2, true}, 2},
      {"library, 3 copies, drive and Google Photos in scope", cloudOn(settings(3, {drive("d")})),
       "IMG_1.JPG", true, {}, 2, {3, true}, 3},
      {"library, 3 copies, nothing admits the file",
       cloudOn(settings(3, {drive("d", true, std::set<std::string>{"cr3"})})), "IMG_1.JPG", false,
       {}, 0, {1, true}, 1},
      {"staging, 2 copies, drive and remote in scope",
       settings(2, {drive("d")}, "staging"), "IMG_1.JPG", false, {remote("r")}, 2, {2, false}, 2},
      {"staging, 1 copy, two destinations", settings(1, {drive("d")}, "staging"), "IMG_1.JPG",
       false, {remote("r")}, 2, {1, false}, 1},
      {"staging, nothing admits the file: the archive counts again",
       settings(2, {drive("d", true, std::set<std::string>{"cr3"})}, "staging"), "IMG_1.JPG",
       false, {}, 0, {1, true}, 1},
      {"staging blocked (only a convenience drive): the archive counts",
       settings(2, {drive("conv", false)}, "staging"), "IMG_1.JPG", false, {}, 0, {1, true}, 1},
      {"convenience drive never raises the need", settings(3, {drive("conv", false), drive("d")}),
       "IMG_1.JPG", false, {}, 1, {2, true}, 2},
      {"Google Photos out of scope does not count", cloudOn(settings(3, {drive("d")})),
       "IMG_1.JPG", false, {}, 1, {2, true}, 2},
      {"Google Photos extensions leave a movie out",
       withCloudExts(settings(3, {drive("d")}), {"jpg"}), "MVI_1.MOV", true, {}, 1, {2, true}, 2},
      {"upper-case extension meets a lower-case set",
       withCloudExts(settings(4, {drive("d", true, std::set<std::string>{"jpg"})}), {"jpg"}),
       "IMG_1.JPG", true, {remote("r", true, std::set<std::string>{"jpg"})}, 3, {4, true}, 4},
      {"no extension: only destinations without a set",
       withCloudExts(settings(5, {drive("d", true, std::set<std::string>{"jpg"}), drive("any")}),
                     {"jpg"}),
       "README", true, {remote("r", true, std::set<std::string>{"jpg"}), remote("all")}, 2,
       {3, true}, 3},
      {"no extension: a set holding the empty text admits it",
       settings(3, {drive("d", true, std::set<std::string>{""})}), "README", false, {}, 1,
       {2, true}, 2},
      {"no extension: Google Photos without extensions admits it", cloudOn(settings(3)), "README",
       true, {}, 1, {2, true}, 2},
      {"the list of in-scope remotes is taken as given",
       withRemote(settings(3), remote("unlisted")), "IMG_1.JPG", false, {remote("r")}, 1,
       {2, true}, 2},
      {"required_copies 0 still needs one copy", settings(0, {drive("d")}), "IMG_1.JPG", false,
       {}, 1, {1, true}, 1},
      {"negative required_copies still needs one copy", settings(-3), "IMG_1.JPG", false, {}, 0,
       {1, true}, 1},
      {"required_copies 0 blocks staging: one copy, archive counted",
       settings(0, {drive("d")}, "staging"), "IMG_1.JPG", false, {}, 1, {1, true}, 1},
  };
  for (const auto& c : cases) {
    // Names the row in a failure of any of the three checks below, which do not print it
    // themselves.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ProtectionModel::eligibleDestinations(c.config, c.name, c.cloudInScope, c.remotes),
              c.e);
    EXPECT_EQ(ProtectionModel::requirement(c.config, c.name, c.cloudInScope, c.remotes), c.req);
    EXPECT_EQ(ProtectionModel::eligibleRequired(c.config, c.name, c.cloudInScope, c.remotes),
              c.eligibleRequired);
  }
}

// There are two separate ways into the scope: an import at or after the start, or a day folder
// strictly later than the frontier. Failing one must not shut out the other.
TEST(ProtectionCloudScope, FilesInScopeByImportTimeOrLaterDayFolder) {
  using Scope = std::optional<ProtectionModel::CloudScope>;
  using Text = std::optional<std::string>;
  const std::string since = "2024-05-01T12:00:00.000000";
  const Scope full = ProtectionModel::CloudScope{since, "2024-03-10"};
  const Scope noFrontier = ProtectionModel::CloudScope{since, std::nullopt};
  // Without a start time every file is in scope before the frontier is looked at, so the row using
  // it passes with neither an import time nor a path.
  const Scope everything = ProtectionModel::CloudScope{std::nullopt, "2024-03-10"};
  struct Case {
    const char* what;
    Scope scope;
    Text importedAt;
    Text destPath;
    bool inScope;
  };
  // The row imported at the start time lies in a 2020 folder, which shows that an old day cannot
  // take a file out again. The rows using `full` with an April import fail the time test, so the
  // folder alone decides: 2024-03-11 is in, 2024-03-10 and 2024-03-09 are out, and 20240311 does
  // not read as a day.
  const Case cases[] = {
      {"sync off", std::nullopt, "2030-01-01T00:00:00.000000", "/a/2030/2030-01-01/x.jpg", false},
      {"no start time recorded", everything, std::nullopt, std::nullopt, true},
      {"imported at the start time", full, since, "/a/2020/2020-01-01/x.jpg", true},
      {"imported after", full, "2024-05-02T00:00:00.000000", std::nullopt, true},
      {"imported before, no frontier", noFrontier, "2024-04-01T00:00:00.000000",
       "/a/2024/2024-04-11/x.jpg", false},
      {"imported before, day later than the frontier", full, "2024-04-01T00:00:00.000000",
       "/a/2024/2024-03-11/x.jpg", true},
      {"no import time, day later than the frontier", full, std::nullopt,
       "/a/2024/2024-03-11/x.jpg", true},
      {"day equal to the frontier", full, "2024-04-01T00:00:00.000000",
       "/a/2024/2024-03-10/x.jpg", false},
      {"day before the frontier", full, "2024-04-01T00:00:00.000000", "/a/2024/2024-03-09/x.jpg",
       false},
      {"parent folder is not a day folder", full, "2024-04-01T00:00:00.000000",
       "/a/2024/20240311/x.jpg", false},
      {"no archive path", full, "2024-04-01T00:00:00.000000", std::nullopt, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ProtectionModel::cloudInScope(c.scope, c.importedAt, c.destPath), c.inScope)
        << c.what;
  }
}

// Gives each test its own manifest in a fresh directory that also serves as the state directory.
// Tests write rows, meta values and keys first, then ask for a verdict; the world's picture is
// taken at that moment, so anything written later shows only in the next question.
class ProtectionManifest : public ::testing::Test {
 protected:
  // A fatal failure here makes the framework skip the test body, so no test runs with a null
  // manifest.
  void SetUp() override {
    auto opened = Manifest::open(dir_ / "manifest.db");
    ASSERT_TRUE(opened.ok()) << opened.error().describe();
    m = std::move(opened).value();
  }

  // Points the settings at the directory giveKeys writes to; without this the saved keys would not
  // be found.
  Config loaded(Config c) {
    c.stateDir = dir_.path();
    return c;
  }
  // The picture of `c`'s world as a command starting now finds it.
  World taken(const Config& c) const { return World::take(c, m.get()); }
  // Must run before the world is taken, because the rule reads keys from that picture and not from
  // the disk.
  void giveKeys(const std::string& remoteId) {
    ASSERT_TRUE(RemoteSecrets::save(dir_.path(), remoteId, {"AKID", "secret", std::nullopt}).ok());
  }
  void meta(const std::string& key, const std::string& value) {
    ASSERT_TRUE(m->metaSet(key, value).ok());
  }
  // A file whose archive copy is verified unless told otherwise.
  void addFile(const std::string& key, const std::string& name,
               const std::string& importedAt = "2024-05-01T10:00:00.000000",
               const std::string& day = "2024-05-01", bool archiveVerified = true) {
    // The path ends in the day folder and the name because the frontier test reads the day from
    // there: day 2024-03-01 and name b.JPG give /arc/2024/2024-03-01/b.JPG. Leaving out the
    // verification time records an archive copy that must not count.
    ASSERT_TRUE(m->recordImport({key, "sha-" + key, 1000, name,
                                 "/arc/" + day.substr(0, 4) + "/" + day + "/" + name, importedAt,
                                 archiveVerified ? std::optional<std::string>("v") : std::nullopt,
                                 std::nullopt, std::nullopt})
                    .ok());
  }
  // With `verified` false the row still exists but carries no verification time, which lets a test
  // tell a recorded copy from one that counts.
  void copy(const std::string& key, const std::string& dest, bool verified = true) {
    ASSERT_TRUE(m->recordCopy({key, dest, "/copy/" + key, std::nullopt, 1000,
                               verified ? std::optional<std::string>("v") : std::nullopt})
                    .ok());
  }
  // A placeholder can stand for a value but not for a column name, so the column is joined into
  // the statement and only the key is bound.
  void mark(const std::string& key, const char* column) {
    ASSERT_TRUE(ManifestSql::run(*m, std::string("INSERT INTO library_marks (quick_key, ") + column +
                                 ") VALUES (?, 'x')",
                             {key})
                    .ok());
  }
  // The command's rule over the file's own row, the way every caller drives it.
  bool protectedFile(const Config& config, const std::string& key) {
    // The name comes from the stored row, so the verdict rests on what the manifest holds and not
    // on what the test believes it wrote.
    auto rows = ManifestSql::rows(*m, "SELECT src_name FROM files WHERE quick_key=?", {key});
    EXPECT_EQ(rows.size(), 1u) << key;
    // EXPECT does not end the function, and ASSERT cannot be used in one that returns a value, so
    // this return keeps rows[0] from being read when the row is absent.
    if (rows.size() != 1) return false;
    return ProtectionModel::Rule(*m, config, taken(config)).protects(*m, key, *rows[0][0]);
  }
  // Takes the other path to the verdict, the census over the whole manifest. Tests set it against
  // the answers of protectedFile, so a difference between the two shows up.
  ProtectionModel::Totals totals(const Config& config) {
    return ProtectionModel::census(*m, config, taken(config)).totals;
  }

  // Declared before the manifest so that it is destroyed after it: the database is closed while
  // its directory object still lives.
  testing::TempDir dir_;
  std::unique_ptr<Manifest> m;
};

// The start time is stored before the first check, so the empty answer there can come only from
// the switch being off.
TEST_F(ProtectionManifest, CloudScopeReadsMetaOnlyWhileSyncIsOn) {
  Config config = loaded(settings(2));
  meta(CloudSync::enabledAtKey, "2024-05-01T12:00:00.000000");
  EXPECT_EQ(ProtectionModel::cloudScope(*m, config), std::nullopt);
  config.cloudSync = true;
  EXPECT_EQ(ProtectionModel::cloudScope(*m, config),
            (ProtectionModel::CloudScope{"2024-05-01T12:00:00.000000", std::nullopt}));
  meta(CloudSync::frontierDateKey, "2024-03-10");
  EXPECT_EQ(ProtectionModel::cloudScope(*m, config),
            (ProtectionModel::CloudScope{"2024-05-01T12:00:00.000000", "2024-03-10"}));
}

// Three remotes each miss one condition: "nokey" has a time but no keys, "optional" has both but
// is not required, and "unadded" has keys but no time. The other three qualify and differ only in
// when they were added.
TEST_F(ProtectionManifest, RemotesCountWithKeysWhenRequiredAndAddedBeforeTheImport) {
  Config config = loaded(settings(3));
  config.remotes = {remote("keyed"), remote("nokey"), remote("optional", false), remote("late"),
                    remote("unadded"), remote("early")};
  for (const char* id : {"keyed", "optional", "late", "unadded", "early"}) giveKeys(id);
  // One case imports at exactly this time, which pins the comparison as "at or before".
  meta(RemoteSync::enabledAtKey("keyed"), "2024-05-01T12:00:00.000000");
  meta(RemoteSync::enabledAtKey("nokey"), "2024-01-01T00:00:00.000000");
  meta(RemoteSync::enabledAtKey("optional"), "2024-01-01T00:00:00.000000");
  meta(RemoteSync::enabledAtKey("late"), "2024-06-01T00:00:00.000000");
  meta(RemoteSync::enabledAtKey("early"), "2024-01-01T00:00:00.000000");

  struct Case {
    const char* what;
    std::optional<std::string> importedAt;
    std::vector<std::string> ids;  // in settings order
  };
  const Case cases[] = {
      {"no import time", std::nullopt, {}},
      {"before every remote", "2023-12-31T23:59:59.999999", {}},
      {"exactly when one was added", "2024-05-01T12:00:00.000000", {"keyed", "early"}},
      {"after all", "2025-01-01T00:00:00.000000", {"keyed", "late", "early"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> ids;
    // The ids are compared in order, not just as a set: "late" stands between "keyed" and "early"
    // because the settings list it there, although it was added last.
    for (const auto& r : ProtectionModel::remotesInScope(taken(config), *m, c.importedAt)) ids.push_back(r.id);
    EXPECT_EQ(ids, c.ids) << c.what;
  }

  // Without a state directory no key is known, so no remote counts.
  Config unloaded = config;
  // The same manifest, enabled times and import time gave three remotes above, so the empty result
  // comes from the absent directory alone.
  unloaded.stateDir.reset();
  EXPECT_TRUE(ProtectionModel::remotesInScope(taken(unloaded), *m, "2025-01-01T00:00:00.000000").empty());
}

// Only "d" is required, so E = 1 and each file needs min(2, 2) = 2 copies with the archive
// counted. Each file below then varies which copies exist, which are verified and where they lie.
TEST_F(ProtectionManifest, VerifiedCopiesAtDestinationsOfTheSettingsCountTowardTheNeed) {
  // Two copies: the archive and the required drive "d", which is not connected.
  Config config = loaded(settings(2, {drive("d"), drive("conv", false)}));
  addFile("archiveOnly", "a.JPG");
  addFile("onConvenience", "b.JPG");
  // A convenience drive does not raise the need, yet its verified copy fills it: archive plus
  // "conv" makes two.
  copy("onConvenience", "conv");
  addFile("onRemovedDrive", "c.JPG");
  // "gone" is not in the settings, so this copy is left out and only the archive's remains, one of
  // the two needed.
  copy("onRemovedDrive", "gone");
  addFile("unverifiedDrive", "d.JPG");
  copy("unverifiedDrive", "d", false);
  addFile("onDrive", "e.JPG");
  copy("onDrive", "d");
  // The reverse of "unverifiedDrive": the drive's copy is verified and the archive's is not, so
  // again one of two counts.
  addFile("archiveUnverified", "f.JPG", "2024-05-01T10:00:00.000000", "2024-05-01", false);
  copy("archiveUnverified", "d");
  addFile("hidden", "g.JPG");
  copy("hidden", "d");
  // Hidden and trashed files have the same two verified copies as "onDrive", so any change in
  // their verdict could come only from the marks.
  mark("hidden", "hidden_at");
  addFile("deleted", "h.JPG");
  copy("deleted", "d");
  mark("deleted", "deleted_at");

  struct Case {
    const char* key;
    bool isProtected;
  };
  // The verdict for one file ignores both marks. Four files are protected here, but the totals
  // show 3 of 7 because "deleted" leaves both the protected count and the total.
  const Case cases[] = {
      {"archiveOnly", false},      {"onConvenience", true},     {"onRemovedDrive", false},
      {"unverifiedDrive", false},  {"onDrive", true},           {"archiveUnverified", false},
      {"hidden", true},            {"deleted", true},
  };
  for (const auto& c : cases) EXPECT_EQ(protectedFile(config, c.key), c.isProtected) << c.key;
  // The trash leaves "deleted" out of the totals; hidden photos stay in.
  EXPECT_EQ(totals(config), (ProtectionModel::Totals{3, 7}));
}

// A jpg has one destination, so it needs min(1, 2) = 1 copy and the archive's does not count. A
// MOV has none, so it also needs one, but there the archive's copy is what can meet it.
TEST_F(ProtectionManifest, StagingCountsOnlyCopiesOutsideTheArchive) {
  Config config = loaded(settings(2, {drive("d", true, std::set<std::string>{"jpg"})}, "staging"));
  addFile("archiveOnly", "a.JPG");
  addFile("onDrive", "b.JPG");
  copy("onDrive", "d");
  addFile("noDestination", "notes.MOV");  // no destination admits it: the archive copy counts
  addFile("noDestinationUnverified", "clip.MOV", "2024-05-01T10:00:00.000000", "2024-05-01", false);

  // Verified in the archive, yet not protected: the one copy needed must lie on "d".
  EXPECT_FALSE(protectedFile(config, "archiveOnly"));
  EXPECT_TRUE(protectedFile(config, "onDrive"));
  EXPECT_TRUE(protectedFile(config, "noDestination"));
  EXPECT_FALSE(protectedFile(config, "noDestinationUnverified"));
  EXPECT_EQ(totals(config), (ProtectionModel::Totals{2, 4}));
}

// The need stays at max(1, min(2, 0)) = 1, and the same for -1. The staging rounds give the
// library's answers because such a number blocks staging, so the archive's copy still counts.
TEST_F(ProtectionManifest, RequiredCopiesBelowOneNeverProtectsAFileWithoutACopy) {
  addFile("unverified", "a.JPG", "2024-05-01T10:00:00.000000", "2024-05-01", false);
  addFile("verified", "b.JPG");
  for (int64_t rc : {0, -1}) {
    for (const char* mode : {"library", "staging"}) {
      // Only the settings change between rounds; the two files are recorded once and judged four
      // times.
      Config config = loaded(settings(rc, {drive("d")}, mode));
      SCOPED_TRACE(std::to_string(rc) + " " + mode);
      EXPECT_FALSE(protectedFile(config, "unverified"));
      EXPECT_TRUE(protectedFile(config, "verified"));
      EXPECT_EQ(totals(config),
                (ProtectionModel::Totals{1, 2}));
    }
  }
}

// Without drives, the need of each file depends only on its own cloud and remote scope. A scope
// worked out once and applied to every file would give at least one wrong verdict here.
TEST_F(ProtectionManifest, CountsApplyEachFilesScopeAndAgreeFileByFile) {
  Config config = loaded(settings(3));
  config.cloudSync = true;
  config.remotes = {remote("r")};
  giveKeys("r");
  // The start of Google Photos lies a month before that of the remote, so an import date between
  // them is in scope for the first and not for the second.
  meta(CloudSync::enabledAtKey, "2024-05-01T00:00:00.000000");
  meta(CloudSync::frontierDateKey, "2024-02-01");
  meta(RemoteSync::enabledAtKey("r"), "2024-06-01T00:00:00.000000");

  // One time in each span: before both starts, between them and after both.
  const std::string before = "2024-04-01T00:00:00.000000", between = "2024-05-15T00:00:00.000000",
                    after = "2024-07-01T00:00:00.000000";
  addFile("old", "a.JPG", before, "2020-01-01");            // nothing in scope: need 1
  // Imported before the start, but its day is later than the frontier of 2024-02-01. It holds only
  // the archive's copy, one of the two needed.
  addFile("oldLaterDay", "b.JPG", before, "2024-03-01");    // cloud in scope: need 2
  addFile("cloudOnly", "c.JPG", between, "2024-05-15");     // cloud: need 2
  copy("cloudOnly", "gphotos");
  addFile("both", "d.JPG", after, "2024-07-01");            // cloud and remote: need 3
  // Archive and Google Photos make two of min(2 + 1, 3) = 3; "bothDone" adds the remote's copy and
  // reaches it.
  copy("both", "gphotos");
  addFile("bothDone", "e.JPG", after, "2024-07-01");
  copy("bothDone", "gphotos");
  copy("bothDone", "r");

  struct Case {
    const char* key;
    bool isProtected;
  };
  const Case cases[] = {{"old", true},   {"oldLaterDay", false}, {"cloudOnly", true},
                        {"both", false}, {"bothDone", true}};
  for (const auto& c : cases) EXPECT_EQ(protectedFile(config, c.key), c.isProtected) << c.key;
  // "old", "cloudOnly" and "bothDone" are the three, so the census must have applied each file's
  // scope as the single verdicts did.
  EXPECT_EQ(totals(config), (ProtectionModel::Totals{3, 5}));
}

// With no files the total is 0 as well; the need of at least one copy applies per file and adds
// nothing by itself.
TEST_F(ProtectionManifest, EmptyManifestCountsNothing) {
  const Config empty = loaded(settings(2, {drive("d")}));
  EXPECT_EQ(totals(empty), (ProtectionModel::Totals{0, 0}));
}

}  // namespace
}  // namespace qf
