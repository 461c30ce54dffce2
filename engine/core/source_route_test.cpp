/*
 * Runs one table of JSON entries through both sourceRoute and sourceAlbum, so that the two readers
 * are checked against the same input.
 */
#include "engine/core/source_route.h"

#include <gtest/gtest.h>

namespace qf {
namespace {

TEST(SourceRoute, CurrentAndLegacyForms) {
  struct Case {
    const char* entry;
    std::string service;
    std::optional<std::string> album;
    std::optional<std::string> gphotosAlbum;  // sourceAlbum
  };
  // A "destination" that is an object hides the top-level album even when empty: {} beside "Old"
  // gives no album. A text or null there is no object, so the legacy album counts again. With
  // service "s3" the route keeps album "X" while sourceAlbum gives nothing.
  const Case cases[] = {
      {R"({})", "gphotos", std::nullopt, std::nullopt},
      {R"({"album":"Trip"})", "gphotos", "Trip", "Trip"},
      {R"({"album":5})", "gphotos", std::nullopt, std::nullopt},
      {R"({"destination":{"service":"gphotos","album":"New"},"album":"Old"})", "gphotos", "New", "New"},
      {R"({"destination":{"album":"New"}})", "gphotos", "New", "New"},
      {R"({"destination":{},"album":"Old"})", "gphotos", std::nullopt, std::nullopt},
      {R"({"destination":{"service":"s3","album":"X"}})", "s3", "X", std::nullopt},
      {R"({"destination":{"service":7,"album":"X"}})", "gphotos", "X", "X"},
      {R"({"destination":"gphotos","album":"Legacy"})", "gphotos", "Legacy", "Legacy"},
      {R"({"destination":null,"album":"Legacy"})", "gphotos", "Legacy", "Legacy"},
      {R"(["album"])", "gphotos", std::nullopt, std::nullopt},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.entry);
    json::Value entry = json::parse(tc.entry);
    SourceRoute route = sourceRoute(entry);
    EXPECT_EQ(route.service, tc.service);
    EXPECT_EQ(route.album, tc.album);
    EXPECT_EQ(sourceAlbum(entry), tc.gphotosAlbum);
  }
}

}  // namespace
}  // namespace qf
