/*
 * Runs the built engine's cards, trust and untrust commands and compares exit status, printed text
 * and the files left in the state folder. A new process is started for each command, so what one
 * hands to the next travels through files such as cards.json, and the steps inside a test depend
 * on their order. Plain folders under a scratch root play the mounted volumes and are matched by
 * name; the last test mounts an ext4 image to reach matching by UUID.
 */
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/cli/frame.h"
#include "engine/core/file_io.h"
#include "engine/core/json_text.h"
#include "tests/e2e/e2e.h"
#include "tests/support/loop_volume.h"

namespace qf::e2e {
namespace {

const std::string kUuidTail = " (match by uuid, re-trust needed after in-camera reformat)";

// A state folder and a volume root named in QUIETFRAME_VOLUMES, so that the
// folders under the root stand in for mounted volumes (they have no UUID).
class TrustCommands : public ::testing::Test {
 protected:
  // Has to stay ahead of root and state, which are initialised from it in declaration order.
  testing::TempDir dir;
  const std::string root = dir / "volumes";
  // SetUp creates root but not this folder, so unless a test writes into it first the engine makes
  // it, which lets TheStateFolderIsPrivate check the mode of a new one.
  const std::string state = dir / "state";

  void SetUp() override { fileio::makeDirs(root); }

  // The DCIM folder is what makes a volume count as a card. The path comes back without a trailing
  // slash, the form the engine prints.
  std::string card(const std::string& name) {
    fileio::makeDirs(root + "/" + name + "/DCIM/100CANON");
    return root + "/" + name;
  }

  testing::ProcessResult run(const std::vector<std::string>& args, const std::string& cwd = "") {
    testing::ProcessOptions opts;
    opts.env["QUIETFRAME_STATE"] = state;
    opts.env["QUIETFRAME_VOLUMES"] = root;
    opts.cwd = cwd;
    return engine(args, dir / "home", opts);
  }

