// The remembered card: what is stored, how the verdict follows later copies,
// and how damaged stored values are read.
#include "engine/protection/card_verdict.h"

#include <gtest/gtest.h>

#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "engine/core/file_io.h"
#include "tests/support/temp_dir.h"

namespace qf {
namespace {

// Checks how a card's stored file list and stored verdict turn into the JSON that a later reader
// gets. Tests write the manifest values "card_keys_" and "card_safety_" plus the card's id,
// through CardVerdict or as raw text, then change drives, settings or files on the card and
// compare the result. Fixture supplies a manifest with one imported file, k1, and JudgedCard adds
// a card folder with a safe verdict already stored. Both take a new World at each reading, so a
// drive renamed between two calls is noticed. Expected values are whole compact JSON strings with
// sorted members, so an added or renamed member breaks them.
struct Fixture {
  testing::TempDir tmp;
  std::unique_ptr<Manifest> manifest;
  // The tests write no file below this path, yet k1 is expected to have one copy: the archive copy
  // counts from its manifest record.
  Config config{"/archive"};

  Fixture() {
    manifest = Manifest::open(tmp / "manifest.db").value();
    // With k1 held only in the archive this makes it one short (1 of 2), so the default state of
    // the fixture is an unsafe card. Tests that need a safe one lower it to 1 or record a copy on
    // drive d.
    config.requiredCopies = 2;
    fileio::makeDirs(tmp / "d");
    fileio::makeDirs(tmp / "state");
    // Must be set before the trust call below, which dereferences this optional.
    config.stateDir = tmp / "state";
    config.mirrors = {MirrorSpec{"d", tmp / "d", {}, true}};
    // The drive was set up by the user (trust-drive).
    EXPECT_TRUE(DriveIdentity::trust(config.mirrors[0], config.mirrors, *config.stateDir, liveDiskFacts()));
    Manifest::ImportRecord r;
    r.quickKey = "k1";
    r.sha256 = "sha";
    r.size = 10;
    r.srcName = "IMG_1.JPG";
    r.destPath = "/archive/2024/2024-05-01/IMG_1.JPG";
    r.importedAt = "2024-05-01T10:00:00.000000";
    r.verifiedAt = r.importedAt;
    EXPECT_TRUE(manifest->recordImport(r).ok());
  }
  // Gives nothing when CardVerdict::current has no verdict to give, which keeps "no verdict" apart
  // from a verdict that says unsafe.
  std::optional<std::string> verdict(const std::string& uuid = "VOL-1") {
    const World world = World::take(config, manifest.get());  // as the command does at its start
    auto v = CardVerdict::current(*manifest, config, world, uuid);
    if (!v) return std::nullopt;
    return json::compact(*v);
  }
};

TEST(CardVerdict, RemembersTheListAndFollowsLaterCopies) {
  Fixture f;
  // No facts are passed for the file, so the stored value has no "listed" member. The test that
  // keeps facts shows the longer form.
  CardVerdict::remember(*f.manifest, "VOL-1", {{"k1", "IMG_1.JPG"}}, 0);
  EXPECT_EQ(f.manifest->metaGet("card_keys_VOL-1"),
            R"({"keys":[["k1","IMG_1.JPG"]],"not_imported":0})");
  // The stored flag stays false for the whole test, while the expected "safe" below goes from
  // false to true and back. Only checked_at is carried over from this value; the counts and the
  // flag are worked out at each reading.
  ASSERT_TRUE(f.manifest
                  ->metaSet("card_safety_VOL-1",
                            R"({"checked_at":"2024-05-01T10:05:00.000000","safe":false})")
                  .ok());
  EXPECT_EQ(f.verdict(), R"({"checked_at":"2024-05-01T10:05:00.000000","copies":1,"files":1,)"
                         R"("not_imported":0,"safe":false,"unprotected":1})");

  // One copy in the archive and this one on d make 2 of 2. The row alone is enough: no IMG_1.JPG
  // is written in the drive's folder.
  ASSERT_TRUE(f.manifest
                  ->recordCopy({"k1", "d", f.tmp / "d/IMG_1.JPG", std::nullopt, 10,
                                std::string("2024-05-02T09:00:00.000000")})
                  .ok());
  EXPECT_EQ(f.verdict(), R"({"checked_at":"2024-05-01T10:05:00.000000","copies":2,"files":1,)"
                         R"("not_imported":0,"safe":true,"unprotected":0})");

  // While the drive is away its copy does not count, as in a run's verdict.
  ASSERT_EQ(::rename((f.tmp / "d").c_str(), (f.tmp / "away").c_str()), 0);
  // The copy row for d is still in the manifest, but the drive's folder is not at its configured
  // path, so the count falls from 2 to 1.
  EXPECT_EQ(f.verdict(), R"({"checked_at":"2024-05-01T10:05:00.000000","copies":1,"files":1,)"
                         R"("not_imported":0,"safe":false,"unprotected":1})");
  // Puts the drive back so that the next step starts from 2 copies; otherwise it would show 1 and
  // hide the effect of the raised requirement.
  ASSERT_EQ(::rename((f.tmp / "away").c_str(), (f.tmp / "d").c_str()), 0);

  // A raised requirement turns the card unsafe again; the next run replaces
  // the list.
  f.config.requiredCopies = 3;
  // Archive, d and e now make three destinations, but no copy is recorded on e, so k1 has 2 of the
  // 3 it needs.
  f.config.mirrors.push_back(MirrorSpec{"e", "/nowhere/e", {}, true});
  EXPECT_EQ(f.verdict(), R"({"checked_at":"2024-05-01T10:05:00.000000","copies":2,"files":1,)"
                         R"("not_imported":0,"safe":false,"unprotected":1})");
  // The new value replaces the old one whole: k1 is gone from the list and the count of files not
  // imported becomes 2.
  CardVerdict::remember(*f.manifest, "VOL-1", {}, 2);
  EXPECT_EQ(f.manifest->metaGet("card_keys_VOL-1"), R"({"keys":[],"not_imported":2})");
  EXPECT_EQ(f.verdict("VOL-2"), std::nullopt);
}

// The facts the run listed are kept with the list, so the verdict worked
// out again later still sees a file that is not the one its copies hold.
TEST(CardVerdict, KeepsWhatTheRunListedOfEachFile) {
  Fixture f;
  // One copy is enough and no drives are set up, so the archive copy alone protects k1. An unsafe
  // result further down can then come only from the listed facts.
  f.config.requiredCopies = 1;
  f.config.mirrors = {};
  const Date proven{std::chrono::microseconds(1714557802000000)};
  // Records the size and time of the source that k1 was imported from. The facts listed for a
  // card's file are held against these.
  ASSERT_TRUE(f.manifest->recordProvenSource("k1", 10, proven.time_since_epoch().count()).ok());
  using ProtectionModel::ListedFacts;
  // Both names share key k1, but only the first has facts. "listed" runs parallel to "keys", so
  // the second gets null to hold its place, and the false in the first entry is its differs flag.
  CardVerdict::remember(*f.manifest, "VOL-1", {{"k1", "IMG_1.JPG", ListedFacts{10, proven}}, {"k1", "OLD.JPG"}}, 0);
  EXPECT_EQ(f.manifest->metaGet("card_keys_VOL-1"),
            R"({"keys":[["k1","IMG_1.JPG"],["k1","OLD.JPG"]],"listed":[[10,1714557802000000,false],null],)"
            R"("not_imported":0})");
  // Two names with one key count as two files. There is no checked_at because no "card_safety_"
  // value was stored.
  EXPECT_EQ(f.verdict(), R"({"copies":1,"files":2,"not_imported":0,"safe":true,"unprotected":0})");

  // The size stays 10, so a time two seconds off is the only change and is enough to make the
  // listed file count as not the one imported.
  const Date later = proven + std::chrono::seconds(2);
  // The time is moved in both rounds. With the flag set, differsReason is given in place of
  // changedReason, so the flag takes precedence over the time.
  for (const bool differs : {false, true}) {
    CardVerdict::remember(*f.manifest, "VOL-1", {{"k1", "IMG_1.JPG", ListedFacts{10, later}, differs}}, 0);
    const std::string why = differs ? ProtectionModel::differsReason : ProtectionModel::changedReason;
    // k1 still has its archive copy, but it is not counted for this file: copies is 0 and the file
    // is unprotected.
    EXPECT_EQ(f.verdict(), R"({"copies":0,"files":1,"not_as_imported":[{"name":"IMG_1.JPG","why":")" + why +
                               R"("}],"not_imported":0,"safe":false,"unprotected":1})")
        << differs;
  }
}

