/*
 * Runs the reading of the move mark through a table of stored values, from well-formed marks to
 * broken ones. The cases share one manifest, so each removes the mark of the one before it, stores
 * its own value if it has one, and compares the result.
 */
#include "engine/core/manifest_sql.h"
#include "engine/library/library_move.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "tests/support/temp_dir.h"

namespace qf {
namespace {

TEST(LibraryMovePending, ParsesOnlyAnObjectOfTextsWithFromAndTo) {
  using Pending = LibraryMove::Pending;
  struct Case {
    const char* name;
    std::optional<std::string> value;  // nothing: no meta row
    std::optional<Pending> want;
  };
  const Case cases[] = {
      {"no mark", std::nullopt, std::nullopt},
      {"mark", R"({"from":"\/home\/u\/Pictures\/Quietframe","to":"\/mnt\/Big\/Photos"})",
       Pending{"/home/u/Pictures/Quietframe", "/mnt/Big/Photos"}},
      {"pretty, other order", "{\n  \"to\" : \"/b\",\n  \"from\" : \"/a\"\n}", Pending{"/a", "/b"}},
      {"another text member", R"({"from":"/a","to":"/b","note":"x"})", Pending{"/a", "/b"}},
      {"empty texts", R"({"from":"","to":""})", Pending{"", ""}},
      {"non-ASCII paths", R"({"from":"/Bilder/Ürlaub","to":"/mnt/\u00e9t\u00e9"})",
       Pending{"/Bilder/Ürlaub", "/mnt/\xC3\xA9t\xC3\xA9"}},
      {"not JSON", R"({"from":"/a","to":)", std::nullopt},
      {"empty value", "", std::nullopt},
      {"array", R"(["/a","/b"])", std::nullopt},
      {"text", R"("/b")", std::nullopt},
      {"no to", R"({"from":"/a"})", std::nullopt},
      {"no from", R"({"to":"/b"})", std::nullopt},
      {"to not text", R"({"from":"/a","to":7})", std::nullopt},
      {"to null", R"({"from":"/a","to":null})", std::nullopt},
      {"another member not text", R"({"from":"/a","to":"/b","at":1})", std::nullopt},
  };
  testing::TempDir dir;
  auto opened = Manifest::open(dir / "manifest.db");
  ASSERT_TRUE(opened.ok()) << opened.error().describe();
  auto& m = *opened.value();
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Without this the mark of the case before would remain for a case that stores nothing.
    ASSERT_TRUE(ManifestSql::run(m, "DELETE FROM meta WHERE key = ?", {LibraryMove::pendingKey}).ok());
    // An empty text is stored like any other value, so "empty value" differs from "no mark".
    if (tc.value) {
      ASSERT_TRUE(m.metaSet(LibraryMove::pendingKey, *tc.value).ok());
    }
    EXPECT_EQ(LibraryMove::pending(m), tc.want);
  }
}

}  // namespace
}  // namespace qf
