/*
 * Checks the ownership rules on real folders: each case arranges a marker, a journal or manifest
 * records, then asks isForeign, claim or one of the functions below them. The fixture holds one
 * state directory, which plays this installation, and one directory for the library folders.
 * Another installation is never built; it shows only as a foreign id in a marker, or as a journal
 * that this manifest cannot account for. The last test follows the same check into the settings
 * loader.
 */
#include "engine/core/library_owner.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "engine/core/config.h"
#include "engine/core/file_io.h"
#include "engine/core/journal.h"
#include "engine/core/json_text.h"
#include "engine/core/manifest.h"
#include "tests/support/folder_names.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace qf {
namespace {

// Stands for the other installation: a fixed id in the usual form, which no case stores as its own
// install-id.
const char* const otherId = "0A0B0C0D-1111-4222-8333-444455556666";
// What follows the folder's path in claim's refusal; the cases put the path in front and compare
// the whole text.
const char* const refusalTail =
    " is another Quietframe's library (the App Store and website versions each keep their own); "
    "choose another folder with Move Library";

// Gives 0 when nothing is at the path. An atomic write renames a new file into place, so an
// unchanged inode shows that a marker was not rewritten, even with equal bytes.
ino_t inodeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Has the three members that claim writes, with a fixed time stamp.
std::string markerFor(const std::string& id) {
  return json::pretty({{"app", "quietframe"}, {"install", id}, {"since", "2024-01-01T00:00:00.000000"}});
}

// A state directory and a folder "libs" in which the cases build their
// library folders.
class LibraryOwnerTest : public ::testing::Test {
 protected:
  std::string lib(const std::string& name) const { return libs_ / name; }
  std::string installIdPath() const { return state_ / "install-id"; }

  // Stores the text as given, without adding a line feed, so that cases can try blanks around the
  // id.
  void writeInstallId(const std::string& text) const { state_.write("install-id", text); }
  void writeMarker(const std::string& folder, const std::string& bytes) const {
    fileio::makeDirs(folder + "/.quietframe");
    // The ASSERT macros return from the enclosing function without a value, so these helpers must
    // be void.
    ASSERT_TRUE(fileio::replaceFile(LibraryOwner::markerPath(folder), bytes).ok());
  }
  void writeJournal(const std::string& folder) const {
    // The entry's content does not matter here: isForeign only asks whether the journal exists.
    Journal::append(folder, {{"type", "file"}, {"dest", "2024/2024-01-01/A.JPG"}});
  }
  // This installation's manifest, recording files at the given archive paths.
  void recordFiles(const std::vector<std::string>& destPaths) const {
    // Must be the file name that recordsUse looks for in the state directory, else the records
    // would go unseen.
    auto opened = Manifest::open(state_ / "manifest.db");
    ASSERT_TRUE(opened.ok()) << opened.error().describe();
    int n = 0;
    for (const auto& dest : destPaths) {
      // Numbers the keys k0, k1 and so on, so that no two files of one call share a key.
      std::string key = "k" + std::to_string(n++);
      ASSERT_TRUE(opened.value()
                      ->recordImport({key, "sha", 1, "A.JPG", dest, "2024-01-01T00:00:00.000000",
                                      std::nullopt, std::nullopt, std::nullopt})
                      .ok());
    }
  }

