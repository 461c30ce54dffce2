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
    ASSERT_TRUE(opened.ok()) << opened.error().describe();
    m = std::move(opened).value();
  }

  void addFile(const std::string& key, std::optional<int64_t> session) {
    ASSERT_TRUE(m->recordImport({key, "sha-" + key, 10, key + ".JPG", "/arc/" + key + ".JPG",
                                 "2024-05-01T10:00:00.000000", std::nullopt, session, std::nullopt})
                    .ok());
  }
  void sourceTag(const std::string& kind, const std::string& ident, const std::string& tag) {
    ASSERT_TRUE(m->runPublic("INSERT INTO source_tags (kind, ident, tag) VALUES (?, ?, ?)",
                             {kind, ident, tag})
                    .ok());
  }
  std::vector<Row> libraryTags() const {
    return m->queryRows("SELECT quick_key, tag FROM library_tags ORDER BY quick_key, tag");
  }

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
  const int64_t other = m->createSession("card", "/media/user/RENAMED", "UUID-1").value();
  addFile("a", session);
  addFile("b", session);
  addFile("c", other);
  addFile("d", std::nullopt);
  sourceTag("card", "UUID-1", "Family");
  sourceTag("card", "/media/user/RENAMED", "Trip");
  sourceTag("card", "UUID-2", "Nope");
  sourceTag("folder", "UUID-1", "Wrong kind");
  ASSERT_TRUE(m->runPublic("INSERT INTO library_tags (quick_key, tag, added_at)"
                           " VALUES ('a', 'FAMILY', 'earlier')")
                  .ok());

  Tags::applySourceTags(*m, session);
  EXPECT_EQ(libraryTags(), (std::vector<Row>{{"a", "FAMILY"}, {"a", "Trip"}, {"b", "Family"}, {"b", "Trip"}}));
  EXPECT_EQ(m->queryRows("SELECT added_at FROM library_tags WHERE quick_key='a' AND tag='family'"),
            (std::vector<Row>{{"earlier"}}));
  // One time stamp for the whole call.
  auto stamps = m->queryRows("SELECT DISTINCT added_at FROM library_tags WHERE added_at <> 'earlier'");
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
  addFile("c", 999);
  sourceTag("card", "UUID-1", "Family");  // the second session records no UUID
  sourceTag("camera", "X100 ", "Near miss");
  sourceTag("card", "999", "Not a session");

  for (int64_t id : {untagged, noUuid, int64_t{999}, int64_t{-1}}) {
    SCOPED_TRACE(id);
    Tags::applySourceTags(*m, id);
    EXPECT_TRUE(libraryTags().empty());
  }
}

}  // namespace
}  // namespace qf
