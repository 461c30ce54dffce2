// The paths the restore, rebuild and reading commands are given: records are
// only read from and written to plain files. A device, a FIFO, a socket or a folder is
// refused before it is opened, with the node and its folder as they were; a
// symbolic link is followed to the plain file it leads to, which is what is
// read or replaced, the link staying a link.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <set>

#include "engine/core/file_io.h"
#include "tests/e2e/e2e.h"
#include "tests/support/folder_names.h"
#include "tests/support/manifest_fixture.h"

namespace qf::e2e {
namespace {

using ::testing::HasSubstr;

// What lstat says of a node: kind, permissions, inode, device numbers,
// size. Equal facts: the node was not replaced, moved or written.
std::string nodeFacts(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "nothing";
  return std::to_string(st.st_mode) + " " + std::to_string(st.st_ino) + " " + std::to_string(st.st_rdev) + " " +
         std::to_string(st.st_size);
}

// A node of each kind that is no plain file, made in `folder`: the kind as
// the refusal names it, and its path. A device only as root (a private
// character device with the numbers of the null device); a socket only
// where its path fits.
std::vector<std::pair<std::string, std::string>> oddNodes(const std::string& folder) {
  std::vector<std::pair<std::string, std::string>> nodes;
  const std::string device = folder + "/device";
  if (::mknod(device.c_str(), S_IFCHR | 0600, ::makedev(1, 3)) == 0) nodes.emplace_back("a device", device);
  const std::string fifo = folder + "/fifo";
  if (::mkfifo(fifo.c_str(), 0600) == 0) nodes.emplace_back("a FIFO", fifo);
  const std::string sub = folder + "/folder";
  if (fileio::makeDirs(sub)) nodes.emplace_back("a folder", sub);
  const std::string socketPath = folder + "/socket";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socketPath.size() < sizeof(address.sun_path)) {
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0)
      nodes.emplace_back("a socket", socketPath);
    if (fd >= 0) ::close(fd);
  }
  // A link is followed: one to a FIFO is refused as what it leads to no
  // plain file, and so is one that leads nowhere.
  const std::string toFifo = folder + "/link-to-fifo";
  if (::symlink(fifo.c_str(), toFifo.c_str()) == 0)
    nodes.emplace_back("a symbolic link that leads to no plain file", toFifo);
  const std::string dangling = folder + "/link-to-nothing";
  if (::symlink((folder + "/nothing").c_str(), dangling.c_str()) == 0)
    nodes.emplace_back("a symbolic link that leads to no plain file", dangling);
  return nodes;
}

std::string refusal(const std::string& path, const std::string& what) {
  return path + " is " + what +
         ", not a plain file \u2014 records are only read from and written to plain files; nothing was changed\n";
}

TEST(RecordsPaths, WhatIsNoPlainFileIsRefusedAndLeftAsItWas) {
  testing::TempDir dir;
  const std::string state = dir / "state";
  fileio::makeDirs(state);
  const std::string db = state + "/manifest.db";
  testing::makeManifest(db, 2);
  const std::string snapshot = dir / "snapshot.db";
  testing::makeManifest(snapshot, 3);
  fileio::makeDirs(dir / "archive");
  const std::string nodesFolder = dir / "nodes";
  fileio::makeDirs(nodesFolder);
  const auto nodes = oddNodes(nodesFolder);
  ASSERT_GE(nodes.size(), 4u);
  if (::geteuid() != 0) std::cout << "not root: the device row is left out\n";

  testing::ProcessOptions here;
  here.env["QUIETFRAME_STATE"] = state;
  const std::string dbBefore = fileio::readFile(db).value();
  for (const auto& [what, node] : nodes) {
    struct Case {
      std::vector<std::string> args;
      std::string out;
    };
    const std::vector<Case> cases = {
        {{"rebuild", "--from-snapshot", snapshot, "--db", node, "--replace"}, refusal(node, what)},
        {{"rebuild", "--archive", dir / "archive", "--db", node}, refusal(node, what)},
        {{"rebuild", "--from-snapshot", node, "--db", db, "--replace"}, refusal(node, what)},
        // A folder given to --from is a drive's, where the copy is looked
        // for; a link that leads nowhere names no copy.
        {{"records", "restore", "--from", node, "--replace"},
         what == "a folder" || !std::filesystem::exists(node) ? "no copy of Quietframe's records there\n"
                                                     : "the records weren't restored: " + refusal(node, what)},
    };
    const auto nodeBefore = nodeFacts(node);
    const auto namesBefore = testing::namesIn(nodesFolder);
    for (const auto& c : cases) {
      const auto r = engine(c.args, dir.path(), here);
      EXPECT_EQ(r.status, 1) << c.args[0] << " " << c.args[1] << " " << node << "\n" << r.err;
      EXPECT_EQ(r.out, c.out) << c.args[1];
      EXPECT_EQ(nodeFacts(node), nodeBefore) << c.args[1] << " " << node;
      EXPECT_EQ(testing::namesIn(nodesFolder), namesBefore) << c.args[1] << " " << node;
      EXPECT_EQ(fileio::readFile(db), dbBefore) << c.args[1] << " " << node;
      EXPECT_THAT(testing::namesIn(state), ::testing::Not(::testing::Contains(::testing::HasSubstr(".restore"))));
      EXPECT_THAT(testing::namesIn(state), ::testing::Not(::testing::Contains(::testing::HasSubstr(".bak"))));
    }
    // The commands that only read the records name it on standard error.
    for (const char* reader : {"status", "stats"}) {
      const auto r = engine({reader, "--db", node}, dir.path(), here);
      EXPECT_EQ(r.status, 1) << reader << " " << node;
      EXPECT_EQ(r.err, std::filesystem::exists(node) || what == "a folder" ? refusal(node, what)
                                                                           : "no records at " + node + "\n")
          << reader;
      EXPECT_EQ(nodeFacts(node), nodeBefore) << reader << " " << node;
    }
    // So does the list of the records' copies (of records of their own), but
    // for a folder: a drive's, which holds none yet.
    testing::ProcessOptions lister;
    lister.env["QUIETFRAME_STATE"] = dir / "lister";
    fileio::makeDirs(dir / "lister");
    const auto r = engine({"records", "list", "--from", node}, dir.path(), lister);
    if (what == "a folder") {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_THAT(r.out, HasSubstr(R"({"copies":[],)"));
    } else {
      EXPECT_EQ(r.status, 1) << node;
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, std::filesystem::exists(node) ? refusal(node, what) : "no records at " + node + "\n");
    }
    EXPECT_EQ(nodeFacts(node), nodeBefore) << "records list " << node;
  }
}

