// The engine runner against the stand-in engine: what reaches the engine and
// what comes back.
#include "app/core/engine_runner.h"

#include <QFile>

#include <signal.h>

#include <gtest/gtest.h>

#include "app/tests/fake_engine.h"

namespace qf::app {
namespace {

using testing::FakeEngine;

// The engine ends with status 3 and the run still counts as started: a non-zero status is a result
// to report, not a failure to launch.
TEST(EngineRunner, PassesArgumentsAsTheyAreAndKeepsStandardOutputApartFromErrors) {
  FakeEngine fake;
  fake.script("card-list", "out first\nerr second\nout third\nerr fourth\nexit 3\n");
  // A shell on the way would split the space, run the substitution and cut at the semicolon; the
  // comparison with fake.args(0) shows that each argument arrives whole.
  const QStringList args{"card-list", "/media/u/CARD ONE", "--thumbs", "$(touch x)", "a;b"};
  const EngineOutcome outcome = runEngine(fake.setup(), args);
  ASSERT_TRUE(outcome.started()) << outcome.error.toStdString();
  EXPECT_EQ(outcome.run->status, 3);
  EXPECT_EQ(outcome.run->standardOutput, "first\nthird\n");
  EXPECT_EQ(outcome.run->errorLines, (QStringList{"second", "fourth"}));
  // Sorted because lines from two separate streams may arrive interleaved in different ways; the
  // order within each stream is checked above.
  QStringList both = outcome.run->output.split('\n', Qt::SkipEmptyParts);
  both.sort();
  EXPECT_EQ(both, (QStringList{"first", "fourth", "second", "third"})) << "both streams, for people";
  EXPECT_EQ(fake.args(0), args);
}

TEST(EngineRunner, ARunPastItsDeadlineIsStoppedAndReportedAsTimedOut) {
  FakeEngine fake;
  // The engine prints a line and then waits, so the deadline passed as the last argument is what
  // ends this run.
  fake.script("records", QString("out started\nwait %1\n").arg(fake.path("never")).toUtf8());
  std::shared_ptr<RunningEngine> handle;
  const EngineOutcome outcome =
      runEngine(fake.setup(), {"records", "list"}, std::nullopt, [&](auto started) { handle = started; }, 200);
  // started() is false although the process did run and print; timedOut tells this case from an
  // engine that could not be launched.
  EXPECT_FALSE(outcome.started());
  EXPECT_TRUE(outcome.timedOut);
  ASSERT_TRUE(handle);
  EXPECT_FALSE(handle->isRunning());
  // Signal 0 delivers nothing and only asks whether the process exists. A killed child that nobody
  // waited for would remain as a zombie and still be found, so this checks the collecting as well
  // as the stopping.
  EXPECT_NE(::kill(static_cast<pid_t>(handle->pid()), 0), 0) << "the stuck engine was stopped and collected";

  fake.script("status", "out quick\n");
  // A run that ends before its deadline must not be marked as timed out.
  const EngineOutcome quick = runEngine(fake.setup(), {"status"}, std::nullopt, {}, 30000);
  ASSERT_TRUE(quick.started());
  EXPECT_FALSE(quick.timedOut);
  EXPECT_EQ(quick.run->standardOutput, "quick\n");
}

TEST(EngineRunner, StandardInputIsWrittenThenClosedOrIsEmptyWithoutText) {
  struct Case {
    const char* name;
    // No text and an empty text are different cases: both give the engine nothing to read, but
    // only the empty text comes through a pipe.
    std::optional<QString> input;
    QByteArray recorded;
    QByteArray kind;
  };
  const Case cases[] = {
      {"credentials", QString("client-id\nsecret ✓\n"), "client-id\nsecret ✓\n", "pipe"},
      {"empty text", QString(""), "", "pipe"},
      {"no text", std::nullopt, "", "other"},
  };
  for (const Case& c : cases) {
    // A new fake for each case, so that call 0 is always this case's own run.
    FakeEngine fake;
    fake.script("cloud", "stdin\n");
    const EngineOutcome outcome = runEngine(fake.setup(), {"cloud", "setup"}, c.input);
    ASSERT_TRUE(outcome.started()) << c.name;
    EXPECT_EQ(fake.stdinOf(0), c.recorded) << c.name;
    EXPECT_EQ(fake.stdinKind(0), c.kind) << c.name;
    // The engine's output repeats what it read, so the check mark in the first case has to survive
    // UTF-8 in both directions.
    EXPECT_EQ(outcome.run->output.toUtf8(), c.recorded) << c.name;
  }
}

TEST(EngineRunner, OutputThatIsNotUtf8ReadsAsEmptyWithTheStatusKept) {
  FakeEngine fake;
  // The byte ff never occurs in UTF-8. It spoils the whole output, including the valid "ok" line
  // before it, while status 4 still arrives.
  fake.script("status", "out ok\nbytes fffe80\nexit 4\n");
  const EngineOutcome outcome = runEngine(fake.setup(), {"status"});
  ASSERT_TRUE(outcome.started());
  EXPECT_EQ(outcome.run->status, 4);
  EXPECT_EQ(outcome.run->output, "");
}

TEST(EngineRunner, MissingOrNonExecutableEngineStartsNothing) {
  FakeEngine fake;
  const QString plain = fake.path("plain-file");
  testing::writeFile(plain, "#!/bin/sh\necho hi\n");  // not executable
  // One candidate does not exist and the other lacks execute permission, so both reasons for
  // passing over a path are covered.
  const EngineSetup setup{{fake.path("missing"), plain}, QProcessEnvironment::systemEnvironment()};
  EXPECT_FALSE(findEngine(setup.searchPaths));
  const EngineOutcome outcome = runEngine(setup, {"status"});
  EXPECT_FALSE(outcome.started());
  EXPECT_EQ(outcome.error, "Quietframe engine not found — reinstall the app");
}

TEST(EngineRunner, TakesTheFirstExecutableCandidate) {
  FakeEngine fake;
  const QString plain = fake.path("plain-file");
  testing::writeFile(plain, "not a program");
  // /bin/true comes after the fake, so the order of the list decides between programs that can
  // run.
  EXPECT_EQ(findEngine({plain, testing::kFakeEngine, "/bin/true"}), testing::kFakeEngine);
}

TEST(EngineRunner, PathIsReplacedAndTheStateVariablePassesUnchanged) {
  FakeEngine fake;
  fake.script("env", "env PATH\nenv QUIETFRAME_STATE\n");
  QProcessEnvironment env = fake.setup().env;
  env.insert("PATH", "/somewhere/else:/usr/bin");
  env.insert("QUIETFRAME_STATE", "/tmp/elsewhere");
  // The home directory passed here leads the new PATH, and /somewhere/else from the caller's PATH
  // is gone from it.
  const EngineSetup setup{{testing::kFakeEngine}, engineEnvironment(env, "/home/u")};
  const EngineOutcome outcome = runEngine(setup, {"env"});
  ASSERT_TRUE(outcome.started());
  EXPECT_EQ(outcome.run->output,
            "/home/u/.local/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin\n/tmp/elsewhere\n");

  // An environment that has no PATH at all is given one too.
  QProcessEnvironment bare;
  EXPECT_TRUE(engineEnvironment(bare, "/h").contains("PATH"));
}

TEST(EngineRunner, StartHandleStopsTheRunAndNeverSignalsAfterTheEnd) {
  FakeEngine fake;
  fake.script("run", QString("wait %1\n").arg(fake.path("never")).toUtf8());
  std::shared_ptr<RunningEngine> handle;
  // The callback runs while the engine is alive and before runEngine returns; that is the moment
  // when a caller can obtain the handle and stop the run.
  const EngineOutcome outcome = runEngine(fake.setup(), {"run"}, std::nullopt, [&](auto started) {
    handle = started;
    EXPECT_TRUE(started->isRunning());
    EXPECT_TRUE(started->terminate());
  });
  ASSERT_TRUE(outcome.started());
  ASSERT_TRUE(handle);
  EXPECT_EQ(outcome.run->status, 15);  // ended by SIGTERM
  EXPECT_FALSE(handle->isRunning());
  // Once the process has been collected its number may be given to another one, so terminate has
  // to refuse and return false.
  EXPECT_FALSE(handle->terminate());
}

}  // namespace
}  // namespace qf::app
