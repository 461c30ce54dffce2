/*
 * Checks the answers Config derives from its fields: the media rules, whether staging is blocked,
 * and which watched folders are in use. The configurations are built in code with the small
 * helpers below, so no settings are parsed. Only the folder test touches the disk, because its
 * results depend on links and on what exists.
 */
#include "engine/core/config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "engine/core/file_io.h"
#include "tests/support/temp_dir.h"

namespace qf {
namespace {

MirrorSpec mirror(const std::string& id, const std::string& root, bool required = true) {
  MirrorSpec m;
  m.id = id;
  m.root = root;
  m.required = required;
  return m;
}

RemoteSpec remote(const std::string& id, bool required = true) {
  RemoteSpec r;
  r.id = id;
  r.bucket = "bucket";
  r.region = "eu-west-1";
  r.required = required;
  return r;
}

FolderSource folder(const std::string& id, const std::string& root) {
  FolderSource f;
  f.id = id;
  f.root = root;
  return f;
}

// Works for any list whose items have an id. The order is kept, so comparing the result also
// checks the order.
std::vector<std::string> ids(const auto& list) {
  std::vector<std::string> out;
  for (const auto& item : list) out.push_back(item.id);
  return out;
}

TEST(ConfigDerived, MediaAddsExtrasAndIgnoreWins) {
  Config c("/archive");
  c.extraExtensions = {"xyz", "jpg", "abc"};
  c.ignoreExtensions = {"jpg", "png", "abc"};
  c.extraSkipDirs = {"Thumbs", "MISC"};

  // Built from the built-in rules, so the test does not depend on the full list. "abc" is both
  // added and ignored and must be absent, which is why it is not inserted here.
  std::set<std::string> want = MediaRules::builtIn().extensions;
  want.insert("xyz");
  want.erase("jpg");
  want.erase("png");
  EXPECT_EQ(c.media().extensions, want);

  std::set<std::string> skip = MediaRules::builtIn().skipDirs;
  // Only "Thumbs" is inserted, as "MISC" is expected to be among the built-in names already.
  skip.insert("Thumbs");
  EXPECT_EQ(c.media().skipDirs, skip);
}

TEST(ConfigDerived, StagingPreconditions) {
  const std::string noDestination =
      "no backup drive, Google Photos or offsite backup counts toward safe to format";
  struct Case {
    const char* name;
    std::string mode;
    int64_t requiredCopies;
    std::vector<MirrorSpec> mirrors;
    bool cloudSync;
    std::vector<RemoteSpec> remotes;
    std::optional<std::string> blocked;
  };
  // The copy count is judged before the destinations: with -2 copies and no destination at all,
  // the message is about the copies. Library mode is not blocked even with 0 copies.
  const Case cases[] = {
      {"library mode never blocks", "library", 0, {}, false, {}, std::nullopt},
      {"no copies required", "staging", 0, {mirror("m", "/m")}, true, {}, "required_copies must be at least 1"},
      {"negative copies", "staging", -2, {}, false, {}, "required_copies must be at least 1"},
      {"a required drive, even unplugged", "staging", 1, {mirror("m", "/nowhere")}, false, {}, std::nullopt},
      {"only convenience drives", "staging", 1, {mirror("m", "/m", false)}, false, {}, noDestination},
      {"google photos", "staging", 1, {mirror("m", "/m", false)}, true, {}, std::nullopt},
      {"a required remote", "staging", 2, {}, false, {remote("r", false), remote("s")}, std::nullopt},
      {"only convenience remotes", "staging", 1, {}, false, {remote("r", false)}, noDestination},
      {"nothing at all", "staging", 1, {}, false, {}, noDestination},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Config c("/archive");
    c.archiveMode = tc.mode;
    c.requiredCopies = tc.requiredCopies;
    c.mirrors = tc.mirrors;
    c.cloudSync = tc.cloudSync;
    c.remotes = tc.remotes;
    EXPECT_EQ(c.stagingBlocked(), tc.blocked);
    // Not being blocked is not enough to be active: library mode has no obstacle, yet staging is
    // off.
    EXPECT_EQ(c.stagingActive(), tc.mode == "staging" && !tc.blocked);
  }
}

TEST(ConfigDerived, WatchedFoldersStayClearOfArchiveDrivesAndState) {
  testing::TempDir dir;
  for (const char* sub : {"archive/inbox", "state", "drives/m1", "watched/ok", "watched/plain",
                          "watched/archive-lookalike"}) {
    ASSERT_TRUE(fileio::makeDirs(dir / sub));
  }
  // The link's own path lies outside the archive but its target is inside, so comparing the paths
  // as text would let the folder through.
  ASSERT_EQ(::symlink((dir / "archive/inbox").c_str(), (dir / "watched/via-link").c_str()), 0);
  dir.write("watched/a-file", "x");

  Config c(dir / "archive");
  c.stateDir = dir / "state";
  c.mirrors = {mirror("m1", dir / "drives/m1"), mirror("unplugged", dir / "gone/m2")};
  // Exclusion works both ways: "inside-archive" lies within a protected folder, while
  // "around-drive" contains one.
  c.folders = {
      folder("inside-archive", dir / "archive/inbox"),
      folder("state", dir / "state"),
      folder("around-drive", dir / "drives"),
      folder("link-into-archive", dir / "watched/via-link"),
      folder("around-unplugged-drive", dir / "gone"),
      folder("ok", dir / "watched/ok"),
      folder("missing", dir / "watched/missing"),
      folder("file", dir / "watched/a-file"),
      folder("plain", dir / "watched/plain/"),
      folder("lookalike", dir / "watched/archive-lookalike"),
  };
  // "missing" and "file" are left out because they are not existing folders. "plain" is kept
  // despite its trailing slash, and the order of c.folders is preserved.
  EXPECT_EQ(ids(c.connectedFolders()), (std::vector<std::string>{"ok", "plain", "lookalike"}));
  EXPECT_TRUE(c.folderExcluded(dir / "archive"));
  EXPECT_TRUE(c.folderExcluded(dir.path()));      // contains everything
  EXPECT_FALSE(c.folderExcluded(dir / "archiv"));  // a prefix of the text, not of the path

  // The state directory only counts when the record has one.
  c.stateDir.reset();
  EXPECT_FALSE(c.folderExcluded(dir / "state"));
}

}  // namespace
}  // namespace qf