TEST(CardVerdict, ReadsStoredValuesCarefully) {
  struct Case {
    const char* what;
    std::string keys;                   // stored "card_keys_" value
    std::optional<std::string> safety;  // stored "card_safety_" value
    // Nothing here means that no verdict is given at all, which differs from one that says unsafe.
    std::optional<std::string> verdict;
  };
  // Damage to the shape of the list loses the whole verdict, while smaller damage is dropped or
  // read as a default. Of the keys [k1], [k1, IMG_1.JPG] and [a, b, c] only the pair remains, so
  // files is 1. A "listed" array with two entries for one key is ignored; had its size 11 been
  // used, the file would be reported as not as imported. An empty list is never safe, even when
  // the stored verdict says so.
  const std::vector<Case> cases = {
      {"not JSON", "{keys", std::nullopt, std::nullopt},
      {"not an object", R"([["k1","IMG_1.JPG"]])", std::nullopt, std::nullopt},
      {"no keys", R"({"not_imported":0})", std::nullopt, std::nullopt},
      {"keys not an array", R"({"keys":{"k1":"IMG_1.JPG"}})", std::nullopt, std::nullopt},
      {"an inner element that is not an array", R"({"keys":[["k1","IMG_1.JPG"],"k2"]})",
       std::nullopt, std::nullopt},
      {"an inner array holding a number", R"({"keys":[["k1",1]]})", std::nullopt, std::nullopt},
      {"inner arrays of another length are skipped",
       R"({"keys":[["k1"],["k1","IMG_1.JPG"],["a","b","c"]],"not_imported":0})", std::nullopt,
       R"({"copies":1,"files":1,"not_imported":0,"safe":false,"unprotected":1})"},
      {"not_imported that is not an integer reads as 0", R"({"keys":[],"not_imported":"3"})",
       std::nullopt, R"({"files":0,"not_imported":0,"safe":false,"unprotected":0})"},
      {"listed facts of another length, or not facts, are left out",
       R"({"keys":[["k1","IMG_1.JPG"]],"listed":[[11,5,true],null]})", std::nullopt,
       R"({"copies":1,"files":1,"not_imported":0,"safe":false,"unprotected":1})"},
      {"a listed entry that is not [size, time, differs] is left out",
       R"({"keys":[["k1","IMG_1.JPG"]],"listed":[[11,"5",true]]})", std::nullopt,
       R"({"copies":1,"files":1,"not_imported":0,"safe":false,"unprotected":1})"},
      {"not_imported kept", R"({"keys":[],"not_imported":3})", std::nullopt,
       R"({"files":0,"not_imported":3,"safe":false,"unprotected":0})"},
      {"a stored verdict without checked_at", R"({"keys":[]})", R"({"safe":true})",
       R"({"files":0,"not_imported":0,"safe":false,"unprotected":0})"},
      {"a stored verdict that is not JSON", R"({"keys":[]})", "garbage",
       R"({"files":0,"not_imported":0,"safe":false,"unprotected":0})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new manifest for each case keeps one case's stored values out of the next.
    Fixture f;
    // Written directly, since CardVerdict::remember would produce a well-formed value.
    ASSERT_TRUE(f.manifest->metaSet("card_keys_VOL-1", c.keys).ok());
    if (c.safety) {
      ASSERT_TRUE(f.manifest->metaSet("card_safety_VOL-1", *c.safety).ok());
    }
    EXPECT_EQ(f.verdict(), c.verdict);
  }
}

// A card with a protected photo IMG_1.JPG (key k1, one copy needed and held
// in the archive), whose verdict the run stored with its listed facts.
struct JudgedCard : Fixture {
  std::string card = tmp / "card";
  // The photo as scanned right after it was written. Its size and time go into both the proven
  // source and the stored list, so the two agree until a test changes something.
  MediaScanner::Found judged;

  // The order matters: the photo must exist before the scan, and the scan must run before its time
  // can be recorded and listed. Ten bytes match the size recorded for k1, and at(0) throws if the
  // scan finds nothing.
  JudgedCard() {
    config.requiredCopies = 1;
    config.mirrors = {};
    tmp.write("card/DCIM/100/IMG_1.JPG", std::string(10, 'a'));
    judged = MediaScanner::scan(card, config.media()).at(0);
    EXPECT_TRUE(manifest->recordProvenSource("k1", 10, judged.mtime.time_since_epoch().count()).ok());
    storeVerdict({{"k1", "IMG_1.JPG", ProtectionModel::ListedFacts{judged.size, judged.mtime}}});
  }
  // Sets the judged photo's time to the judged one plus `seconds`.
  void shift(int64_t seconds) {
    // Counts from the judged time, not from the file's present one, so repeated calls do not add
    // up. shift(3600) adds 3,600,000,000 microseconds. The sum stays far above zero for a photo
    // just written, so the remainder used below is a valid microsecond part even for a negative
    // shift.
    const int64_t micros = judged.mtime.time_since_epoch().count() + seconds * 1000000;
    const struct timeval times[2] = {{micros / 1000000, micros % 1000000}, {micros / 1000000, micros % 1000000}};
    ASSERT_EQ(::utimes((card + "/DCIM/100/IMG_1.JPG").c_str(), times), 0);
  }
  // Stores the list and a safe verdict together under VOL-1, replacing what was there.
  void storeVerdict(const std::vector<ProtectionModel::CardFile>& files) {
    EXPECT_TRUE(CardVerdict::store(*manifest, "VOL-1", files, 0,
                                   {{"safe", true}, {"checked_at", "2024-05-01T10:05:00.000000"}})
                    .ok());
  }
  // Also passes the card's folder, so the files now on it can be compared with the list. The
  // result is JSON in every case, with null where there is no verdict.
  std::string forStatus() {
    const World world = World::take(config, manifest.get());
    return json::compact(CardVerdict::forStatus(*manifest, config, world, "VOL-1", card));
  }
};

TEST(CardVerdictForStatus, ARunThatStartsWithdrawsTheVerdictUntilItsOwnIsStored) {
  JudgedCard f;
  const std::string safe = R"({"checked_at":"2024-05-01T10:05:00.000000","copies":1,"files":1,)"
                           R"("not_imported":0,"safe":true,"unprotected":0})";
  EXPECT_EQ(f.forStatus(), safe);
  // The list and the copies are unchanged, yet the safe answer is gone: an unfinished run
  // outweighs them. The time passed here comes back as "since".
  ASSERT_TRUE(CardVerdict::withdraw(*f.manifest, "VOL-1", "2024-05-02T08:00:00.000000").ok());
  // Killed, stopped or failed before its verdict: the card stays unjudged.
  EXPECT_EQ(f.forStatus(), R"({"checked":false,"reason":"its last import did not finish","safe":false,)"
                           R"("since":"2024-05-02T08:00:00.000000"})");
  // Storing a verdict ends the withdrawal, and the answer is again the same text as before the
  // run.
  f.storeVerdict({{"k1", "IMG_1.JPG", ProtectionModel::ListedFacts{f.judged.size, f.judged.mtime}}});
  EXPECT_EQ(f.forStatus(), safe);
}

// The files a run could not read are in no list: its verdict keeps them (and
// an import that failed), and the card stays unsafe although every file it
// judged is protected.
TEST(CardVerdictForStatus, AVerdictWithFilesItCouldNotReadStaysUnsafe) {
  JudgedCard f;
  // One file with one copy where one is needed, so each unsafe result in the loop comes from the
  // single member set in that round.
  ProtectionModel::CardSafety judged;
  judged.files = 1;
  judged.fewestCopies = 1;
  for (const auto& [unread, gone, failed, expected] :
       {std::tuple{2, false, false, R"("safe":false,"unprotected":0,"unread":2})"},
        std::tuple{0, true, false, R"("card_gone":true,"checked_at":"x","copies":1,"files":1,"not_imported":0,)"
                                   R"("safe":false,"unprotected":0})"},
        std::tuple{0, false, true, R"("files":1,"import_failed":true,"not_imported":0,"safe":false,)"}}) {
    // All three are set in every round, so that nothing is left over from the round before.
    judged.unread = unread;
    judged.cardGone = gone;
    judged.importFailed = failed;
    json::Value verdict = judged.json();
    verdict["checked_at"] = "x";
    const ProtectionModel::CardFile listed{"k1", "IMG_1.JPG",
                                           ProtectionModel::ListedFacts{f.judged.size, f.judged.mtime}};
    ASSERT_TRUE(CardVerdict::store(*f.manifest, "VOL-1", {listed}, 0, verdict).ok());
    // The flag is already false in what json() builds, before forStatus has looked at the card.
    EXPECT_EQ(verdict["safe"], false);
    // Looks for a fragment, as the members differ between rounds; it can span several members
    // because they are written in sorted order.
    EXPECT_NE(f.forStatus().find(expected), std::string::npos) << f.forStatus();
  }
}

TEST(CardVerdictForStatus, ASafeVerdictHoldsOnlyForTheFilesItJudged) {
  struct Case {
    const char* what;
    std::function<void(JudgedCard&)> change;
    std::optional<int64_t> newFiles;  // nothing: still safe
  };
  // A time that is off by whole quarter hours, up to 26 hours, is taken as the same photo read in
  // another zone: 3600 s is 4 quarters and 5 h 45 min is 23. At 27 hours the photo counts as new.
  // A deleted photo changes nothing, because only files present on the card can be new.
  const std::vector<Case> cases = {
      {"the card as judged", [](JudgedCard&) {}, std::nullopt},
      {"a photo put on it since", [](JudgedCard& f) { f.tmp.write("card/DCIM/101/IMG_2.JPG", "bbbb"); }, 1},
      {"a photo of the same name in another folder",
       [](JudgedCard& f) { f.tmp.write("card/DCIM/101/IMG_1.JPG", std::string(10, 'c')); }, 1},
      {"the judged photo rewritten at another size",
       [](JudgedCard& f) { f.tmp.write("card/DCIM/100/IMG_1.JPG", std::string(12, 'a')); }, 1},
      {"the judged photo's time read in another zone", [](JudgedCard& f) { f.shift(3600); }, std::nullopt},
      {"the judged photo's time read in a zone of quarter hours", [](JudgedCard& f) { f.shift(-(5 * 3600 + 45 * 60)); },
       std::nullopt},
      {"the judged photo's time read on the other side of the world", [](JudgedCard& f) { f.shift(26 * 3600); },
       std::nullopt},
      {"the judged photo's time more than a day and two hours off", [](JudgedCard& f) { f.shift(27 * 3600); }, 1},
      {"the judged photo rewritten with other bytes of its size, later",
       [](JudgedCard& f) {
         // The size stays 10, so only the time can reveal the new bytes. The write must come
         // first, because it sets the time itself. The shift of 423 seconds is no whole number of
         // quarter hours (900 s each), so it cannot pass for a zone difference.
         f.tmp.write("card/DCIM/100/IMG_1.JPG", std::string(10, 'z'));
         f.shift(7 * 60 + 3);
       },
       1},
      {"the judged photo deleted from the card",
       [](JudgedCard& f) { ASSERT_EQ(::unlink((f.card + "/DCIM/100/IMG_1.JPG").c_str()), 0); }, std::nullopt},
      {"a file that is not a photo", [](JudgedCard& f) { f.tmp.write("card/DCIM/100/notes.txt", "x"); },
       std::nullopt},
      {"a list kept without facts judges by name",
       [](JudgedCard& f) { f.storeVerdict({{"k1", "IMG_1.JPG"}}); }, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    JudgedCard f;
    // Runs after the constructor has stored the safe verdict, so each change happens to a card
    // that was already judged.
    c.change(f);
    const json::Value got = json::parse(f.forStatus());
    if (!c.newFiles) {
      EXPECT_EQ(got["safe"], true) << got;
      continue;
    }
    // The whole value is compared: the counts of the old verdict are gone, and only its checked_at
    // stays.
    EXPECT_EQ(got, json::Value({{"safe", false}, {"checked", false}, {"new_files", *c.newFiles},
                                {"reason", std::to_string(*c.newFiles) + " new file(s) since it was checked"},
                                {"checked_at", "2024-05-01T10:05:00.000000"}}));
  }
}

TEST(CardVerdictForStatus, WithoutAReadableListASafeVerdictIsNotTakenOnTrust) {
  struct Case {
    const char* what;
    std::optional<std::string> safety;  // stored "card_safety_" value
    std::string expected;
  };
  // Without the list a safe verdict cannot be confirmed, so it is replaced by a reason that keeps
  // its checked_at. An unsafe one passes as stored, with its count of 4 files.
  const std::vector<Case> cases = {
      {"nothing stored", std::nullopt, "null"},
      {"a safe verdict", R"({"safe":true,"files":4,"checked_at":"t"})",
       R"({"checked":false,"checked_at":"t","reason":"the list of files it judged cannot be read","safe":false})"},
      {"an unsafe verdict", R"({"safe":false,"files":4})", R"({"files":4,"safe":false})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    JudgedCard f;
    // Damages only the list; the safe verdict from the constructor is still stored and is replaced
    // below.
    ASSERT_TRUE(f.manifest->metaSet("card_keys_VOL-1", "{keys").ok());
    if (c.safety) {
      ASSERT_TRUE(f.manifest->metaSet("card_safety_VOL-1", *c.safety).ok());
    } else {
      // Leaving the row alone would not do for this case, since the constructor has already put a
      // safe verdict there.
      ASSERT_TRUE(f.manifest->metaSet("card_safety_VOL-1", "").ok());
    }
    EXPECT_EQ(f.forStatus(), c.expected);
  }
}

// A verdict whose inputs cannot be trusted is not given, whatever it said;
// the time of the check it came from stays.
TEST(CardVerdictForStatus, AWithheldVerdictSaysWhyAndNeverSafe) {
  struct Case {
    const char* what;
    const char* verdict;
    const char* expected;
  };
  // Null stays null, so withholding never invents a verdict. The file count is dropped in both
  // other cases, and checked_at appears only where the verdict had one.
  const std::vector<Case> cases = {
      {"no verdict", "null", "null"},
      {"a safe one", R"({"safe":true,"files":4,"checked_at":"t"})",
       R"({"checked":false,"checked_at":"t","reason":"why","safe":false})"},
      {"an unsafe one", R"({"safe":false,"files":4})", R"({"checked":false,"reason":"why","safe":false})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(json::compact(CardVerdict::withheld(json::parse(c.verdict), "why")), c.expected);
  }
}

// The cards whose last verdict does not call them safe stay named while
// they are away: each with its name and why; the mounted ones, those
// without a name and those left only by the user's choice left out.
TEST(CardVerdict, AStandingVerdictThatIsNotSafeIsNamedUntilARunJudgesTheCard) {
  Fixture f;
  // The key is what follows the prefix: a volume id, or "name:" and the card's name.
  const auto stored = [&](const std::string& key, const std::string& verdict) {
    ASSERT_TRUE(f.manifest->metaSet("card_safety_" + key, verdict).ok());
  };
  CardVerdict::remember(*f.manifest, "VOL-PULLED", {{"k1", "IMG_1.JPG"}}, 0);
  // k1 is also one copy short here, but the expected words speak of the unread photos, so those
  // come first.
  stored("VOL-PULLED", R"({"card":"H9CCARD","safe":false,"files":1,"unread":2615,"card_gone":true})");
  CardVerdict::remember(*f.manifest, "VOL-SHORT", {{"k1", "IMG_1.JPG"}}, 0);
  // No count of unprotected files is stored. The "1 photo" expected below is worked out from the
  // list: k1 has 1 of the 2 copies required.
  stored("VOL-SHORT", R"({"card":"SHORT","safe":false,"files":1})");
  // Three files not imported and nothing else wrong: the user's choice, so this card must not be
  // named.
  CardVerdict::remember(*f.manifest, "VOL-CHOSEN", {}, 3);
  stored("VOL-CHOSEN", R"({"card":"CHOSEN","safe":false,"files":0,"not_imported":3})");
  stored("name:KILLED", R"({"unfinished":true,"started_at":"2026-12-18T10:00:00.000000"})");
  // This value holds no card name; the name comes from the lookup passed to standing. VOL-NONAME
  // has the same value, but the lookup knows no name for it, so it is left out.
  stored("VOL-TRUSTED", R"({"unfinished":true,"started_at":"2026-12-18T10:00:00.000000"})");
  stored("VOL-NONAME", R"({"unfinished":true,"started_at":"2026-12-18T10:00:00.000000"})");
  // Named and unfinished, but its id is in the list of mounted cards given to standing, which
  // leaves it out.
  stored("VOL-HERE", R"({"unfinished":true,"card":"HERE"})");
  // Not a verdict's row, though a LIKE pattern of the prefix would take it.
  ASSERT_TRUE(f.manifest->metaSet("card_safetyXVOL-2", R"({"unfinished":true,"card":"X"})").ok());

  const World world = World::take(f.config, f.manifest.get());
  const auto named = CardVerdict::standing(*f.manifest, f.config, world, {"VOL-HERE"},
                                           [](const std::string& uuid) -> std::optional<std::string> {
                                             if (uuid == "VOL-TRUSTED") return "TRUSTED";
                                             return std::nullopt;
                                           });

  std::vector<std::pair<std::string, std::string>> got;
  // A card without words would show as "-" and fail the comparison instead of throwing.
  for (const auto& card : named) got.emplace_back(card.name, CardVerdict::standingWords(card.safety).value_or("-"));
  // The order is compared too. It is that of the stored keys, where "VOL-" sorts before "name:"
  // because capitals come first, so KILLED is last.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"H9CCARD", "2615 photos could not be read"},
      {"SHORT", "1 photo does not yet have the copies your policy asks"},
      {"TRUSTED", "its last import did not finish"},
      {"KILLED", "its last import did not finish"},
  };
  EXPECT_EQ(got, expected);
}

TEST(CardVerdict, StandingWordsSayWhyACardIsNotSafe) {
  // Nothing means there is no reason to name the card: it is safe, has no files, or only lacks
  // ones not imported. Where several reasons apply, one is chosen: a withdrawal comes before
  // missing copies, and files not as imported come before both. Only the first such file is named,
  // so two entries give "and 1 other file". Folders not listed and photos not read again are
  // joined in one sentence.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {R"({"safe":true,"files":3})", std::nullopt},
      {R"({"safe":false,"files":0})", std::nullopt},
      {R"({"safe":false,"files":3,"not_imported":2})", std::nullopt},
      {R"({"safe":false,"files":3,"withdrawn":"backup drive 'qf' went away","unprotected":3})",
       "its verdict is withdrawn: backup drive 'qf' went away"},
      {R"({"safe":false,"files":0,"not_read":true,"card_gone":true})",
       "it went away before it was read: its photos were not imported"},
      {R"({"safe":false,"files":9,"unread_again":4,"unlisted":1})",
       "1 folder could not be listed, 4 photos could not be read again (they were imported, nothing was deleted)"},
      {R"({"safe":false,"files":9,"unprotected":2,"not_as_imported":[{"name":"A.JPG","why":"w"},{"name":"B.JPG","why":"w"}]})",
       "A.JPG: w (and 1 other file)"},
      {R"({"safe":false,"files":9,"unprotected":1})", "1 photo does not yet have the copies your policy asks"},
      {R"({"safe":false,"files":9,"unprotected":0,"card_gone":true})", "it went away before it was judged"},
      {R"({"safe":false,"checked":false,"reason":"3 new file(s) since it was checked"})",
       "3 new file(s) since it was checked"},
  };
  for (const auto& [verdict, words] : cases) EXPECT_EQ(CardVerdict::standingWords(json::parse(verdict)), words) << verdict;
}

}  // namespace
}  // namespace qf