  // GoogleTest builds a new fixture for each TEST_F, so both directories start empty in each test,
  // though not in each case of a table.
  testing::TempDir state_;
  testing::TempDir libs_;
};

TEST_F(LibraryOwnerTest, IsForeignCases) {
  struct Case {
    const char* name;
    std::string folder;  // below libs_
    std::function<void(const std::string& folder)> arrange;
    bool foreign;
  };
  // Lets a case record files in folders beside its own.
  const std::string base = libs_.path();
  const std::vector<Case> cases = {
      {"no folder", "Missing", [](const std::string&) {}, false},
      {"empty folder", "Empty", [](const std::string& f) { fileio::makeDirs(f); }, false},
      {"marker of this installation",
       "Mine",
       [&](const std::string& f) {
         writeInstallId("AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE\n");
         writeMarker(f, markerFor("AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE"));
       },
       false},
      {"marker of another installation, whatever the manifest records",
       "Theirs",
       [&](const std::string& f) {
         // The records below would speak for this installation, but a readable marker is decisive
         // and the manifest is not asked.
         writeMarker(f, markerFor(otherId));
         recordFiles({f + "/2024/A.JPG"});
       },
       true},
      {"journal, no manifest", "JournalOnly", [&](const std::string& f) { writeJournal(f); }, true},
      {"journal, manifest records a file below",
       "Used",
       [&](const std::string& f) {
         // The journal alone would make the folder foreign; the one record below it turns the
         // answer.
         writeJournal(f);
         recordFiles({f + "/2024/2024-01-01/A.JPG"});
       },
       false},
      {"journal, manifest records files only in a sibling sharing the name's start",
       "Lib",
       [&](const std::string& f) {
         writeJournal(f);
         // None of the three starts with the folder's path and a slash: "Lib2" goes on with
         // another character, the folder's own path ends before the slash, and "Other" differs
         // outright.
         recordFiles({f + "2/A.JPG", f, base + "/Other/A.JPG"});
       },
       true},
      {"journal, a LIKE pattern of the name would match another folder",
       "a_b%",
       [&](const std::string& f) {
         writeJournal(f);
         // As a LIKE pattern, "a_b%" would match "aXbYZ", with "_" taking the X and "%" the YZ.
         // The second path repeats the name exactly but goes on with X where the slash must come.
         recordFiles({base + "/aXbYZ/A.JPG", base + "/a_b%X/A.JPG"});
       },
       true},
      {"journal, a name with LIKE characters that the manifest records",
       "c_d%",
       [&](const std::string& f) {
         writeJournal(f);
         // The counterpart of the case before: the same special characters must still match
         // themselves.
         recordFiles({f + "/A.JPG"});
       },
       false},
      {"journal, manifest records the folder in other letter case",
       "Case",
       [&](const std::string& f) {
         writeJournal(f);
         // Paths are compared as exact text, so "CASE" is not "Case", whatever the file system
         // makes of it.
         recordFiles({base + "/CASE/A.JPG"});
       },
       true},
      {"journal, manifest cannot be opened",
       "Unopenable",
       [&](const std::string& f) {
         writeJournal(f);
         // A page of x is no SQLite database, so opening fails and recordsUse answers false; with
         // a journal present that means foreign.
         state_.write("manifest.db", std::string(4096, 'x'));
       },
       true},
      {"marker that is not JSON, no journal",
       "Broken",
       [&](const std::string& f) { writeMarker(f, "{\"install\": "); },
       false},
      {"marker without a text install, journal, no records",
       "NoInstall",
       [&](const std::string& f) {
         // A number under "install" is no owner, so the folder counts as unmarked and the journal
         // decides.
         writeMarker(f, R"({"install": 7, "app": "quietframe"})");
         writeJournal(f);
       },
       true},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // A fresh state directory per case.
    ::unlink((state_ / "install-id").c_str());
    ::unlink((state_ / "manifest.db").c_str());
    const std::string folder = lib(tc.folder);
    tc.arrange(folder);
    // isForeign may itself write an install-id, which is one more reason to remove that file
    // before each case.
    EXPECT_EQ(LibraryOwner::isForeign(folder, state_.path()), tc.foreign);
  }
}

TEST_F(LibraryOwnerTest, FolderPathIsStandardisedBeforeTheManifestIsAsked) {
  const std::string folder = lib("Photos");
  writeJournal(folder);
  recordFiles({folder + "/2024/A.JPG"});
  // These spellings all come down to the same folder. "x" need not exist, because ".." is resolved
  // in the text alone, without asking the file system.
  for (const std::string& spelling :
       {folder + "/", libs_ / "x/../Photos", libs_ / "./Photos//"}) {
    SCOPED_TRACE(spelling);
    EXPECT_TRUE(LibraryOwner::recordsUse(spelling, state_.path()));
    EXPECT_FALSE(LibraryOwner::isForeign(spelling, state_.path()));
  }
}

// Follows one state directory through its states in order: no id, an id just made, an id with
// blanks around it, and a file of blanks only.
TEST_F(LibraryOwnerTest, InstallIdIsMadeOnceAndReadTrimmed) {
  EXPECT_FALSE(fileio::exists(installIdPath()));
  const std::string id = LibraryOwner::installID(state_.path());
  // The fixed 4 and the [89AB] are the version and variant digits of a random UUID.
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")))
      << id;
  EXPECT_EQ(fileio::readFile(installIdPath()), id + "\n");
  EXPECT_EQ(LibraryOwner::installID(state_.path()), id);
  // Nothing else may remain, such as a temporary file from the atomic write.
  EXPECT_EQ(testing::namesIn(state_.path()), (std::set<std::string>{"install-id"}));

  writeInstallId(" \n  SOME-ID\r\n\n");
  EXPECT_EQ(LibraryOwner::installID(state_.path()), "SOME-ID");

  writeInstallId(" \n");  // empty: a new id replaces it
  const std::string fresh = LibraryOwner::installID(state_.path());
  // 32 hexadecimal digits and 4 hyphens.
  EXPECT_EQ(fresh.size(), 36u);
  EXPECT_NE(fresh, id);
  EXPECT_EQ(fileio::readFile(installIdPath()), fresh + "\n");

  // A missing state directory is created.
  const std::string nested = state_ / "a/b";
  const std::string made = LibraryOwner::installID(nested);
  EXPECT_EQ(fileio::readFile(nested + "/install-id"), made + "\n");
}

TEST_F(LibraryOwnerTest, MeetingAMarkedFolderCreatesTheInstallId) {
  const std::string folder = lib("Theirs");
  writeMarker(folder, markerFor(otherId));
  // The id is needed for the comparison with the marker, so this question alone writes the file.
  EXPECT_TRUE(LibraryOwner::isForeign(folder, state_.path()));
  auto bytes = fileio::readFile(installIdPath());
  ASSERT_TRUE(bytes);
  // 36 characters of the UUID and the line feed.
  EXPECT_EQ(bytes->size(), 37u);
  EXPECT_EQ(bytes->back(), '\n');
}

TEST_F(LibraryOwnerTest, OwnerReadsOnlyATextInstall) {
  struct Case {
    const char* name;
    std::optional<std::string> bytes;  // nothing: no marker file
    std::optional<std::string> owner;
  };
  const Case cases[] = {
      {"missing", std::nullopt, std::nullopt},
      {"marker", markerFor("ID-1"), "ID-1"},
      {"only install", R"({"install":"ID-2"})", "ID-2"},
      {"not JSON", "install=ID", std::nullopt},
      {"empty file", "", std::nullopt},
      {"array", R"(["ID"])", std::nullopt},
      {"install not text", R"({"install": null})", std::nullopt},
  };
  int n = 0;
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // A folder of its own for each case, so no marker is left over from the case before.
    const std::string folder = lib("F" + std::to_string(n++));
    fileio::makeDirs(folder);
    // Without bytes the folder exists but has no marker, which must read the same as an unusable
    // one.
    if (tc.bytes) writeMarker(folder, *tc.bytes);
    EXPECT_EQ(LibraryOwner::owner(folder), tc.owner);
  }
}

