// The status document's sources: the watched folders as "config.json" lists
// them, and the mounted cards found under the volume roots.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "engine/core/config.h"
#include "engine/core/file_io.h"
#include "engine/core/json_text.h"
#include "engine/core/manifest.h"
#include "engine/protection/status_sections.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace qf {
namespace {

using testing::ScopedEnv;

// A state directory with its manifest, a home folder and an archive.
struct Fixture {
  // Members are set up in this order and torn down in reverse: the three paths are built from tmp,
  // homeVar needs home, and the manifest is closed before tmp goes.
  testing::TempDir tmp;
  std::string stateDir = tmp / "state";
  std::string home = tmp / "home";
  std::string archive = tmp / "archive";
  // A "~" path expands inside the temporary home, so the tests decide which of its folders exist
  // and the real home of whoever runs them plays no part.
  ScopedEnv homeVar{"HOME", home};
  std::unique_ptr<Manifest> manifest;

  Fixture() {
    fileio::makeDirs(stateDir);
    fileio::makeDirs(home);
    fileio::makeDirs(archive);
    // The state directory has to exist first, since the database file is created inside it.
    manifest = Manifest::open(stateDir + "/manifest.db").value();
    manifest->ensureCameraTable();
  }

  void writeConfig(const std::string& text) const { tmp.write("state/config.json", text); }
  // Read from disk on each call, so a test must call writeConfig() before config(), world() or
  // folders(); a Config taken earlier keeps the old settings.
  Config config() const { return Config::load(stateDir); }
  World world() const { return World::take(config(), manifest.get()); }

  // The index makes the names distinct: files = 3 marks IMG_0.JPG, IMG_1.JPG and IMG_2.JPG, which
  // a folder entry then reports as "seen": 3.
  void seen(const std::string& camera, int files) {
    for (int i = 0; i < files; ++i) {
      manifest->markCameraSeen(camera, "DCIM/100", "IMG_" + std::to_string(i) + ".JPG", 100,
                               "2024-06-30T10:00:00.000000");
    }
  }

