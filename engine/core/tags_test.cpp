/*
 * Checks the tag operations against a real manifest database in a temporary directory, and the
 * text rules and sidecar output without one. The fixture opens a new manifest for each test and
 * offers helpers that record files and insert import tags. Tests then call the Tags functions and
 * compare their return values, or the rows read back through SQL, with literal expectations. Some
 * rows are written by direct SQL to set up states such as a deleted photo or an earlier time
 * stamp.
 */
#include "engine/core/manifest_sql.h"
#include "engine/core/tags.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/temp_dir.h"

namespace qf {
namespace {

using Row = Manifest::Row;

class TagsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Manifest::open(dir_ / "manifest.db");
    // A fatal failure in SetUp() makes GoogleTest skip the test body, so no test runs with a null
    // `m`.
    ASSERT_TRUE(opened.ok()) << opened.error().describe();
    m = std::move(opened).value();
  }

  // Makes `key` known to the manifest, which the operations over keys require. Without a session
  // the file belongs to no import. An ASSERT in a helper leaves only the helper, not the calling
  // test.
  void addFile(const std::string& key, std::optional<int64_t> session) {
    ASSERT_TRUE(m->recordImport({key, "sha-" + key, 10, key + ".JPG", "/arc/" + key + ".JPG",
                                 "2024-05-01T10:00:00.000000", std::nullopt, session, std::nullopt})
                    .ok());
  }
  // Inserts directly instead of through setSourceTags(), so the text is stored as given, without
  // normalising, and rows for one source can be added one at a time.
  void sourceTag(const std::string& kind, const std::string& ident, const std::string& tag) {
    ASSERT_TRUE(ManifestSql::run(*m, "INSERT INTO source_tags (kind, ident, tag) VALUES (?, ?, ?)",
                             {kind, ident, tag})
                    .ok());
  }
  std::vector<Row> libraryTags() const {
    return ManifestSql::rows(*m, "SELECT quick_key, tag FROM library_tags ORDER BY quick_key, tag");
  }

  // Declared before `m`, so it is destroyed after it and the manifest is gone before its directory
  // object.
  testing::TempDir dir_;
  std::unique_ptr<Manifest> m;
};

TEST_F(TagsTest, AllSourceTagsGroupsBySourceInKindThenIdentOrder) {
  EXPECT_TRUE(Tags::allSourceTags(*m).empty());
  sourceTag("card", "UUID-A", "beach");
  sourceTag("card", "UUID-A", "Zoo");
  sourceTag("card", "UUID-A", "apple");
  sourceTag("camera", "X100", "street");
  sourceTag("card", "/media/user/EOS", "work");
  sourceTag("folder", "/home/u/Drop", "inbox");
  // "Zoo" comes last although "Z" sorts before "a" as a byte, which shows that tags ignore case.
  // Idents compare as bytes: "/" comes before "U".
  EXPECT_EQ(Tags::allSourceTags(*m),
            (std::vector<Tags::SourceTags>{
                {"camera", "X100", {"street"}},
                {"card", "/media/user/EOS", {"work"}},
                {"card", "UUID-A", {"apple", "beach", "Zoo"}},
                {"folder", "/home/u/Drop", {"inbox"}},
            }));
}

