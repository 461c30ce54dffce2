/*
 * Exercises StateFiles against real files in temporary directories: the log and its rotation, the
 * lock, the progress and last-run records, and notifications. Most tests build a Fixture, move its
 * clock by hand, call the object and then read the resulting files back from disk, so no test
 * sleeps to let a throttle expire. Rules with boundaries run from tables of named cases. Two tests
 * need real concurrency: the lock test forks a holder that reports and waits over pipes, and the
 * record test reads in one thread while another rewrites the file.
 */
#include "engine/core/state_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

#include "engine/core/file_io.h"
#include "tests/fakes/recording_notifier.h"
#include "tests/support/folder_names.h"
#include "tests/support/temp_dir.h"

namespace qf {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

// A state directory whose clock the test moves by hand.
struct Fixture {
  // Member order matters: `files` is built from `dir` and `notifier`, so both must be declared
  // before it.
  testing::TempDir dir;
  std::shared_ptr<testing::RecordingNotifier> notifier =
      std::make_shared<testing::RecordingNotifier>();
  // The half second is exact in a double, so tests can compare the written "updated_at" and
  // "finished_at" as text.
  Date time = fromSecondsSince1970(1714557072.5);
  // The clock reads `time` through `this` at each call, so a test changes it by assigning to the
  // member. A copied or moved Fixture would keep reading the clock of the original.
  StateFiles files{dir / "state", notifier, [this] { return time; }};

