/*
 * Checks how cards are trusted, recognised, edited and found. The trust tests use made-up volume
 * paths and a lookup table in place of the machine's disk information, with "cards.json" in a
 * temporary directory. The tests for finding cards need real folders instead, which they create
 * below that directory and reach through an environment variable or explicit places. Results are
 * checked both in the returned values and in the file, since the messages alone do not prove what
 * was stored.
 */
#include "engine/devices/trusted_cards.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>

#include "engine/core/file_io.h"
#include "engine/core/local_time.h"
#include "engine/devices/trust_files.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace qf::Trust {
namespace {

using Messages = std::vector<std::string>;

// Volume UUIDs by volume path; a path not listed has none.
VolumeUuidLookup uuids(std::map<std::string, std::string> table) {
  // The lambda takes the table over, so the returned function stays usable after the argument is
  // gone. Even with an empty table it is a callable function, so cardIdentity does not fall back
  // to DiskInfo.
  return [table = std::move(table)](const std::string& volume) -> std::optional<std::string> {
    auto it = table.find(volume);
    if (it == table.end()) return std::nullopt;
    return it->second;
  };
}

// A missing file gives null rather than an empty array, so a test can tell the two apart.
json::Value fileList(const testing::TempDir& dir) {
  auto bytes = fileio::readFile(dir / "cards.json");
  return bytes ? json::parse(*bytes) : json::Value();
}

const std::string kUuidMsg = " (match by uuid, re-trust needed after in-camera reformat)";

// Runs one volume through trustVolumes per case and compares the messages in full, because their
// order is part of the result: warnings come before the "trusted" line.
TEST(TrustVolumes, MessagesAndEntries) {
  struct Case {
    const char* what;
    std::string existing;  // "cards.json" before the call
    std::string volume;
    std::optional<std::string> uuid;
    bool byName;
    Messages messages;
    std::optional<std::string> match;  // of the appended entry; nothing: none appended
  };
  // The reformatted card is a new card to the list: its entry says match "uuid", so the equal name
  // "CARD" does not help and U-2 is appended beside U-1. With match "name" the opposite holds, and
  // a card with UUID U-1 is recognised by an entry that stores U-9.
  const Case cases[] = {
      {"by UUID", "[]", "/v/EOS_DIGITAL", "U-1", false,
       {"trusted /v/EOS_DIGITAL" + kUuidMsg}, "uuid"},
      {"by name on request", "[]", "/v/EOS_DIGITAL", "U-1", true,
       {"trusted /v/EOS_DIGITAL (match by name)"}, "name"},
      {"generic name by name", "[]", "/v/NO NAME", "U-1", true,
       {"WARNING: 'NO NAME' is a generic volume name — any card named 'NO NAME' will be trusted",
        "trusted /v/NO NAME (match by name)"},
       "name"},
      {"generic name by UUID: no warning", "[]", "/v/NO NAME", "U-1", false,
       {"trusted /v/NO NAME" + kUuidMsg}, "uuid"},
      {"generic names are case-sensitive", "[]", "/v/untitled", std::nullopt, false,
       {"WARNING: /v/untitled has no volume UUID; trusting by name",
        "trusted /v/untitled (match by name)"},
       "name"},
      {"no UUID", "[]", "/v/CARD", std::nullopt, false,
       {"WARNING: /v/CARD has no volume UUID; trusting by name", "trusted /v/CARD (match by name)"},
       "name"},
      {"no UUID and a generic name: both warnings first", "[]", "/v/Untitled", std::nullopt, false,
       {"WARNING: /v/Untitled has no volume UUID; trusting by name",
        "WARNING: 'Untitled' is a generic volume name — any card named 'Untitled' will be trusted",
        "trusted /v/Untitled (match by name)"},
       "name"},
      {"no UUID, by name: no UUID warning", "[]", "/v/CARD", std::nullopt, true,
       {"trusted /v/CARD (match by name)"}, "name"},
      {"already trusted by UUID under another name",
       R"([{"uuid":"U-1","name":"OLD","match":"uuid"}])", "/v/RENAMED", "U-1", false,
       {"already trusted: /v/RENAMED"}, std::nullopt},
      {"already trusted by name, whatever the UUID",
       R"([{"uuid":"U-9","name":"CARD","match":"name"}])", "/v/CARD", "U-1", false,
       {"already trusted: /v/CARD"}, std::nullopt},
      {"reformatted in a camera: new UUID, same name",
       R"([{"uuid":"U-1","name":"CARD","match":"uuid"}])", "/v/CARD", "U-2", false,
       {"trusted /v/CARD" + kUuidMsg}, "uuid"},
      {"an entry with a null UUID recognises nothing",
       R"([{"uuid":null,"name":"CARD","match":"uuid"}])", "/v/CARD", std::nullopt, false,
       {"WARNING: /v/CARD has no volume UUID; trusting by name", "trusted /v/CARD (match by name)"},
       "name"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    testing::TempDir dir;
    dir.write("cards.json", tc.existing);
    std::map<std::string, std::string> table;
    // With no UUID in the case the table stays empty and the lookup answers nothing for the
    // volume, which leads to the fallback by name.
    if (tc.uuid) table[tc.volume] = *tc.uuid;

    TrustOutcome out = trustVolumes(dir.path(), {tc.volume}, tc.byName, uuids(table));

    EXPECT_EQ(out.messages, tc.messages);
    json::Value list = fileList(dir);
    json::Value before = json::parse(tc.existing);
    ASSERT_TRUE(list.is_array());
    if (!tc.match) {
      EXPECT_TRUE(out.newly.empty());
      // The old list must come back unchanged, though the file itself is written again.
      EXPECT_EQ(list, before);
      continue;
    }
    EXPECT_EQ(out.newly, std::vector<std::string>{tc.volume});
    ASSERT_EQ(list.size(), before.size() + 1);
    // New entries go to the end, so the last one is the entry of this call.
    const json::Value& entry = list.back();
    EXPECT_EQ(entry["match"], *tc.match);
    EXPECT_EQ(entry["name"], fileio::lastComponent(tc.volume));
    // A volume without a UUID must have the key with a null value, not lack the key. The UUID is
    // also expected in entries that match by name.
    EXPECT_EQ(entry["uuid"], tc.uuid ? json::Value(*tc.uuid) : json::Value(nullptr));
    ASSERT_TRUE(entry["added"].is_string());
    EXPECT_TRUE(localtime::parseIsoTimestamp(entry["added"].get<std::string>()));
    // Exactly "uuid", "name", "match" and "added": no album or destination is set when a card is
    // trusted.
    EXPECT_EQ(entry.size(), 4u);
  }
}

TEST(TrustVolumes, SeveralVolumesInOneCall) {
  testing::TempDir dir;
  dir.write("cards.json", R"([{"uuid":"U-A","name":"A","match":"uuid","extra":1}])");
  auto lookup = uuids({{"/v/A", "U-A"}, {"/v/B", "U-B"}});
  // B twice: the check uses the list as it was before the call.
  TrustOutcome out = trustVolumes(dir.path(), {"/v/A", "/v/B", "/v/B"}, false, lookup);
  // Both mentions of B count as new, since neither was in the list before the call. With the old
  // entry for A this makes the three entries expected in the file.
  EXPECT_EQ(out.newly, (std::vector<std::string>{"/v/B", "/v/B"}));
  EXPECT_EQ(out.messages, (Messages{"already trusted: /v/A", "trusted /v/B" + kUuidMsg,
                                    "trusted /v/B" + kUuidMsg}));
  json::Value list = fileList(dir);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["extra"], 1);  // other keys survive the rewrite

  // Nothing new: the file is still rewritten (a good list stays a good list).
  dir.write("cards.json", R"([{"uuid":"U-A","name":"A","match":"uuid"}])");
  out = trustVolumes(dir.path(), {"/v/A"}, false, lookup);
  EXPECT_TRUE(out.newly.empty());
  // The text written above lacks the final newline, so equality proves the rewrite.
  EXPECT_EQ(fileio::readFile(dir / "cards.json"),
            json::pretty(json::parse(R"([{"uuid":"U-A","name":"A","match":"uuid"}])")) + "\n");
}

TEST(TrustedEntry, WhichEntryRecognisesACard) {
  // The order of this list is part of the test, as trustedEntry returns the first match. The last
  // entry has neither UUID nor name, and so must recognise nothing, although its match is "name".
  const std::vector<TrustedCard> list = {
      {"U-1", "ONE", "uuid", std::nullopt},
      {std::nullopt, "ONE", "uuid", std::nullopt},  // null UUID: never
      {"U-2", "TWO", std::nullopt, std::nullopt},   // no match: by UUID
      {"U-3", "THREE", "serial", std::nullopt},     // unknown match: by UUID
      {"U-4", "FOUR", "name", "Trip"},
      {"U-5", "FOUR", "name", std::nullopt},  // never reached: FOUR is found first
      {std::nullopt, std::nullopt, "name", std::nullopt},
  };
  struct Case {
    std::optional<std::string> uuid;
    std::string name;
    std::optional<std::string> expectedUuid;  // of the entry found
    bool found;
  };
  // Three cases carry the finer rules. No UUID with the name "ONE" finds nothing, because an
  // absent UUID does not equal another absent one. U-5 with "FOUR" gives the entry of U-4, which
  // matches by name and stands earlier. The empty name does not equal the absent name of the last
  // entry.
  const Case cases[] = {
      {"U-1", "OTHER", "U-1", true},     {std::nullopt, "ONE", {}, false},
      {"U-2", "x", "U-2", true},         {"U-3", "x", "U-3", true},
      {"U-9", "THREE", {}, false},       {std::nullopt, "FOUR", "U-4", true},
      {"U-5", "FOUR", "U-4", true},      {"u-1", "one", {}, false},
      {std::nullopt, "", {}, false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.uuid.value_or("(none)") + " / " + tc.name);
    auto entry = trustedEntry(list, tc.uuid, tc.name);
    EXPECT_EQ(entry.has_value(), tc.found);
    // isTrusted must agree with trustedEntry in every case, since it only reports whether an entry
    // was found.
    EXPECT_EQ(isTrusted(list, tc.uuid, tc.name), tc.found);
    if (entry) {
      EXPECT_EQ(entry->uuid, tc.expectedUuid);
    }
  }
}

TEST(Cards, ParsesEntries) {
  testing::TempDir dir;
  dir.write("cards.json", R"([
    {"uuid":"U-1","name":"A","match":"uuid","destination":{"service":"gphotos","album":"Trip"}},
    {"uuid":null,"name":5,"album":"Legacy"},
    {"destination":{"service":"other","album":"X"},"album":"Y"}
  ])");
  auto list = cards(dir.path());
  // Entries with missing or wrongly typed keys are kept as cards with absent fields, unlike
  // cameras, which are skipped without a text "model".
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].uuid, "U-1");
  EXPECT_EQ(list[0].name, "A");
  EXPECT_EQ(list[0].match, "uuid");
  EXPECT_EQ(list[0].album, "Trip");
  EXPECT_EQ(list[1].uuid, std::nullopt);
  EXPECT_EQ(list[1].name, std::nullopt);
  EXPECT_EQ(list[1].match, std::nullopt);
  // With no "destination" the legacy album is used.
  EXPECT_EQ(list[1].album, "Legacy");
  // A destination for another service yields no album, and the legacy "Y" is not used in its
  // place.
  EXPECT_EQ(list[2].album, std::nullopt);
}

