// The library page, marks, ratings, picks and tags through the engine.
#include <gtest/gtest.h>

#include "engine/core/local_time.h"
#include "engine/core/manifest_sql.h"
#include "engine/cli/frame.h"
#include "tests/e2e/library_support.h"

namespace qf::e2e {
namespace {

using Names = std::vector<std::string>;

// Runs the library commands through the engine and reads their answers back. page() serves runs
// that must succeed and print a JSON document, expectLine() serves commands whose whole output is
// one sentence, and the runs refused with status 2 call cli() directly, since page() expects
// status 0 and a quiet error stream. The marks a test sets stay in its manifest, so the order of
// calls within a test matters: later counts rest on what earlier commands changed.
class LibraryCommands : public LibraryFixture {
 protected:
  // Takes the options alone and puts the command name in front. The checks are EXPECTs, so after a
  // failed run the output still goes to the parser. Text on the error stream fails the test even
  // when the status is 0.
  json::Value page(std::vector<std::string> args) {
    args.insert(args.begin(), "library");
    auto r = cli(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return json::parse(r.out);
  }
  // Keeps the order of the document, so comparing the result checks the sorting as well as the
  // selection.
  static Names names(const json::Value& doc) {
    Names out;
    for (const auto& item : doc["items"]) out.push_back(item["name"]);
    return out;
  }
  // Runs a command and checks its one line and status.
  void expectLine(const std::vector<std::string>& args, const std::string& line, int status = 0,
                  const std::string& input = "") {
    // The comparison covers all of standard output, so an extra line or a missing line end fails
    // too. The error stream is shown when the status differs but is not checked itself.
    auto r = cli(args, input);
    EXPECT_EQ(r.out, line + "\n") << args[0];
    EXPECT_EQ(r.status, status) << args[0] << r.err;
  }
};

// Pins the answer for a library without marks. The three days hold 1, 2 and 1 photos, which add up
// to the total of 4.
TEST_F(LibraryCommands, FirstPageIsTheWholeDocumentNewestDayFirst) {
  auto m = manifest();
  // The import time differs from run to run, so the expected value comes from the manifest.
  const std::string importedAt =
      *ManifestSql::rows(*m, "SELECT imported_at FROM files WHERE src_name='DSC_0001.JPG'")[0][0];
  const json::Value doc = page({});
  // The items are copied from the answer itself, so this comparison is about the fields around
  // them; the names and the first item are checked separately below. Comparing whole documents
  // means that a field added to the page must be added here as well.
  const json::Value want = {
      {"total", 4},
      {"offset", 0},
      {"view", "photos"},
      {"hidden", 0},
      {"deleted", 0},
      {"removed", 0},
      {"trash_days", 30},
      {"all_tags", json::Value::array()},
      {"tag_albums", json::Value::array()},
      {"thumbs_backfilled", false},
      {"items", doc["items"]},
      {"day_counts", {{"2024-06-10", 1}, {"2024-05-01", 2}, {"2023-03-04", 1}}},
  };
  EXPECT_EQ(doc, want);
  EXPECT_EQ(names(doc), (Names{"DSC_0001.JPG", "IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.JPG"}));
  const std::string path = archive + "/2024/2024-06-10/DSC_0001.JPG";
  // An unmarked photo still carries every mark field: an empty tag list, rating 0 and a null pick.
  // The size is taken from the archived file, so the record must agree with what is on disk.
  const json::Value first = {
      {"key", key["DSC_0001.JPG"]},
      {"name", "DSC_0001.JPG"},
      {"size", *fileio::fileSize(path)},
      {"imported_at", importedAt},
      {"day", "2024-06-10"},
      {"thumb", nullptr},
      {"file", path},
      {"copies", {"archive"}},
      {"protected", true},
      {"tags", json::Value::array()},
      {"rating", 0},
      {"pick", nullptr},
  };
  EXPECT_EQ(doc["items"][0], first);
}

TEST_F(LibraryCommands, PagesFollowOffsetLimitViewsAndFilters) {
  // IMG_0001: beach, family trip, 5 stars, picked; IMG_0003: beach, 2 stars;
  // DSC_0001: rejected; IMG_0002: hidden.
  expectLine({"tag", "add", "--tag", "Beach", "--tag", "family  trip", "--keys", "-"},
             "tagged 1 photo(s) “Beach”, “family trip”", 0, keyLines({"IMG_0001.JPG"}));
  // Tags match without regard to case: IMG_0001 already has “Beach”, so only IMG_0003 changes,
  // giving 1 tagged and 1 already tagged. The sentence repeats the spelling typed here, while the
  // tag list checked at the end of this test keeps the first one.
  expectLine({"tag", "add", "--tag", "beach", "--keys", keyFile({"IMG_0003.JPG", "IMG_0001.JPG"})},
             "tagged 1 photo(s) “beach” · 1 already tagged");
  expectLine({"rate", "--stars", "5", "--keys", keyFile({"IMG_0001.JPG"})}, "rated 1 photo(s) ★★★★★");
  expectLine({"rate", "--stars", "2", "--keys", "-"}, "rated 1 photo(s) ★★", 0, keyLines({"IMG_0003.JPG"}));
  expectLine({"pick", "--keys", keyFile({"IMG_0001.JPG"})}, "picked 1 photo(s)");
  expectLine({"reject", "--keys", keyFile({"DSC_0001.JPG"})},
             "rejected 1 photo(s) — nothing is deleted; Delete removes them when you're ready");
  // From here on the default view holds 3 of the 4 photos.
  expectLine({"hide", "--keys", keyFile({"IMG_0002.JPG"})},
             "hid 1 photo(s) — their copies and protection are unchanged");

  // The total counts what the view and filter match, not what the page shows: offset 1 with limit
  // 1 gives one name and a total of 3. The offset is the one the page reports, which can differ
  // from the one asked for.
  struct Case {
    std::vector<std::string> args;
    Names want;
    int total;
    int offset;
  };
  // An offset past the end comes back as the total, so 9 becomes 3, with no items. Several tags
  // must all be on a photo, so adding an unknown one leaves nothing. Unflagged means neither
  // picked nor rejected. A minimum of 9 stars still finds the photo with 5, so a number above the
  // scale acts as its top.
  const Case cases[] = {
      {{}, {"DSC_0001.JPG", "IMG_0001.JPG", "IMG_0003.JPG"}, 3, 0},
      {{"--offset", "1", "--limit", "1"}, {"IMG_0001.JPG"}, 3, 1},
      {{"--offset", "9"}, {}, 3, 3},
      {{"--limit", "0"}, {}, 3, 0},
      {{"--view", "hidden"}, {"IMG_0002.JPG"}, 1, 0},
      {{"--view", "deleted"}, {}, 0, 0},
      {{"--tag", "BEACH"}, {"IMG_0001.JPG", "IMG_0003.JPG"}, 2, 0},
      {{"--tag", "Beach", "--tag", " family   trip "}, {"IMG_0001.JPG"}, 1, 0},
      {{"--tag", "beach", "--tag", "nowhere"}, {}, 0, 0},
      {{"--pick", "picks"}, {"IMG_0001.JPG"}, 1, 0},
      {{"--pick", "rejects"}, {"DSC_0001.JPG"}, 1, 0},
      {{"--pick", "unflagged"}, {"IMG_0003.JPG"}, 1, 0},
      {{"--min-stars", "2"}, {"IMG_0001.JPG", "IMG_0003.JPG"}, 2, 0},
      {{"--min-stars", "9"}, {"IMG_0001.JPG"}, 1, 0},
      {{"--tag", "beach", "--pick", "unflagged", "--min-stars", "1"}, {"IMG_0003.JPG"}, 1, 0},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(::testing::PrintToString(tc.args));
    const json::Value doc = page(tc.args);
    EXPECT_EQ(names(doc), tc.want);
    EXPECT_EQ(doc["total"], tc.total);
    EXPECT_EQ(doc["offset"], tc.offset);
    // The hidden count belongs to the whole library: it stays 1 even where the filter matches no
    // photo.
    EXPECT_EQ(doc["hidden"], 1);
  }
  // A value outside its option's rule is refused, never read as the first page.
  for (const std::vector<std::string>& value : {std::vector<std::string>{"--offset", "-3"}, {"--limit", "-1"},
                                                {"--offset", "x"}, {"--view", "anything"}, {"--pick", "bogus"},
                                                {"--min-stars", "two"}}) {
    std::vector<std::string> args{"library"};
    args.insert(args.end(), value.begin(), value.end());
    // The limit 0 and the minimum of 9 stars were accepted above; a negative number, a word in
    // place of a number and an unknown view or pick name are not.
    const auto r = cli(args);
    EXPECT_EQ(r.status, 2) << value[0];
    EXPECT_EQ(r.out, "") << value[0];
  }
  const json::Value doc = page({"--view", "photos"});
  EXPECT_EQ(doc["view"], "photos");
  EXPECT_EQ(doc["all_tags"], json::parse(R"([{"tag":"Beach","count":2},{"tag":"family trip","count":1}])"));
  // IMG_0001 is at index 1 because DSC_0001, from a later day, comes first.
  const json::Value& img1 = doc["items"][1];
  EXPECT_EQ(img1["tags"], json::parse(R"(["Beach","family trip"])"));
  EXPECT_EQ(img1["rating"], 5);
  EXPECT_EQ(img1["pick"], 1);
  // A pick is 1, a reject is -1, and a photo with no flag has null, as the first test shows.
  // Rating 0 stands for no rating.
  EXPECT_EQ(doc["items"][0]["pick"], -1);
  EXPECT_EQ(doc["items"][0]["rating"], 0);
}

// The keys-only listing gives every photo of the view and filter, in the
// pages' order, with what acting on them needs.
TEST_F(LibraryCommands, TheKeysOnlyListingHoldsEveryPhotoOfTheViewInPageOrder) {
  ASSERT_EQ(cli({"tag", "add", "--tag", "Trip", "--keys", keyFile({"IMG_0002.JPG", "DSC_0001.JPG"})}).status, 0);
  auto r = cli({"library", "--keys-only"});
  ASSERT_EQ(r.status, 0) << r.err;
  const json::Value all = json::parse(r.out);
  EXPECT_EQ(all["total"], 4);
  Names listed;
  for (const auto& photo : all["photos"]) listed.push_back(photo["key"]);
  // A limit of 4 puts the whole library on one page, so the two key lists can be compared in full,
  // order included.
  const json::Value firstPage = page({"--limit", "4"});
  Names paged;
  for (const auto& item : firstPage["items"]) paged.push_back(item["key"]);
  EXPECT_EQ(listed, paged);
  // An entry holds the key, size and tags and nothing more; a further field would fail this
  // comparison.
  EXPECT_EQ(all["photos"][0], (json::Value{{"key", key["DSC_0001.JPG"]},
                                           {"size", firstPage["items"][0]["size"]},
                                           {"tags", {"Trip"}}}));
  // The tag filter narrows this listing as it does the pages: 2 of the 4 photos carry the tag.
  r = cli({"library", "--keys-only", "--tag", "Trip"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(json::parse(r.out)["total"], 2);
  // The paging options belong to the pages.
  r = cli({"library", "--keys-only", "--offset", "1"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
}

// One chain of steps, each resting on the one before: IMG_0001 is hidden, deleted and restored,
// while IMG_0003 is deleted, removed from the trash and forgotten.
TEST_F(LibraryCommands, MarksMoveAPhotoThroughItsLifecycleWithTheirSentences) {
  // A key of full length that belongs to no photo. It is named at the end of the sentence, the
  // other keys are still acted on, and the status stays 0.
  const std::string stranger(64, 'e');
  expectLine({"hide", "--keys", keyFile({"IMG_0001.JPG", stranger, "IMG_0002.JPG"})},
             "hid 2 photo(s) — their copies and protection are unchanged · no photo has key " + stranger);
  expectLine({"unhide", "--keys", "-"}, "unhid 1 photo(s)", 0, keyLines({"IMG_0002.JPG"}));
  expectLine({"delete", "--keys", "-"},
             "moved 2 photo(s) to Recently Deleted — their copies stay for 30 days (Restore undoes it)",
             0, keyLines({"IMG_0001.JPG", "IMG_0003.JPG"}));
  EXPECT_EQ(names(page({"--view", "deleted"})), (Names{"IMG_0001.JPG", "IMG_0003.JPG"}));
  // IMG_0001 still has its hidden mark, but a deleted photo is listed only under the deleted view.
  EXPECT_EQ(names(page({"--view", "hidden"})), Names{});
  const json::Value deleted = page({"--view", "deleted"});
  EXPECT_EQ(deleted["deleted"], 2);
  const std::string at = deleted["items"][0]["deleted_at"];
  // The due day is worked out from the deletion time the page reports, not from the test's own
  // clock, so a run that crosses midnight still agrees. A photo deleted at noon on 1 June is due
  // on 1 July.
  auto due = localtime::parseIsoTimestamp(at).value() + std::chrono::hours(24 * 30);
  EXPECT_EQ(deleted["items"][0]["removes_on"], localtime::day(due));

  // Restore brings IMG_0001 back hidden, as it was before the delete.
  expectLine({"restore", "--keys", keyFile({"IMG_0001.JPG", "IMG_0002.JPG"})},
             "restored 1 photo(s) · 1 not in Recently Deleted");
  EXPECT_EQ(names(page({"--view", "hidden"})), Names{"IMG_0001.JPG"});
  // Forget acts only on removed photos.
  expectLine({"forget", "--keys", keyFile({"IMG_0003.JPG"})},
             "0 removed photo(s) will be imported again if a card or folder still holds them");
  // Only the listed key is emptied. XDG_DATA_HOME points into the test's own folder, because the
  // desktop Trash is found through it and the user's real one must stay out of the test.
  auto trash = cli({"trash", "empty", "--keys", keyFile({"IMG_0003.JPG"})}, "",
                   {{"XDG_DATA_HOME", dir / "xdg"}});
  EXPECT_EQ(trash.out, "removed 1 photo(s): 1 copies moved to the Trash or deleted\n") << trash.err;
  EXPECT_EQ(names(page({"--view", "removed"})), Names{"IMG_0003.JPG"});
  expectLine({"forget", "--keys", keyFile({"IMG_0003.JPG"})},
             "1 removed photo(s) will be imported again if a card or folder still holds them");
  // Removing a photo keeps its record, which the removed view has just listed; forgetting drops
  // the record, and with it the key by which an import would know the photo.
  EXPECT_FALSE(manifest()->knows(key["IMG_0003.JPG"]));
  expectLine({"unflag", "--keys", keyFile({"IMG_0001.JPG"})}, "cleared the flag of 0 photo(s) · 1 without a flag");
  expectLine({"rate", "--stars", "0", "--keys", keyFile({"IMG_0001.JPG"})},
             "cleared the rating of 0 photo(s) · 1 without a rating");
  // A tag that exists nowhere is no error. The photo counts as being without it, and the unknown
  // key is reported apart from that count.
  expectLine({"tag", "remove", "--tag", "nothing here", "--keys", keyFile({"IMG_0001.JPG", stranger})},
             "removed “nothing here” from 0 photo(s) · 1 without it · no photo has key " + stranger);
}

// Each line counts the photos the command changed. Run again on the same
// photos, as an Undo is once they changed hands, a command changes nothing
// and says how many were so already; the page's counts stay true.
TEST_F(LibraryCommands, ACommandRunAgainCountsOnlyWhatItChanged) {
  const std::string two = keyFile({"IMG_0001.JPG", "IMG_0002.JPG"});
  const std::string kept = " — their copies and protection are unchanged";
  const std::string days = " — their copies stay for 30 days (Restore undoes it)";
  const std::string rejected = " — nothing is deleted; Delete removes them when you're ready";
  // The sentences expected from the first run and from the same command repeated at once.
  struct Case {
    std::vector<std::string> args;
    std::string first;
    std::string again;
  };
  // The order of the rows matters, since they share two photos: unhide needs the hide before it,
  // restore the delete, and tag remove the tag add. Reject follows pick and still counts 2,
  // because it replaces the other flag, and unflag then clears it.
  const Case cases[] = {
      {{"hide"}, "hid 2 photo(s)" + kept, "hid 0 photo(s)" + kept + " · 2 already hidden"},
      {{"unhide"}, "unhid 2 photo(s)", "unhid 0 photo(s) · 2 not hidden"},
      {{"delete"}, "moved 2 photo(s) to Recently Deleted" + days,
       "moved 0 photo(s) to Recently Deleted" + days + " · 2 already deleted"},
      {{"restore"}, "restored 2 photo(s)", "restored 0 photo(s) · 2 not in Recently Deleted"},
      {{"pick"}, "picked 2 photo(s)", "picked 0 photo(s) · 2 already picked"},
      {{"reject"}, "rejected 2 photo(s)" + rejected, "rejected 0 photo(s)" + rejected + " · 2 already rejected"},
      {{"unflag"}, "cleared the flag of 2 photo(s)", "cleared the flag of 0 photo(s) · 2 without a flag"},
      {{"rate", "--stars", "3"}, "rated 2 photo(s) ★★★", "rated 0 photo(s) ★★★ · 2 already rated ★★★"},
      {{"rate", "--stars", "0"}, "cleared the rating of 2 photo(s)",
       "cleared the rating of 0 photo(s) · 2 without a rating"},
      {{"tag", "add", "--tag", "Beach"}, "tagged 2 photo(s) “Beach”", "tagged 0 photo(s) “Beach” · 2 already tagged"},
      {{"tag", "remove", "--tag", "beach"}, "removed “beach” from 2 photo(s)",
       "removed “beach” from 0 photo(s) · 2 without it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--keys", two});
    expectLine(args, c.first);
    expectLine(args, c.again);
  }
  // Hidden, one unhidden by hand, then the Undo of the hide.
  expectLine({"hide", "--keys", two}, "hid 2 photo(s)" + kept);
  expectLine({"unhide", "--keys", keyFile({"IMG_0001.JPG"})}, "unhid 1 photo(s)");
  // The list names both photos but only IMG_0002 is still hidden, so the two counts are 1 and 1
  // and together cover the list.
  expectLine({"unhide", "--keys", two}, "unhid 1 photo(s) · 1 not hidden");
  const json::Value doc = page({});
  EXPECT_EQ(doc["hidden"], 0);
  EXPECT_EQ(doc["total"], 4);
}

// An empty key list acts on nothing; it never stands for every photo.
TEST_F(LibraryCommands, EmptyKeyListsActOnNothing) {
  // Puts two photos in Recently Deleted first, so that restore and trash empty would have
  // something to act on if an empty list were taken to mean everything.
  expectLine({"delete", "--keys", keyFile({"IMG_0001.JPG", "IMG_0002.JPG"})},
             "moved 2 photo(s) to Recently Deleted — their copies stay for 30 days (Restore undoes it)");
  const std::string empty = dir.write("keys/empty", "");
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string line;
  };
  // Empty lists come both as a file and through standard input. Lines that are blank or hold only
  // spaces are not keys, so they are not reported as unknown photos either.
  const Case cases[] = {
      {{"hide", "--keys", empty}, "", "hid 0 photo(s) — their copies and protection are unchanged"},
      {{"restore", "--keys", "-"}, "", "restored 0 photo(s)"},
      {{"tag", "add", "--tag", "x", "--keys", "-"}, "\n \n", "tagged 0 photo(s) “x”"},
      {{"trash", "empty", "--keys", empty}, "", "removed 0 photo(s): 0 copies moved to the Trash or deleted"},
      {{"trash", "empty", "--keys", "-"}, "", "removed 0 photo(s): 0 copies moved to the Trash or deleted"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.args[0]);
    expectLine(tc.args, tc.line, 0, tc.input);
  }
  // A list that cannot be read is no empty list: it is refused.
  const auto r = cli({"restore", "--keys", dir / "keys/missing"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, cli::refusalLine("restore", "can't read the key list \"" + dir / "keys/missing" +
                                                 "\": No such file or directory") + "\n");
  // Both photos are still in Recently Deleted and the archived file is still in place, so none of
  // the commands above acted on them.
  EXPECT_EQ(page({"--view", "deleted"})["total"], 2);
  EXPECT_TRUE(fileio::exists(archive + "/2024/2024-05-01/IMG_0001.JPG"));
}

TEST_F(LibraryCommands, MissingArgumentsAreRefusedInOneLine) {
  // A valid key list, so that a refusal comes from the argument under test and not from the keys.
  const std::string keys = keyFile({"IMG_0001.JPG"});
  struct Case {
    std::vector<std::string> args;
    std::string reason;
  };
  // Each row gives the arguments and the reason they are refused with. A missing value, a missing
  // option and a wrong value have different wordings, and a wrong value is quoted as typed: 2.5
  // stars is refused, not cut to 2.
  const Case cases[] = {
      {{"hide"}, "needs --keys"},
      {{"forget", "--keys"}, "--keys takes a value"},
      {{"unflag"}, "needs --keys"},
      {{"rate", "--stars", "3"}, "needs --keys"},
      {{"rate", "--keys", keys}, "needs --stars 0-5"},
      {{"rate", "--stars", "6", "--keys", keys}, "--stars takes 0 to 5, not \"6\""},
      {{"rate", "--stars", "-1", "--keys", keys}, "--stars takes 0 to 5, not \"-1\""},
      {{"rate", "--stars", "2.5", "--keys", keys}, "--stars takes 0 to 5, not \"2.5\""},
      {{"export", "--keys", keys}, "needs --to"},
      {{"export", "--to", dir / "out"}, "needs --keys"},
      {{"trash"}, "needs empty"},
      {{"trash", "now"}, "takes empty, not \"now\""},
      {{"trash", "empty", "--keys"}, "--keys takes a value"},
      {{"tag"}, "needs add|remove|link|unlink"},
      {{"tag", "rename", "--tag", "a", "--keys", keys}, "takes add|remove|link|unlink, not \"rename\""},
      {{"tag", "add", "--tag", "   ", "--keys", keys}, "add needs --tag NAME"},
      {{"tag", "add", "--tag", "a"}, "add needs --keys FILE|-"},
      {{"tag", "unlink"}, "unlink needs --tag NAME"},
      {{"tag", "link", "--tag", "a"}, "link needs --album ALBUM"},
      {{"source-tags"}, "needs --card, --folder, --camera or --photos"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(::testing::PrintToString(tc.args));
    auto r = cli(tc.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    // The line names the command by its first word alone, also for trash empty and tag add.
    EXPECT_EQ(r.err, cli::refusalLine(tc.args[0], tc.reason) + "\n");
  }
  // The refused rate commands had a valid key list, yet no rating was stored.
  EXPECT_EQ(ManifestSql::rows(*manifest(), "SELECT COUNT(*) FROM library_ratings")[0][0], "0");
}

TEST_F(LibraryCommands, TagsAreNormalisedAndLinkedToAlbums) {
  // Six characters over the limit: the tag is cut to its first 64, not refused. In the other tag
  // the outer spaces go and inner runs shrink to one.
  const std::string longTag(70, 'x');
  expectLine({"tag", "add", "--tag", "  Summer    2024 ", "--tag", longTag, "--keys", keyFile({"IMG_0001.JPG"})},
             "tagged 1 photo(s) “Summer 2024”, “" + longTag.substr(0, 64) + "”");
  // The link finds the tag in another case, and the page below lists it under its first spelling.
  // The album name has its spaces tidied in the same way.
  expectLine({"tag", "link", "--tag", "SUMMER 2024", "--album", " Best  of "},
             "linked “SUMMER 2024” to “Best of” — photos go there once Google Photos is set up");
  // A tag that no photo carries can be linked too. The unlink that follows finds it in lower case,
  // so one link is left for the page to list.
  expectLine({"tag", "link", "--tag", "Trip", "--album", "Trips"},
             "linked “Trip” to “Trips” — photos go there once Google Photos is set up");
  expectLine({"tag", "unlink", "--tag", "trip"},
             "“trip” is no longer linked to an album — photos already there stay");
  EXPECT_EQ(page({})["tag_albums"], json::parse(R"([{"tag":"Summer 2024","album":"Best of"}])"));
}

TEST_F(LibraryCommands, SourceTagsShowSetAndClearPerSource) {
  // The trusted card has both a UUID and a name, so that the commands below can refer to it by
  // either.
  ASSERT_TRUE(fileio::replaceFile(state + "/cards.json",
                                  R"([{"uuid":"AB-12","name":"EOS","match":"uuid"}])").ok());
  writeConfig({{"folders", {{{"path", dir / "drop"}, {"id", "Drop"}}}}});
  // Spaces around the commas are dropped, “A” counts as a repeat of “a”, and the empty entries
  // vanish, which leaves two tags.
  expectLine({"source-tags", "--card", "EOS", "--tags", "a, A ,b,, "},
             "photos imported from card 'EOS' will be tagged “a”, “b”");
  expectLine({"source-tags", "--card", "AB-12", "--folder", "Drop"}, "a, b");
  expectLine({"source-tags", "--photos", "--json"}, R"({"tags":[]})");
  expectLine({"source-tags", "--camera", "X100", "--tags", "street"},
             "photos imported from camera 'X100' will be tagged “street”");
  expectLine({"source-tags", "--camera", "X100", "--json"}, R"({"tags":["street"]})");
  // Clear wins over the tags given with it: “x” is not set, as the next command and the table at
  // the end show.
  expectLine({"source-tags", "--folder", "Drop", "--clear", "--tags", "x"},
             "watched folder 'Drop' no longer tags its imports");
  expectLine({"source-tags", "--folder", "Drop"}, "watched folder 'Drop' has no import tags");
  // A source that does not exist gives status 1 and a plain sentence on standard output, unlike
  // malformed arguments, which give status 2 and an empty standard output.
  expectLine({"source-tags", "--card", "Nope"}, "no trusted card matches 'Nope'", 1);
  expectLine({"source-tags", "--folder", "Nope"}, "no watched folder 'Nope'", 1);
  // The card's tags are stored under its UUID although they were set by its name. The cleared
  // folder has no row left.
  EXPECT_EQ(ManifestSql::rows(*manifest(), "SELECT kind, ident, tag FROM source_tags ORDER BY kind, tag"),
            (std::vector<Manifest::Row>{{"camera", "X100", "street"}, {"card", "AB-12", "a"}, {"card", "AB-12", "b"}}));
}

}  // namespace
}  // namespace qf::e2e
