/*
 * Exercises the credential store through real files in temporary directories, checking both what
 * the functions return and the bytes, inode and mode left on disk. The tests cover the round trip
 * of save, load and remove, entries that are incomplete, file permissions, damaged files and a
 * write that cannot succeed. Some write the JSON by hand, to reach states that save does not
 * produce.
 */
#include "engine/core/remote_secrets.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "engine/core/file_io.h"
#include "engine/core/json_text.h"
#include "tests/support/temp_dir.h"

namespace qf {
namespace {

// The name is spelled out instead of taken from RemoteSecrets::fileName, so a change of the
// constant, which would lose sight of existing files, fails here.
std::string credentialsPath(const testing::TempDir& state) { return state / "s3-credentials.json"; }

mode_t modeOf(const std::string& path) {
  struct stat st;
  // With every mode bit set, this value cannot equal the 0600 that the tests expect, so a failed
  // stat shows up as a mismatch.
  if (::stat(path.c_str(), &st) != 0) return 07777;
  return st.st_mode & 07777;
}

TEST(RemoteSecrets, SaveLoadAndRemove) {
  testing::TempDir state;
  EXPECT_FALSE(RemoteSecrets::load(state.path(), "r1"));  // no file yet

  ASSERT_TRUE(RemoteSecrets::save(state.path(), "r1", {"AKID1", "s3cr3t/1", "token1"}).ok());
  ASSERT_TRUE(RemoteSecrets::save(state.path(), "r2", {"AKID2", "s3cr3t2", ""}).ok());

  auto r1 = RemoteSecrets::load(state.path(), "r1");
  ASSERT_TRUE(r1);
  EXPECT_EQ(r1->accessKeyID, "AKID1");
  EXPECT_EQ(r1->secretAccessKey, "s3cr3t/1");
  EXPECT_EQ(r1->sessionToken, "token1");
  auto r2 = RemoteSecrets::load(state.path(), "r2");
  ASSERT_TRUE(r2);
  EXPECT_FALSE(r2->sessionToken);  // an empty token is not stored
  EXPECT_FALSE(RemoteSecrets::load(state.path(), "r3"));

  // Pretty-printed, sorted, no final newline; the empty token left out.
  json::Value want = {
      {"r1", {{"access_key_id", "AKID1"}, {"secret_access_key", "s3cr3t/1"}, {"session_token", "token1"}}},
      {"r2", {{"access_key_id", "AKID2"}, {"secret_access_key", "s3cr3t2"}}}};
  // The bytes are compared, not the parsed values, so a final newline or a stored empty token
  // would fail.
  EXPECT_EQ(fileio::readFile(credentialsPath(state)), json::pretty(want));

  // Replacing one entry keeps the other.
  ASSERT_TRUE(RemoteSecrets::save(state.path(), "r1", {"AKID1b", "new", std::nullopt}).ok());
  EXPECT_EQ(RemoteSecrets::load(state.path(), "r1")->accessKeyID, "AKID1b");
  // The first save of "r1" had "token1"; a replacement without a token must not inherit it.
  EXPECT_FALSE(RemoteSecrets::load(state.path(), "r1")->sessionToken);
  EXPECT_TRUE(RemoteSecrets::load(state.path(), "r2"));

  // Removing an unknown id leaves the file byte for byte (and inode) alone.
  struct stat before, after;
  // The inode is compared as well as the bytes, because a rewrite through a renamed temporary file
  // could leave equal bytes under a new inode.
  ASSERT_EQ(::stat(credentialsPath(state).c_str(), &before), 0);
  auto bytes = fileio::readFile(credentialsPath(state));
  ASSERT_TRUE(RemoteSecrets::remove(state.path(), "nobody").ok());
  ASSERT_EQ(::stat(credentialsPath(state).c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(fileio::readFile(credentialsPath(state)), bytes);

  ASSERT_TRUE(RemoteSecrets::remove(state.path(), "r1").ok());
  ASSERT_TRUE(RemoteSecrets::remove(state.path(), "r2").ok());
  // Removing the last entry leaves an empty object, not a missing file.
  EXPECT_EQ(fileio::readFile(credentialsPath(state)), "{}");
}

TEST(RemoteSecrets, EntriesMissingARequiredKeyLoadNothing) {
  testing::TempDir state;
  // Every value here is an object, so the store as a whole is sound and each entry is judged by
  // itself: the first two lack a usable secret, the last two load.
  state.write("s3-credentials.json", R"({
    "no-secret": {"access_key_id": "A"},
    "numeric": {"access_key_id": "A", "secret_access_key": 5},
    "empty-strings": {"access_key_id": "", "secret_access_key": ""},
    "odd-token": {"access_key_id": "A", "secret_access_key": "S", "session_token": 9}
  })");
  EXPECT_FALSE(RemoteSecrets::load(state.path(), "no-secret"));
  EXPECT_FALSE(RemoteSecrets::load(state.path(), "numeric"));
  auto empty = RemoteSecrets::load(state.path(), "empty-strings");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->accessKeyID, "");
  auto odd = RemoteSecrets::load(state.path(), "odd-token");
  // Only the optional member has the wrong type, so the keys load and the token stays unset.
  ASSERT_TRUE(odd);
  EXPECT_FALSE(odd->sessionToken);
}

TEST(RemoteSecrets, FileIsCreatedOwnerOnly) {
  // The umask belongs to the whole process. The destructor restores it on every way out of the
  // test, including the early return of a failed ASSERT.
  struct UmaskGuard {
    ::mode_t old = ::umask(0);  // even with a permissive umask
    ~UmaskGuard() { ::umask(old); }
  } guard;
  testing::TempDir state;
  ASSERT_TRUE(RemoteSecrets::save(state.path(), "r", {"A", "S", std::nullopt}).ok());
  // With a umask of 0 nothing is masked off, so the owner-only mode must come from the code that
  // creates the file.
  EXPECT_EQ(modeOf(credentialsPath(state)), 0600u);

  // An older, world-readable file is replaced by an owner-only one.
  ::chmod(credentialsPath(state).c_str(), 0644);
  ASSERT_TRUE(RemoteSecrets::save(state.path(), "r2", {"A", "S", std::nullopt}).ok());
  EXPECT_EQ(modeOf(credentialsPath(state)), 0600u);
  ASSERT_TRUE(RemoteSecrets::remove(state.path(), "r").ok());
  // remove rewrites the file too when it drops an entry, so its result needs the same check.
  EXPECT_EQ(modeOf(credentialsPath(state)), 0600u);
}

TEST(RemoteSecrets, DamagedFileIsKept) {
  struct Case {
    const char* bytes;
    const char* reason;
  };
  // An empty file counts as damage, unlike a missing one. In the last case "r" is complete, yet
  // its neighbour "other" is enough to make load find nothing.
  const Case damaged[] = {
      {"{\"r\": {\"access_key_id\": \"A\", \"secret_access_key\": \"S\"", "not valid JSON"},  // cut short
      {"", "empty"},
      {"[]", "not a JSON object of entries"},
      {R"({"r": {"access_key_id": "A", "secret_access_key": "S"}, "other": "not an object"})",
       "not a JSON object of entries"},
  };
  for (const auto& [bytes, reason] : damaged) {
    // Names the failing case by its bytes, since all of them share the checks below.
    SCOPED_TRACE(bytes);
    testing::TempDir state;
    state.write("s3-credentials.json", bytes);
    EXPECT_FALSE(RemoteSecrets::load(state.path(), "r"));
    const std::string line = credentialsPath(state) + " is damaged (" + reason + ")";
    EXPECT_EQ(RemoteSecrets::damage(state.path()), line);

    auto saved = RemoteSecrets::save(state.path(), "new", {"AKNEW", "SNEW", std::nullopt});
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().kind, SecretsError::Kind::damagedFile);
    EXPECT_EQ(saved.error().describe(), line + " and was left unchanged");
    // The store is read before the id is looked up, so removal is refused even for "[]", which has
    // no "r" to remove.
    auto removed = RemoteSecrets::remove(state.path(), "r");
    ASSERT_FALSE(removed.ok());
    EXPECT_EQ(removed.error().kind, SecretsError::Kind::damagedFile);
    // Checked after both refused changes, so neither may have touched the file.
    EXPECT_EQ(fileio::readFile(credentialsPath(state)), bytes);
  }
}

TEST(RemoteSecrets, NoFileOrASoundOneIsNoDamage) {
  testing::TempDir state;
  // A missing file is an empty store, so there is no line to report before the first save.
  EXPECT_EQ(RemoteSecrets::damage(state.path()), std::nullopt);
  ASSERT_TRUE(RemoteSecrets::save(state.path(), "r", {"A", "S", std::nullopt}).ok());
  EXPECT_EQ(RemoteSecrets::damage(state.path()), std::nullopt);
}

TEST(RemoteSecrets, WriteFailureIsReported) {
  testing::TempDir state;
  // The folder does not exist, so reading finds a missing file and an empty store. The failure
  // therefore comes from the write, and its kind is writeFailed, not damagedFile.
  auto saved = RemoteSecrets::save(state / "missing-dir", "r", {"A", "S", std::nullopt});
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().kind, SecretsError::Kind::writeFailed);
}

}  // namespace
}  // namespace qf