  json::Value folders() { return StatusSections::watchedFolders(*manifest, config(), stateDir); }
};

TEST(StatusWatchedFolders, NoSettingsFileGivesNoFolders) {
  Fixture f;
  // Built from the archive path instead of loaded, because this state directory has no
  // config.json. The answer must still be an empty array, not null.
  const Config config(f.archive);
  EXPECT_EQ(StatusSections::watchedFolders(*f.manifest, config, f.stateDir), json::Value::array());
}

TEST(StatusWatchedFolders, OneObjectPerEntryInFileOrder) {
  Fixture f;
  // Only these three folders are created. "family" and "old" are listed below without one, which
  // is why they come out as not connected, while "inside" exists and is still not connected
  // because it is excluded.
  fileio::makeDirs(f.tmp / "inbox");
  fileio::makeDirs(f.home + "/Pictures/Phone Drops");
  fileio::makeDirs(f.archive + "/2024");
  json::Value file = {
      {"archive", f.archive},
      {"folders",
       {
           {{"id", "inbox"}, {"path", f.tmp / "inbox"}, {"date_from", "import"},
            {"destination", {{"service", "gphotos"}, {"album", "Inbox"}}}},
           // No id: the expanded path's last component; the path stays as written.
           {{"path", "~/Pictures/Phone Drops"}},
           // Routed elsewhere: no Google Photos album, the route kept whole.
           {{"id", "family"}, {"path", f.tmp / "family"},
            {"destination", {{"service", "smugmug"}, {"album", "Family"}}}},
           // The older form of a Google Photos album.
           {{"id", "old"}, {"path", f.tmp / "old"}, {"album", "Legacy"}},
           // Inside the archive: excluded, so never connected.
           {{"id", "inside"}, {"path", f.archive + "/2024"}},
       }},
  };
  f.writeConfig(json::pretty(file));
  // Marks belong to a folder under "folder:" plus its id. For the entry without an id that is the
  // derived one, so the three files go to "folder:Phone Drops", not to a name made from the
  // written path.
  f.seen("folder:inbox", 2);
  f.seen("folder:Phone Drops", 3);
  f.seen("folder:family", 1);
  f.seen("inbox", 5);  // another camera name: not the folder's

  // Each entry comes back with the full set of keys, the gaps filled: no "date_from" gives
  // "capture", and no "destination" gives Google Photos with a null album. The top-level "album"
  // repeats the album of a Google Photos route only, so "family" shows null there although its
  // route names one. The older "album" form of "old" is turned into a route.
  const json::Value expected = json::Value::array({
      {{"id", "inbox"}, {"path", f.tmp / "inbox"}, {"connected", true}, {"excluded", false},
       {"date_from", "import"}, {"album", "Inbox"},
       {"destination", {{"service", "gphotos"}, {"album", "Inbox"}}}, {"seen", 2}},
      {{"id", "Phone Drops"}, {"path", "~/Pictures/Phone Drops"}, {"connected", true},
       {"excluded", false}, {"date_from", "capture"}, {"album", nullptr},
       {"destination", {{"service", "gphotos"}, {"album", nullptr}}}, {"seen", 3}},
      {{"id", "family"}, {"path", f.tmp / "family"}, {"connected", false}, {"excluded", false},
       {"date_from", "capture"}, {"album", nullptr},
       {"destination", {{"service", "smugmug"}, {"album", "Family"}}}, {"seen", 1}},
      {{"id", "old"}, {"path", f.tmp / "old"}, {"connected", false}, {"excluded", false},
       {"date_from", "capture"}, {"album", "Legacy"},
       {"destination", {{"service", "gphotos"}, {"album", "Legacy"}}}, {"seen", 0}},
      {{"id", "inside"}, {"path", f.archive + "/2024"}, {"connected", false}, {"excluded", true},
       {"date_from", "capture"}, {"album", nullptr},
       {"destination", {{"service", "gphotos"}, {"album", nullptr}}}, {"seen", 0}},
  });
  const json::Value got = f.folders();
  // Comparing the whole array also catches a changed order, an extra key or a dropped entry, which
  // checks of single fields would let through.
  EXPECT_EQ(got, expected) << "got:\n" << json::pretty(got) << "\nexpected:\n" << json::pretty(expected);
}

TEST(StatusWatchedFolders, TildeAloneIsTheHomeFolder) {
  Fixture f;
  f.writeConfig(json::compact({{"archive", f.archive}, {"folders", {{{"path", "~"}}}}}));
  // The id comes from the expanded path, whose last component is "home", so the marks are stored
  // under that name and not under "folder:~".
  f.seen("folder:home", 4);
  const json::Value got = f.folders();
  // Fatal on purpose: got[0] below must not be read from an empty array.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["id"], "home");
  EXPECT_EQ(got[0]["path"], "~");
  EXPECT_EQ(got[0]["seen"], 4);
  EXPECT_EQ(got[0]["connected"], true);
}

TEST(StatusWatchedFolders, UnusableFileOrFolderListGivesNoFolders) {
  // From text that is no JSON, through a wrong top level and a missing or wrongly typed list, to
  // lists with a bad element. The last two hold a usable {"path":"/x"} first: one element that is
  // not an object voids the whole list, not just itself.
  const char* files[] = {
      "not JSON {",
      R"(["folders"])",
      R"({"archive":"/a"})",
      R"({"folders":null})",
      R"({"folders":{"path":"/x"}})",
      R"({"folders":[1]})",
      R"({"folders":[{"path":"/x"},"/y"]})",
      R"({"folders":[{"path":"/x"},[]]})",
  };
  for (const char* text : files) {
    SCOPED_TRACE(text);
    Fixture f;
    f.writeConfig(text);
    // Made without reading the file, so the bad text reaches only watchedFolders, which looks at
    // config.json in the state directory by itself.
    const Config config(f.archive);
    EXPECT_EQ(StatusSections::watchedFolders(*f.manifest, config, f.stateDir), json::Value::array());
  }
}

TEST(StatusWatchedFolders, EntriesTheSettingsDropAreStillListed) {
  Fixture f;
  // A path that is not a text: "" as path, the given id kept; never connected.
  f.writeConfig(json::compact(
      {{"archive", f.archive}, {"folders", {{{"id", "odd"}, {"path", 42}, {"date_from", 7}}}}}));
  // The entry is an object, so it does not void the list as the bare values in the test above do;
  // its unusable fields fall back one by one.
  const json::Value got = f.folders();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["id"], "odd");
  EXPECT_EQ(got[0]["path"], "");
  EXPECT_EQ(got[0]["connected"], false);
  // The number 7 is no valid choice, so the default applies as if the key were absent.
  EXPECT_EQ(got[0]["date_from"], "capture");
}