TEST_F(LibraryOwnerTest, ClaimMarksANewFolderOnceAndLeavesTheMarkerAlone) {
  const std::string folder = lib("New");
  fileio::makeDirs(folder);
  EXPECT_EQ(LibraryOwner::claim(folder, state_.path()), std::nullopt);

  const std::string path = LibraryOwner::markerPath(folder);
  auto bytes = fileio::readFile(path);
  ASSERT_TRUE(bytes);
  const json::Value marker = json::parse(*bytes);
  ASSERT_TRUE(marker.is_object());
  EXPECT_EQ(marker.size(), 3u);
  // Reads back the id that claim had to create, as the state directory was empty until then.
  EXPECT_EQ(marker["install"], LibraryOwner::installID(state_.path()));
  EXPECT_EQ(marker["app"], "quietframe");
  EXPECT_TRUE(std::regex_match(marker["since"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6})")));
  // Writing the parsed marker again must give the same bytes, which proves the form without
  // spelling out the time stamp.
  EXPECT_EQ(*bytes, json::pretty(marker));  // sorted keys, no final line feed
  EXPECT_EQ(testing::namesIn(folder + "/.quietframe"), (std::set<std::string>{"owner.json"}));
  EXPECT_FALSE(LibraryOwner::isForeign(folder, state_.path()));

  // Taken before the second claim, which finds a marker and must not touch it.
  const ino_t inode = inodeOf(path);
  EXPECT_EQ(LibraryOwner::claim(folder, state_.path()), std::nullopt);
  EXPECT_EQ(fileio::readFile(path), bytes);
  EXPECT_EQ(inodeOf(path), inode);
}

TEST_F(LibraryOwnerTest, ClaimCases) {
  struct Case {
    const char* name;
    std::function<void(const std::string& folder)> arrange;
    bool refused;
    bool marked;  // a marker of this installation afterwards
  };
  const std::vector<Case> cases = {
      {"folder does not exist yet", [](const std::string&) {}, false, true},
      {"another installation's marker", [&](const std::string& f) { writeMarker(f, markerFor(otherId)); },
       true, false},
      {"journal and records of this installation",
       [&](const std::string& f) {
         writeJournal(f);
         recordFiles({f + "/2024/A.JPG"});
       },
       false, true},
      {"journal without records", [&](const std::string& f) { writeJournal(f); }, true, false},
      {"journal without records, LIKE characters in the name",
       [&](const std::string& f) {
         writeJournal(f);
         std::string lookalike = f;
         // Turns "p_q4" into "pXq4", a folder that a LIKE pattern of the real name would match. An
         // exact comparison finds no record, so the claim is refused.
         lookalike[lookalike.rfind('_')] = 'X';
         recordFiles({lookalike + "/A.JPG"});
       },
       true, false},
  };
  int n = 0;
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    ::unlink((state_ / "manifest.db").c_str());
    // The underscore is in each name for the sake of the last case. Only the manifest is removed
    // between cases; the install-id stays, so the cases share one installation.
    const std::string folder = lib("p_q" + std::to_string(n++));
    tc.arrange(folder);
    // Nothing where no marker exists, so the comparison after a refusal also proves that none was
    // written.
    const auto before = fileio::readFile(LibraryOwner::markerPath(folder));

    auto refusal = LibraryOwner::claim(folder, state_.path());
    if (tc.refused) {
      EXPECT_EQ(refusal, folder + refusalTail);
      EXPECT_EQ(fileio::readFile(LibraryOwner::markerPath(folder)), before);
    } else {
      EXPECT_EQ(refusal, std::nullopt);
    }
    // An absent owner never equals an id, so a folder left unmarked gives false here, as does one
    // with the other installation's marker.
    EXPECT_EQ(LibraryOwner::owner(folder) == LibraryOwner::installID(state_.path()), tc.marked);
  }
}