  json::Value progress() const {
    return json::parse(fileio::readFile(files.progressPath()).value_or(""));
  }
};

TEST(StateFiles, CreatesTheStateDirectoryWithParents) {
  testing::TempDir dir;
  StateFiles files(dir / "a/b/state", nullptr);
  EXPECT_TRUE(fileio::isDirectory(dir / "a/b/state"));
  EXPECT_EQ(files.progressPath(), dir / "a/b/state/progress.json");
  EXPECT_EQ(files.lastRunPath(), dir / "a/b/state/last_run.json");
  EXPECT_EQ(files.logPath(), dir / "a/b/state/quietframe.log");
  EXPECT_EQ(files.lockPath(), dir / "a/b/state/lock");
}

struct RotateCase {
  const char* name;
  int64_t logSize;
  bool rotated;
};

class StateFilesRotate : public ::testing::TestWithParam<RotateCase> {};

// The limit itself does not rotate; one byte more does. Both generations exist beforehand, so each
// case also shows what becomes of the older one.
TEST_P(StateFilesRotate, RotatesOnlyAboveFiveMebibytesReplacingTheOlderLog) {
  Fixture f;
  const auto [name, size, rotated] = GetParam();
  f.dir.write("state/quietframe.log.1", "older generation");
  f.dir.write("state/quietframe.log", std::string(static_cast<size_t>(size), 'l'));

  f.files.rotateLog();

  if (rotated) {
    EXPECT_FALSE(fileio::exists(f.files.logPath()));
    // The old generation held 16 bytes, so finding the full size here proves that it was replaced,
    // neither kept nor appended to.
    EXPECT_EQ(fileio::fileSize(f.files.previousLogPath()), size);
    f.files.log("fresh");
    // 19 characters of stamp, a space, 5 of "fresh" and a line feed make 26, which shows that
    // logging after a rotation starts a new file.
    EXPECT_EQ(fileio::fileSize(f.files.logPath()), 26);  // "yyyy-MM-dd HH:mm:ss fresh\n"
  } else {
    EXPECT_EQ(fileio::fileSize(f.files.logPath()), size);
    EXPECT_EQ(fileio::readFile(f.files.previousLogPath()), "older generation");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, StateFilesRotate,
    ::testing::Values(RotateCase{"Empty", 0, false},
                      RotateCase{"ExactlyFiveMebibytes", StateFiles::maxLogBytes, false},
                      RotateCase{"OneByteMore", StateFiles::maxLogBytes + 1, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StateFiles, RotatingWithoutALogDoesNothing) {
  Fixture f;
  f.dir.write("state/quietframe.log.1", "older generation");
  f.files.rotateLog();
  EXPECT_EQ(fileio::readFile(f.files.previousLogPath()), "older generation");
  EXPECT_FALSE(fileio::exists(f.files.logPath()));
}

TEST(StateFiles, LogPrintsAndAppendsStampedLines) {
  Fixture f;
  std::string stamp = localtime::logTimestamp(f.time);
  ::testing::internal::CaptureStdout();
  f.files.log("imported 3 files from \"CARD\"");
  // 61 seconds change both the minute and the second, so a stamp reused from the first line would
  // be noticed.
  f.time += std::chrono::seconds(61);
  f.files.log("done");
  std::string printed = ::testing::internal::GetCapturedStdout();

  std::string expected =
      stamp + " imported 3 files from \"CARD\"\n" + localtime::logTimestamp(f.time) + " done\n";
  EXPECT_EQ(printed, expected);
  EXPECT_EQ(fileio::readFile(f.files.logPath()), expected);
  EXPECT_EQ(stamp.size(), 19u);
}

TEST(StateFiles, FilesThatCannotBeWrittenAreSkippedQuietly) {
  testing::TempDir dir;
  // A plain file stands where a parent directory is needed, so "taken/state" cannot be created,
  // whatever rights the test runs with.
  dir.write("taken", "a file where the state directory should be");
  auto notifier = std::make_shared<testing::RecordingNotifier>();
  StateFiles files(dir / "taken/state", notifier, {});

  ::testing::internal::CaptureStdout();
  files.log("still printed");
  std::string printed = ::testing::internal::GetCapturedStdout();
  // No clock is given here, so the stamp is not known in advance and only the text after it is
  // looked for.
  EXPECT_NE(printed.find(" still printed\n"), std::string::npos);

  files.rotateLog();
  EXPECT_FALSE(files.acquireLock().has_value());
  // These calls return no result to check: the test asks that they come back without throwing or
  // crashing, and that the blocking file keeps its content.
  files.writeProgress({{"active", true}}, true);
  files.writeLastRun("card", 1, 0, 0, 10, {});
  files.clearProgress();
  files.clearProgressIfMine();
  EXPECT_EQ(fileio::readFile(dir / "taken"), "a file where the state directory should be");
}

// Runs in a forked child: takes the lock, starts `sleep` (which outlives this
// process), reports both, and exits when the parent closes `go`.
[[noreturn]] void holdLockThenExit(StateFiles& files, int report, int go) {
  // Sent as raw bytes, so its members must match the parent's `msg` in type and order. It is far
  // below the size up to which a pipe write is atomic, so the parent gets it whole in one read.
  struct {
    int locked;
    pid_t sleeper;
  } msg{0, -1};
  // The descriptor is deliberately not kept or closed: it stays open, and the lock held, until
  // this process exits.
  msg.locked = files.acquireLock().has_value() ? 1 : 0;
  // posix_spawn returns once `sleep` runs, so the lock's descriptor (closed on
  // exec) is no longer shared with it when the parent looks.
  char* argv[] = {const_cast<char*>("sleep"), const_cast<char*>("60"), nullptr};
  pid_t sleeper = -1;
  msg.sleeper = ::posix_spawnp(&sleeper, "sleep", nullptr, nullptr, argv, environ) == 0 ? sleeper : -1;
  if (::write(report, &msg, sizeof msg) != sizeof msg) ::_exit(2);
  char c;
  // Blocks until the last write end of `go` is closed, when read gives 0. Only a read interrupted
  // by a signal is tried again.
  while (::read(go, &c, 1) < 0 && errno == EINTR) {
  }
  ::_exit(0);
}

TEST(StateFiles, LockExcludesOtherProcessesAndDiesWithItsHolder) {
  testing::TempDir dir;
  StateFiles files(dir.path(), std::make_shared<testing::RecordingNotifier>(), {});
  int report[2], go[2];
  // Close-on-exec keeps the pipe ends out of `sleep`, which outlives the holder and would
  // otherwise hold them open.
  ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);

  pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    ::close(report[0]);
    ::close(go[1]);
    // Does not return, so the child never runs the parent's half of the test.
    holdLockThenExit(files, report[1], go[0]);
  }
  ::close(report[1]);
  ::close(go[0]);
  struct {
    int locked;
    pid_t sleeper;
  } msg{0, -1};
  // Also the synchronisation: it returns once the child has tried the lock and started `sleep`.
  // With the parent's own write end closed, a child that dies early gives 0 here instead of a
  // hang.
  ASSERT_EQ(::read(report[0], &msg, sizeof msg), static_cast<ssize_t>(sizeof msg));
  ::close(report[0]);
  ASSERT_EQ(msg.locked, 1);
  ASSERT_GT(msg.sleeper, 0);

  // While the holder lives, this process gets nothing.
  EXPECT_FALSE(files.acquireLock().has_value());

  ::close(go[1]);  // the holder exits
  int status = 0;
  // Once the holder is reaped its descriptors are closed, so the next attempt at the lock cannot
  // race with its exit.
  ASSERT_EQ(::waitpid(holder, &status, 0), holder);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  // The holder's child still runs, yet the lock is free.
  EXPECT_EQ(::kill(msg.sleeper, 0), 0) << "the holder's child should still be running";
  auto fd = files.acquireLock();
  EXPECT_TRUE(fd.has_value());
  if (fd) {
    // Close-on-exec is what keeps a started program from inheriting the lock and holding it past
    // the engine's own exit.
    EXPECT_NE(::fcntl(*fd, F_GETFD) & FD_CLOEXEC, 0);
    ::close(*fd);
  }
  ::kill(msg.sleeper, SIGKILL);
  // Taking the lock leaves the file empty: no pid or other text is written into it.
  EXPECT_EQ(fileio::fileSize(files.lockPath()), 0);
}

struct ThrottleCase {
  const char* name;
  // Microseconds, so that a case can sit just below the limit; it may be negative.
  microseconds gap;
  bool force;
  bool secondWritten;
};

class StateFilesThrottle : public ::testing::TestWithParam<ThrottleCase> {};

TEST_P(StateFilesThrottle, UnforcedWritesWithinAQuarterSecondAreSkipped) {
  Fixture f;
  const ThrottleCase& c = GetParam();
  // Unforced, yet written, as there is no earlier write to measure from.
  f.files.writeProgress({{"active", true}, {"kind", "card"}, {"done", 1}}, false);
  EXPECT_EQ(f.progress()["done"], 1);

  f.time += c.gap;
  f.files.writeProgress({{"active", true}, {"kind", "card"}, {"done", 2}}, c.force);
  EXPECT_EQ(f.progress()["done"], c.secondWritten ? 2 : 1);
  if (c.secondWritten) {
    EXPECT_DOUBLE_EQ(f.progress()["updated_at"].get<double>(), secondsSince1970(f.time));
  }
}

// The limit is inclusive: 249999 microseconds skip, 250 milliseconds write. A clock set back an
// hour also writes; otherwise progress would stand still until the clock caught up.
INSTANTIATE_TEST_SUITE_P(
    Gaps, StateFilesThrottle,
    ::testing::Values(ThrottleCase{"TenthOfASecond", milliseconds(100), false, false},
                      ThrottleCase{"TenthOfASecondForced", milliseconds(100), true, true},
                      ThrottleCase{"SameInstantForced", microseconds(0), true, true},
                      ThrottleCase{"JustUnderAQuarter", microseconds(249999), false, false},
                      ThrottleCase{"ExactlyAQuarter", milliseconds(250), false, true},
                      ThrottleCase{"ClockWentBack", -std::chrono::hours(1), false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StateFiles, ThrottleCountsFromTheLastWriteNotTheLastCall) {
  Fixture f;
  f.files.writeProgress({{"done", 1}}, false);
  f.time += milliseconds(200);
  // If this skipped call restarted the count, the next one would come only 0.1 s later and be
  // dropped too.
  f.files.writeProgress({{"done", 2}}, false);  // skipped
  f.time += milliseconds(100);                  // 0.3 s after the last write
  f.files.writeProgress({{"done", 3}}, false);
  EXPECT_EQ(f.progress()["done"], 3);
}

TEST(StateFiles, ProgressRecordGetsTimeAndPidReplacingTheCallers) {
  Fixture f;
  f.files.writeProgress({{"active", true},
                         {"kind", "camera"},
                         {"source", "EOS R6/DCIM"},
                         {"phase", "scanning"},
                         {"pid", "someone else"},
                         {"updated_at", 1}},
                        true);
  std::string text = fileio::readFile(f.files.progressPath()).value_or("");
  // Compared as exact text, which fixes the sorted keys, the absence of spaces and the escaped
  // slash, besides the replaced "pid" and "updated_at".
  EXPECT_EQ(text, R"({"active":true,"kind":"camera","phase":"scanning","pid":)" +
                      std::to_string(::getpid()) +
                      R"(,"source":"EOS R6\/DCIM","updated_at":1714557072.5})");
  // Only the record is left: no temporary file stays behind.
  EXPECT_EQ(testing::sortedNamesIn(f.files.stateDir()), std::vector<std::string>{"progress.json"});
}

TEST(StateFiles, ReadersNeverSeeAMissingOrHalfWrittenRecord) {
  Fixture f;
  std::string bigName(20000, 'n');  // several pages per record
  auto writeProgress = [&](int i) {
    // Forced, because the clock stands still and the throttle would skip every write after the
    // first.
    f.files.writeProgress({{"done", i}, {"current", bigName}}, true);
  };
  auto writeLastRun = [&](int i) { f.files.writeLastRun("camera", i, 0, 1, 5, {bigName}); };
  struct Target {
    std::string path;
    std::function<void(int)> write;
  } targets[] = {{f.files.progressPath(), writeProgress}, {f.files.lastRunPath(), writeLastRun}};

  for (const auto& t : targets) {
    // The file must exist before the reader starts, so that any missing read means a gap during
    // replacement.
    t.write(0);
    std::atomic<bool> done{false};
    std::atomic<int> missing{0}, torn{0};
    std::thread reader([&] {
      while (!done) {
        auto text = fileio::readFile(t.path);
        if (!text) {
          ++missing;
        } else if (!json::parse(*text).is_object()) {
          ++torn;
        }
      }
    });
    for (int i = 1; i <= 2000; ++i) t.write(i);
    // Set only after the last write, so the reader runs throughout; the counters are judged after
    // the join.
    done = true;
    reader.join();
    EXPECT_EQ(missing, 0) << t.path;
    EXPECT_EQ(torn, 0) << t.path;
  }
}

struct OwnerCase {
  const char* name;
  std::string content;  // "" with exists=false: no file
  bool exists;
  bool removed;
};

class ProgressOwner : public ::testing::TestWithParam<OwnerCase> {};

TEST_P(ProgressOwner, RemovesOnlyThisProcesssRecord) {
  testing::TempDir dir;
  const OwnerCase& c = GetParam();
  std::string path = dir / "progress.json";
  // Must equal the pid in the "Mine" record below.
  const long me = 4242;
  if (c.exists) dir.write("progress.json", c.content);

  EXPECT_EQ(removeProgressIfOwnedBy(path, me), c.removed);
  EXPECT_EQ(fileio::exists(path), c.exists && !c.removed);
}

// Only a whole JSON number equal to the pid counts as ownership. 4242.5 would pass if it were
// truncated, and "4242" if text were converted. A record that cannot be understood is left in
// place.
INSTANTIATE_TEST_SUITE_P(
    Records, ProgressOwner,
    ::testing::Values(OwnerCase{"Mine", R"({"active":true,"pid":4242})", true, true},
                      OwnerCase{"AnotherProcess", R"({"active":true,"pid":4243})", true, false},
                      OwnerCase{"PidAsText", R"({"pid":"4242"})", true, false},
                      OwnerCase{"PidFractional", R"({"pid":4242.5})", true, false},
                      OwnerCase{"NoPid", R"({"active":true})", true, false},
                      OwnerCase{"NotAnObject", R"([4242])", true, false},
                      OwnerCase{"BadJson", R"({"pid":4242)", true, false},
                      OwnerCase{"Empty", "", true, false}, OwnerCase{"NoFile", "", false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StateFiles, ClearingProgress) {
  Fixture f;
  f.files.writeProgress({{"active", true}}, true);
  f.files.clearProgressIfMine();
  EXPECT_FALSE(fileio::exists(f.files.progressPath()));

  // Planted by hand with a pid taken not to be the test's own: the owner check leaves it, while
  // clearProgress removes it without asking whose it is.
  f.dir.write("state/progress.json", R"({"active":true,"pid":1})");
  f.files.clearProgressIfMine();
  EXPECT_TRUE(fileio::exists(f.files.progressPath()));
  f.files.clearProgress();
  EXPECT_FALSE(fileio::exists(f.files.progressPath()));
  f.files.clearProgress();  // nothing left to remove: no harm
}

TEST(StateFiles, LastRunCarriesErrorFilesOnlyWhenThereAreSome) {
  Fixture f;
  // The byte count does not fit in 32 bits, so it would show a narrowing on the way to the file.
  // The exact text also shows that an empty list leaves "error_files" out altogether.
  f.files.writeLastRun("card", 12, 3, 0, 5000000000, {});
  EXPECT_EQ(
      fileio::readFile(f.files.lastRunPath()),
      R"({"bytes":5000000000,"errors":0,"finished_at":1714557072.5,"imported":12,"kind":"card","skipped":3})");

  f.files.writeLastRun("camera", 1, 0, 2, 10, {"IMG_1.CR3", "dir/IMG_2.CR3"});
  json::Value v = json::parse(fileio::readFile(f.files.lastRunPath()).value_or(""));
  EXPECT_EQ(v["kind"], "camera");
  EXPECT_EQ(v["errors"], 2);
  EXPECT_EQ(v["error_files"], json::Value({"IMG_1.CR3", "dir/IMG_2.CR3"}));
  EXPECT_EQ(testing::sortedNamesIn(f.files.stateDir()), std::vector<std::string>{"last_run.json"});
}

struct NotifyCase {
  const char* name;
  std::string message;
  std::string shown;
};

class StateFilesNotify : public ::testing::TestWithParam<NotifyCase> {};

TEST_P(StateFilesNotify, DoubleQuotesBecomeApostrophesAndBackslashesStaySingle) {
  Fixture f;
  // The title carries quotes too, so every case checks that title and message are both converted.
  f.files.notify("Quietframe \"beta\"", GetParam().message);
  using Shown = testing::RecordingNotifier::Shown;
  std::vector<Shown> expected = {{"Quietframe 'beta'", GetParam().shown}};
  EXPECT_EQ(f.notifier->shown(), expected);
}

// In "BackslashThenQuote" the message is two characters, a backslash and a double quote. Only the
// second changes, and the backslash is neither doubled nor taken as an escape.
INSTANTIATE_TEST_SUITE_P(
    Texts, StateFilesNotify,
    ::testing::Values(NotifyCase{"Plain", "Imported 3 photos", "Imported 3 photos"},
                      NotifyCase{"Quotes", "Card \"EOS_DIGITAL\" is safe",
                                 "Card 'EOS_DIGITAL' is safe"},
                      NotifyCase{"Backslashes", "C:\\DCIM\\100", "C:\\DCIM\\100"},
                      NotifyCase{"BackslashThenQuote", "\\\"", "\\'"}, NotifyCase{"Empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qf