// ---- mounted cards ------------------------------------------------------------------

// The entries of `mounted` that lie in `root` (the machine's own mounts, if
// any, are left out), in their order.
json::Value under(const json::Value& mounted, const std::string& root) {
  // Starts as an empty array, not null, so that a result without matches equals
  // json::Value::array() in the tests.
  json::Value out = json::Value::array();
  for (const auto& card : mounted) {
    // rfind from position 0 can match only at the start. The added slash keeps a sibling out: with
    // root "/t/volumes", "/t/volumes/A" stays and "/t/volumes2/A" goes.
    if (card["path"].get<std::string>().rfind(root + "/", 0) == 0) out.push_back(card);
  }
  return out;
}

TEST(StatusMountedCards, VolumesWithDcimSortedByName) {
  Fixture f;
  const std::string root = f.tmp / "volumes";
  // Created before Alpha, so an answer in order of creation would fail the comparison.
  fileio::makeDirs(root + "/Zeta/DCIM/100CANON");
  fileio::makeDirs(root + "/Alpha/DCIM");
  fileio::makeDirs(root + "/.hidden/DCIM");
  // Neither this volume, which has no DCIM, nor the next, where DCIM is a file, may be listed; the
  // test asks for a DCIM folder.
  fileio::makeDirs(root + "/Backup Drive/Photos");
  f.tmp.write("volumes/FileNotFolder/DCIM", "a file named DCIM");
  f.tmp.write("state/cards.json", json::pretty(json::parse(R"([
      {"uuid": null, "name": "Alpha", "match": "name", "added": "2024-06-01T10:00:00.000000"},
      {"uuid": "1234-ABCD", "name": "Zeta", "match": "uuid", "added": "2024-06-01T10:00:00.000000"}
  ])")));
  // A stored verdict under a UUID: a card without one never shows it.
  ASSERT_TRUE(f.manifest->metaSet("card_safety_1234-ABCD", R"({"safe":true})").ok());
  // Has to stay alive until mountedCards has run, since that call looks for volumes under the root
  // named here.
  ScopedEnv volumes("QUIETFRAME_VOLUMES", root);

  // Sorted by name in byte order, which puts ".hidden" first because the dot comes before the
  // letters. A leading dot does not exclude a volume.
  const json::Value expected = json::Value::array({
      {{"path", root + "/.hidden"}, {"name", ".hidden"}, {"uuid", nullptr}, {"trusted", false},
       {"safety", nullptr}},
      // Trusted by name, which needs no UUID.
      {{"path", root + "/Alpha"}, {"name", "Alpha"}, {"uuid", nullptr}, {"trusted", true},
       {"safety", nullptr}},
      // Its entry matches by UUID, and a folder has none.
      {{"path", root + "/Zeta"}, {"name", "Zeta"}, {"uuid", nullptr}, {"trusted", false},
       {"safety", nullptr}},
  });
  const json::Value got =
      under(StatusSections::mountedCards(*f.manifest, f.config(), f.world(), f.stateDir), root);
  EXPECT_EQ(got, expected) << "got:\n" << json::pretty(got);
}

TEST(StatusMountedCards, NoCardsWhenTheRootIsMissingOrHoldsNone) {
  Fixture f;
  const std::string root = f.tmp / "volumes";
  // The root exists and holds a volume, but one without DCIM, so the first block tests a search
  // that finds nothing and the second a root that is not there.
  fileio::makeDirs(root + "/USB/Documents");
  {
    // The block ends this setting before the next one begins, so the two do not overlap.
    ScopedEnv volumes("QUIETFRAME_VOLUMES", root);
    EXPECT_EQ(
        under(StatusSections::mountedCards(*f.manifest, f.config(), f.world(), f.stateDir), root),
        json::Value::array());
  }
  {
    ScopedEnv volumes("QUIETFRAME_VOLUMES", root + "/missing");
    EXPECT_EQ(
        under(StatusSections::mountedCards(*f.manifest, f.config(), f.world(), f.stateDir), root),
        json::Value::array());
  }
}

}  // namespace
}  // namespace qf