TEST(UntrustCard, RemovesByUuidOrName) {
  // The same text stands in different roles here: "CARD" is a name twice and a UUID once, and
  // "U-1" also appears inside an array, where it is not a text.
  const std::string file = R"([
    {"uuid":"U-1","name":"CARD","match":"uuid"},
    {"uuid":"U-2","name":"CARD","match":"name"},
    {"uuid":"CARD","name":"OTHER","match":"uuid"},
    {"uuid":null,"name":"LONE","match":"name"},
    {"uuid":7,"name":["U-1"],"match":"uuid"}
  ])";
  struct Case {
    std::string key;
    int removed;
    std::vector<std::string> namesLeft;  // "" for a non-text name
  };
  // Removing by a UUID is narrower than by a name: "U-2" takes one entry and leaves the other card
  // named "CARD". The key "7" removes nothing because the stored 7 is a number, and only texts are
  // compared.
  const Case cases[] = {
      {"CARD", 3, {"LONE", ""}},  // both of that name, by either match, and the UUID "CARD"
      {"U-2", 1, {"CARD", "OTHER", "LONE", ""}},
      {"LONE", 1, {"CARD", "CARD", "OTHER", ""}},
      {"card", 0, {}},
      {"7", 0, {}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.key);
    testing::TempDir dir;
    dir.write("cards.json", file);
    // Each case works on a fresh copy of the file, so removals do not add up from one case to the
    // next.
    EXPECT_EQ(untrustCard(dir.path(), tc.key).value(), tc.removed);
    if (tc.removed == 0) {
      EXPECT_EQ(fileio::readFile(dir / "cards.json"), file);  // not rewritten
      continue;
    }
    std::vector<std::string> names;
    for (const auto& e : fileList(dir)) {
      names.push_back(e["name"].is_string() ? e["name"].get<std::string>() : "");
    }
    EXPECT_EQ(names, tc.namesLeft);
  }
  testing::TempDir empty;
  EXPECT_EQ(untrustCard(empty.path(), "CARD").value(), 0);
  // With nothing removed there is no write, so untrusting does not create the file either.
  EXPECT_FALSE(fileio::exists(empty / "cards.json"));
}

