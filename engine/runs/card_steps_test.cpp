#include "engine/core/manifest_sql.h"
#include "engine/runs/card_steps.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/core/file_io.h"
#include "engine/core/hashing_writer.h"
#include "engine/core/quick_key.h"
#include "engine/importing/placement.h"
#include "engine/protection/card_verdict.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace qf::Runner {
namespace {

using ProtectionModel::CardSafety;

// `safety` of a card that keeps media files in `folders` no run reads.
CardSafety leaving(CardSafety safety, std::vector<MediaScanner::PassedOver> folders) {
  safety.passedOver = std::move(folders);
  return safety;
}

const std::vector<MediaScanner::PassedOver> kLostPhoto = {{"LOST.DIR", 1, false}};
const std::string kLostPhotoText =
    "1 photo in a folder that is never read is left on the card: LOST.DIR (1) — it goes with a format";

TEST(CardVerdictLine, OneLinePerKindOfVerdict) {
  struct Case {
    bool card;
    CardSafety safety;
    int64_t unsupported;
    std::optional<std::string> line;
  };
  const std::string c = "/media/CARD";
  const Case cases[] = {
      {true, {212, {}, 0, 2}, 0, "SAFE TO FORMAT /media/CARD — all 212 files have 2 verified copies"},
      {true, {212, {}, 0, 1}, 0,
       "SAFE TO FORMAT /media/CARD — all 212 files have 1 verified copy · a single copy: if it's "
       "lost, so are these photos"},
      {true, {3, {}, 0, std::nullopt}, 1,
       "SAFE TO FORMAT /media/CARD — all 3 files have 2 verified copies · 1 unsupported file(s) not "
       "archived"},
      {false, {9, {}, 0, 2}, 1,
       "ALL DISCOVERED MEDIA PROTECTED in /media/CARD — 9 file(s) verified · 1 other file(s) not "
       "imported — review before deleting"},
      {true, {212, {"a", "b", "c", "d", "e"}, 0, 1}, 0,
       "DO NOT FORMAT /media/CARD — 5 of 212 files not yet protected"},
      {false, {2, {"a"}, 0, 1}, 0, "NOT ALL MEDIA PROTECTED in /media/CARD — 1 of 2 files not yet protected"},
      {true, {10, {}, 3, 2}, 0, "DO NOT FORMAT /media/CARD — 3 photo(s) weren't imported (your choice)"},
      {true, {0, {"a"}, 3, std::nullopt}, 0,
       "DO NOT FORMAT /media/CARD — 3 photo(s) weren't imported (your choice), 1 not yet protected"},
      {true, {0, {}, 0, std::nullopt}, 0, std::nullopt},
      // Every card verdict names the media files no run reads; with nothing
      // else on the card, that is its verdict.
      {true, leaving({212, {}, 0, 2}, {{"MISC", 2, false}, {".Trashes", 1, true}}), 0,
       "SAFE TO FORMAT /media/CARD — all 212 files have 2 verified copies · 3 photos in folders that are never "
       "read are left on the card: MISC (2), .Trashes (1, the system's trash of deleted files) — they go with a "
       "format"},
      {true, leaving({212, {"a"}, 0, 2}, kLostPhoto), 0,
       "DO NOT FORMAT /media/CARD — 1 of 212 files not yet protected · " + kLostPhotoText},
      {true, leaving({0, {}, 0, std::nullopt}, kLostPhoto), 0, "DO NOT FORMAT /media/CARD — " + kLostPhotoText},
      {false, leaving({0, {}, 0, std::nullopt}, kLostPhoto), 0, std::nullopt},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(verdictLine(c, k.card, k.safety, 2, [&] { return k.unsupported; }), k.line);
  }
}

// `safety` with what its run could not read: `unread` files, `unlisted`
// folders, nothing of it (`notRead`), the card gone or not.
CardSafety notAllRead(CardSafety safety, int64_t unread, std::vector<std::string> unlisted = {},
                      bool notRead = false, bool gone = false) {
  safety.unread = unread;
  safety.unlisted = std::move(unlisted);
  safety.notRead = notRead;
  safety.cardGone = gone;
  return safety;
}

// `safety` of a source whose import failed.
CardSafety importFailed(CardSafety safety) {
  safety.importFailed = true;
  return safety;
}

// Whatever else a verdict would say, what its run could not read (or a card
// gone when it was judged) makes it this, in the run's lines and its summary.
// Folders are told as folders, and the question whether the card was
// removed only of a card that is gone.
TEST(CardVerdictLine, FilesTheRunCouldNotReadComeFirst) {
  struct Case {
    bool card;
    CardSafety safety;
    std::string line;
    std::string summary;
  };
  const Case cases[] = {
      {true, notAllRead({784, {}, 0, 1}, 716, {}, false, true),
       "DO NOT FORMAT /media/CARD — 716 photos could not be read (was the card removed?)",
       " · DO NOT FORMAT — 716 photos could not be read (was the card removed?)"},
      {true, notAllRead({0, {}, 0, std::nullopt}, 1),
       "DO NOT FORMAT /media/CARD — 1 photo could not be read", " · DO NOT FORMAT — 1 photo could not be read"},
      {true, notAllRead({9, {"a", "b"}, 3, 1}, 2, {}, false, true),
       "DO NOT FORMAT /media/CARD — 2 photos could not be read (was the card removed?), 2 not yet protected",
       " · DO NOT FORMAT — 2 photos could not be read (was the card removed?)"},
      {true, notAllRead({4, {}, 0, 2}, 0, {}, false, true),
       "DO NOT FORMAT /media/CARD — the card went away before it was judged (was the card removed?)",
       " · DO NOT FORMAT — the card went away before it was judged (was the card removed?)"},
      {false, notAllRead({4, {}, 0, 2}, 3), "NOT ALL MEDIA PROTECTED in /media/CARD — 3 photos could not be read",
       " · 3 photos could not be read"},
      {true, notAllRead({2, {}, 0, 2}, 0, {"DCIM/101CANON"}),
       "DO NOT FORMAT /media/CARD — the folder DCIM/101CANON could not be listed",
       " · DO NOT FORMAT — the folder DCIM/101CANON could not be listed"},
      {true, notAllRead({2, {}, 0, 2}, 8, {"DCIM/101", "DCIM/102"}, false, true),
       "DO NOT FORMAT /media/CARD — 8 photos could not be read, 2 folders could not be listed (was the card "
       "removed?)",
       " · DO NOT FORMAT — 8 photos could not be read, 2 folders could not be listed (was the card removed?)"},
      // As read back from the records, which keep no folder's name.
      {true, notAllRead({2, {}, 0, 2}, 0, {""}), "DO NOT FORMAT /media/CARD — 1 folder could not be listed",
       " · DO NOT FORMAT — 1 folder could not be listed"},
      {true, notAllRead({0, {}, 0, std::nullopt}, 0, {}, true, true),
       "DO NOT FORMAT /media/CARD — the card went away before it was read: its photos were not imported",
       " · DO NOT FORMAT — the card went away before it was read: its photos were not imported"},
      {true, notAllRead({0, {}, 0, std::nullopt}, 0, {}, true),
       "DO NOT FORMAT /media/CARD — the card could not be read: its photos were not imported",
       " · DO NOT FORMAT — the card could not be read: its photos were not imported"},
      // An import that failed is told before what it could not read.
      {true, importFailed(notAllRead({4, {"a"}, 0, 2}, 2)),
       "DO NOT FORMAT /media/CARD — the card's import failed: its photos may not all have been imported, 1 not "
       "yet protected",
       " · DO NOT FORMAT — the card's import failed: its photos may not all have been imported"},
      {false, importFailed({4, {}, 0, 2}),
       "NOT ALL MEDIA PROTECTED in /media/CARD — the folder's import failed: its photos may not all have been "
       "imported",
       " · the folder's import failed: its photos may not all have been imported"},
  };
  for (const Case& k : cases) {
    EXPECT_FALSE(k.safety.safe());
    EXPECT_EQ(verdictLine("/media/CARD", k.card, k.safety, 2, [] { return 0; }), k.line);
    EXPECT_EQ(shortVerdict(k.card, k.safety), k.summary);
  }
}

// With several sources the summary names each card with its verdict; with
// one, it gives that one's as before.
TEST(CardVerdictLine, TheSummaryGivesEachCardsVerdict) {
  const testing::ScopedEnv volumes("QUIETFRAME_VOLUMES", "/v");
  using Verdicts = std::vector<std::pair<std::string, CardSafety>>;
  const CardSafety safe{4, {}, 0, 1};
  const CardSafety empty{0, {}, 0, std::nullopt};
  const CardSafety pulled = notAllRead(empty, 0, {}, true, true);
  struct Case {
    Verdicts verdicts;
    std::string end;
  };
  const Case cases[] = {
      {{{"/v/CARD", safe}}, " · Safe to format this card"},
      {{{"/v/CARD", pulled}}, " · DO NOT FORMAT — the card went away before it was read: its photos were not imported"},
      {{{"/v/CARD", safe}, {"/v/PULLCARD", pulled}},
       " · CARD: Safe to format · PULLCARD: DO NOT FORMAT — the card went away before it was read: its photos were "
       "not imported"},
      {{{"/v/A", {4, {"x"}, 0, 1}}, {"/v/B", {4, {}, 2, 1}}, {"/v/EMPTY", empty}},
       " · A: 1 file(s) not yet protected · B: 2 photo(s) weren't imported (your choice)"},
      {{{"/v/CARD", safe}, {"/home/u/Drop", notAllRead(safe, 1)}}, " · CARD: Safe to format"},
      {{{"/v/CARD", leaving(safe, kLostPhoto)}}, " · Safe to format this card · " + kLostPhotoText},
      {{{"/v/CARD", leaving(empty, kLostPhoto)}}, " · DO NOT FORMAT · " + kLostPhotoText},
      {{{"/v/CARD", leaving(safe, kLostPhoto)}, {"/v/EMPTY", leaving(empty, kLostPhoto)}},
       " · CARD: Safe to format · " + kLostPhotoText + " · EMPTY: DO NOT FORMAT · " + kLostPhotoText},
      {{}, ""},
  };
  for (const Case& k : cases) EXPECT_EQ(summaryVerdicts(k.verdicts), k.end);

  // Another card's verdict stands, not safe: the one card is named.
  EXPECT_EQ(summaryVerdicts({{"/v/CARD", safe}}, true), " · CARD: Safe to format");
  EXPECT_EQ(summaryVerdicts({{"/home/u/Drop", safe}}, true), " · All discovered media protected");
}

// The copies a verdict leans on that one failure could take together.
TEST(CardVerdictLine, EndsByNamingCopiesThatShareADisk) {
  using Group = FailureDomain::OneDevice;
  struct Case {
    std::vector<std::string> ownDisk;
    std::vector<Group> oneDevice;
    std::string end;
  };
  const Case cases[] = {
      {{}, {{{"a", "b"}, "/dev/sdb"}},
       " · the copies on backups 'a' and 'b' lie on one disk (/dev/sdb), not on drives of their own"},
      {{"h"}, {{{"a", "b", "c"}, "nas.local"}},
       " · the copies on backup 'h' lie on this computer's own disk, not on a drive of its own · the copies on "
       "backups 'a', 'b' and 'c' lie on one device (nas.local), not on drives of their own"},
      {{}, {{{"a", "b"}, std::nullopt}, {{"c", "d"}, "/dev/sdc"}},
       " · the copies on backups 'a' and 'b' lie on one device, not on drives of their own · the copies on "
       "backups 'c' and 'd' lie on one disk (/dev/sdc), not on drives of their own"},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(verdictLine("/media/CARD", true, {4, {}, 0, 3}, 3, nullptr, k.ownDisk, k.oneDevice),
              "SAFE TO FORMAT /media/CARD — all 4 files have 3 verified copies" + k.end);
  }
}

// What the read again before the delete and the delete after the verdict
// found is told in the card's line and the summary in words of its own.
TEST(CardVerdictLine, WhatTheReadAgainAndTheDeleteFoundIsTold) {
  const auto with = [](CardSafety s, const std::function<void(CardSafety&)>& set) {
    set(s);
    return s;
  };
  const std::string differs = ProtectionModel::readAgainReason;
  struct Case {
    std::string what;
    CardSafety safety;
    std::string line;
    std::string summary;
  };
  const Case cases[] = {
      {"not read again", with({1500, {}, 0, 2}, [](CardSafety& s) { s.unreadAgain = 1444; }),
       "DO NOT FORMAT /qf-test-volumes/CARD — 1444 photos could not be read again — they were imported, nothing was deleted",
       " · DO NOT FORMAT — 1444 photos could not be read again — they were imported, nothing was deleted"},
      {"not read again, card pulled",
       with({4, {}, 0, 2}, [](CardSafety& s) { s.unreadAgain = 1, s.cardGone = true; }),
       "DO NOT FORMAT /qf-test-volumes/CARD — 1 photo could not be read again — they were imported, nothing was deleted "
       "(was the card removed?)",
       " · DO NOT FORMAT — 1 photo could not be read again — they were imported, nothing was deleted (was the "
       "card removed?)"},
      {"bytes that differ, named with what to do",
       with({4, {"IMG_1.JPG", "IMG_2.JPG"}, 0, 1},
            [&](CardSafety& s) { s.notAsImported = {{"IMG_1.JPG", differs}, {"IMG_2.JPG", differs}}; }),
       "DO NOT FORMAT /qf-test-volumes/CARD — 2 of 4 files not yet protected",
       " · DO NOT FORMAT — IMG_1.JPG: " + differs +
           " (and 1 other file) — import the card again: when a second read agrees, its bytes become its copies; "
           "keep the card until then"},
      {"withdrawn by the delete",
       with({4, {"IMG_1.JPG"}, 0, 1}, [](CardSafety& s) { s.withdrawn = "backup drive 'qf' went away"; }),
       "DO NOT FORMAT /qf-test-volumes/CARD — its verdict is withdrawn: backup drive 'qf' went away, 1 of 4 files not yet "
       "protected",
       ""},
      {"emptied by an earlier delete", with({0, {}, 0, std::nullopt}, [](CardSafety& s) { s.emptied = true; }),
       "/qf-test-volumes/CARD — emptied by Quietframe: its photos are protected",
       " · emptied by Quietframe: its photos are protected"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_FALSE(k.safety.safe());
    EXPECT_EQ(verdictLine("/qf-test-volumes/CARD", true, k.safety, 2, [] { return 0; }), k.line);
    EXPECT_EQ(shortVerdict(true, k.safety), k.summary);
  }
}

// The summary says what each delete took, and why a verdict was withdrawn.
TEST(CardVerdictLine, TheSummaryTellsEachDelete) {
  const testing::ScopedEnv volumes("QUIETFRAME_VOLUMES", "/v");
  CardStepsResult steps;
  EXPECT_EQ(deleteTexts(steps), "");
  steps.deletes = {{"/v/A", 1500, 1500}, {"/v/B", 301, 0, withdrawnReason({"qf"}, 301, 0, 0)}};
  EXPECT_EQ(deleteTexts(steps),
            " · deleted 1500 protected file(s) from A · deleted 0 of 301 protected file(s) from B · DO NOT FORMAT B "
            "— its verdict is withdrawn: backup drive 'qf' went away");

  struct Case {
    std::vector<std::string> drives;
    int64_t lost, changed, failed;
    std::string reason;
  };
  const Case cases[] = {
      {{}, 0, 0, 0, ""},
      {{"a", "b", "c"}, 3, 0, 0, "backup drives 'a', 'b' and 'c' went away"},
      {{}, 2, 0, 0, "2 file(s) lost copies the protection rule asks"},
      {{}, 0, 1, 2, "1 file(s) changed after it, 2 file(s) could not be deleted"},
  };
  for (const Case& k : cases) EXPECT_EQ(withdrawnReason(k.drives, k.lost, k.changed, k.failed), k.reason);
}

TEST(CardVerdictLine, ShortVerdicts) {
  EXPECT_EQ(shortVerdict(true, {4, {}, 0, 1}), " · Safe to format this card");
  EXPECT_EQ(shortVerdict(false, {4, {}, 0, 1}), " · All discovered media protected");
  EXPECT_EQ(shortVerdict(true, {4, {"x"}, 0, 1}), " · 1 file(s) not yet protected");
  EXPECT_EQ(shortVerdict(true, {4, {"x"}, 2, 1}), " · 2 photo(s) weren't imported (your choice)");
  EXPECT_EQ(shortVerdict(true, {0, {}, 0, std::nullopt}), "");
}

// A card under a QUIETFRAME_VOLUMES root, and a manifest in which some of
// its files are imported (their archive copy is their one verified copy).
class CardSteps : public ::testing::Test {
 protected:
  CardSteps() : env("QUIETFRAME_VOLUMES", dir / "volumes") {
    manifest = Manifest::open(dir / "manifest.db").value();
    config.requiredCopies = 1;
  }

  // A file on the card; imported when `imported`, from `read` when given
  // (the bytes its import read, and its copies hold). Gives it as the card
  // run lists it.
  ProtectionModel::CardFile cardFile(const std::string& rel, const std::string& bytes, bool imported,
                                     const std::optional<std::string>& read = std::nullopt) {
    const std::string path = dir.write("volumes/CARD/" + rel, bytes);
    const std::string& copied = read.value_or(bytes);
    const std::string key =
        QuickKey::compute(dir.write("read/" + rel, copied), static_cast<int64_t>(copied.size())).value();
    if (imported) {
      Manifest::ImportRecord r;
      r.quickKey = key;
      r.sha256 = sha256Hex(copied);
      r.size = static_cast<int64_t>(bytes.size());
      r.srcName = fileio::lastComponent(rel);
      r.destPath = dir.write("archive/2024/2024-05-01/" + r.srcName, copied);
      r.importedAt = r.verifiedAt.emplace("2024-05-01T10:00:00.000000");
      EXPECT_TRUE(manifest->recordImport(r).ok());
      // The import proved the file as it lies on the card now.
      EXPECT_TRUE(manifest
                      ->recordProvenSource(key, r.size,
                                           Importer::modificationTime(path)->time_since_epoch().count())
                      .ok());
    }
    return {key, fileio::lastComponent(rel),
            ProtectionModel::ListedFacts{static_cast<int64_t>(bytes.size()), *Importer::modificationTime(path)},
            false, path};
  }

  std::string log() const { return fileio::readFile(state.logPath()).value_or(""); }

  testing::TempDir dir;
  testing::ScopedEnv env;
  std::string card = dir / "volumes/CARD";
  Config config{dir / "archive"};
  World world;  // the run's picture: no drive, no keys
  std::unique_ptr<Manifest> manifest;
  StateFiles state{dir / "state", nullptr, {}};
};

TEST_F(CardSteps, ASafeCardIsRememberedClearedOfItsChosenProtectedFilesAndEjected) {
  config.deleteFromCardAfterImport = true;
  config.ejectAfterImport = true;
  const auto a = cardFile("DCIM/100/A.JPG", "photo a", true);
  const auto b = cardFile("DCIM/100/B.JPG", "photo b", true);
  dir.write("volumes/CARD/DCIM/101/A.JPG", "another a");  // same name, other file: stays
  std::vector<std::string> ejected;
  CardStepsInput in;
  in.records = {{card, "UUID-1", {a, b}, 1, 0}};
  in.cleanCards = {card};
  in.only = std::set<std::string>{"DCIM/100/A.JPG", "DCIM/101/A.JPG"};
  in.eject = [&](const std::string& v) -> std::optional<std::string> {
    ejected.push_back(v);
    return std::nullopt;
  };

  const CardStepsResult r = cardSteps(state, *manifest, config, world, in);

  EXPECT_TRUE(r.ejected);
  EXPECT_FALSE(r.ejectFailed);
  ASSERT_EQ(r.verdicts.size(), 1u);
  EXPECT_TRUE(r.verdicts[0].second.safe());
  EXPECT_EQ(ejected, std::vector<std::string>{card});
  EXPECT_FALSE(fileio::exists(card + "/DCIM/100/A.JPG"));
  EXPECT_TRUE(fileio::exists(card + "/DCIM/100/B.JPG"));
  EXPECT_TRUE(fileio::exists(card + "/DCIM/101/A.JPG"));
  const std::string text = log();
  EXPECT_NE(text.find("SAFE TO FORMAT " + card + " — all 2 files have 1 verified copy"), std::string::npos)
      << text;
  EXPECT_NE(text.find("deleted 1 protected file(s) from " + card), std::string::npos);
  EXPECT_NE(text.find("ejected " + card), std::string::npos);
  const auto stored = json::parse(manifest->metaGet("card_safety_UUID-1").value_or("null"));
  ASSERT_TRUE(stored.is_object());
  EXPECT_EQ(stored["safe"], true);
  EXPECT_TRUE(stored.contains("checked_at"));
  EXPECT_TRUE(manifest->metaGet("card_keys_UUID-1"));
}

TEST_F(CardSteps, NothingLeavesACardThatIsNotSafeOrHadErrors) {
  config.deleteFromCardAfterImport = true;
  config.ejectAfterImport = true;
  const auto a = cardFile("DCIM/A.JPG", "photo a", true);
  const auto n = cardFile("DCIM/N.JPG", "photo n", false);
  int calls = 0;
  CardStepsInput in;
  in.eject = [&](const std::string&) -> std::optional<std::string> {
    ++calls;
    return std::nullopt;
  };
  for (const bool clean : {true, false}) {
    in.records = {{card, std::nullopt, {a, n}, 1, 0}};
    in.cleanCards = clean ? std::vector<std::string>{card} : std::vector<std::string>{};
    const CardStepsResult r = cardSteps(state, *manifest, config, world, in);
    EXPECT_FALSE(r.ejected);
    // A protected file goes only from a card imported without error.
    EXPECT_EQ(fileio::exists(card + "/DCIM/A.JPG"), !clean);
    if (!clean) break;
    ASSERT_TRUE(fileio::replaceFile(card + "/DCIM/A.JPG", "photo a").ok());
  }
  EXPECT_TRUE(fileio::exists(card + "/DCIM/N.JPG"));
  EXPECT_EQ(calls, 0);
  const std::string text = log();
  EXPECT_NE(text.find("DO NOT FORMAT " + card + " — 1 of 2 files not yet protected"), std::string::npos);
  EXPECT_NE(text.find("not ejecting " + card + " — card is not fully protected"), std::string::npos);
  EXPECT_FALSE(manifest->metaGet("card_safety_"));
}

// A card whose every judged file is protected, but with a file its run could
// not read, or gone when the run judged it: not safe, stored so, and nothing
// leaves it or ejects it, though its import was counted clean.
TEST_F(CardSteps, ACardWithAFileItsRunCouldNotReadIsNotSafeAndKeepsEverything) {
  config.deleteFromCardAfterImport = true;
  config.ejectAfterImport = true;
  const auto a = cardFile("DCIM/A.JPG", "photo a", true);
  const auto b = cardFile("DCIM/B.JPG", "photo b", true);
  struct Case {
    std::vector<ProtectionModel::CardFile> keys;
    std::vector<std::string> unread;
    std::set<std::string> unlisted;  // of `unread`
    bool notRead;
    bool gone;
    std::string line;
  };
  const Case cases[] = {
      {{a, b}, {card + "/DCIM/C.JPG"}, {}, false, false, "DO NOT FORMAT " + card + " — 1 photo could not be read\n"},
      {{a, b}, {}, {}, false, true,
       "DO NOT FORMAT " + card + " — the card went away before it was judged (was the card removed?)"},
      {{a, b}, {card + "/DCIM/C.JPG", card + "/DCIM/101"}, {card + "/DCIM/101"}, false, false,
       "DO NOT FORMAT " + card + " — 1 photo could not be read, the folder DCIM/101 could not be listed\n"},
      {{a, b}, {card}, {card}, false, false, "DO NOT FORMAT " + card + " — the folder CARD could not be listed\n"},
      // Gone before its import began, after an earlier run called it safe.
      {{}, {}, {}, true, true,
       "DO NOT FORMAT " + card + " — the card went away before it was read: its photos were not imported\n"},
      {{}, {card}, {card}, true, false,
       "DO NOT FORMAT " + card + " — the card could not be read: its photos were not imported\n"},
  };
  for (const Case& k : cases) {
    int ejects = 0;
    CardStepsInput in;
    SourceRecord record{card, "UUID-1", k.keys, 1, 0};
    record.unread = k.unread;
    record.unlisted = k.unlisted;
    record.notRead = k.notRead;
    record.gone = k.gone;
    in.records = {record};
    in.cleanCards = {card};
    in.eject = [&](const std::string&) -> std::optional<std::string> {
      ++ejects;
      return std::nullopt;
    };

    const CardStepsResult r = cardSteps(state, *manifest, config, world, in);

    ASSERT_EQ(r.verdicts.size(), 1u);
    EXPECT_FALSE(r.verdicts[0].second.safe());
    const auto files = static_cast<int64_t>(k.unread.size() - k.unlisted.size());
    EXPECT_EQ(r.verdicts[0].second.unread, files);
    EXPECT_EQ(ejects, 0);
    EXPECT_TRUE(fileio::exists(card + "/DCIM/A.JPG"));
    EXPECT_TRUE(fileio::exists(card + "/DCIM/B.JPG"));
    const std::string text = log();
    EXPECT_NE(text.find(k.line), std::string::npos) << text;
    EXPECT_EQ(text.find("SAFE TO FORMAT"), std::string::npos) << text;
    // The status reads the stored verdict again: still not safe.
    const auto now = CardVerdict::current(*manifest, config, world, "UUID-1");
    ASSERT_TRUE(now);
    EXPECT_EQ((*now)["safe"], false) << *now;
    EXPECT_EQ(now->value("unread", 0), files) << *now;
    EXPECT_EQ(now->value("unlisted", 0), static_cast<int64_t>(k.notRead ? 0 : k.unlisted.size())) << *now;
    EXPECT_EQ(now->value("not_read", false), k.notRead) << *now;
    EXPECT_EQ(now->value("card_gone", false), k.gone) << *now;
    // Each case's verdict replaces the one before, which called the card
    // safe the first time.
    ASSERT_TRUE(CardVerdict::store(*manifest, "UUID-1", {a, b}, 0, json::parse(R"({"safe":true,"files":2})")).ok());
  }
}

TEST_F(CardSteps, AFileThatIsNotTheOneImportedStaysOnTheCard) {
  config.deleteFromCardAfterImport = true;
  const auto changed = cardFile("DCIM/C.JPG", "photo c", true);
  const auto older = cardFile("DCIM/O.JPG", "photo o", true);
  const auto kept = cardFile("DCIM/K.JPG", "photo k", true);
  // C was written again after its import (its key stays, its time does not);
  // O was imported before the facts of its source were recorded.
  struct timespec later[2] = {{0, UTIME_OMIT}, {2000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (card + "/DCIM/C.JPG").c_str(), later, 0), 0);
  auto listedNow = changed;
  listedNow.listed->mtime = *Importer::modificationTime(card + "/DCIM/C.JPG");
  ASSERT_TRUE(ManifestSql::run(*manifest, "DELETE FROM proven_sources WHERE quick_key = ?", {older.key}).ok());
  CardStepsInput in;
  in.records = {{card, std::nullopt, {listedNow, older, kept}, 1, 0}};
  in.cleanCards = {card};

  const CardStepsResult r = cardSteps(state, *manifest, config, world, in);

  // The verdict and the delete ask the same question of C.
  EXPECT_FALSE(r.verdicts[0].second.safe());
  EXPECT_EQ(r.verdicts[0].second.unprotected, std::vector<std::string>{"C.JPG"});
  EXPECT_TRUE(fileio::exists(card + "/DCIM/C.JPG"));
  EXPECT_TRUE(fileio::exists(card + "/DCIM/O.JPG"));
  EXPECT_FALSE(fileio::exists(card + "/DCIM/K.JPG"));
  const std::string text = log();
  EXPECT_NE(text.find("DO NOT FORMAT " + card + " — 1 of 3 files not yet protected"), std::string::npos) << text;
  EXPECT_NE(text.find("  C.JPG: changed since it was imported"), std::string::npos) << text;
  EXPECT_NE(text.find("kept C.JPG: it changed since it was imported"), std::string::npos) << text;
  EXPECT_NE(text.find("kept O.JPG: nothing was recorded of it when it was imported"), std::string::npos);
  EXPECT_NE(text.find("deleted 1 protected file(s) from " + card), std::string::npos);
}

// A file whose import read one wrong bit, which its copies hold: in the
// bytes its quick key reads (the key recorded is that of the wrong bytes)
// or past them. Read again before the verdict, it is named, stays, and its
// card is not safe, in the log and in the stored verdict.
TEST_F(CardSteps, AFileWhoseBytesReadAgainAreNotItsCopiesStays) {
  config.deleteFromCardAfterImport = true;
  struct Case {
    std::string name;
    int64_t size;
    int64_t wrongAt;
  };
  const Case cases[] = {{"HEAD.JPG", 150 << 10, 100 << 10}, {"PAST.JPG", 6 << 20, 5 << 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string truth(static_cast<size_t>(c.size), 't');
    std::string read = truth;
    read[static_cast<size_t>(c.wrongAt)] ^= 1;
    const auto wrong = cardFile("DCIM/" + c.name, truth, true, read);
    const auto sound = cardFile("DCIM/SOUND-" + c.name, "photo " + c.name, true);
    CardStepsInput in;
    in.records = {{card, "UUID-1", {wrong, sound}, 1, 0}};
    in.cleanCards = {card};

    const CardStepsResult r = cardSteps(state, *manifest, config, world, in);

    ASSERT_EQ(r.verdicts.size(), 1u);
    EXPECT_FALSE(r.verdicts[0].second.safe());
    const std::vector<std::pair<std::string, std::string>> named = {{c.name, ProtectionModel::readAgainReason}};
    EXPECT_EQ(r.verdicts[0].second.notAsImported, named);
    EXPECT_EQ(fileio::readFile(card + "/DCIM/" + c.name), truth);
    EXPECT_FALSE(fileio::exists(card + "/DCIM/SOUND-" + c.name));
    EXPECT_NE(log().find("  " + c.name + ": " + ProtectionModel::readAgainReason), std::string::npos) << log();
    const auto now = CardVerdict::current(*manifest, config, world, "UUID-1");
    ASSERT_TRUE(now);
    EXPECT_EQ((*now)["safe"], false) << *now;
  }
  EXPECT_EQ(log().find("SAFE TO FORMAT"), std::string::npos) << log();
}

// Many files are read again side by side: a file that cannot be read, and
// one whose bytes are not its copies', are each named for themselves, in the
// card's order, whichever read ends first; the files around them are sound.
TEST_F(CardSteps, EachFileReadAgainIsToldForItselfInTheCardsOrder) {
  config.deleteFromCardAfterImport = true;
  std::vector<ProtectionModel::CardFile> files;
  for (int i = 0; i < 12; ++i) {
    const std::string name = "F" + std::to_string(10 + i) + ".JPG";
    // The first is the largest: the reads after it end before it does.
    const std::string bytes(i == 0 ? (6 << 20) : 1000 + i, static_cast<char>('a' + i));
    std::string read = bytes;
    if (i == 6) read[500] ^= 1;  // its import read a wrong bit
    files.push_back(cardFile("DCIM/" + name, bytes, true, read));
  }
  for (const char* unreadable : {"DCIM/F13.JPG", "DCIM/F19.JPG"}) {
    std::filesystem::remove(card + "/" + unreadable);
    std::filesystem::create_directory(card + "/" + unreadable);
  }
  CardStepsInput in;
  in.records = {{card, std::nullopt, files, 1, 0}};
  in.cleanCards = {card};

  const CardStepsResult r = cardSteps(state, *manifest, config, world, in);

  ASSERT_EQ(r.verdicts.size(), 1u);
  EXPECT_EQ(r.verdicts[0].second.unreadAgain, 2);
  const std::vector<std::pair<std::string, std::string>> named = {{"F16.JPG", ProtectionModel::readAgainReason}};
  EXPECT_EQ(r.verdicts[0].second.notAsImported, named);
  EXPECT_EQ(r.errors, 3);
  const std::string text = log();
  const size_t first = text.find("kept F13.JPG: it could not be read again: " + card + "/DCIM/F13.JPG");
  const size_t wrong = text.find("ERROR " + card + "/DCIM/F16.JPG: " + ProtectionModel::readAgainReason);
  const size_t second = text.find("kept F19.JPG: it could not be read again: " + card + "/DCIM/F19.JPG");
  ASSERT_NE(first, std::string::npos) << text;
  ASSERT_NE(wrong, std::string::npos) << text;
  ASSERT_NE(second, std::string::npos) << text;
  EXPECT_LT(first, wrong);
  EXPECT_LT(wrong, second);
  EXPECT_EQ(text.find("kept F1", second + 1), std::string::npos) << text;
  // Files it could not read leave the card unsafe: nothing on it goes.
  EXPECT_NE(text.find("deleting nothing from " + card + ": files on it could not be read"), std::string::npos)
      << text;
  for (const char* sound : {"DCIM/F10.JPG", "DCIM/F12.JPG", "DCIM/F21.JPG"})
    EXPECT_TRUE(fileio::exists(card + "/" + sound)) << sound;
}

TEST_F(CardSteps, ADrivePulledSinceTheRunFoundItIsNotLeanedOn) {
  config.deleteFromCardAfterImport = true;
  config.requiredCopies = 2;
  const MirrorSpec drive{"d", dir / "d", {}, true};
  config.mirrors = {drive};
  const auto a = cardFile("DCIM/A.JPG", "photo a", true);
  const std::string copy = dir.write("d/2024/2024-05-01/A.JPG", "photo a");
  ASSERT_TRUE(manifest
                  ->recordCopy({a.key, "d", copy, sha256Hex("photo a"), 7,
                                std::string("2024-05-01T10:00:00.000000")})
                  .ok());
  CardStepsInput in;
  in.records = {{card, std::nullopt, {a}, 1, 0}};
  in.cleanCards = {card};
  in.mirrors = {drive};  // found when the run started
  world = World::take(config, manifest.get());
  std::filesystem::remove_all(dir / "d");  // and pulled since

  const CardStepsResult r = cardSteps(state, *manifest, config, world, in);

  EXPECT_FALSE(r.verdicts[0].second.safe());
  EXPECT_TRUE(fileio::exists(card + "/DCIM/A.JPG"));
  EXPECT_NE(log().find("DO NOT FORMAT " + card + " — 1 of 1 files not yet protected"), std::string::npos)
      << log();
}

// The read again and the delete are told as they go, each count written at
// once as it moves; a file changed after the verdict withdraws it, and the
// stored verdict keeps why and what was deleted.
TEST_F(CardSteps, TheReadAgainAndTheDeleteAreToldAndAWithdrawnVerdictIsKept) {
  config.deleteFromCardAfterImport = true;
  const auto a = cardFile("DCIM/A.JPG", "photo a", true);
  const auto b = cardFile("DCIM/B.JPG", "photo b", true);
  const auto c = cardFile("DCIM/C.JPG", "photo c", true);
  struct Told {
    std::string phase;
    int64_t done, total, deleted;
    bool force;
    bool operator==(const Told&) const = default;
  };
  std::vector<Told> told;
  CardStepsInput in;
  in.records = {{card, "UUID-1", {a, b, c}, 1, 0}};
  in.cleanCards = {card};
  in.progress = [&](const std::string& source, const char* phase, int64_t done, int64_t total, int64_t deleted,
                    bool force) {
    EXPECT_EQ(source, card);
    told.push_back({phase, done, total, deleted, force});
    // B is changed after the verdict, before the delete comes to it.
    if (std::string(phase) == deletingPhase && done == 0 && force) dir.write("volumes/CARD/DCIM/B.JPG", "other b");
  };

  const CardStepsResult r = cardSteps(state, *manifest, config, world, in);

  const std::vector<Told> expected = {
      {"reading again", 0, 3, 0, true},  {"reading again", 0, 3, 0, false}, {"reading again", 1, 3, 0, false},
      {"reading again", 2, 3, 0, false}, {"reading again", 3, 3, 0, true},  {"deleting", 0, 3, 0, true},
      {"deleting", 0, 3, 0, false},
      {"deleting", 1, 3, 1, true},       {"deleting", 1, 3, 1, false},      {"deleting", 2, 3, 1, false},
      {"deleting", 3, 3, 2, true},       {"deleting", 3, 3, 2, true},
  };
  EXPECT_EQ(told, expected);
  ASSERT_EQ(r.deletes.size(), 1u);
  EXPECT_EQ(r.deletes[0].deleted, 2);
  EXPECT_EQ(r.deletes[0].meant, 3);
  EXPECT_EQ(r.deletes[0].withdrawn, "1 file(s) changed after it");
  EXPECT_FALSE(r.verdicts[0].second.safe());
  EXPECT_NE(log().find("DO NOT FORMAT " + card + " — its verdict is withdrawn: 1 file(s) changed after it"),
            std::string::npos)
      << log();
  const auto stored = json::parse(manifest->metaGet("card_safety_UUID-1").value_or("null"));
  EXPECT_EQ(stored["safe"], false) << stored;
  EXPECT_EQ(stored["withdrawn"], "1 file(s) changed after it") << stored;
  EXPECT_EQ(stored["deleted"], 2) << stored;
  const auto now = CardVerdict::current(*manifest, config, world, "UUID-1");
  ASSERT_TRUE(now);
  EXPECT_EQ((*now)["safe"], false) << *now;
  EXPECT_EQ((*now)["withdrawn"], "1 file(s) changed after it") << *now;
}

// A delete that takes every photo leaves a verdict that says so; the card,
// found empty by a later run, is told as emptied, not as holding nothing to
// check. One that kept files is not.
TEST_F(CardSteps, ACardTheDeleteEmptiedIsToldSoByTheNextRun) {
  config.deleteFromCardAfterImport = true;
  const auto a = cardFile("DCIM/A.JPG", "photo a", true);
  CardStepsInput in;
  in.records = {{card, "UUID-1", {a}, 1, 0}};
  in.cleanCards = {card};

  CardStepsResult r = cardSteps(state, *manifest, config, world, in);

  EXPECT_TRUE(r.verdicts[0].second.safe());
  EXPECT_FALSE(fileio::exists(card + "/DCIM/A.JPG"));
  EXPECT_TRUE(CardVerdict::emptied(*manifest, "UUID-1"));
  const auto now = CardVerdict::current(*manifest, config, world, "UUID-1");
  ASSERT_TRUE(now);
  EXPECT_EQ((*now)["deleted"], 1) << *now;
  EXPECT_EQ((*now)["safe"], true) << *now;

  // Not told so first: the log keeps what an earlier pass wrote.
  for (const bool before : {false, true}) {
    SCOPED_TRACE(before ? "emptied before" : "not emptied before");
    in.records = {{card, "UUID-1", {}, 2, 0}};
    in.records[0].emptiedBefore = before;
    r = cardSteps(state, *manifest, config, world, in);
    EXPECT_EQ(r.verdicts[0].second.emptied, before);
    EXPECT_EQ(CardVerdict::emptied(*manifest, "UUID-1"), before);
    EXPECT_EQ(log().find("— emptied by Quietframe") != std::string::npos, before) << log();
  }
}

TEST_F(CardSteps, ACardThatRefusesToEjectIsTriedFourTimes) {
  config.ejectAfterImport = true;
  const auto a = cardFile("DCIM/A.JPG", "photo a", true);
  CardStepsInput in;
  in.records = {{card, std::nullopt, {a}, 1, 0}};
  in.cleanCards = {card};
  in.ejectPause = std::chrono::milliseconds(0);
  int calls = 0;
  in.eject = [&](const std::string&) -> std::optional<std::string> {
    ++calls;
    return "busy";
  };
  const CardStepsResult r = cardSteps(state, *manifest, config, world, in);
  EXPECT_FALSE(r.ejected);
  EXPECT_TRUE(r.ejectFailed);
  EXPECT_EQ(calls, 4);
  const std::string text = log();
  EXPECT_NE(text.find("eject attempt 4 failed for " + card + ": busy"), std::string::npos);
  EXPECT_NE(text.find("eject failed for " + card + " — still mounted, do not remove"), std::string::npos);
}

}  // namespace
}  // namespace qf::Runner
