/*
 * Exercises reading, settling and rewriting of "config.json" on real files. Each test runs with
 * HOME pointed at a temporary folder, puts a settings file in place or leaves it out, calls
 * Config's static operations and compares the result with what is on disk afterwards. Where a
 * fault is expected, the tests also compare the text on standard error, since load and update warn
 * while loadChecked and loadAsFound stay silent. The concurrency test forks two writer processes
 * and reads the file while they run.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <set>
#include <stdexcept>

#include "engine/core/config.h"
#include "engine/core/file_io.h"
#include "tests/support/folder_names.h"
#include "tests/support/temp_dir.h"
#include "tests/support/without_file_override.h"

namespace qf {
namespace {

// ASSERT_TRUE returns from the function it stands in, so this helper has to return void, and a
// failure here ends the helper but not the test that called it.
void writeAt(const std::string& path, const std::string& bytes) {
  ASSERT_TRUE(fileio::replaceFile(path, bytes).ok());
}

// A file that cannot be read gives a discarded value, for which is_object() is false, so a test
// can tell it from a file holding an object.
json::Value readJson(const std::string& path) {
  auto bytes = fileio::readFile(path);
  return bytes ? json::parse(*bytes) : json::Value(json::Value::value_t::discarded);
}

// Points HOME at a fresh folder; "state" is a fresh state directory.
class ConfigFile : public ::testing::Test {
 protected:
  // The default archive and "~" both depend on HOME, so it is redirected before the test body
  // runs. The old value is kept as an optional, because an unset HOME must be unset again
  // afterwards and not become an empty string.
  void SetUp() override {
    const char* old = std::getenv("HOME");
    if (old) oldHome_ = old;
    ::setenv("HOME", home_.path().c_str(), 1);
  }
  // The environment belongs to the whole process; left alone, HOME would keep naming a removed
  // temporary folder for the tests that follow.
  void TearDown() override {
    if (oldHome_) ::setenv("HOME", oldHome_->c_str(), 1);
    else ::unsetenv("HOME");
  }
  std::string configPath() const { return state_ / "config.json"; }

  // GoogleTest builds a new fixture object for each test, so no test sees another's home or state
  // folder.
  testing::TempDir home_;
  testing::TempDir state_;

 private:
  std::optional<std::string> oldHome_;
};

TEST_F(ConfigFile, FirstLoadSettlesTheDefaultArchiveIntoTheFile) {
  Config c = Config::load(state_.path());
  EXPECT_EQ(c.archive, home_.path() + "/Pictures/Quietframe");
  EXPECT_EQ(c.stateDir, state_.path());

  auto bytes = fileio::readFile(configPath());
  ASSERT_TRUE(bytes);
  json::Value want = {{"archive", "~/Pictures/Quietframe"}};
  EXPECT_EQ(*bytes, json::pretty(want) + "\n");

  // Loading again reads the stored value and leaves the file alone.
  struct stat before, after;
  ASSERT_EQ(::stat(configPath().c_str(), &before), 0);
  EXPECT_EQ(Config::load(state_.path()).archive, c.archive);
  ASSERT_EQ(::stat(configPath().c_str(), &after), 0);
  // Every write renames a new file into place, which would give the path another inode. The same
  // inode therefore shows that the second load wrote nothing, which comparing the bytes could not
  // show.
  EXPECT_EQ(before.st_ino, after.st_ino);
}

TEST_F(ConfigFile, MissingStateDirectoryGetsDefaultsAndNothingWritten) {
  std::string missing = state_ / "not-there";
  Config c = Config::load(missing);
  EXPECT_EQ(c.archive, home_.path() + "/Pictures/Quietframe");
  // settleArchive stores its choice only when the state directory exists, so loading must not
  // bring that directory into being.
  EXPECT_FALSE(fileio::exists(missing));
}

TEST_F(ConfigFile, DefaultArchiveChoices) {
  struct Case {
    const char* name;
    bool legacyExists;
    bool foreign;
    std::string archive;  // below the home folder
    std::string stored;
  };
  const Case cases[] = {
      {"fresh", false, false, "/Pictures/Quietframe", "~/Pictures/Quietframe"},
      {"older version's folder", true, false, "/Pictures/Shotferry", "~/Pictures/Shotferry"},
      {"another installation's folder", false, true, "/Pictures/Quietframe (Website)",
       "~/Pictures/Quietframe (Website)"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Each case has its own home, so the older version's folder made for one case cannot influence
    // the next. The fixture still restores the real HOME at the end.
    testing::TempDir home, state;
    ::setenv("HOME", home.path().c_str(), 1);
    // Writes a plain file at the path where a folder would be expected: existence alone decides
    // which default is taken.
    if (tc.legacyExists) home.write("Pictures/Shotferry", "a file counts too");
    std::string asked, askedState;
    // Records its arguments, so the checks below can tell that the ownership test was asked about
    // the default archive and this state directory, and not about the replacement.
    ForeignLibraryTest foreign = [&](const std::string& folder, const std::string& dir) {
      asked = folder;
      askedState = dir;
      return tc.foreign;
    };
    Config c = Config::load(state.path(), foreign);
    EXPECT_EQ(c.archive, home.path() + tc.archive);
    EXPECT_EQ(readJson(state / "config.json")["archive"], tc.stored);
    EXPECT_EQ(askedState, state.path());
    EXPECT_EQ(asked, Config::defaultArchive());
  }
}

// A member of another type is the user's text all the same: the file is
// never rewritten under it, not even to settle the archive, and the commands
// that act are refused with the member named.
TEST_F(ConfigFile, MemberAtFaultKeepsTheFileAsWritten) {
  // Only "archive" is at fault here. "notify" must still be read as false, and "x_custom", an
  // unknown key holding a mixed array, must not count as a fault.
  const std::string text = R"({"archive": 42, "notify": false, "x_custom": [1, "a"]})";
  state_.write("config.json", text);
  ::testing::internal::CaptureStderr();
  Config c = Config::load(state_.path());
  std::string err = ::testing::internal::GetCapturedStderr();
  // The number cannot be used, so the default archive is given for this run without being stored.
  EXPECT_EQ(c.archive, home_.path() + "/Pictures/Quietframe");
  EXPECT_FALSE(c.notify);
  EXPECT_EQ(err, "WARNING: " + configPath() +
                     ": \"archive\" is an integer, not a string; using its default for this command\n");

  ::testing::internal::CaptureStderr();
  auto checked = Config::loadChecked(state_.path());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_FALSE(checked.ok());
  EXPECT_EQ(checked.error(), (SettingsFault{configPath(), "archive", "is an integer, not a string"}));

  ::testing::internal::CaptureStderr();
  // The change would put a proper string in place of the faulty member, and is refused all the
  // same: update checks the file before it runs the callback.
  auto done = Config::update(state_.path(), [](json::Value& s) { s["archive"] = "/fixed"; });
  err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error().kind, ConfigWriteError::Kind::damagedFile);
  EXPECT_EQ(done.error().describe(),
            configPath() + ": \"archive\" is an integer, not a string; it was left unchanged");
  EXPECT_NE(err.find("the settings change was not saved"), std::string::npos) << err;
  EXPECT_EQ(fileio::readFile(configPath()), text);
}

// No settings file is a first run: nothing is at fault.
TEST_F(ConfigFile, NoFileIsAFirstRunForTheCommandsThatAct) {
  auto checked = Config::loadChecked(state_.path());
  ASSERT_TRUE(checked.ok()) << checked.error().describe();
  EXPECT_EQ(checked.value().archive, home_.path() + "/Pictures/Quietframe");
  EXPECT_FALSE(checked.value().fault);
  // A first run has no fault to protect, so even the strict loadChecked stores the settled
  // archive, in its "~/" form.
  EXPECT_EQ(readJson(configPath())["archive"], "~/Pictures/Quietframe");
}

TEST_F(ConfigFile, ArchivePathsAreTildeExpanded) {
  struct Case {
    std::string written, archive;
  };
  // Only "~" alone and "~/..." are expanded, and the expanded form loses its trailing slash.
  // Another user's "~someone" and relative paths come back as written.
  const std::vector<Case> cases = {
      {"~", home_.path()},
      {"~/Photos/Lib/", home_.path() + "/Photos/Lib"},
      {"~someone/Lib", "~someone/Lib"},
      {"relative/lib", "relative/lib"},
      {"/abs/lib", "/abs/lib"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.written);
    json::Value settings = {{"archive", tc.written}};
    state_.write("config.json", json::pretty(settings));
    EXPECT_EQ(Config::load(state_.path()).archive, tc.archive);
    EXPECT_EQ(readJson(configPath())["archive"], tc.written);  // never rewritten
  }
}

// A settings file that exists but cannot be used is never replaced: load and
// update leave it byte for byte, load says why on standard error, and
// loadChecked gives the same reason without a word.
TEST_F(ConfigFile, DamagedFileIsNeverReplaced) {
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> make;
    const char* reason;
  };
  const Case cases[] = {
      {"not JSON", [](const std::string& p) { writeAt(p, "{\"archive\": \"/a\",\n  \"notify\": tru"); },
       "is not valid JSON (line 2, column 15)"},
      {"empty", [](const std::string& p) { writeAt(p, ""); }, "is not valid JSON (line 1, column 1)"},
      {"array", [](const std::string& p) { writeAt(p, "[{\"archive\": \"/a\"}]"); }, "is not a JSON object"},
      {"string", [](const std::string& p) { writeAt(p, "\"settings\""); }, "is not a JSON object"},
      {"a folder", [](const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0755), 0); },
       "cannot be read: Is a directory"},
      {"unreadable", [](const std::string& p) {
         writeAt(p, "{\"archive\": \"/a\"}");
         ::chmod(p.c_str(), 0);
       }, "cannot be read: Permission denied"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    testing::TempDir state;
    std::string path = state / "config.json";
    tc.make(path);
    // Filled only for the unreadable case and destroyed at the end of each iteration, so the other
    // cases run with the usual rights.
    std::optional<testing::WithoutFileOverride> asAUser;  // root would read it anyway
    if (std::string(tc.name) == "unreadable") asAUser.emplace();
    // For the folder and the unreadable file this is an empty optional. The later comparisons then
    // only show that the path still cannot be read, which is why the existence check follows them.
    auto before = fileio::readFile(path);

    ::testing::internal::CaptureStderr();
    Config c = Config::load(state.path());
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(c.archive, home_.path() + "/Pictures/Quietframe");
    EXPECT_EQ(c.requiredCopies, 1);
    // The empty member marks a fault of the whole file.
    EXPECT_EQ(c.fault, (SettingsFault{path, "", tc.reason}));
    EXPECT_EQ(err, "WARNING: " + path + " " + tc.reason + "; using default settings for this command\n");
    EXPECT_EQ(fileio::readFile(path), before);

    ::testing::internal::CaptureStderr();
    auto checked = Config::loadChecked(state.path());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_FALSE(checked.ok());
    EXPECT_EQ(checked.error().describe(), path + " " + tc.reason);

    ::testing::internal::CaptureStderr();
    EXPECT_EQ(Config::loadAsFound(state.path()).fault, c.fault);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

    ::testing::internal::CaptureStderr();
    auto done = Config::update(state.path(), [](json::Value& s) { s["notify"] = false; });
    err = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error().kind, ConfigWriteError::Kind::damagedFile);
    // rfind with start position 0 can only match at the very beginning, so this is a prefix test.
    EXPECT_EQ(err.rfind("WARNING: " + path + " ", 0), 0u) << err;
    EXPECT_EQ(fileio::readFile(path), before);
    EXPECT_TRUE(fileio::exists(path));

    ::chmod(path.c_str(), 0644);
    // A refused update may leave its lock file behind, but no temporary file. Both names are
    // allowed and neither is demanded.
    for (const auto& name : testing::namesIn(state.path())) {
      EXPECT_TRUE(name == "config.json" || name == ".config.json.lock") << name;
    }
  }
}

TEST_F(ConfigFile, UpdateKeepsUnknownKeysAndWritesSortedPrettyJson) {
  // The keys are out of order at both levels, so the comparison below also proves the sorting, and
  // "zeta" and "custom" are keys the engine does not know.
  state_.write("config.json",
               R"({"zeta":{"nested":[1,{"b":2,"a":1}]},"archive":"~/Lib","custom":"v","notify":true})");
  auto done = Config::update(state_.path(), [](json::Value& s) {
    s["notify"] = false;
    s["mirrors"] = json::Value::array({{{"id", "m"}, {"path", "/mnt/m"}}});
  });
  ASSERT_TRUE(done.ok()) << done.error().describe();
  // A braced list becomes an object only when each element is a pair that starts with a string.
  // The list starting with 1 therefore stays an array, while the "a" and "b" pairs become an
  // object.
  json::Value want = {{"archive", "~/Lib"},
                      {"custom", "v"},
                      {"mirrors", json::Value::array({{{"id", "m"}, {"path", "/mnt/m"}}})},
                      {"notify", false},
                      {"zeta", {{"nested", {1, {{"a", 1}, {"b", 2}}}}}}};
  auto bytes = fileio::readFile(configPath());
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, json::pretty(want) + "\n");
  // The comparison above uses json::pretty on both sides and would pass with any layout; this
  // looks at the written text itself.
  EXPECT_NE(bytes->find("\n  \"archive\" : "), std::string::npos);  // indented, not compact
  // An exact set: the temporary file has been renamed away, and the lock file stays after the
  // update.
  EXPECT_EQ(testing::namesIn(state_.path()), (std::set<std::string>{"config.json", ".config.json.lock"}));
}

TEST_F(ConfigFile, UpdateOfAMissingFileStartsFromAnEmptyObject) {
  // update alone never settles an archive, so the file holds just the key that was set.
  ASSERT_TRUE(Config::update(state_.path(), [](json::Value& s) { s["remotes"] = json::Value::array(); }).ok());
  EXPECT_EQ(readJson(configPath()), (json::Value{{"remotes", json::Value::array()}}));
}

TEST_F(ConfigFile, FailedChangeWritesNothing) {
  std::string original = R"({"archive":"/a","x_custom":"oops"})";
  state_.write("config.json", original);
  struct Case {
    const char* name;
    std::function<void(json::Value&)> change;
  };
  // The two cases fail at different points: the first throws inside the callback and is caught by
  // update, the second returns normally and is stopped by the check that the result is still an
  // object.
  const Case cases[] = {
      {"throws", [](json::Value& s) { s["x_custom"].push_back(1); }},  // a string has no push_back
      {"not an object", [](json::Value& s) { s = json::Value::array(); }},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto done = Config::update(state_.path(), tc.change);
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error().kind, ConfigWriteError::Kind::badChange);
    EXPECT_EQ(fileio::readFile(configPath()), original);
  }
}

TEST_F(ConfigFile, UpdateIntoAMissingFolderFailsAndSaysSo) {
  // With no folder there is no settings file either, which counts as missing and not damaged, so
  // the change runs on an empty object and only the write fails.
  auto done = Config::update(state_ / "gone", [](json::Value& s) { s["notify"] = true; });
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error().kind, ConfigWriteError::Kind::writeFailed);
}

// Two processes changing their own keys at the same time keep every change,
// and a reader never finds the file missing or half written.
TEST_F(ConfigFile, ConcurrentWritersLoseNothing) {
  // Two writers with 200 rounds each store 400 different keys, "a_0" to "b_199". As no key is
  // written twice, a key absent at the end means that one writer overwrote the other's change.
  constexpr int rounds = 200;
  state_.write("config.json", R"({"archive":"/a"})");
  std::vector<pid_t> writers;
  for (const char* who : {"a", "b"}) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child leaves through _exit, which skips destructors and exit handlers. Returning
    // normally would remove the temporary folders the parent and the other writer still use. The
    // exit status carries the result, because a failed expectation in the child would not reach
    // the parent.
    if (pid == 0) {
      int failures = 0;
      for (int i = 0; i < rounds; ++i) {
        std::string key = std::string(who) + "_" + std::to_string(i);
        if (!Config::update(state_.path(), [&](json::Value& s) { s[key] = i; }).ok()) ++failures;
      }
      ::_exit(failures == 0 ? 0 : 1);
    }
    writers.push_back(pid);
  }

  int running = static_cast<int>(writers.size());
  int missing = 0, unparsable = 0, reads = 0;
  std::vector<int> statuses;
  // Reads without taking the lock for as long as a writer runs, since readers rely on the rename
  // alone to see a whole file.
  while (running > 0) {
    auto bytes = fileio::readFile(configPath());
    ++reads;
    if (!bytes) ++missing;
    else if (!json::parse(*bytes).is_object()) ++unparsable;
    for (auto& pid : writers) {
      int status = 0;
      // WNOHANG makes waitpid return 0 for a child still running, so the reading goes on. A
      // collected child is marked -1, and the test for pid > 0 must come first, because
      // waitpid(-1) would wait for any child.
      if (pid > 0 && ::waitpid(pid, &status, WNOHANG) == pid) {
        statuses.push_back(status);
        pid = -1;
        --running;
      }
    }
  }
  for (int status : statuses) {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(missing, 0) << "of " << reads << " reads";
  EXPECT_EQ(unparsable, 0) << "of " << reads << " reads";

  json::Value last = readJson(configPath());
  ASSERT_TRUE(last.is_object());
  EXPECT_EQ(last["archive"], "/a");
  std::vector<std::string> lost;
  for (const char* who : {"a", "b"}) {
    for (int i = 0; i < rounds; ++i) {
      std::string key = std::string(who) + "_" + std::to_string(i);
      // The stored values run from 0 to 199, so the fallback -1 cannot be mistaken for one of
      // them; a wrong value counts as lost too.
      if (last.value(key, -1) != i) lost.push_back(key);
    }
  }
  // The message is only evaluated when the expectation fails, and then the list has a first
  // element, so front() is never called on an empty vector.
  EXPECT_TRUE(lost.empty()) << lost.size() << " changes lost, first " << lost.front();
  // After 400 updates no temporary file may be left over.
  for (const auto& name : testing::namesIn(state_.path())) {
    EXPECT_TRUE(name == "config.json" || name == ".config.json.lock") << name;
  }
}

}  // namespace
}  // namespace qf
