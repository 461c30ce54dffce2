// The settings file as every command meets it: settings that cannot be read
// stop each command that imports, uploads, judges or deletes before it
// touches anything, "status" still answers and says why, and no command
// writes over the user's text; the media types the settings ask for reach
// the importer, the card listing, the verdict and verify-and-clear alike, on
// a real exFAT card.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/core/file_io.h"
#include "engine/core/json_text.h"
#include "engine/core/manifest.h"
#include "engine/core/manifest_sql.h"
#include "tests/e2e/card_run_bed.h"
#include "tests/support/loop_volume.h"

namespace qf::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Every entry below `root` (hidden ones included) with its kind, size and
// modification time: two equal snapshots mean nothing was created, removed,
// written or touched.
std::map<std::string, std::string> snapshot(const std::string& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    struct stat st;
    if (::lstat(e.path().c_str(), &st) != 0) continue;
    out[e.path().string()] = std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
                             std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
  }
  return out;
}

// Each broken file: how it is written (no text: a folder stands where the
// file should be, which no one can read, root included), and what the error
// line says after the file's path.
struct Broken {
  const char* name;
  std::function<std::string(json::Value)> text;
  std::string says;
};

class SettingsAtFault : public CardRunBed {
 protected:
  // Sound settings: a required drive, two copies, the card kept after import.
  json::Value sound() const {
    return {{"archive", archive},
            {"notify", false},
            {"mirrors", {{{"id", "d"}, {"path", drive}}}},
            {"required_copies", 2}};
  }

  // A state directory with something for every command to act on: a card
  // imported and planned for clearing, a photo in the trash, a camera folder
  // not yet imported.
  void SetUp() override {
    fileio::makeDirs(drive);
    dir.write("state/config.json", json::pretty(sound()));
    trustDrive("d");
    cardPath = card("CARD", 3);
    photo(dir / "cam", "DCIM/100FIX/IMG_0100.JPG", "camera");
    auto r = run({"run", cardPath});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_THAT(r.out, HasSubstr("SAFE TO FORMAT " + cardPath + " — all 3 files have 2 verified copies"));
    r = run({"clear-card", cardPath, "--plan"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_TRUE(fileio::exists(state + "/clear_plan.json"));
    auto o = options();
    o.input = firstKey() + "\n";
    r = engine({"delete", "--keys", "-"}, dir / "home", o);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }

  // Puts `broken` where the settings file should be.
  void writeBroken(const Broken& broken);

  std::string firstKey() const {
    auto m = Manifest::open(state + "/manifest.db").value();
    return *ManifestSql::rows(*m, "SELECT quick_key FROM files ORDER BY quick_key LIMIT 1").at(0).at(0);
  }

  const std::string drive = dir / "drive";
  const std::string configPath = state + "/config.json";
  std::string cardPath;
};

std::vector<Broken> brokenFiles() {
  return {
      {"unreadable", nullptr, " cannot be read: Is a directory"},
      {"truncated", [](json::Value s) { const auto t = json::pretty(s); return t.substr(0, t.size() / 2); },
       " is not valid JSON (line "},
      {"mirrors as an object",
       [](json::Value s) {
         s["mirrors"] = s["mirrors"][0];
         return json::pretty(s);
       },
       ": \"mirrors\" is an object, not an array of objects"},
      {"required_copies as a word",
       [](json::Value s) {
         s["required_copies"] = "three";
         return json::pretty(s);
       },
       ": \"required_copies\" is a string, not an integer"},
      {"a drive's required flag as a word",
       [](json::Value s) {
         s["mirrors"][0]["required"] = "yes";
         return json::pretty(s);
       },
       ": \"mirrors[0].required\" is a string, not a boolean"},
      {"extra types as one word",
       [](json::Value s) {
         s["extra_extensions"] = "xyz";
         return json::pretty(s);
       },
       ": \"extra_extensions\" is a string, not an array of strings"},
  };
}

void SettingsAtFault::writeBroken(const Broken& broken) {
  std::filesystem::remove_all(configPath);
  if (broken.text) {
    dir.write("state/config.json", broken.text(sound()));
  } else {
    fileio::makeDirs(configPath);
  }
}

TEST_F(SettingsAtFault, EveryCommandThatActsStopsBeforeItTouchesAnything) {
  const std::vector<std::vector<std::string>> commands = {
      {"run"},
      {"run", cardPath},
      {"run", "--auto"},
      {"sync"},
      {"camera", "--fake-source", dir / "cam"},
      {"trust-camera", "--fake-source", dir / "cam"},
      {"photos", "--fake-source", dir / "cam"},
      {"camera", "--verify-clear", "--fake-source", cardPath},
      {"clear-card", cardPath},
      {"clear-card", cardPath, "--plan"},
      {"execute-clear"},
      {"trash", "empty"},
      {"card-list", cardPath},
      {"audit"},
      {"audit", "--full"},
      {"staging-release"},
      {"restore-archive"},
      {"move-library", "--to", dir / "moved"},
      {"remote", "sync"},
      {"records", "backup"},
      {"records", "restore", "--from", drive},
      {"cloud", "sync"},
      {"cloud", "calibrate"},
      {"reupload", "--card", "CARD"},
      {"rebuild", "--archive", archive, "--db", state + "/manifest.db"},
  };
  for (const Broken& broken : brokenFiles()) {
    SCOPED_TRACE(broken.name);
    writeBroken(broken);
    const auto before = snapshot(dir.path());
    for (const auto& args : commands) {
      SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
      const auto r = run(args);
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      EXPECT_EQ(r.out, "");
      EXPECT_THAT(r.err, StartsWith("ERROR: cannot use the settings: " + configPath + broken.says));
      EXPECT_THAT(r.err, HasSubstr(" — nothing was done; correct "));
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
      EXPECT_EQ(snapshot(dir.path()), before) << "something was touched";
    }
  }
}

// The status document still answers, nothing but the document (the
// application reads both outputs as one), led by an error item that names
// the file and the reason.
TEST_F(SettingsAtFault, StatusAnswersWithTheFaultFirst) {
  for (const Broken& broken : brokenFiles()) {
    SCOPED_TRACE(broken.name);
    writeBroken(broken);
    const auto r = run({"status"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const json::Value doc = json::parse(r.out);
    ASSERT_TRUE(doc.is_object()) << r.out;
    ASSERT_TRUE(doc["attention"].is_array() && !doc["attention"].empty()) << r.out;
    const json::Value& first = doc["attention"][0];
    EXPECT_EQ(first["severity"], "error");
    EXPECT_EQ(first["code"], "settings_unreadable");
    EXPECT_THAT(first["message"].get<std::string>(),
                StartsWith("The settings can't be used: " + configPath + broken.says));
    EXPECT_THAT(first["message"].get<std::string>(),
                HasSubstr("nothing is imported, backed up or cleared until this is corrected"));
  }
}

// The commands that change one setting refuse instead of writing the file
// over a member they cannot read, and say so.
TEST_F(SettingsAtFault, SettingsChangesNeverWriteOverTheUsersText) {
  json::Value s = sound();
  s["required_copies"] = "three";
  const std::string text = json::pretty(s);
  dir.write("state/config.json", text);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"cloud", "disable"}, {"set-album", "--photos", "Trip"}}) {
    SCOPED_TRACE(args[0]);
    const auto r = run(args);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("couldn't save the settings: " + configPath +
                                 ": \"required_copies\" is a string, not an integer; it was left unchanged"));
    EXPECT_EQ(fileio::readFile(configPath), text);
  }
}