TEST(SetCardAlbum, SetsAndClearsTheDestination) {
  testing::TempDir dir;
  dir.write("cards.json", R"([
    {"uuid":null,"name":"A","match":"name","album":"Legacy","note":"kept"},
    {"uuid":"U-2","name":"B","match":"uuid"}
  ])");
  auto keys = setCardAlbum(dir.path(), "A", std::string("Trip"));
  ASSERT_TRUE(keys);
  // The stored null is returned as an absent UUID; the name that served as the key comes back with
  // it.
  EXPECT_EQ(keys->uuid, std::nullopt);
  EXPECT_EQ(keys->name, "A");
  json::Value list = fileList(dir);
  // The legacy key is replaced by "destination", while "note", which this code does not know,
  // survives.
  EXPECT_EQ(list[0], json::parse(R"({"uuid":null,"name":"A","match":"name","note":"kept",
                                     "destination":{"service":"gphotos","album":"Trip"}})"));
  EXPECT_EQ(cards(dir.path())[0].album, "Trip");

  // The second card is addressed by its UUID, which shows that either key selects an entry.
  keys = setCardAlbum(dir.path(), "U-2", std::string("Other"));
  ASSERT_TRUE(keys);
  EXPECT_EQ(keys->uuid, "U-2");
  EXPECT_EQ(cards(dir.path())[1].album, "Other");

  // Clearing removes both forms; a card whose album was only the legacy key has none.
  dir.write("cards.json", R"([{"name":"A","album":"Legacy"}])");
  ASSERT_TRUE(setCardAlbum(dir.path(), "A", std::nullopt));
  // No empty "destination" is left behind: the entry keeps its name alone.
  EXPECT_EQ(fileList(dir), json::parse(R"([{"name":"A"}])"));

  std::string before = *fileio::readFile(dir / "cards.json");
  EXPECT_FALSE(setCardAlbum(dir.path(), "Z", std::string("Trip")));
  // Comparing bytes also catches a rewrite that leaves the content equal but changes the layout.
  EXPECT_EQ(fileio::readFile(dir / "cards.json"), before);
}

