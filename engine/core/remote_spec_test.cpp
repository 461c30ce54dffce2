/*
 * Checks parsing, file filtering and key building of RemoteSpec with tables of cases. The parsing
 * tests go through real JSON text, while the accepts() and key() tests fill the fields of a spec
 * directly, so they do not depend on parse(). Each loop attaches its input to the failure message,
 * because the line number alone would not tell the cases apart.
 */
#include "engine/core/remote_spec.h"

#include <gtest/gtest.h>

namespace qf {
namespace {

using Exts = std::set<std::string>;

TEST(RemoteSpecParse, MinimalEntryTakesEveryDefault) {
  auto spec = RemoteSpec::parse(json::parse(R"({"id":"r","bucket":"b","region":"eu-west-1"})"));
  ASSERT_TRUE(spec);
  // ASSERT_TRUE above leaves the test when parsing gave nothing, so the optional is not
  // dereferenced while empty.
  EXPECT_EQ(spec->id, "r");
  EXPECT_EQ(spec->kind, "s3");
  EXPECT_EQ(spec->bucket, "b");
  EXPECT_EQ(spec->region, "eu-west-1");
  EXPECT_EQ(spec->prefix, "");
  EXPECT_FALSE(spec->endpoint);
  EXPECT_FALSE(spec->pathStyle);
  EXPECT_FALSE(spec->extensions);
  EXPECT_TRUE(spec->required);
}

// Each of the three required texts is tried missing, empty and of a wrong type, with the other two
// valid, so a refusal can come from that one member alone. The last entry is an array, which is
// refused before any member is looked up.
TEST(RemoteSpecParse, EntriesWithoutIdBucketOrRegionAreRefused) {
  const char* refused[] = {
      R"({"bucket":"b","region":"r"})",
      R"({"id":"","bucket":"b","region":"r"})",
      R"({"id":7,"bucket":"b","region":"r"})",
      R"({"id":"x","region":"r"})",
      R"({"id":"x","bucket":"","region":"r"})",
      R"({"id":"x","bucket":["b"],"region":"r"})",
      R"({"id":"x","bucket":"b"})",
      R"({"id":"x","bucket":"b","region":""})",
      R"({"id":"x","bucket":"b","region":null})",
      R"(["id","bucket","region"])",
  };
  for (const char* entry : refused) {
    EXPECT_FALSE(RemoteSpec::parse(json::parse(entry))) << entry;
  }
}

// Wrong types in optional members must leave the entry usable: the second case gives four of them
// at once and expects the four defaults.
TEST(RemoteSpecParse, OptionalKeys) {
  struct Case {
    const char* extra;  // members added to a valid entry
    // Looks at just the fields the case is about; the others are covered by the test of the
    // defaults.
    std::function<void(const RemoteSpec&)> check;
  };
  // The text "false" for "required" still means true, and the text "true" for "path_style" still
  // means false, since strings are not converted. One number among the extensions discards the
  // whole list, which leaves no set rather than a set with "jpg" in it.
  const Case cases[] = {
      {R"("kind":"r2","prefix":"/backups/cam/","path_style":true,"required":false)",
       [](const RemoteSpec& s) {
         EXPECT_EQ(s.kind, "r2");
         EXPECT_EQ(s.prefix, "/backups/cam/");  // kept as written
         EXPECT_TRUE(s.pathStyle);
         EXPECT_FALSE(s.required);
       }},
      {R"("kind":3,"prefix":false,"path_style":"true","required":"false")",
       [](const RemoteSpec& s) {
         EXPECT_EQ(s.kind, "s3");
         EXPECT_EQ(s.prefix, "");
         EXPECT_FALSE(s.pathStyle);
         EXPECT_TRUE(s.required);
       }},
      {R"("endpoint":"https://minio.local:9000")",
       [](const RemoteSpec& s) { EXPECT_EQ(s.endpoint, "https://minio.local:9000"); }},
      {R"("endpoint":"")", [](const RemoteSpec& s) { EXPECT_FALSE(s.endpoint); }},
      {R"("endpoint":"http://bad host/")", [](const RemoteSpec& s) { EXPECT_FALSE(s.endpoint); }},
      {R"("endpoint":"https://x/%zz")", [](const RemoteSpec& s) { EXPECT_FALSE(s.endpoint); }},
      {R"("endpoint":42)", [](const RemoteSpec& s) { EXPECT_FALSE(s.endpoint); }},
      {R"("extensions":[".JPG","jpg","Heic."])",
       [](const RemoteSpec& s) { EXPECT_EQ(s.extensions, (Exts{"jpg", "heic"})); }},
      {R"("extensions":[])", [](const RemoteSpec& s) { EXPECT_EQ(s.extensions, Exts{}); }},
      {R"("extensions":["jpg",1])", [](const RemoteSpec& s) { EXPECT_FALSE(s.extensions); }},
      {R"("extensions":"jpg")", [](const RemoteSpec& s) { EXPECT_FALSE(s.extensions); }},
  };
  for (const auto& tc : cases) {
    // Also labels failures raised inside the case's own check function, which has no access to the
    // text it was parsed from.
    SCOPED_TRACE(tc.extra);
    auto spec = RemoteSpec::parse(
        json::parse(std::string(R"({"id":"r","bucket":"b","region":"eu",)") + tc.extra + "}"));
    ASSERT_TRUE(spec);
    tc.check(*spec);
  }
}

// The cases pin down where an extension begins: "archive.tar.gz" counts as "gz", and the dot in
// the folder of "photos.jpg/README" does not count. "README" and "trailing." both have the empty
// extension, which a set holding "" accepts.
TEST(RemoteSpecAccepts, ByLowerCasedExtensionOfTheLastComponent) {
  struct Case {
    std::optional<Exts> extensions;
    const char* path;
    bool accepted;
  };
  const Case cases[] = {
      {std::nullopt, "IMG_0001.JPG", true},
      {std::nullopt, "README", true},
      {Exts{}, "IMG_0001.JPG", false},
      {Exts{"jpg", "heic"}, "IMG_0001.JPG", true},
      {Exts{"jpg", "heic"}, "2024/2024-05-01/IMG_0001.Heic", true},
      {Exts{"jpg", "heic"}, "clip.mov", false},
      {Exts{"jpg", "heic"}, "README", false},
      {Exts{"jpg"}, "photos.jpg/README", false},
      {Exts{"gz"}, "archive.tar.gz", true},
      {Exts{""}, "README", true},
      {Exts{""}, "trailing.", true},
      {Exts{""}, "IMG.JPG", false},
  };
  for (const auto& tc : cases) {
    RemoteSpec spec;
    // Set without ExtensionList::parse, so the table has to list its extensions already
    // lower-cased and without a dot.
    spec.extensions = tc.extensions;
    EXPECT_EQ(spec.accepts(tc.path), tc.accepted) << tc.path;
  }
}

TEST(RemoteSpecKey, PrefixAndPathTrimmedOfSlashes) {
  struct Case {
    const char* prefix;
    const char* path;
    const char* key;
  };
  // A prefix made of slashes alone acts like an empty one: "///" with "//x//" gives "x", without a
  // leading "/". Doubled slashes inside either part are kept, as "a//b//c//d" shows.
  const Case cases[] = {
      {"/backups/cam/", "2024/2024-05-01/IMG_0001.JPG", "backups/cam/2024/2024-05-01/IMG_0001.JPG"},
      {"", "/a/b", "a/b"},
      {"p", "", "p/"},
      {"///", "//x//", "x"},
      {"a//b", "c//d/", "a//b/c//d"},
      {"", "", ""},
      {"pre", ".quietframe-probe", "pre/.quietframe-probe"},
  };
  for (const auto& tc : cases) {
    RemoteSpec spec;
    spec.prefix = tc.prefix;
    EXPECT_EQ(spec.key(tc.path), tc.key) << "prefix '" << tc.prefix << "' path '" << tc.path << "'";
  }
}

}  // namespace
}  // namespace qf