  // A file that can't be read gives a default-constructed value, so tests assert the size before
  // they index an entry.
  json::Value cardsFile() {
    auto bytes = fileio::readFile(state + "/cards.json");
    return bytes ? json::parse(*bytes) : json::Value();
  }
};

TEST_F(TrustCommands, TrustListAndUntrustMountedCards) {
  const std::string a = card("CARD_A");
  const std::string b = card("CARD_B");
  fileio::makeDirs(root + "/NOT_A_CARD/PRIVATE");

  auto r = run({"cards"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "no trusted cards yet\nmounted now:\n  " + a + "  UNKNOWN  no volume UUID\n  " + b +
                       "  UNKNOWN  no volume UUID\n");
  EXPECT_FALSE(fileio::exists(state + "/cards.json"));  // listing writes nothing

  // No volume named: every mounted card; without a UUID each is matched by name.
  r = run({"trust", "--no-import"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "WARNING: " + a + " has no volume UUID; trusting by name\ntrusted " + a +
                       " (match by name)\nWARNING: " + b +
                       " has no volume UUID; trusting by name\ntrusted " + b + " (match by name)\n");
  EXPECT_EQ(r.err, "");
  json::Value list = cardsFile();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["name"], "CARD_A");
  EXPECT_EQ(list[0]["match"], "name");
  EXPECT_TRUE(list[0]["uuid"].is_null());

  r = run({"trust"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "already trusted: " + a + "\nalready trusted: " + b + "\n");

  r = run({"cards"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "trusted cards:\n  CARD_A  match=name  no volume UUID\n  CARD_B  match=name  no volume UUID\n"
                   "mounted now:\n  " + a + "  TRUSTED  no volume UUID\n  " + b + "  TRUSTED  no volume UUID\n");

  r = run({"untrust", "CARD_A"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "removed 1 trusted card(s)\n");
  r = run({"untrust", "CARD_A"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "no trusted card matches 'CARD_A' (see: quietframe-native cards)\n");
  ASSERT_EQ(cardsFile().size(), 1u);
  EXPECT_EQ(cardsFile()[0]["name"], "CARD_B");

  // A misused option exits with 2, apart from the 1 of a card that isn't found. The expected text
  // comes from the engine's own refusalLine, so rewording that function doesn't break this check.
  r = run({"untrust", "--name"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, cli::refusalLine("untrust", "--name is not an option of untrust") + "\n");
}

// The state folder holds every photo's name and path and the drives: a new
// one is its user's alone, and an older, open one is closed by the next
// command that writes, which says so in the log once.
TEST_F(TrustCommands, TheStateFolderIsPrivate) {
  card("CARD_A");
  // Masking with 07777 drops the file type, so a regular file of mode 0100600 gives 0600. A failed
  // stat gives 0, which equals neither mode expected below.
  auto modeOf = [](const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  };
  // Files that don't exist are passed over, since the commands run here need not write all four.
  // The ASSERT_TRUE lines for cards.json and manifest.db make sure that at least those two are
  // looked at.
  auto expectPrivate = [&] {
    EXPECT_EQ(modeOf(state), 0700u);
    for (const char* name : {"cards.json", "manifest.db", "config.json", "quietframe.log"}) {
      if (fileio::exists(state + "/" + name)) {
        EXPECT_EQ(modeOf(state + "/" + name), 0600u) << name;
      }
    }
  };
  ASSERT_EQ(run({"trust", "--no-import"}).status, 0);
  ASSERT_EQ(run({"status"}).status, 0);
  ASSERT_TRUE(fileio::exists(state + "/cards.json"));
  ASSERT_TRUE(fileio::exists(state + "/manifest.db"));
  expectPrivate();
  EXPECT_THAT(fileio::readFile(state + "/quietframe.log").value_or(""), ::testing::Not(::testing::HasSubstr("private")));

  ASSERT_EQ(::chmod(state.c_str(), 0755), 0);
  ASSERT_EQ(::chmod((state + "/cards.json").c_str(), 0644), 0);
  ASSERT_EQ(::chmod((state + "/manifest.db").c_str(), 0644), 0);
  ASSERT_EQ(run({"status"}).status, 0);  // a reader changes nothing
  EXPECT_EQ(modeOf(state), 0755u);
  for (int i = 0; i < 2; ++i) ASSERT_EQ(run({"trust", "--no-import"}).status, 0);
  expectPrivate();
  const std::string log = fileio::readFile(state + "/quietframe.log").value_or("");
  // Equal first and last positions mean at most one occurrence. They are also equal, both npos,
  // when the word is absent, so the HasSubstr check that follows is what proves it was logged.
  EXPECT_EQ(log.find("private"), log.rfind("private")) << log;
  EXPECT_THAT(log, ::testing::HasSubstr("made the state folder " + state + " private to its user ("));
}

TEST_F(TrustCommands, NoCardMounted) {
  fileio::makeDirs(root + "/EMPTY_DRIVE");
  auto r = run({"trust"});
  EXPECT_EQ(r.status, 1);
  const std::string tail = root + "/* with a DCIM folder)\n";
  EXPECT_EQ(r.out.rfind("no card mounted (no ", 0), 0u) << r.out;
  // Without this check a shorter output would make the unsigned subtraction wrap and substr throw.
  // The text between the message's start and its tail is left open.
  ASSERT_GE(r.out.size(), tail.size());
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << r.out;
  EXPECT_FALSE(fileio::exists(state + "/cards.json"));

  r = run({"cards"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "no trusted cards yet\n");
}

TEST_F(TrustCommands, NamedVolumesAndFlags) {
  card("NO NAME");
  const std::string other = card("OTHER");
  // "--name" takes no value: the path after it is a positional, resolved
  // against the working directory. "--no-import" only skips the import.
  auto r = run({"trust", "--name", "volumes/NO NAME", "--no-import"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "WARNING: 'NO NAME' is a generic volume name — any card named 'NO NAME' will be "
                   "trusted\ntrusted " + root + "/NO NAME (match by name)\n");

  // A path that is not a mounted card is still trusted, by name.
  const std::string gone = dir / "nowhere/SD";
  // The trailing slash on the second path must be gone from both the printed path and the stored
  // name, which is expected to be plain "OTHER".
  r = run({"trust", gone, other + "/", "--no-import"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "WARNING: " + gone + " has no volume UUID; trusting by name\ntrusted " + gone +
                       " (match by name)\nWARNING: " + other +
                       " has no volume UUID; trusting by name\ntrusted " + other + " (match by name)\n");
  json::Value list = cardsFile();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[2]["name"], "OTHER");
}

TEST_F(TrustCommands, OddEntriesAndUntrustByNameOrUuid) {
  // Entries with fields left out, to pin what the listing shows instead: no match reads as uuid,
  // no name prints as ?, and no uuid prints as "no volume UUID".
  dir.write("state/cards.json", R"([
    {"uuid":"AAAA-1111","name":"ONE"},
    {"name":"TWO","match":"name"},
    {"uuid":"ONE","name":"THREE","match":"uuid","destination":{"service":"gphotos","album":"Trip"}},
    {"added":"x"}
  ])");
  auto r = run({"cards"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "trusted cards:\n  ONE  match=uuid  uuid=AAAA-1111\n  TWO  match=name  no volume UUID\n"
                   "  THREE  match=uuid  uuid=ONE\n  ?  match=uuid  no volume UUID\n");

  // One card's name and another card's UUID: both go.
  r = run({"untrust", "ONE"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "removed 2 trusted card(s)\n");
  // The survivors must come back as they were written: saving the list neither fills in a missing
  // match nor drops the key "added".
  EXPECT_EQ(cardsFile(), json::parse(R"([{"name":"TWO","match":"name"},{"added":"x"}])"));
}

TEST_F(TrustCommands, DamagedListIsKeptNotOverwritten) {
  const std::string a = card("CARD_A");
  const std::string damaged = R"([{"uuid":"AAAA-1111","name":"OLD","match":"uuid"},)";
  dir.write("state/cards.json", damaged);

  auto r = run({"cards"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("no trusted cards yet\n", 0), 0u) << r.out;
  EXPECT_EQ(r.err, "WARNING: " + state + "/cards.json is damaged (not valid JSON); "
                   "it is left as it is and trusts no card\n");
  EXPECT_EQ(fileio::readFile(state + "/cards.json"), damaged);  // reading moves nothing

  r = run({"untrust", "OLD"});  // nothing to remove: nothing written
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(fileio::readFile(state + "/cards.json"), damaged);

  // This command has a list to save, so the damaged file has to be moved aside before the new one
  // takes its name.
  r = run({"trust", a, "--no-import"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "WARNING: " + a + " has no volume UUID; trusting by name\ntrusted " + a +
                       " (match by name)\n");
  EXPECT_EQ(r.err.rfind("WARNING: " + state + "/cards.json", 0), 0u) << r.err;
  // The end of the backup's name isn't known in advance, so its path is read from the warning.
  // This relies on the path being the last thing printed before the closing line feed.
  const auto at = r.err.find(state + "/cards.json.damaged-");
  ASSERT_NE(at, std::string::npos) << r.err;
  std::string kept = r.err.substr(at, r.err.size() - at - 1);  // up to the line feed
  EXPECT_EQ(fileio::readFile(kept), damaged);
  ASSERT_EQ(cardsFile().size(), 1u);
  EXPECT_EQ(cardsFile()[0]["name"], "CARD_A");
}

// A list that cannot be written is a failure, never "trusted": here the state
// folder is read-only to a user without root's override.
TEST_F(TrustCommands, ListThatCannotBeWrittenIsAFailure) {
  if (!canDropOverride())
    GTEST_SKIP() << "setpriv (util-linux) is needed to run without root's override";
  const std::string a = card("CARD_A");
  dir.write("state/cards.json", R"([{"name":"OLD","match":"name"}])");
  dir.write("state/cameras.json", R"([{"model":"X100"}])");
  // Mode 0555 forbids creating, renaming or removing files in the folder, while the files in it
  // keep their own modes. Both lists must therefore be written before this step.
  ASSERT_EQ(::chmod(state.c_str(), 0555), 0);
  testing::ProcessOptions opts;
  opts.env["QUIETFRAME_STATE"] = state;
  opts.env["QUIETFRAME_VOLUMES"] = root;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"trust", a}, {"untrust", "OLD"}, {"untrust-camera", "X100"}}) {
    auto r = engineWithoutOverride(args, dir / "home", opts);
    EXPECT_EQ(r.status, 1) << args[0];
    // Nothing may reach standard output before the save fails, not even the warning about trusting
    // CARD_A by name.
    EXPECT_EQ(r.out, "") << args[0];
    EXPECT_THAT(r.err, ::testing::StartsWith("cannot save " + state + "/")) << args[0];
    EXPECT_THAT(r.err, ::testing::HasSubstr(": Permission denied\n")) << args[0];
  }
  ::chmod(state.c_str(), 0755);
  EXPECT_EQ(cardsFile(), json::parse(R"([{"name":"OLD","match":"name"}])"));
}

// ---- A real file system with a volume UUID: an ext4 image on a loop device.

TEST_F(TrustCommands, RealVolumeIsTrustedByItsUuid) {
  // Given to the file system in lower case; the engine prints and stores the upper-case form, so
  // the expectations use `upper`.
  const std::string uuid = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
  const std::string upper = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";
  const std::string volume = root + "/QF_CARD";
  testing::LoopVolume loop;
  std::string why = loop.mount(dir / "card.img", "QF_CARD", uuid, volume);
  // mount answers with a reason, empty on success; a machine that can't mount skips the test
  // instead of failing it.
  if (!why.empty()) GTEST_SKIP() << why;
  // Made after mounting so that the folder lies on the image. One made earlier would be hidden by
  // the mount and would not follow the card to its new mount point.
  ASSERT_TRUE(fileio::makeDirs(volume + "/DCIM"));

  auto r = run({"cards"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "no trusted cards yet\nmounted now:\n  " + volume + "  UNKNOWN  uuid=" + upper + "\n");

  r = run({"trust", "--no-import"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "trusted " + volume + kUuidTail + "\n");
  json::Value list = cardsFile();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["uuid"], upper);
  EXPECT_EQ(list[0]["match"], "uuid");
  EXPECT_EQ(list[0]["name"], "QF_CARD");

  r = run({"trust", volume});
  EXPECT_EQ(r.out, "already trusted: " + volume + "\n");

  // The same card under another volume name is still the trusted card.
  const std::string renamed = root + "/RENAMED";
  why = loop.remount(renamed);
  ASSERT_EQ(why, "");
  // The list keeps the name the card had when it was trusted, QF_CARD, while the volume shows as
  // RENAMED; the equal UUID is what makes it TRUSTED.
  r = run({"cards"});
  EXPECT_EQ(r.out, "trusted cards:\n  QF_CARD  match=uuid  uuid=" + upper + "\nmounted now:\n  " +
                       renamed + "  TRUSTED  uuid=" + upper + "\n");

  r = run({"untrust", upper});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "removed 1 trusted card(s)\n");
  r = run({"cards"});
  EXPECT_EQ(r.out, "no trusted cards yet\nmounted now:\n  " + renamed + "  UNKNOWN  uuid=" + upper + "\n");
}

}  // namespace
}  // namespace qf::e2e
