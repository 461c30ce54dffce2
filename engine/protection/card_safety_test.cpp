// Card safety: a card turns safe once its files reach their copies, the
// verdict document, and the cases where a card must stay unsafe.
#include "engine/protection/card_safety.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/file_io.h"
#include "engine/core/manifest_sql.h"
#include "engine/importing/mirrors.h"
#include "engine/protection/protection.h"
#include "tests/support/mirror_test_fixture.h"
#include "tests/support/temp_dir.h"

namespace qf {
namespace {

using ProtectionModel::CardFile;
using ProtectionModel::CardSafety;

// Judges the same card twice with only a sync in between. With 2 copies asked for and just the
// archive's there, both files fall short and copies is 1; once the drive holds them too, copies is
// 2 and nothing is unprotected.
TEST(CardSafety, TurnsSafeOnceTheAwayDriveHoldsTheFiles) {
  testing::MirrorFixture fx;
  auto a = fx.addPhoto("2024/2024-05-01/IMG_1.JPG", "first photo");
  auto b = fx.addPhoto("2024/2024-05-01/IMG_2.CR3", "second photo");
  const MirrorSpec away = fx.drive("d", /*mounted=*/false);
  Config config(fx.archive);
  config.requiredCopies = 2;
  config.mirrors = {away};
  // Only key and name are given, so there are no listed facts and the files are judged by their
  // copies alone.
  const std::vector<CardFile> card = {{a.key, "IMG_1.JPG"}, {b.key, "IMG_2.CR3"}};
  const World world{};  // no remote keys

  // No away list is passed, so the files fall short because no copy is recorded on the drive, not
  // because the drive is absent.
  CardSafety before = ProtectionModel::cardSafety(*fx.manifest, card, config, world);
  EXPECT_FALSE(before.safe());
  EXPECT_EQ(before.unprotected, (std::vector<std::string>{"IMG_1.JPG", "IMG_2.CR3"}));
  // The whole text is compared, so an optional key that should be absent fails the test as well.
  // The keys come out in alphabetical order, not in the order json() sets them.
  EXPECT_EQ(json::compact(before.json()),
            R"({"copies":1,"files":2,"not_imported":0,"safe":false,"unprotected":2})");

  ASSERT_TRUE(fileio::makeDirs(away.root));
  auto synced = Mirrors::sync(*fx.manifest, fx.archive, {away});
  // Stops the test unless both photos were copied, as the second verdict rests on those two new
  // rows.
  ASSERT_EQ(synced["d"].copied, 2);

  CardSafety after = ProtectionModel::cardSafety(*fx.manifest, card, config, world);
  EXPECT_TRUE(after.safe());
  EXPECT_TRUE(after.unprotected.empty());
  EXPECT_EQ(json::compact(after.json()),
            R"({"copies":2,"files":2,"not_imported":0,"safe":true,"unprotected":0})");
}

// A manifest and settings in a temporary folder; files recorded by hand.
struct Fixture {
  // Declared before the manifest and so destroyed after it: the manifest goes before the folder
  // its database lies in.
  testing::TempDir tmp;
  std::unique_ptr<Manifest> manifest;
  // Only a path in the records: the fixture creates no files there, as the verdict goes by the
  // manifest's rows.
  Config config{"/archive"};
  World world;  // no remote keys

  Fixture() { manifest = Manifest::open(tmp / "manifest.db").value(); }

