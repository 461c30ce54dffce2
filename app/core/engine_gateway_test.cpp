// The engine gateway against the stand-in engine: what reaches the engine,
// what comes back, deadlines, stops and quit.
#include "app/core/engine_gateway.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

#include <signal.h>

#include <gtest/gtest.h>

#include "app/tests/fake_engine.h"

namespace qf::app {
namespace {

using testing::FakeEngine;
using testing::runToEnd;
using testing::waitFor;

// Short enough for a test, long enough for a loaded machine to start a process.
constexpr EngineDeadlines kQuick{.refreshMs = 300, .queryMs = 600, .stopGraceMs = 300};

// Signal 0 delivers nothing and only asks whether the number can be signalled. A child that has
// ended but has not been collected still answers, so true also means that its parent has waited
// for it. A number of 0 or less counts as not gone, so a pid that was never recorded cannot pass
// for an ended process.
bool processGone(qint64 pid) { return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0; }

// Collects the outcomes of calls started on one gateway.
struct Calls {
  std::map<EngineCallId, EngineOutcome> outcomes;
  std::function<void(const EngineOutcome&)> into(EngineCallId* id) {
    return [this, id](const EngineOutcome& o) { outcomes[*id] = o; };
  }
};

// The exit status of 3 still counts as a started run, because the gateway treats a non-zero status
// as a normal result. The last two arguments would be expanded or split by a shell. They arrive
// unchanged because QProcess hands the list over word by word.
TEST(EngineGateway, PassesArgumentsAsTheyAreAndKeepsStandardOutputApartFromErrors) {
  FakeEngine fake;
  fake.script("card-list", "out first\nerr second\nout third\nerr fourth\nexit 3\n");
  const QStringList args{"card-list", "/media/u/CARD ONE", "--thumbs", "$(touch x)", "a;b"};
  const EngineOutcome outcome = runToEnd(fake.setup(), args);
  ASSERT_TRUE(outcome.started()) << outcome.error.toStdString();
  EXPECT_EQ(outcome.run->status, 3);
  EXPECT_EQ(outcome.run->standardOutput, "first\nthird\n");
  EXPECT_EQ(outcome.run->errorLines, (QStringList{"second", "fourth"}));
  // The two streams come through separate pipes with a read signal each, so their lines may
  // interleave differently from run to run. Sorting leaves only the content to compare.
  QStringList both = outcome.run->output.split('\n', Qt::SkipEmptyParts);
  both.sort();
  EXPECT_EQ(both, (QStringList{"first", "fourth", "second", "third"})) << "both streams, for people";
  EXPECT_EQ(fake.args(0), args);
}

// The stand-in knows the engine's command words, so that a test cannot pass
// on a command the engine would refuse.
TEST(EngineGateway, TheStandInRefusesACommandTheEngineLacks) {
  FakeEngine fake;
  fake.script("default", "out answered\n");
  // A command word counts only in command position: "verify-clear" alone is refused with 2, while
  // the option "--verify-clear" after "camera" is accepted. A leading "--state /s" is passed over,
  // so "nosuch" is still judged as the command, and so is "status".
  const struct {
    QStringList args;
    int status;
  } cases[] = {
      {{"verify-clear", "--plan"}, 2},
      {{"--state", "/s", "nosuch"}, 2},
      {{"camera", "--verify-clear", "--plan"}, 0},
      {{"--state", "/s", "status"}, 0},
  };
  for (const auto& c : cases) {
    const EngineOutcome outcome = runToEnd(fake.setup(), c.args);
    ASSERT_TRUE(outcome.started()) << outcome.error.toStdString();
    EXPECT_EQ(outcome.run->status, c.status) << c.args.join(' ').toStdString();
    EXPECT_EQ(outcome.run->standardOutput, c.status ? "" : "answered\n") << c.args.join(' ').toStdString();
  }
}

// A timeout shows in two stages. The outcome is queued at the deadline, then SIGTERM goes out, and
// SIGKILL follows one grace period later if needed. With kQuick the deaf query is reported after
// about 600 ms and killed at about 900 ms; the action with its own deadline is reported at 400 ms
// and killed at about 700 ms.
TEST(EngineGateway, ACallPastItsDeadlineIsEndedEvenWhenItIgnoresTheFirstSignal) {
  struct Case {
    const char* name;
    EngineCallKind kind;
    std::optional<int> deadlineMs;
    QByteArray script;
    int expectedDeadlineMs;
  } cases[] = {
      {"a refresh", EngineCallKind::refresh, std::nullopt, "out started\nhang\n", kQuick.refreshMs},
      {"a query deaf to SIGTERM", EngineCallKind::query, std::nullopt, "ignore-term\nhang\n", kQuick.queryMs},
      {"an action that names a deadline", EngineCallKind::action, 400, "ignore-term\nhang\n", 400},
  };
  for (const Case& c : cases) {
    FakeEngine fake;
    fake.script("status", c.script);
    EngineGateway gateway(fake.setup(), kQuick);
    std::optional<EngineOutcome> outcome;
    const EngineCallId id = gateway.start({.kind = c.kind, .args = {"status"}, .deadlineMs = c.deadlineMs}, nullptr,
                                          [&](const EngineOutcome& o) { outcome = o; });
    ASSERT_TRUE(waitFor([&] { return fake.calls() == 1; })) << c.name;
    EXPECT_TRUE(gateway.isRunning(id));
    EXPECT_EQ(gateway.running(c.kind), 1);
    ASSERT_TRUE(waitFor([&] { return outcome.has_value(); })) << c.name;
    EXPECT_FALSE(outcome->started()) << c.name;
    EXPECT_TRUE(outcome->timedOut) << c.name;
    EXPECT_EQ(outcome->deadlineMs, c.expectedDeadlineMs) << c.name;
    EXPECT_TRUE(outcome->error.startsWith("the engine didn't finish within")) << outcome->error.toStdString();
    // Reporting alone makes isRunning() false, while running() counts the entry until finish()
    // erases it. That is why the next check has to wait although the outcome is already here.
    EXPECT_FALSE(gateway.isRunning(id));
    ASSERT_TRUE(waitFor([&] { return gateway.running(c.kind) == 0; })) << c.name << ": counted until it is gone";
    EXPECT_TRUE(processGone(fake.pid(0))) << c.name << ": stopped and collected";
  }
}

// An empty text and no text are different calls. The first opens a pipe, writes nothing and closes
// it; the second connects /dev/null. Both read as end of file, so only the recorded kind of
// standard input tells them apart. The check mark in the first case shows that the text travels as
// UTF-8 in both directions.
TEST(EngineGateway, StandardInputIsWrittenThenClosedOrIsEmptyWithoutText) {
  struct Case {
    const char* name;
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
    FakeEngine fake;
    fake.script("cloud", "stdin\n");
    const EngineOutcome outcome = runToEnd(fake.setup(), {"cloud", "setup"}, c.input);
    ASSERT_TRUE(outcome.started()) << c.name;
    EXPECT_EQ(fake.stdinOf(0), c.recorded) << c.name;
    EXPECT_EQ(fake.stdinKind(0), c.kind) << c.name;
    EXPECT_EQ(outcome.run->output.toUtf8(), c.recorded) << c.name;
  }
}

// The output is decoded as a whole, so the byte ff, which UTF-8 does not allow, also discards the
// valid "ok" before it. The status comes from the process and not from the text, so it survives.
TEST(EngineGateway, OutputThatIsNotUtf8ReadsAsEmptyWithTheStatusKept) {
  FakeEngine fake;
  fake.script("status", "out ok\nbytes fffe80\nexit 4\n");
  const EngineOutcome outcome = runToEnd(fake.setup(), {"status"});
  ASSERT_TRUE(outcome.started());
  EXPECT_EQ(outcome.run->status, 4);
  EXPECT_EQ(outcome.run->output, "");
}

TEST(EngineGateway, MissingOrNonExecutableEngineStartsNothing) {
  FakeEngine fake;
  const QString plain = fake.path("plain-file");
  testing::writeFile(plain, "#!/bin/sh\necho hi\n");  // not executable
  // Each entry fails a different half of the test in findEngine(): the first is not a file, the
  // second is a file without the executable bit.
  const EngineSetup setup{{fake.path("missing"), plain}, QProcessEnvironment::systemEnvironment()};
  EXPECT_FALSE(findEngine(setup.searchPaths));
  // No process exists on this path. start() still returns an id and queues the failure, so the
  // caller gets it through the same callback as a real run.
  const EngineOutcome outcome = runToEnd(setup, {"status"});
  EXPECT_FALSE(outcome.started());
  EXPECT_EQ(outcome.error, "Quietframe engine not found — reinstall the app");
}

TEST(EngineGateway, TakesTheFirstExecutableCandidate) {
  FakeEngine fake;
  const QString plain = fake.path("plain-file");
  testing::writeFile(plain, "not a program");
  EXPECT_EQ(findEngine({plain, testing::kFakeEngine, "/bin/true"}), testing::kFakeEngine);
}

TEST(EngineGateway, PathIsReplacedAndTheStateVariablePassesUnchanged) {
  FakeEngine fake;
  fake.script("status", "env PATH\nenv QUIETFRAME_STATE\n");
  QProcessEnvironment env = fake.setup().env;
  env.insert("PATH", "/somewhere/else:/usr/bin");
  env.insert("QUIETFRAME_STATE", "/tmp/elsewhere");
  const EngineSetup setup{{testing::kFakeEngine}, engineEnvironment(env, "/home/u")};
  const EngineOutcome outcome = runToEnd(setup, {"status"});
  ASSERT_TRUE(outcome.started());
  EXPECT_EQ(outcome.run->output,
            "/home/u/.local/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin\n/tmp/elsewhere\n");

  // An environment without any PATH must gain one; insert() covers both adding and replacing.
  QProcessEnvironment bare;
  EXPECT_TRUE(engineEnvironment(bare, "/h").contains("PATH"));
}

// A run that SIGTERM ends still yields a result, with the signal number as its status. Once the
// gateway has sent SIGKILL, collected() gives a failure in place of the run, whatever was printed
// before.
TEST(EngineGateway, AStoppedRunEndsWithItsOwnWordsOrIsEndedWhenItDoesNotListen) {
  struct Case {
    const char* name;
    QByteArray script;
    bool started;
  } cases[] = {
      {"ends on SIGTERM", "out working\n", true},
      {"ignores SIGTERM", "ignore-term\n", false},
  };
  for (const Case& c : cases) {
    FakeEngine fake;
    // The file is touched after "ignore-term" has taken effect. Stopping the run any earlier could
    // let SIGTERM end the process that is meant to be deaf to it.
    fake.script("run", c.script + "touch " + fake.path("listening").toUtf8() + "\nhang\n");
    EngineGateway gateway(fake.setup(), kQuick);
    std::optional<EngineOutcome> outcome;
    const EngineCallId id =
        gateway.start({.args = {"run"}}, nullptr, [&](const EngineOutcome& o) { outcome = o; });
    ASSERT_TRUE(waitFor([&] { return QFile::exists(fake.path("listening")); }));
    // This has to be asked while the call is running, since processId() answers 0 afterwards.
    EXPECT_EQ(gateway.processId(id), fake.pid(0));
    EXPECT_TRUE(gateway.stop(id));
    ASSERT_TRUE(waitFor([&] { return outcome.has_value(); })) << c.name;
    EXPECT_EQ(outcome->started(), c.started) << c.name;
    if (c.started) {
      EXPECT_EQ(outcome->run->status, SIGTERM) << c.name;
      EXPECT_EQ(outcome->run->pid, fake.pid(0)) << "the process the run had, for its left record";
    } else {
      EXPECT_EQ(outcome->error, "the engine didn't stop when asked and was ended");
    }
    EXPECT_FALSE(outcome->timedOut);
    // No waiting is needed here, unlike after a deadline: a stopped run is reported from finish(),
    // which runs once QProcess has collected the child.
    EXPECT_TRUE(processGone(fake.pid(0))) << c.name;
    EXPECT_FALSE(gateway.stop(id)) << "a run that ended is not signalled";
  }
}

TEST(EngineGateway, NothingIsDeliveredToAReceiverThatIsGone) {
  FakeEngine fake;
  fake.script("run", ("wait " + fake.path("go") + "\n").toUtf8());
  EngineGateway gateway(fake.setup(), kQuick);
  auto receiver = std::make_unique<QObject>();
  bool delivered = false;
  bool ended = false;
  // finish() queues the report first and this signal second, both on the gateway. When the signal
  // arrives, the turn of `done` has already passed, so the check at the end cannot come too early.
  QObject::connect(&gateway, &EngineGateway::callEnded, [&] { ended = true; });
  gateway.start({.kind = EngineCallKind::action, .args = {"run"}}, receiver.get(),
                [&](const EngineOutcome&) { delivered = true; });
  ASSERT_TRUE(waitFor([&] { return fake.calls() == 1; }));
  // Losing its receiver does not stop an action; only refreshes and queries are tied to it. The
  // run therefore goes on until the "go" file releases it.
  receiver.reset();
  testing::writeFile(fake.path("go"), "");
  ASSERT_TRUE(waitFor([&] { return ended; }));
  EXPECT_FALSE(delivered);
}

// A page that goes away (the Library left for another section, a sheet
// closed) takes its question with it: the engine run that would answer it is
// stopped, not left to its deadline.
TEST(EngineGateway, LeavingAPageStopsItsRunningQuery) {
  for (const EngineCallKind kind : {EngineCallKind::query, EngineCallKind::refresh}) {
    FakeEngine fake;
    fake.script("library", "hang\n");
    // The 60 s deadlines lie far beyond the 10 s wait below, so only the loss of the page can end
    // the run in time.
    EngineGateway gateway(fake.setup(), {.refreshMs = 60'000, .queryMs = 60'000, .stopGraceMs = 300});
    auto page = std::make_unique<QObject>();
    bool delivered = false;
    gateway.start({.kind = kind, .args = {"library"}}, page.get(), [&](const EngineOutcome&) { delivered = true; });
    ASSERT_TRUE(waitFor([&] { return fake.pid(0) > 0; }));
    const qint64 pid = fake.pid(0);
    page.reset();
    EXPECT_TRUE(waitFor([&] { return processGone(pid) && gateway.running(kind) == 0; }, 10000))
        << "the query of a page that went away still runs";
    // finish() may have queued its report just before the wait ended. Running the queue once more
    // gives a wrong delivery the chance to show.
    QCoreApplication::processEvents();
    EXPECT_FALSE(delivered);
  }
}

TEST(EngineGateway, QuitEndsWhatWasAskedAndLetsImportsRunOn) {
  FakeEngine fake;
  fake.script("status", "ignore-term\nhang\n");
  fake.script("library", "hang\n");
  fake.script("sync", "hang\n");
  fake.script("run", ("wait " + fake.path("go") + "\ntouch " + fake.path("finished") + "\n").toUtf8());
  EngineGateway gateway(fake.setup(), {.refreshMs = 60'000, .queryMs = 60'000, .stopGraceMs = 300});
  int delivered = 0;
  const auto count = [&](const EngineOutcome&) { ++delivered; };
  gateway.start({.kind = EngineCallKind::refresh, .args = {"status"}}, nullptr, count);
  gateway.start({.kind = EngineCallKind::query, .args = {"library"}}, nullptr, count);
  const EngineCallId sync = gateway.start({.kind = EngineCallKind::action, .args = {"sync"}}, nullptr, count);
  gateway.start({.kind = EngineCallKind::action, .args = {"run"}, .outlivesQuit = true}, nullptr, count);
  ASSERT_TRUE(waitFor([&] { return fake.calls() == 4 && fake.pid(3) > 0; }));
  // The four processes start side by side, so the order in which they record themselves need not
  // be the order of the calls. Keying by command word ties each pid to the right run.
  std::map<QString, qint64> pids;
  for (int i = 0; i < 4; ++i) pids[fake.args(i).value(0)] = fake.pid(i);

  // quit() blocks until the runs it ends are gone, so the pids can be checked straight afterwards.
  // The refresh ignores SIGTERM and is killed after the 300 ms grace period. Only the sync is
  // returned: refreshes and queries are left out, and the import is released, not ended.
  EXPECT_EQ(gateway.quit(), std::vector<EngineCallId>{sync}) << "the actions it ended, for the caller to tell";
  EXPECT_TRUE(processGone(pids["status"])) << "ended although it ignores SIGTERM, and waited for";
  EXPECT_TRUE(processGone(pids["library"]));
  EXPECT_TRUE(processGone(pids["sync"])) << "an action that is not an import ends with the application";
  EXPECT_FALSE(processGone(pids["run"])) << "an import runs on";
  EXPECT_EQ(gateway.running(EngineCallKind::action), 0) << "no longer the gateway's";

  std::optional<EngineOutcome> refused;
  gateway.start({.kind = EngineCallKind::refresh, .args = {"status"}}, nullptr,
                [&](const EngineOutcome& o) { refused = o; });
  // A refusal is delivered through the event queue like every report. Waiting for it also lets
  // through anything quit() might have queued earlier, which gives the zero count below its
  // meaning.
  ASSERT_TRUE(waitFor([&] { return refused.has_value(); }));
  EXPECT_FALSE(refused->started());
  EXPECT_EQ(fake.calls(), 4) << "nothing starts after quit";
  EXPECT_EQ(delivered, 0) << "what quit ended is not reported";

  testing::writeFile(fake.path("go"), "");
  EXPECT_TRUE(waitFor([&] { return QFile::exists(fake.path("finished")); })) << "the action ran to its end";
  // Once collected, its process object goes too (the sanitized build sees a
  // leak otherwise).
  EXPECT_TRUE(waitFor([&] { return processGone(pids["run"]); }));
  QCoreApplication::processEvents();
}

// Every engine run of the application goes through the gateway: no other
// source of the application starts a process, except the two that start
// other programs.
TEST(EngineGateway, IsTheOnlyPlaceTheApplicationStartsTheEngine) {
  const QString root = QStringLiteral(QF_APP_SOURCE_DIR);
  // Only the keys, paths relative to the source root, are looked up; the values tell the reader
  // what each file starts.
  const std::map<QString, QString> allowed{
      {"core/engine_gateway.cpp", "the engine"},
      {"platform/service_manager.cpp", "systemctl"},
      {"shell/installed.cpp", "the installed copy of the application"},
  };
  // The word boundaries let QProcessEnvironment pass while QProcess is caught. The branch for
  // system() needs the start of the line or a neutral character before it, so `subsystem(` and
  // `object.system(` do not match.
  const QRegularExpression starts(
      R"(\bQProcess\b|\bstartDetached\b|\bposix_spawnp?\b|\bpopen\s*\(|\bfork\s*\(|\bexec[lv]p?e?\s*\(|)"
      R"((^|[^\w.:>])system\s*\()");
  // An invalid pattern matches nothing and a wrong root lists no sources. Either would leave the
  // list of offenders empty and let the test pass without checking anything, so both are ruled out
  // first.
  ASSERT_TRUE(starts.isValid()) << starts.errorString().toStdString();
  ASSERT_TRUE(QFile::exists(root + "/core/engine_gateway.cpp")) << root.toStdString();
  QStringList offenders;
  QDirIterator files(root, {"*.cpp", "*.h"}, QDir::Files, QDirIterator::Subdirectories);
  while (files.hasNext()) {
    const QString path = files.next();
    const QString relative = QDir(root).relativeFilePath(path);
    // Tests start servers, sessions and the application itself.
    if (relative.endsWith("_test.cpp") || relative.startsWith("tests/") || relative.endsWith("_fixture.h")) continue;
    if (allowed.count(relative)) continue;
    const QStringList lines = QString::fromUtf8(testing::readFile(path)).split('\n');
    for (int i = 0; i < lines.size(); ++i) {
      // The match is on raw text, line by line, so a mention in a comment, a string or an include
      // counts as well. An entry reads like "shell/x.cpp:12: text", with lines counted from 1.
      if (lines[i].contains(starts)) offenders << QString("%1:%2: %3").arg(relative).arg(i + 1).arg(lines[i].trimmed());
    }
  }
  EXPECT_TRUE(offenders.isEmpty()) << "only the engine gateway starts the engine:\n"
                                   << offenders.join('\n').toStdString();
}

}  // namespace
}  // namespace qf::app
