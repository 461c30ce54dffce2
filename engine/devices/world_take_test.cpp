#include "engine/core/world.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "engine/core/config.h"
#include "engine/core/disk_facts.h"
#include "engine/core/file_io.h"
#include "engine/core/remote_secrets.h"
#include "tests/support/temp_dir.h"

namespace qf {
namespace {

MirrorSpec mirror(const std::string& id, const std::string& root) {
  MirrorSpec m;
  m.id = id;
  m.root = root;
  return m;
}

RemoteSpec remote(const std::string& id) {
  RemoteSpec r;
  r.id = id;
  r.bucket = "bucket";
  r.region = "eu-west-1";
  return r;
}

std::vector<std::string> ids(const auto& list) {
  std::vector<std::string> out;
  for (const auto& item : list) out.push_back(item.id);
  return out;
}

TEST(World, ConnectedMirrorsAreThePresentFoldersKnownAsTheDrives) {
  testing::TempDir dir;
  ASSERT_TRUE(fileio::makeDirs(dir / "b"));
  ASSERT_TRUE(fileio::makeDirs(dir / "d"));
  ASSERT_TRUE(fileio::makeDirs(dir / "state"));
  dir.write("file", "x");
  ASSERT_EQ(::symlink((dir / "d").c_str(), (dir / "link").c_str()), 0);
  Config c("/archive");
  c.stateDir = dir / "state";
  c.mirrors = {mirror("gone", dir / "a"), mirror("d", dir / "d"), mirror("file", dir / "file"),
               mirror("b", dir / "b")};
  for (const size_t i : {1, 3})
    ASSERT_TRUE(DriveIdentity::trust(c.mirrors[i], c.mirrors, *c.stateDir, liveDiskFacts(),
                                     World::driveEvidence(c, nullptr)));
  const World world = World::take(c, nullptr);
  ASSERT_EQ(world.drives.size(), c.mirrors.size());
  EXPECT_EQ(ids(world.connectedMirrors()), (std::vector<std::string>{"d", "b"}));
  EXPECT_EQ(ids(world.readableMirrors()), ids(world.connectedMirrors()));

  // A picture stays as it was taken; a drive removed since shows only in
  // the next one.
  std::filesystem::remove_all(dir / "b");
  EXPECT_EQ(ids(world.connectedMirrors()), (std::vector<std::string>{"d", "b"}));
  EXPECT_EQ(ids(World::take(c, nullptr).connectedMirrors()), (std::vector<std::string>{"d"}));

  // A second drive at a link to drive "d" is the same folder: neither is a
  // copy of its own, so neither is connected.
  c.mirrors.push_back(mirror("link", dir / "link"));
  EXPECT_TRUE(World::take(c, nullptr).connectedMirrors().empty());
}

TEST(World, ConnectedRemotesNeedStoredKeys) {
  testing::TempDir state;
  Config c("/archive");
  c.remotes = {remote("r1"), remote("r2"), remote("r3")};
  EXPECT_TRUE(World::take(c, nullptr).connectedRemotes().empty());  // no state directory

  ASSERT_TRUE(RemoteSecrets::save(state.path(), "r2", {"AKID", "secret", std::nullopt}).ok());
  ASSERT_TRUE(RemoteSecrets::save(state.path(), "r3", {"AKID3", "", std::nullopt}).ok());
  EXPECT_TRUE(World::take(c, nullptr).connectedRemotes().empty());  // still none without stateDir
  c.stateDir = state.path();
  const World keyed = World::take(c, nullptr);
  EXPECT_EQ(ids(keyed.connectedRemotes()), (std::vector<std::string>{"r2", "r3"}));
  EXPECT_EQ(ids(keyed.credentialedRemotes()), (std::vector<std::string>{"r2", "r3"}));
  EXPECT_EQ(keyed.remoteKeys("r2")->accessKeyID, "AKID");
  EXPECT_FALSE(keyed.remoteKeys("r1"));

  // Keys removed afterwards are seen by the next picture, not by this one.
  ASSERT_TRUE(RemoteSecrets::remove(state.path(), "r2").ok());
  EXPECT_EQ(ids(keyed.connectedRemotes()), (std::vector<std::string>{"r2", "r3"}));
  EXPECT_EQ(ids(World::take(c, nullptr).connectedRemotes()), (std::vector<std::string>{"r3"}));

  // A key file that cannot be read gives no keys, yet every remote still
  // counts towards what a file needs.
  state.write("s3-credentials.json", R"({"r3": {"access_key_id": )");
  const World damaged = World::take(c, nullptr);
  EXPECT_TRUE(damaged.connectedRemotes().empty());
  EXPECT_TRUE(damaged.keysDamage().has_value());
  EXPECT_EQ(ids(damaged.credentialedRemotes()), (std::vector<std::string>{"r1", "r2", "r3"}));
}

}  // namespace
}  // namespace qf