// Cards are the volumes that hold a DCIM folder; the volume roots named in
// QUIETFRAME_VOLUMES stand in for mounted volumes.
TEST(FindCards, VolumesWithADcimFolder) {
  testing::TempDir dir;
  const std::string root = dir / "volumes";
  fileio::makeDirs(root + "/b_card/DCIM");
  fileio::makeDirs(root + "/.hidden/DCIM");
  fileio::makeDirs(root + "/A_card/DCIM/100CANON");
  fileio::makeDirs(root + "/no_dcim/PRIVATE");
  dir.write("volumes/dcim_is_a_file/DCIM", "x");
  // Held by pointer so that it can be ended in the middle of the test, before the same variable is
  // set to another value.
  auto volumesVar = std::make_unique<testing::ScopedEnv>("QUIETFRAME_VOLUMES", root);
  std::vector<std::string> found;  // leaving out any card really mounted on this machine
  for (const auto& card : findCards()) {
    // rfind with position 0 can match only at the start, so this is a prefix test; the added slash
    // keeps out a sibling folder whose name merely begins like the root.
    if (card.rfind(root + "/", 0) == 0) found.push_back(card);
  }
  // The order is by bytes of the last component: "." (0x2E), "A" (0x41), "b" (0x62). The folder
  // without DCIM and the one where DCIM is a file are left out.
  EXPECT_EQ(found, (std::vector<std::string>{root + "/.hidden", root + "/A_card",
                                             root + "/b_card"}));
  volumesVar.reset();
  testing::ScopedEnv missingRoot("QUIETFRAME_VOLUMES", dir / "no/such/root");
  // A root that does not exist must be passed over without an error. Cards really mounted on the
  // machine may still be listed, so only paths below the temporary directory are ruled out.
  for (const auto& card : findCards()) EXPECT_NE(card.rfind(dir.path(), 0), 0u) << card;
}