TEST_F(TagsTest, ApplySourceTagsTagsOnlyTheSessionsFilesFromItsSourceAndUuid) {
  // The card was trusted under its UUID and, earlier, by its mount path.
  const int64_t session = m->createSession("card", "/media/user/RENAMED", "UUID-1").value();
  // Same card and UUID as the first session, so file "c" shows that files are chosen by session id
  // and not by source.
  const int64_t other = m->createSession("card", "/media/user/RENAMED", "UUID-1").value();
  addFile("a", session);
  addFile("b", session);
  addFile("c", other);
  addFile("d", std::nullopt);
  sourceTag("card", "UUID-1", "Family");
  sourceTag("card", "/media/user/RENAMED", "Trip");
  // The next two rows must not match: one has another UUID, the other has the right UUID under the
  // wrong kind.
  sourceTag("card", "UUID-2", "Nope");
  sourceTag("folder", "UUID-1", "Wrong kind");
  // "a" already holds the tag in another case and with its own stamp; both must survive.
  ASSERT_TRUE(ManifestSql::run(*m, "INSERT INTO library_tags (quick_key, tag, added_at)"
                           " VALUES ('a', 'FAMILY', 'earlier')")
                  .ok());

  Tags::applySourceTags(*m, session);
  EXPECT_EQ(libraryTags(), (std::vector<Row>{{"a", "FAMILY"}, {"a", "Trip"}, {"b", "Family"}, {"b", "Trip"}}));
  // The lower-case 'family' finds the row "FAMILY" because the column compares without regard to
  // case.
  EXPECT_EQ(ManifestSql::rows(*m, "SELECT added_at FROM library_tags WHERE quick_key='a' AND tag='family'"),
            (std::vector<Row>{{"earlier"}}));
  // One time stamp for the whole call.
  auto stamps = ManifestSql::rows(*m, "SELECT DISTINCT added_at FROM library_tags WHERE added_at <> 'earlier'");
  // Fatal, because the next check reads the first row.
  ASSERT_EQ(stamps.size(), 1u);
  EXPECT_TRUE(std::regex_match(*stamps[0][0], std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6})")));

  // Applying again changes nothing.
  Tags::applySourceTags(*m, session);
  EXPECT_EQ(libraryTags().size(), 4u);
}

TEST_F(TagsTest, ApplySourceTagsDoesNothingWithoutASessionOrTags) {
  const int64_t untagged = m->createSession("camera", "X100", std::nullopt).value();
  const int64_t noUuid = m->createSession("card", "/media/user/EOS", std::nullopt).value();
  addFile("a", untagged);
  addFile("b", noUuid);
  // The file names session 999, but no such session was created, so there is no source to look up.
  addFile("c", 999);
  sourceTag("card", "UUID-1", "Family");  // the second session records no UUID
  // The trailing blank makes this a different ident, since idents are matched exactly.
  sourceTag("camera", "X100 ", "Near miss");
  sourceTag("card", "999", "Not a session");

  // The ids cover a source without tags, a session without a UUID, and two sessions that do not
  // exist.
  for (int64_t id : {untagged, noUuid, int64_t{999}, int64_t{-1}}) {
    SCOPED_TRACE(id);
    Tags::applySourceTags(*m, id);
    EXPECT_TRUE(libraryTags().empty());
  }
}

TEST(TagRule, NormalizeAndParseList) {
  struct Case {
    const char* text;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"   \t\n ", std::nullopt},
      {"", std::nullopt},
      {"  Summer \t  2024\n", "Summer 2024"},
      {"a\u00A0b\u2003c", "a b c"},  // Unicode white space splits words too
      {"Beach", "Beach"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.text);
    EXPECT_EQ(Tags::normalize(tc.text), tc.want);
  }
  EXPECT_EQ(Tags::normalize(std::string(70, 'x')), std::string(64, 'x'));
  // Characters, not bytes: 70 two-byte letters keep 64 of them; a letter with
  // a combining accent counts once.
  std::string umlauts;
  for (int i = 0; i < 70; ++i) umlauts += "\xC3\xBC";
  // Each letter is two bytes, so 64 letters are 128 bytes.
  EXPECT_EQ(Tags::normalize(umlauts), umlauts.substr(0, 128));
  std::string accented;
  // Each round adds three bytes, one for "e" and two for the accent, that form one character. The
  // 65th is cut off, leaving 64 * 3 = 192 bytes.
  for (int i = 0; i < 65; ++i) accented += "e\xCC\x81";
  EXPECT_EQ(Tags::normalize(accented), accented.substr(0, 64 * 3));
  // The cut may leave a trailing blank.
  EXPECT_EQ(Tags::normalize(std::string(63, 'a') + " b"), std::string(63, 'a') + " ");

  // The four pieces are "Beach", " beach ", an empty one and " Family  trip"; the second repeats
  // the first once folded and the third is dropped.
  EXPECT_EQ(Tags::parseList("Beach, beach ,, Family  trip"), (std::vector<std::string>{"Beach", "Family trip"}));
  EXPECT_EQ(Tags::parseList(""), std::vector<std::string>{});
  EXPECT_EQ(Tags::parseList("a,A,b"), (std::vector<std::string>{"a", "b"}));
}