// A marker that cannot be read as one counts as no marker, and claim never
// writes over it: it may be another installation's, damaged.
TEST_F(LibraryOwnerTest, ClaimNeverOverwritesAnUnusableMarker) {
  struct Case {
    const char* name;
    std::string bytes;
    bool journal;
    bool refused;
  };
  const Case cases[] = {
      {"not JSON", "{\"install\": \"0A0B", false, false},
      {"not an object", "[1, 2]", false, false},
      {"no install", R"({"app": "quietframe"})", false, false},
      {"not JSON, journal without records", "garbage", true, true},
  };
  int n = 0;
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    const std::string folder = lib("U" + std::to_string(n++));
    writeMarker(folder, tc.bytes);
    // With the marker unusable, the journal decides as it would without one, and there are no
    // records to speak for this installation.
    if (tc.journal) writeJournal(folder);
    const std::string path = LibraryOwner::markerPath(folder);
    const ino_t inode = inodeOf(path);

    auto refusal = LibraryOwner::claim(folder, state_.path());
    // Not being refused does not mean being marked: claim lets the folder pass and still leaves
    // the bytes alone.
    EXPECT_EQ(refusal.has_value(), tc.refused);
    EXPECT_EQ(fileio::readFile(path), tc.bytes);
    EXPECT_EQ(inodeOf(path), inode);
  }

  // A folder in place of the marker is left too.
  const std::string folder = lib("Dir");
  // Makes a folder that is itself called owner.json. It holds no readable marker, yet something is
  // at the path, so claim writes nothing.
  fileio::makeDirs(LibraryOwner::markerPath(folder));
  EXPECT_EQ(LibraryOwner::claim(folder, state_.path()), std::nullopt);
  EXPECT_TRUE(fileio::isDirectory(LibraryOwner::markerPath(folder)));
}

// The settings loader asks the ownership check about the default archive
// unless it is given another test.
TEST_F(LibraryOwnerTest, DefaultArchiveAvoidsAnotherInstallationsFolder) {
  struct Case {
    const char* name;
    std::optional<std::string> markerId;  // "" for this installation's id
    std::string archive;                  // below the home folder
  };
  const Case cases[] = {
      {"unmarked", std::nullopt, "/Pictures/Quietframe"},
      {"this installation's", "", "/Pictures/Quietframe"},
      {"another installation's", otherId, "/Pictures/Quietframe (Website)"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    testing::TempDir home, state;
    // The default archive lies below the home folder, so HOME must point at the test's own
    // directory before the settings are loaded.
    testing::ScopedEnv homeVar("HOME", home.path());
    const std::string folder = home / "Pictures/Quietframe";
    if (tc.markerId) {
      // The id has to come from the same state directory that is loaded below; asking for it also
      // stores it there, so the loader's check finds the same one.
      std::string id = tc.markerId->empty() ? LibraryOwner::installID(state.path()) : *tc.markerId;
      fileio::makeDirs(folder + "/.quietframe");
      ASSERT_TRUE(fileio::replaceFile(LibraryOwner::markerPath(folder), markerFor(id)).ok());
    }
    // Only the foreign marker moves the default on to the second name; an unmarked folder and an
    // own one keep the first.
    EXPECT_EQ(Config::load(state.path()).archive, home.path() + tc.archive);
  }
}

}  // namespace
}  // namespace qf