// Without a settings file the engine runs as on its first day: the default
// archive in the home folder and one copy.
TEST_F(CardRunBed, NoSettingsFileIsAFirstRunWithTheDefaults) {
  const std::string c = card("FRESH", 1);
  const auto r = run({"run", c});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_THAT(r.out, HasSubstr("SAFE TO FORMAT " + c + " — all 1 files have 1 verified copy"));
  EXPECT_EQ(filesBelow(dir / "home/Pictures/Quietframe").size(), 1u);
}

// A watched folder and the photo library go by the same media rules as a
// card: the extra type arrives, the ignored type and the skipped folder stay
// where they are.
TEST_F(CardRunBed, WatchedFoldersAndThePhotoLibraryTakeTheSettingsTypes) {
  const std::string folder = dir / "drop";
  settings({{"extra_extensions", {"xyz"}},
            {"ignore_extensions", {"png"}},
            {"extra_skip_dirs", {"Exports"}},
            {"folders", {{{"path", folder}}}},
            {"photos_library", {{"enabled", true}}}});
  for (const std::string& source : {folder, dir / "lib"}) {
    const std::string tag = fileio::lastComponent(source);
    photo(source, "IMG_" + tag + ".JPG", source);
    dir.write(tag + "/CLIP_" + tag + ".XYZ", source + std::string(5000, 'x'));
    dir.write(tag + "/SHOT.PNG", source + std::string(5000, 'p'));
    photo(source, "Exports/IMG_9.JPG", source + "export");
    // A watched folder waits for files written in the last seconds.
    const std::string touch =
        "touch -d '-1 minute' '" + source + "/CLIP_" + tag + ".XYZ' '" + source + "/SHOT.PNG'";
    ASSERT_EQ(std::system(touch.c_str()), 0);
  }

  auto r = run({"run", folder});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr(" 2 new ("));
  EXPECT_THAT(r.out, HasSubstr("ALL DISCOVERED MEDIA PROTECTED in " + folder + " — 2 file(s) verified"));
  r = run({"photos", "--fake-source", dir / "lib"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;

  std::vector<std::string> names;
  for (const auto& rel : filesBelow(archive)) names.push_back(fileio::lastComponent(rel));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{"CLIP_drop.XYZ", "CLIP_lib.XYZ", "IMG_drop.JPG", "IMG_lib.JPG"}));
}

