/*
 * Checks home lookup and tilde expansion by changing HOME in the running process. The fixture
 * saves the variable before a test and restores it afterwards, so the tests may set or unset it
 * freely.
 */
#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "engine/core/config.h"

namespace qf {
namespace {

class HomeFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // A HOME that was not set leaves oldHome_ without a value, so TearDown unsets it again instead
    // of setting it to an empty string.
    if (const char* old = std::getenv("HOME")) oldHome_ = old;
  }
  void TearDown() override {
    if (oldHome_) ::setenv("HOME", oldHome_->c_str(), 1);
    else ::unsetenv("HOME");
  }

 private:
  std::optional<std::string> oldHome_;
};

TEST_F(HomeFolder, TildeExpansion) {
  ::setenv("HOME", "/home/tester/", 1);
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"~", "/home/tester"},
      {"~/", "/home/tester"},
      {"~/Pictures/Lib/", "/home/tester/Pictures/Lib"},
      {"~/a b/c", "/home/tester/a b/c"},
      {"~bob/x", "~bob/x"},
      {"~~", "~~"},
      {"rel/~/x", "rel/~/x"},
      {"/abs/~/x", "/abs/~/x"},
      {"", ""},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(Config::expand(tc.in), tc.out) << tc.in;
  }
}

TEST_F(HomeFolder, EnvironmentFirstThenAccount) {
  struct passwd* pw = ::getpwuid(::getuid());
  ASSERT_NE(pw, nullptr);
  std::string account = pw->pw_dir;
  while (account.size() > 1 && account.back() == '/') account.pop_back();

  ::setenv("HOME", "/srv/elsewhere", 1);
  EXPECT_EQ(Config::userHome(), "/srv/elsewhere");
  ::setenv("HOME", "", 1);
  EXPECT_EQ(Config::userHome(), account);
  ::unsetenv("HOME");
  EXPECT_EQ(Config::userHome(), account);
  // The root folder needs its own case, because "/" + "/x" would give "//x".
  EXPECT_EQ(Config::expand("~/x"), account == "/" ? "/x" : account + "/x");
}

}  // namespace
}  // namespace qf