TEST(TagSidecar, WritesRatingRejectAndEscapedSubjects) {
  EXPECT_EQ(Tags::sidecar({}, 0, std::nullopt), std::nullopt);
  EXPECT_EQ(Tags::sidecar({}, 0, 1), std::nullopt);  // a pick alone has nothing to write
  const std::string head =
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
      " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
      "  <rdf:Description rdf:about=\"\"\n"
      "    xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
      "    xmlns:dc=\"http://purl.org/dc/elements/1.1/\"";
  const std::string tail = "</rdf:Description>\n </rdf:RDF>\n</x:xmpmeta>\n";
  // The four stars give way to -1. Without tags the element stays empty, so the tail follows ">"
  // directly.
  EXPECT_EQ(Tags::sidecar({}, 4, -1), head + "\n    xmp:Rating=\"-1\">" + tail);
  EXPECT_EQ(Tags::sidecar({}, 3, 1), head + "\n    xmp:Rating=\"3\">" + tail);
  // A rating of 0 writes no attribute, so ">" comes straight after the head. The apostrophe stays
  // as it is.
  EXPECT_EQ(Tags::sidecar({"Beach", "R&D <raw> \"best\" it's"}, 0, std::nullopt),
            head + ">\n   <dc:subject>\n    <rdf:Bag>\n"
                   "     <rdf:li>Beach</rdf:li>\n"
                   "     <rdf:li>R&amp;D &lt;raw&gt; &quot;best&quot; it's</rdf:li>\n"
                   "    </rdf:Bag>\n   </dc:subject>\n  " + tail);
}

// Each operation counts the known photos it changed, and apart those that
// were already as it asks.
TEST_F(TagsTest, AddRemoveRateAndPickCountWhatTheyChangedOfKnownPhotos) {
  addFile("a", std::nullopt);
  addFile("b", std::nullopt);
  // Keys the manifest does not know are skipped; a key given twice counts once.
  EXPECT_EQ(Tags::add(*m, {"a", "zz", "b", "a"}, {" Beach ", "  ", "family   trip"}), (ChangeCount{2, 0}));
  EXPECT_EQ(libraryTags(), (std::vector<Row>{{"a", "Beach"}, {"a", "family trip"}, {"b", "Beach"}, {"b", "family trip"}}));
  EXPECT_EQ(Tags::add(*m, {"a"}, {"BEACH"}), (ChangeCount{0, 1}));  // already there in another case
  EXPECT_EQ(Tags::tags(*m, "a"), (std::vector<std::string>{"Beach", "family trip"}));
  // One new tag is enough for a photo to count as changed, even though it already held the other.
  EXPECT_EQ(Tags::add(*m, {"a", "b"}, {"beach", "Sea"}), (ChangeCount{2, 0}));  // one of two is new
  EXPECT_EQ(Tags::add(*m, {"a"}, {}), (ChangeCount{0, 1}));
  EXPECT_EQ(Tags::remove(*m, {"a", "zz"}, {"BEACH"}), (ChangeCount{1, 0}));
  // "a" lost the tag in the call before and counts as already; "b" still held it.
  EXPECT_EQ(Tags::remove(*m, {"a", "b"}, {"beach"}), (ChangeCount{1, 1}));
  EXPECT_EQ(Tags::tags(*m, "a"), (std::vector<std::string>{"family trip", "Sea"}));

  EXPECT_EQ(Tags::rating(*m, "a"), (Tags::Rating{0, std::nullopt}));
  // 7 is stored as 5, and the unknown "zz" is in neither count.
  EXPECT_EQ(Tags::setRating(*m, {"a", "zz"}, 7), (ChangeCount{1, 0}));
  EXPECT_EQ(Tags::rating(*m, "a"), (Tags::Rating{5, std::nullopt}));
  EXPECT_EQ(Tags::setRating(*m, {"a", "b"}, 5), (ChangeCount{1, 1}));
  EXPECT_EQ(Tags::setPick(*m, {"a"}, -1), (ChangeCount{1, 0}));
  EXPECT_EQ(Tags::rating(*m, "a"), (Tags::Rating{5, -1}));  // rejecting keeps the stars
  EXPECT_EQ(Tags::setPick(*m, {"a"}, -1), (ChangeCount{0, 1}));
  // "b" never had a flag, so clearing it changes nothing.
  EXPECT_EQ(Tags::setPick(*m, {"a", "b"}, std::nullopt), (ChangeCount{1, 1}));
  EXPECT_EQ(Tags::rating(*m, "a"), (Tags::Rating{5, std::nullopt}));
  EXPECT_EQ(Tags::setRating(*m, {"a"}, -2), (ChangeCount{1, 0}));
  EXPECT_EQ(Tags::rating(*m, "a"), (Tags::Rating{0, std::nullopt}));
  // The stars were cleared by -2 just before, so 0 asks for the state that is already there.
  EXPECT_EQ(Tags::setRating(*m, {"a"}, 0), (ChangeCount{0, 1}));
  // Rating an unknown key must not leave a row behind either.
  EXPECT_TRUE(ManifestSql::rows(*m, "SELECT 1 FROM library_ratings WHERE quick_key='zz'").empty());
}

