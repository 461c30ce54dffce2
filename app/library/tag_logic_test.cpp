/*
 * Checks the tag text rules by calling each function with literal input and comparing whole
 * results, so order, spelling and separators all count. No window or engine is needed.
 */
#include "app/library/tag_logic.h"

#include <gtest/gtest.h>

namespace qf::app {
namespace {

QList<LibraryTagCount> known(const QStringList& tags) {
  QList<LibraryTagCount> out;
  // Each count is 1, as the suggestions do not look at it.
  for (const QString& t : tags) out.append({t, 1});
  return out;
}

TEST(TagLogic, TypedTagsSplitAtCommasAndCollapseWhiteSpace) {
  EXPECT_EQ(typedTags("Beach,  summer \t  holiday ,,beach"), (QStringList{"Beach", "summer holiday", "beach"}));
  // A no-break space and an em space count as white space too, and the piece holding just a
  // newline is dropped.
  EXPECT_EQ(typedTags(" a\u00A0\u2003b ,\n"), QStringList{"a b"});
  EXPECT_TRUE(typedTags(" , ,").isEmpty());
}

TEST(TagLogic, SuggestionsFollowTheFragmentAndLeaveOutTypedTags) {
  const auto tags = known({"beach", "Berlin", "birthday"});
  EXPECT_EQ(tagSuggestions("sea, be", tags), (QStringList{"beach", "Berlin"}));
  // Nothing follows the comma, so every tag is offered except the one typed, whatever its case.
  EXPECT_EQ(tagSuggestions("BEACH,", tags), (QStringList{"Berlin", "birthday"}));
  EXPECT_EQ(tagSuggestions("", tags).size(), 3);
  QStringList many;
  // Padded to two digits, t00 to t13: two more than the limit of 12.
  for (int i = 0; i < 14; ++i) many << QString("t%1").arg(i, 2, 10, QChar('0'));
  EXPECT_EQ(tagSuggestions("t", known(many)), many.mid(0, 12));
}

TEST(TagLogic, AcceptingASuggestionReplacesTheFragment) {
  EXPECT_EQ(acceptSuggestion("sea,  sun , be", "beach"), "sea, sun, beach, ");
  EXPECT_EQ(acceptSuggestion("", "beach"), "beach, ");
  EXPECT_EQ(acceptSuggestion("sea,", "beach"), "sea, beach, ");
}

TEST(TagLogic, SaveAddsThenRemovesButNeverATagTypedAgain) {
  // "beach" is in both lists, differing in case, so it is added and not removed; "Alps" and "zoo"
  // come out sorted.
  const auto commands = tagEditorCommands({"sea", "Beach"}, {"beach", "zoo", "Alps"}, "/k");
  ASSERT_EQ(commands.size(), 2);
  EXPECT_EQ(commands[0], (QStringList{"tag", "add", "--keys", "/k", "--tag", "sea", "--tag", "Beach"}));
  EXPECT_EQ(commands[1], (QStringList{"tag", "remove", "--keys", "/k", "--tag", "Alps", "--tag", "zoo"}));
  EXPECT_TRUE(tagEditorCommands({}, {}, "/k").isEmpty());
  EXPECT_TRUE(tagEditorCommands({"x"}, {"X"}, "/k").size() == 1) << "only the addition";
}

TEST(TagLogic, AlbumLinksSendOnlyChanges) {
  const QList<TagAlbumLink> links{{"Beach", "Summer"}, {"zoo", "Animals"}};
  EXPECT_EQ(linkedAlbum("beach", links), "Summer");
  EXPECT_EQ(linkedAlbum("alps", links), "");
  const QHash<QString, QString> edits{
      {"beach", "  Summer\t"},  // back to its album: nothing
      {"zoo", "animals"},       // only the capitals changed: a link
      {"alps", " "},            // unlinked and cleared: nothing
      {"sea", " Coast "},
  };
  const QHash<QString, QString> cleared{{"zoo", ""}};
  // The commands come in tag order, sea before zoo, whatever order the hash holds them in.
  EXPECT_EQ(tagAlbumCommands(edits, links),
            (QList<QStringList>{{"tag", "link", "--tag", "sea", "--album", "Coast"},
                                {"tag", "link", "--tag", "zoo", "--album", "animals"}}));
  EXPECT_EQ(tagAlbumCommands(cleared, links), (QList<QStringList>{{"tag", "unlink", "--tag", "zoo"}}));
}

TEST(TagLogic, ImportSourcesNameTheirKeyUnlessThePhotosLibrary) {
  EXPECT_EQ(importSourceArgs("--photos", ""), QStringList{"--photos"});
  EXPECT_EQ(importSourceArgs("--card", "CARD-1"), (QStringList{"--card", "CARD-1"}));
}

}  // namespace
}  // namespace qf::app
