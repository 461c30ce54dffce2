/*
 * Pins the exact bytes of both written forms, and that parsing bad text yields a discarded value
 * without throwing.
 */
#include "engine/core/json_text.h"

#include <gtest/gtest.h>

namespace qf::json {

TEST(JsonText, CompactSortsKeysAndEscapesSlash) {
  Value v = {{"zeta", 1}, {"alpha", "a/b"}, {"mid", {{"y", true}, {"x", nullptr}}}, {"list", {1, 2.5}}};
  EXPECT_EQ(compact(v), R"({"alpha":"a\/b","list":[1,2.5],"mid":{"x":null,"y":true},"zeta":1})");
}

TEST(JsonText, PrettyIndentsTwoBlanksWithSpacedColon) {
  Value v = {{"b", {1, 2}}, {"a", Value::object()}, {"c", Value::array()}};
  EXPECT_EQ(pretty(v), "{\n  \"a\" : {},\n  \"b\" : [\n    1,\n    2\n  ],\n  \"c\" : []\n}");
}

TEST(JsonText, NamesThatAreNotUtf8AreWrittenAsTheirTextNotThrown) {
  // Ends in a lone lead byte, which is not valid UTF-8.
  const std::string name("caf\xC3", 4);
  // The literal is split before C3 because a hex escape swallows the hex digits that follow it.
  EXPECT_EQ(compact(Value(name)), "\"caf\xEF\xBF\xBD" "C3\"");
  EXPECT_EQ(pretty(Value{{name, name}}), "{\n  \"caf\xEF\xBF\xBD" "C3\" : \"caf\xEF\xBF\xBD" "C3\"\n}");
}

TEST(JsonText, ParseReportsGarbageAsDiscarded) {
  EXPECT_TRUE(parse("{not json").is_discarded());
  EXPECT_EQ(parse(R"({"a":"x\/y"})")["a"], "x/y");
}

}  // namespace qf::json
