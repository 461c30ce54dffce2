/*
 * Runs read and load over one unusable token file per reason, then over one that serves. Each case
 * expects the missing flag and the exact sentence from read, and nothing from load, so the two
 * cannot drift apart.
 */
#include "engine/core/google_token_file.h"

#include <gtest/gtest.h>

#include "tests/support/cloud_test_bed.h"
#include "tests/support/temp_dir.h"

namespace qf {
namespace {

TEST(TokenFile, ReadSaysWhyAFileCannotServe) {
  struct Case {
    const char* name;
    std::optional<std::string> content;  // nothing: no file
    bool missing;
    std::string says;  // after the path
  };
  for (const Case& c : {Case{"none", std::nullopt, true, " does not exist"},
                        Case{"empty", "", false, " is empty"},
                        Case{"blank", " \n", false, " is empty"},
                        Case{"cut off", R"({"refresh_token":"r","acc)", false,
                             " is damaged (not a JSON object)"},
                        Case{"an array", "[1]", false, " is damaged (not a JSON object)"},
                        Case{"no refresh token", R"({"access_token":"a"})", false,
                             " holds no refresh token"}}) {
    testing::TempDir dir;
    // Without content no file is written, which is the one case that expects missing to be true;
    // an empty string still creates a file.
    if (c.content) dir.write(GoogleToken::fileName, *c.content);
    auto read = GoogleToken::read(dir.path());
    ASSERT_FALSE(read.ok()) << c.name;
    EXPECT_EQ(read.error().missing, c.missing) << c.name;
    // The reason begins with the full path, which differs per temporary folder, so the cases list
    // only the rest.
    EXPECT_EQ(read.error().reason, GoogleToken::path(dir.path()) + c.says) << c.name;
    EXPECT_EQ(GoogleToken::load(dir.path()), std::nullopt) << c.name;
  }
  testing::TempDir dir;
  testing::writeTokenFile(dir.path(), 0);
  EXPECT_TRUE(GoogleToken::read(dir.path()).ok());
}

}  // namespace
}  // namespace qf
