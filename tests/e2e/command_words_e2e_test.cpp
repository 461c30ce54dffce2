// What the command line says when it did not do what it was asked: the
// cause and the exit status, and nothing written where nothing was done.
#include <filesystem>

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include "tests/e2e/library_support.h"

namespace qf::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

using CommandWords = LibraryFixture;

TEST_F(CommandWords, ACommandThatDidNothingSaysWhyAndFails) {
  // The parentheses matter: they give 64 letters e, while braces would make a two-character string
  // from the values 64 and 'e'.
  const std::string unknown(64, 'e');
  const std::string notAFolder = dir.write("a-file", "a file the user has");
  // Only the path is built here. Two cases check that the folder is still absent after their
  // command, so nothing in the setup may create it.
  const std::string fresh = dir / "fresh-state";  // a state folder never used
  const std::string damaged = dir / "damaged-state";
  // The JSON breaks off after the colon, so it cannot parse; the trust case needs that to reach
  // its settings error.
  dir.write("damaged-state/config.json", "{\"archive\": ");
  const std::string card = dir.write("CARD/DCIM/100/IMG_0001.JPG", "bytes");
  const std::string cardRoot = dir / "CARD";
  const struct {
    const char* what;
    std::vector<std::string> args;
    int status;
    // Matched as a part of the output, so a text that ends in a newline also pins where its line
    // ends.
    std::string said;                 // in standard output or error
    // An empty list checks no path.
    std::vector<std::string> unmade;  // paths that must not exist afterwards
  } cases[] = {
      {"export into a file",
       {"export", "--keys", keyFile({"IMG_0001.JPG"}), "--to", notAFolder},
       1,
       "ERROR export: cannot export into " + notAFolder + ": it is a file, not a folder — nothing was exported",
       {}},
      {"export of a key the records lack",
       {"export", "--keys", keyFile({unknown}), "--to", dir / "out"},
       1,
       "exported 0 of 1 · 1 not exported: no photo with key " + unknown + "\n",
       {dir / "out/" + unknown}},
      {"hide of keys that match nothing",
       {"hide", "--keys", keyFile({unknown})},
       1,
       "hid 0 photo(s) — their copies and protection are unchanged · no photo has key " + unknown + "\n",
       {}},
      {"tag of keys that match nothing",
       {"tag", "add", "--tag", "x", "--keys", keyFile({unknown, "f"})},
       1,
       "tagged 0 photo(s) “x” · 2 keys match no photo (" + unknown + ", f)\n",
       {}},
      {"a plan for a card that is not there",
       {"clear-card", dir / "nonexistent", "--plan"},
       1,
       "ERROR clear-card: no card at " + dir / "nonexistent",
       {state + "/clear_plan.json"}},
      {"the list of a card that is not there",
       {"card-list", dir / "nonexistent"},
       1,
       "ERROR card-list: no card at " + dir / "nonexistent",
       {}},
      {"staging-release with no records yet",
       {"staging-release", "--state", fresh},
       1,
       "ERROR staging-release: no records yet in " + fresh + " — nothing has been imported",
       {fresh}},
      {"restore-archive with no records yet",
       {"restore-archive", "--state", fresh},
       1,
       "ERROR restore-archive: no records yet in " + fresh + " — bring them back from a backup drive first",
       {fresh}},
      {"trust without its import, beside damaged settings",
       {"trust", cardRoot, "--no-import", "--state", damaged},
       1,
       "ERROR: cannot use the settings: " + damaged + "/config.json is not valid JSON",
       {damaged + "/cards.json"}},
  };
  // The cases share one library and run in table order. Both commands given the fresh folder rely
  // on this: the first is checked to have left it absent before the second starts.
  for (const auto& c : cases) {
    const auto r = cli(c.args);
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.out << r.err;
    // Joining the two streams accepts the message on either one, so a case does not pin which
    // stream carries it.
    EXPECT_THAT(r.out + r.err, HasSubstr(c.said)) << c.what;
    EXPECT_THAT(r.out, Not(HasSubstr("verified"))) << c.what;
    for (const std::string& path : c.unmade) EXPECT_FALSE(fileio::exists(path)) << c.what << ": " << path;
  }
  // Checked once after the whole table, so a change made by any of the cases shows here.
  EXPECT_EQ(fileio::readFile(notAFolder), "a file the user has");
  EXPECT_EQ(fileio::readFile(card), "bytes");

  // Some keys known: the rest are named, and what was done counts.
  const auto r = cli({"hide", "--keys", keyFile({"IMG_0001.JPG", unknown})});
  // One match is enough for status 0: here one of two keys is known, while the hide case above,
  // with none known, expects 1.
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // The whole output is compared, so any further line would fail.
  EXPECT_EQ(r.out, "hid 1 photo(s) — their copies and protection are unchanged · no photo has key " + unknown + "\n");
}

TEST_F(CommandWords, VersionAndShortHelpAnswerWithoutAStateFolder) {
  const struct {
    std::vector<std::string> args;
    // The version text includes its newline, so nothing may follow the version on that line; the
    // help texts pin only the first line.
    std::string starts;
  } cases[] = {
      {{"--version"}, "quietframe-native " QF_VERSION "\n"},
      {{"-h"}, "usage:\n"},
      {{"--help"}, "usage:\n"},
  };
  for (const auto& c : cases) {
    const auto r = engine(c.args, dir.path());
    EXPECT_EQ(r.status, 0) << c.args[0] << r.err;
    // With position 0, rfind can match only at the very start, so 0 means the output begins with
    // the text and any other result is npos.
    EXPECT_EQ(r.out.rfind(c.starts, 0), 0u) << c.args[0] << ": " << r.out;
    EXPECT_EQ(r.err, "") << c.args[0];
  }
  // Looked for after all three calls, in the folder each of them was given.
  EXPECT_FALSE(fileio::exists(dir / ".quietframe"));
}

}  // namespace
}  // namespace qf::e2e