// A card on a real exFAT file system, with the settings' media rules.
class MediaRulesOnExfat : public CardRunBed {
 protected:
  void SetUp() override {
    const std::string why = volume.mount(dir / "card.img", "CARD", "", cardPath, "32M");
    if (!why.empty()) GTEST_SKIP() << why;
    fileio::makeDirs(drive);
  }
  void settingsWith(json::Value media) {
    media["mirrors"] = {{{"id", "d"}, {"path", drive}}};
    media["required_copies"] = 2;
    settings(media);
    trustDrive("d");
  }
  json::Value listing() {
    const auto r = run({"card-list", cardPath});
    EXPECT_EQ(r.status, 0) << r.err;
    return json::parse(r.out);
  }
  std::vector<std::string> namesListed(const json::Value& doc) {
    std::vector<std::string> names;
    for (const auto& item : doc["items"]) names.push_back(item["name"].get<std::string>());
    std::sort(names.begin(), names.end());
    return names;
  }

  const std::string cardPath = root + "/CARD";
  const std::string drive = dir / "drive";
  testing::LoopVolume volume{testing::FileSystem::exfat};
};

TEST_F(MediaRulesOnExfat, AnExtraTypeIsImportedListedCountedAndCleared) {
  settingsWith({{"extra_extensions", {"xyz"}}});
  photo(cardPath, "DCIM/100CANON/IMG_0001.JPG", "photo");
  dir.write("volumes/CARD/DCIM/100CANON/CLIP_0001.XYZ", std::string(5000, 'x'));
  photo(dir / "cam", "DCIM/100FIX/IMG_0100.JPG", "camera photo");
  dir.write("cam/DCIM/100FIX/CLIP_0100.XYZ", std::string(5000, 'y'));

  json::Value doc = listing();
  EXPECT_EQ(namesListed(doc), (std::vector<std::string>{"CLIP_0001.XYZ", "IMG_0001.JPG"}));
  EXPECT_EQ(doc["counts"]["new"], 2);

  auto r = run({"run", cardPath});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // The drive's folder lies on this computer's disk, and the line says so.
  EXPECT_THAT(r.out, HasSubstr("SAFE TO FORMAT " + cardPath + " — all 2 files have 2 verified copies · the copies "
                               "on backup 'd' lie on this computer's own disk, not on a drive of its own\n"));
  EXPECT_EQ(filesBelow(drive).size(), 2u);
  EXPECT_EQ(listing()["counts"]["protected"], 2);

  r = run({"clear-card", cardPath, "--plan"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("verify & clear: 2 protected file(s) ready to delete, 0 kept"));
  r = run({"execute-clear"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("verify & clear: deleted 2 file(s)"));
  EXPECT_TRUE(filesBelow(cardPath + "/DCIM").empty());

  // A camera's extra type arrives as well, through an import and through
  // verify-and-clear, which imports what it lacks before it clears.
  r = run({"camera", "--fake-source", dir / "cam"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr(" 2 new ("));
  EXPECT_EQ(filesBelow(drive).size(), 4u);
  photo(dir / "cam2", "DCIM/100FIX/IMG_0200.JPG", "second camera photo");
  dir.write("cam2/DCIM/100FIX/CLIP_0200.XYZ", std::string(5000, 'z'));
  r = run({"camera", "--verify-clear", "--fake-source", dir / "cam2"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("verify & clear: deleted 2 protected file(s), kept 0"));
  EXPECT_TRUE(filesBelow(dir / "cam2/DCIM").empty());
  EXPECT_EQ(filesBelow(drive).size(), 6u);
}

TEST_F(MediaRulesOnExfat, AnIgnoredTypeAndASkippedFolderStayOutEverywhere) {
  settingsWith({{"ignore_extensions", {"PNG"}},
                {"extra_skip_dirs", {"PRIVATE"}},
                {"delete_from_card_after_import", true}});
  photo(cardPath, "DCIM/100CANON/IMG_0001.JPG", "photo");
  dir.write("volumes/CARD/DCIM/100CANON/SHOT.PNG", std::string(5000, 'p'));
  photo(cardPath, "PRIVATE/IMG_0002.JPG", "private");

  EXPECT_EQ(namesListed(listing()), (std::vector<std::string>{"IMG_0001.JPG"}));
  auto r = run({"clear-card", cardPath, "--plan"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("verify & clear: 0 protected file(s) ready to delete, 1 kept"));

  r = run({"run", cardPath});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("SAFE TO FORMAT " + cardPath + " — all 1 files have 2 verified copies" +
                               " · 1 unsupported file(s) not archived"));
  EXPECT_THAT(r.out, HasSubstr("deleted 1 protected file(s) from " + cardPath));
  EXPECT_EQ(filesBelow(cardPath),
            (std::vector<std::string>{"DCIM/100CANON/SHOT.PNG", "PRIVATE/IMG_0002.JPG"}));
  EXPECT_EQ(filesBelow(archive).size(), 1u);
}

}  // namespace
}  // namespace qf::e2e
