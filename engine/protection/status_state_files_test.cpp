// The status document's readings of the state directory's own files: the
// progress record's freshness, the latest import line of the log, the run-lock
// probe and the plain JSON records.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "engine/core/file_io.h"
#include "engine/core/json_text.h"
#include "engine/core/local_time.h"
#include "engine/protection/status_sections.h"
#include "tests/support/temp_dir.h"

namespace qf {
namespace {

// 2024-06-30 12:00:00 UTC, a whole second so that the ages below are exact.
const Date kNow = Date(std::chrono::microseconds(1719748800000000));

// ---- progress -------------------------------------------------------------

struct ProgressCase {
  const char* name;
  std::optional<std::string> file;  // "progress.json"; nothing: no file
  bool shown;
};

std::string recordAged(double seconds) {
  json::Value record = {{"phase", "copying"},
                        {"done", 3},
                        {"total", 10},
                        {"updated_at", secondsSince1970(kNow) - seconds}};
  return json::compact(record);
}

TEST(StatusProgress, ShowsOnlyAFreshRecordObject) {
  const ProgressCase cases[] = {
      {"five seconds old", recordAged(5), true},
      {"exactly 15 s old", recordAged(15), true},
      {"15.001 s old", recordAged(15.001), false},
      {"a minute old", recordAged(60), false},
      {"from the future", recordAged(-120), true},
      {"whole-second number", R"({"updated_at":1719748790,"phase":"scan"})", true},
      {"no updated_at", R"({"phase":"copying","done":1})", false},
      {"updated_at as text", R"({"updated_at":"1719748799","phase":"copying"})", false},
      {"updated_at null", R"({"updated_at":null})", false},
      {"an array", R"([{"updated_at":1719748799}])", false},
      {"not JSON", "{\"updated_at\": 1719748799", false},
      {"empty file", "", false},
      {"missing file", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    if (c.file) dir.write("progress.json", *c.file);
    const json::Value got = StatusSections::progress(dir.path(), kNow);
    if (c.shown) {
      // The whole record as read, every key kept.
      EXPECT_EQ(got, json::parse(*c.file));
    } else {
      EXPECT_TRUE(got.is_null()) << json::compact(got);
    }
  }
}

// ---- the latest import line ---------------------------------------------------

struct LogCase {
  const char* name;
  std::string log;
  json::Value expected;
};

TEST(StatusLastActivity, LastImportLineThatIsNotADryRun) {
  const LogCase cases[] = {
      {"empty log", "", nullptr},
      {"single line without a line feed", "2024-06-30 10:00:00 card A: 3 new (1.2 MB)",
       "2024-06-30 10:00:00 card A: 3 new (1.2 MB)"},
      {"the last of several, other lines after it",
       "2024-06-30 09:00:00 card A: 1 new (10 KB)\n"
       "2024-06-30 10:00:00 card B: 2 new (20 KB), 4 skipped\n"
       "2024-06-30 10:00:05 ejected B\n",
       "2024-06-30 10:00:00 card B: 2 new (20 KB), 4 skipped"},
      {"a later dry run is passed over",
       "2024-06-30 09:00:00 card A: 1 new (10 KB)\n"
       "2024-06-30 10:00:00 dry run: would import 5 new (50 KB)\n",
       "2024-06-30 09:00:00 card A: 1 new (10 KB)"},
      {"only dry runs", "2024-06-30 10:00:00 would import 5 new (50 KB)\n", nullptr},
      {"empty lines between and after",
       "\n\n2024-06-30 09:00:00 folder X: 7 new (70 KB)\n\n\n\n", "2024-06-30 09:00:00 folder X: 7 new (70 KB)"},
      {"no import summary at all", "2024-06-30 09:00:00 started\n2024-06-30 09:00:01 nothing to do\n",
       nullptr},
      {"the test is case-sensitive", "2024-06-30 09:00:00 3 NEW (1 KB)\n", nullptr},
      {"\"new (\" needs the blank before it", "new (3)\n2024-06-30 09:00:00 renew (3)\n", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(StatusSections::lastImportLine(c.log), c.expected);
  }
}

TEST(StatusLastActivity, ReadsTheEngineLogOfTheStateDirectory) {
  testing::TempDir dir;
  EXPECT_TRUE(StatusSections::lastActivity(dir.path()).is_null());
  dir.write("quietframe.log", "2024-06-30 09:00:00 card A: 1 new (10 KB)\n2024-06-30 09:00:01 done\n");
  EXPECT_EQ(StatusSections::lastActivity(dir.path()), "2024-06-30 09:00:00 card A: 1 new (10 KB)");
  // A file name that is not UTF-8 (Linux allows any bytes) does not hide the
  // summaries around it.
  dir.write("quietframe.log",
            "2024-06-30 09:00:00 copying /media/u/A/IMG_\xff\xfe.JPG\n"
            "2024-06-30 09:00:02 card A: 1 new (10 KB)\n");
  EXPECT_EQ(StatusSections::lastActivity(dir.path()), "2024-06-30 09:00:02 card A: 1 new (10 KB)");
}

// A log of megabytes is read from its end: whatever the summary's place, the
// answer is that of the whole text.
TEST(StatusLastActivity, LongLogsGiveTheAnswerOfTheWholeText) {
  const std::string filler(100, 'x');
  auto lines = [&](int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += "2024-06-30 09:00:00 copying " + filler + "\n";
    return out;
  };
  const std::string summary = "2024-06-30 08:00:00 card A: 3 new (1 GB)";
  const std::string dryRun = "2024-06-30 08:30:00 card A: would import 3 new (1 GB)";
  struct Case {
    const char* name;
    std::string log;
  };
  const Case cases[] = {
      {"summary at the very start of 5 MiB", summary + "\n" + lines(40000)},
      {"summary near the end", lines(40000) + summary + "\n" + lines(3)},
      {"summary just before the first 64 KiB window", lines(1000) + summary + "\n" + lines(640)},
      {"only a dry run late, the summary early", summary + "\n" + lines(2000) + dryRun + "\n"},
      {"no summary at all", lines(3000)},
      {"summary as the last line, no line feed", lines(1000) + summary},
      // 41 + 65,500 bytes: the last 64 KiB begin 5 bytes into the summary,
      // whose cut end must not be taken for a line.
      {"the first window starts inside the summary", summary + "\n" + std::string(65499, 'y') + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    dir.write("quietframe.log", c.log);
    EXPECT_EQ(StatusSections::lastActivity(dir.path()), StatusSections::lastImportLine(c.log));
  }
  // The table is not vacuous: the whole-text answers are those lines.
  EXPECT_EQ(StatusSections::lastImportLine(cases[0].log), summary);
  EXPECT_EQ(StatusSections::lastImportLine(cases[4].log), nullptr);
}

// ---- the lock probe --------------------------------------------------------------

// Whether a fresh open file description can take the lock right now (and
// leaves it free again).
bool lockIsFree(const std::string& lockPath) {
  fileio::UniqueFd fd(::open(lockPath.c_str(), O_RDWR | O_CLOEXEC));
  if (fd.get() < 0) return false;
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return false;
  ::flock(fd.get(), LOCK_UN);
  return true;
}

TEST(StatusImporting, CreatesTheLockFileWhenMissingAndFindsItFree) {
  testing::TempDir dir;
  const std::string lockPath = dir / "lock";
  const mode_t oldMask = ::umask(022);
  const bool importing = StatusSections::importing(dir.path());
  ::umask(oldMask);

  EXPECT_FALSE(importing);
  struct stat st {};
  ASSERT_EQ(::stat(lockPath.c_str(), &st), 0) << "the probe creates the lock file";
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u) << "private, as the state folder is";
  EXPECT_EQ(st.st_size, 0);
  EXPECT_TRUE(lockIsFree(lockPath)) << "a free lock is released at once";
}

TEST(StatusImporting, TrueWhileARunHoldsTheLock) {
  testing::TempDir dir;
  const std::string lockPath = dir.write("lock", "");

  {
    // A run's own open of the file: a separate open file description.
    fileio::UniqueFd run(::open(lockPath.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_GE(run.get(), 0);
    ASSERT_EQ(::flock(run.get(), LOCK_EX | LOCK_NB), 0);

    EXPECT_TRUE(StatusSections::importing(dir.path()));
    EXPECT_TRUE(StatusSections::importing(dir.path())) << "probing twice changes nothing";
    EXPECT_FALSE(lockIsFree(lockPath)) << "the probe must not release the run's lock";
    ::flock(run.get(), LOCK_UN);
  }

  EXPECT_FALSE(StatusSections::importing(dir.path()));
  EXPECT_TRUE(lockIsFree(lockPath)) << "the probe leaves the lock free after the run";
}

TEST(StatusImporting, FalseWhenTheLockFileCannotBeOpened) {
  testing::TempDir dir;
  // No such state directory: the file cannot be created.
  EXPECT_FALSE(StatusSections::importing(dir / "missing"));
  EXPECT_FALSE(fileio::exists(dir / "missing"));
}

// ---- JSON records ---------------------------------------------------------------

struct FileCase {
  const char* name;
  std::optional<std::string> file;
  json::Value expected;
};

TEST(StatusFileJson, ObjectsAndArraysAsStoredElseNull) {
  const FileCase cases[] = {
      {"object", R"({"errors":2,"error_files":["a.jpg"],"finished_at":1719748000.5})",
       json::parse(R"({"errors":2,"error_files":["a.jpg"],"finished_at":1719748000.5})")},
      {"array", R"([1,"two",{"three":3}])", json::parse(R"([1,"two",{"three":3}])")},
      {"empty object", "{}\n", json::Value::object()},
      {"a bare number", "3", nullptr},
      {"a bare text", "\"done\"", nullptr},
      {"not JSON", "{\"errors\":", nullptr},
      {"empty file", "", nullptr},
      {"missing file", std::nullopt, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    if (c.file) dir.write("last_run.json", *c.file);
    EXPECT_EQ(StatusSections::fileJSON(dir.path(), "last_run.json"), c.expected);
  }
}

}  // namespace
}  // namespace qf