// A folder with a DCIM folder where cards are mounted, but not mounted
// itself, is named, with what it takes.
TEST(FindCards, NoCardLineNamesAFolderThatIsNotMounted) {
  testing::TempDir dir;
  const std::string top = dir / "system";
  fileio::makeDirs(top + "/media/alice/EMPTY");
  // The empty mount table means that no folder below `top` counts as mounted.
  const std::string table = dir.write("mountinfo", "");
  const platform::Volumes::Places places{"alice", {}, table, top};
  // EMPTY is not mounted either but holds no DCIM folder, so the general line with the searched
  // roots is expected.
  EXPECT_EQ(noCardLine("no card mounted", places),
            "no card mounted (no " + top + "/media/alice/*, " + top + "/run/media/alice/* or " + top +
                "/media/* with a DCIM folder)");
  // One DCIM folder is enough to switch to the other message, which names the folder in place of
  // the roots.
  fileio::makeDirs(top + "/media/alice/COPIED/DCIM");
  EXPECT_EQ(noCardLine("no SD card found", places),
            "no SD card found: " + top + "/media/alice/COPIED holds a DCIM folder but is not a mount point "
            "\xE2\x80\x94 a card must be mounted to be found");
}

TEST(CardIdentity, UuidAndLastComponent) {
  auto id = cardIdentity("/v/EOS_DIGITAL", uuids({{"/v/EOS_DIGITAL", "U-1"}}));
  EXPECT_EQ(id.uuid, "U-1");
  EXPECT_EQ(id.name, "EOS_DIGITAL");
  // A trailing slash does not count as an empty last component, so a path typed with one gives the
  // same name as without.
  id = cardIdentity("/v/CARD/", uuids({}));
  EXPECT_EQ(id.uuid, std::nullopt);
  EXPECT_EQ(id.name, "CARD");
}

}  // namespace
}  // namespace qf::Trust