  // A "files" row with its archive copy, verified or not.
  void file(const std::string& key, bool verified = true) {
    Manifest::ImportRecord r;
    r.quickKey = key;
    r.sha256 = "sha-" + key;
    r.size = 10;
    r.srcName = key + ".JPG";
    r.destPath = "/archive/2024/2024-05-01/" + key + ".JPG";
    r.importedAt = "2024-05-01T10:00:00.000000";
    // Without this time the row is still there, but its archive copy counts as 0 copies in the
    // verdict.
    if (verified) r.verifiedAt = r.importedAt;
    ASSERT_TRUE(manifest->recordImport(r).ok());
  }
  // Adds the row of a copy without writing a file. `dest` need not be a drive of the settings,
  // which lets a case record a copy the rule does not count.
  void copy(const std::string& key, const std::string& dest) {
    ASSERT_TRUE(manifest
                    ->recordCopy({key, dest, "/drives/" + dest + "/" + key, std::nullopt, 10,
                                  std::string("2024-05-02T10:00:00.000000")})
                    .ok());
  }
  void mark(const std::string& key, const std::string& column) {
    // A column name cannot be bound as a parameter, so it is joined into the statement; the cases
    // pass only fixed names. The key is bound, and needs no "files" row.
    ASSERT_TRUE(ManifestSql::run(*manifest, "INSERT OR REPLACE INTO library_marks (quick_key, " + column +
                                    ") VALUES (?, '2024-05-03T10:00:00.000000')",
                                {key})
                    .ok());
  }
};

// Its path is never written to: the cases that use it work from recorded rows alone.
MirrorSpec requiredDrive(const std::string& id) {
  return MirrorSpec{id, "/nowhere/" + id, {}, true};
}

TEST(CardSafety, VerdictCases) {
  struct Case {
    const char* what;
    // Gets the fixture by reference, so a case can change the settings as well as add rows before
    // the verdict is made.
    std::function<void(Fixture&)> setup;
    std::vector<std::string> card;  // keys; each named key + ".JPG"
    std::string json;
    std::vector<std::string> unprotected;
  };
  const std::vector<Case> cases = {
      {"an empty card is never safe",
       [](Fixture&) {},
       {},
       R"({"files":0,"not_imported":0,"safe":false,"unprotected":0})",
       {}},
      {"photos in the trash are counted but not examined",
       [](Fixture& f) {
         // Unverified on purpose: if "a" were examined it would be unprotected. "b" has no "files"
         // row at all, and with neither examined the text has no "copies".
         f.file("a", false);
         f.mark("a", "deleted_at");
         f.mark("b", "purged_at");
       },
       {"a", "b"},
       R"({"files":2,"not_imported":0,"safe":true,"unprotected":0})",
       {}},
      {"a hidden photo is examined",
       [](Fixture& f) {
         // The same unverified row as in the trash case, but this mark does not skip the file, so
         // its 0 copies show.
         f.file("a", false);
         f.mark("a", "hidden_at");
       },
       {"a"},
       R"({"copies":0,"files":1,"not_imported":0,"safe":false,"unprotected":1})",
       {"a.JPG"}},
      {"a file the manifest does not know is unprotected",
       [](Fixture&) {},
       {"x"},
       R"({"copies":0,"files":1,"not_imported":0,"safe":false,"unprotected":1})",
       {"x.JPG"}},
      {"copies is the fewest among the examined files",
       [](Fixture& f) {
         // "old-drive" is not in the settings, so its row adds nothing: "a" has the archive and
         // "d", which makes 2, and so has "b".
         f.config.requiredCopies = 2;
         f.config.mirrors = {requiredDrive("d")};
         f.file("a");
         f.copy("a", "d");
         f.copy("a", "old-drive");
         f.file("b");
         f.copy("b", "d");
       },
       {"a", "b"},
       R"({"copies":2,"files":2,"not_imported":0,"safe":true,"unprotected":0})",
       {}},
      {"staging: the archive copy is counted in copies but not toward the need",
       [](Fixture& f) {
         // Toward the need only "d1" counts, 1 of 2, so the file is unprotected; the count for the
         // report takes in the archive and gives 2.
         f.config.archiveMode = "staging";
         f.config.requiredCopies = 2;
         f.config.mirrors = {requiredDrive("d1"), requiredDrive("d2")};
         f.file("a");
         f.copy("a", "d1");
       },
       {"a"},
       R"({"copies":2,"files":1,"not_imported":0,"safe":false,"unprotected":1})",
       {"a.JPG"}},
      {"required_copies 0: a file without a verified copy stays unprotected",
       [](Fixture& f) {
         // The need is still 1: "a" has 0 verified copies and "x" is unknown, so both fall short,
         // while "b" passes with its archive copy. The fewest is 0.
         f.config.requiredCopies = 0;
         f.file("a", false);
         f.file("b");
       },
       {"a", "b", "x"},
       R"({"copies":0,"files":3,"not_imported":0,"safe":false,"unprotected":2})",
       {"a.JPG", "x.JPG"}},
      {"required_copies -1 with a drive: still one copy at least",
       [](Fixture& f) {
         // The archive row is unverified and "d" has no row, so the file has 0 copies against a
         // need of 1.
         f.config.requiredCopies = -1;
         f.config.mirrors = {requiredDrive("d")};
         f.file("a", false);
       },
       {"a"},
       R"({"copies":0,"files":1,"not_imported":0,"safe":false,"unprotected":1})",
       {"a.JPG"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Made anew for each case, so no rows or settings carry over from the one before.
    Fixture f;
    c.setup(f);
    std::vector<CardFile> card;
    for (const auto& key : c.card) card.push_back({key, key + ".JPG"});
    CardSafety s = ProtectionModel::cardSafety(*f.manifest, card, f.config, f.world);
    EXPECT_EQ(json::compact(s.json()), c.json);
    EXPECT_EQ(s.unprotected, c.unprotected);
  }
}

// A copy recorded on a drive that is not connected cannot be reached: the
// verdict does not lean on it, names the drive as lacking, and keeps its row.
TEST(CardSafety, ACopyOnADriveThatIsAwayDoesNotCount) {
  Fixture f;
  f.config.requiredCopies = 2;
  f.config.mirrors = {requiredDrive("d"), requiredDrive("e")};
  f.file("a");
  f.copy("a", "d");  // only on the drive that goes away
  f.file("b");
  f.copy("b", "d");
  f.copy("b", "e");  // also on a drive that stays
  const std::vector<CardFile> card = {{"a", "a.JPG"}, {"b", "b.JPG"}};

  // The second argument lists the drives that are connected; "d" is in the settings but not in
  // that list, so it is away.
  const std::vector<std::string> away =
      ProtectionModel::awayDrives(f.config, {requiredDrive("e")});
  ASSERT_EQ(away, std::vector<std::string>{"d"});
  EXPECT_TRUE(ProtectionModel::awayDrives(f.config, f.config.mirrors).empty());

  // The control: with every drive counted, "a" has 2 copies and "b" has 3, so only the away list
  // can turn the next verdict.
  EXPECT_TRUE(ProtectionModel::cardSafety(*f.manifest, card, f.config, f.world).safe());
  const CardSafety s = ProtectionModel::cardSafety(*f.manifest, card, f.config, f.world, away);
  // Without "d", "a" keeps only its archive copy, 1 of 2, and "b" keeps the archive and "e", 2 of
  // 2; the fewest is 1.
  EXPECT_EQ(json::compact(s.json()),
            R"({"copies":1,"files":2,"not_imported":0,"safe":false,"unprotected":1})");
  EXPECT_EQ(s.unprotected, std::vector<std::string>{"a.JPG"});
  // "d" has a copy out of reach and "e" never had one, so "a" lacks both. "b" meets its need and
  // adds no key, though its copy on "d" is out of reach too.
  EXPECT_EQ(s.lacking, (std::vector<ProtectionModel::Lack>{{"d", {"a"}}, {"e", {"a"}}}));

  // The same rule decides a delete; the recorded copies stay.
  const ProtectionModel::Rule rule(*f.manifest, f.config, f.world);
  EXPECT_TRUE(rule.protects(*f.manifest, "a", "a.JPG"));
  EXPECT_FALSE(rule.protects(*f.manifest, "a", "a.JPG", away));
  EXPECT_TRUE(rule.protects(*f.manifest, "b", "b.JPG", away));
  // This count takes no away list, so the archive copy and the one on "d" still make 2.
  EXPECT_EQ(f.manifest->verifiedCopiesCount("a", true), 2);
}

// A file whose listed size and time are not those its import proved is not
// the file its copies hold, however many copies its key has.
TEST(CardSafety, AFileThatIsNotTheProvenOneIsNotProtected) {
  using ProtectionModel::ListedFacts;
  const Date proven{std::chrono::microseconds(1714557802000000)};
  // One second is enough for a file of the same size to count as changed.
  const Date later = proven + std::chrono::seconds(1);
  const std::string changed = ProtectionModel::changedReason;
  const std::string differs = ProtectionModel::differsReason;
  struct Case {
    const char* what;
    bool recorded;                      // the import recorded (10, proven) for the key
    std::optional<ListedFacts> listed;  // what the card run listed
    bool differs;                       // the import found other bytes
    std::string json;
    std::vector<std::pair<std::string, std::string>> notAsImported;
  };
  // The 1 is the archive copy that file() records, which meets the need under the fixture's
  // default settings.
  const std::string safe = R"({"copies":1,"files":1,"not_imported":0,"safe":true,"unprotected":0})";
  // The file and its reason are named in the verdict the window reads.
  const auto unsafe = [](const std::string& why) {
    // The reason is joined in unescaped, which works as long as its text has no quote or
    // backslash.
    return R"({"copies":0,"files":1,"not_as_imported":[{"name":"a.JPG","why":")" + why +
           R"("}],"not_imported":0,"safe":false,"unprotected":1})";
  };
  // Where a file has both a later time and other bytes, the reason expected is differsReason,
  // because notAsImported asks about `differs` before it compares facts.
  const std::vector<Case> cases = {
      {"the proven file", true, ListedFacts{10, proven}, false, safe, {}},
      {"a new modification time", true, ListedFacts{10, later}, false, unsafe(changed), {{"a.JPG", changed}}},
      {"a new size", true, ListedFacts{11, proven}, false, unsafe(changed), {{"a.JPG", changed}}},
      {"other bytes found by the import", true, ListedFacts{10, later}, true, unsafe(differs), {{"a.JPG", differs}}},
      {"other bytes under a key imported before facts were kept", false, ListedFacts{10, later}, true,
       unsafe(differs), {{"a.JPG", differs}}},
      {"a key imported before facts were kept is judged by its copies", false, ListedFacts{10, later}, false, safe,
       {}},
      {"a list kept without facts is judged by its copies", true, std::nullopt, false, safe, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    f.file("a");
    // When this is skipped the key has an import row but no recorded facts, so a listed time has
    // nothing to be compared with.
    if (c.recorded) {
      ASSERT_TRUE(f.manifest->recordProvenSource("a", 10, proven.time_since_epoch().count()).ok());
    }
    // The fields after `differs` keep their defaults; with differsWhy empty, the verdict falls
    // back to differsReason.
    const CardSafety s = ProtectionModel::cardSafety(
        *f.manifest, {{"a", "a.JPG", c.listed, c.differs}}, f.config, f.world);
    EXPECT_EQ(json::compact(s.json()), c.json);
    EXPECT_EQ(s.notAsImported, c.notAsImported);
    EXPECT_TRUE(s.lacking.empty()) << "its copies are there; they hold other bytes";
  }
}

TEST(CardSafety, FilesLeftOutOfTheImportKeepTheCardUnsafe) {
  Fixture f;
  f.file("a");
  CardSafety s = ProtectionModel::cardSafety(*f.manifest, {{"a", "a.JPG"}}, f.config, f.world);
  // Makes sure the card is safe to begin with, so that the count set next is the only thing that
  // can turn it.
  ASSERT_TRUE(s.safe());
  // Set by hand as the caller would, since cardSafety leaves it 0. No file becomes unprotected;
  // the count alone makes safe() false.
  s.notImported = 3;
  EXPECT_FALSE(s.safe());
  EXPECT_EQ(json::compact(s.json()),
            R"({"copies":1,"files":1,"not_imported":3,"safe":false,"unprotected":0})");
}

}  // namespace
}  // namespace qf