TEST_F(TagsTest, AllCountsPhotosOutsideTheTrashAndAlbumsKeepTheStoredForm) {
  for (const char* key : {"a", "b", "c"}) addFile(key, std::nullopt);
  Tags::add(*m, {"a", "b"}, {"beach"});
  Tags::add(*m, {"c"}, {"Zoo"});
  ASSERT_TRUE(ManifestSql::run(*m, "INSERT INTO library_marks (quick_key, deleted_at) VALUES ('b', 't')").ok());
  ASSERT_TRUE(ManifestSql::run(*m, "INSERT INTO library_marks (quick_key, hidden_at) VALUES ('c', 't')").ok());
  // "beach" is on two photos, but "b" is deleted and leaves 1. The hidden "c" still counts for
  // "Zoo".
  EXPECT_EQ(Tags::all(*m), (std::vector<Tags::TagCount>{{"beach", 1}, {"Zoo", 1}}));

  Tags::setAlbum(*m, "BEACH", " Summer   best ");
  // No photo carries this tag, so the link keeps the normalised spelling that was typed.
  Tags::setAlbum(*m, " New  tag ", "Album");
  Tags::setAlbum(*m, "   ", "Nothing");
  EXPECT_EQ(Tags::albumLinks(*m), (std::vector<Tags::AlbumLink>{{"beach", "Summer best"}, {"New tag", "Album"}}));
  // The link goes although the case differs. The next call unlinks by a blank title instead of an
  // absent one.
  Tags::setAlbum(*m, "new TAG", std::nullopt);
  Tags::setAlbum(*m, "beach", "  ");
  EXPECT_TRUE(Tags::albumLinks(*m).empty());
}

TEST_F(TagsTest, SourceTagsAreReplacedWholeAndListedBySource) {
  // " A " comes before "a", so the form "A" is kept, and the empty entry is dropped.
  Tags::setSourceTags(*m, "card", "UUID-A", {"b", " A ", "", "a"});
  EXPECT_EQ(Tags::sourceTags(*m, "card", "UUID-A"), (std::vector<std::string>{"A", "b"}));
  Tags::setSourceTags(*m, "camera", "B", {"x"});
  // "camera" sorts before "card", although its tags were set later.
  EXPECT_EQ(Tags::allSourceTags(*m).front().kind, "camera");
  Tags::setSourceTags(*m, "card", "UUID-A", {});
  EXPECT_TRUE(Tags::sourceTags(*m, "card", "UUID-A").empty());
}

}  // namespace
}  // namespace qf