// "records list --from" lists a readable copy and refuses, naming it, a
// file that is none: a text file, or nothing at all.
TEST(RecordsPaths, TheListRefusesWhatHoldsNoReadableCopy) {
  testing::TempDir dir;
  const std::string state = dir / "state";
  fileio::makeDirs(state);
  testing::makeManifest(state + "/manifest.db", 2);
  const std::string snapshot = dir / "snapshot.db";
  testing::makeManifest(snapshot, 3);
  const std::string text = dir.write("notes.txt", "not records\n");
  testing::ProcessOptions here;
  here.env["QUIETFRAME_STATE"] = state;

  auto r = engine({"records", "list", "--from", snapshot}, dir.path(), here);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr(R"("files":3)"));
  r = engine({"records", "list", "--from", snapshot, "--from", text}, dir.path(), here);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, text + " is not a readable Quietframe manifest\n");
  r = engine({"records", "list", "--from", dir / "nowhere"}, dir.path(), here);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "no records at " + (dir / "nowhere") + "\n");
}

TEST(RecordsPaths, ALinkIsFollowedToItsPlainFileAndStaysALink) {
  testing::TempDir dir;
  const std::string state = dir / "state";
  fileio::makeDirs(state);
  const std::string records = dir / "kept/records.db";
  fileio::makeDirs(dir / "kept");
  testing::makeManifest(records, 1);
  const std::string link = dir / "records-link.db";
  ASSERT_EQ(::symlink(records.c_str(), link.c_str()), 0);
  const std::string snapshot = dir / "snapshot.db";
  testing::makeManifest(snapshot, 3);
  const std::string snapshotLink = dir / "snapshot-link.db";
  ASSERT_EQ(::symlink(snapshot.c_str(), snapshotLink.c_str()), 0);

  // Sound records are replaced only when asked, as by records restore.
  auto r = engine({"rebuild", "--from-snapshot", snapshotLink, "--db", link}, dir.path());
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out,
            "the records in place are sound (this copy holds all they hold) \u2014 nothing was replaced; to replace "
            "them anyway (they are then kept aside), run rebuild again with --replace\n");
  EXPECT_EQ(testing::namesIn(dir / "kept"), (std::set<std::string>{"records.db"}));

  r = engine({"rebuild", "--from-snapshot", snapshotLink, "--db", link, "--replace"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "restored: 3 files; the records that were in place are kept as " + records + ".bak\n");
  struct stat st {};
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(std::filesystem::read_symlink(link).string(), records);
  EXPECT_EQ(testing::namesIn(dir / "kept"), (std::set<std::string>{"records.db", "records.db.bak"}));
  r = engine({"stats", "--db", link}, dir.path());
  EXPECT_EQ(r.out, "3 files, 30 bytes\n");
  r = engine({"stats", "--db", records + ".bak"}, dir.path());
  EXPECT_EQ(r.out, "1 files, 10 bytes\n");
  ASSERT_EQ(::lstat(snapshotLink.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

}  // namespace
}  // namespace qf::e2e
