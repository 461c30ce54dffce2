// The action queue, the result line, stopping a run, the clear plan and key
// lists, on the stand-in engine.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTimer>

#include <signal.h>

#include <gtest/gtest.h>

#include "app/core/formatters.h"
#include "app/core/model.h"
#include "app/tests/model_fixture.h"

namespace qf::app {
namespace {

using testing::ModelTest;
using testing::readFile;
using testing::waitFor;
using testing::writeFile;

class ActionTest : public ModelTest {
 protected:
  // `word` waits for `gate` before it answers with `script`.
  void gated(const QString& word, const QString& gate, const QByteArray& script = {}) {
    // The wait comes before the rest of the script, so the engine prints nothing and cannot exit
    // until the gate file exists. A gate that is never opened leaves only a stop or a deadline to
    // end the process.
    fake_.script(word, ("wait " + fake_.path(gate) + "\n").toUtf8() + script);
  }
  // An empty file is enough, as only its existence counts. It stays on disk, so a later run of the
  // same gated word passes straight through.
  void open(const QString& gate) { writeFile(fake_.path(gate), ""); }
};

TEST_F(ActionTest, OneActionAtATimeWithDuplicatesDropped) {
  gated("run", "go-run");
  fake_.script("sync", "out 2024-06-14 18:30:00 sync: 4 new (4 KB)\nout done\n");
  Model& model = start();

  model.runAction(ModelAction::import, {"run"});
  EXPECT_EQ(model.busy(), ModelAction::import);
  EXPECT_EQ(model.busyArgs(), QStringList{"run"});
  // Unset while the first action runs. This differs from the empty string expected at the end of
  // the test, which means an action finished and had nothing to say.
  EXPECT_FALSE(model.lastResult());

  model.runAction(ModelAction::sync, {"sync"});
  EXPECT_EQ(model.lastResult(), "Queued: sync (runs when the current operation finishes)");
  EXPECT_FALSE(model.lastResultIsError());
  // Duplicates are judged by the argument list alone: the audit carries the same list as the
  // waiting sync, so it is dropped even though its action differs, and the queue stays at sync,
  // run.
  model.runAction(ModelAction::audit, {"sync"});  // equal to a queued list: dropped, first action wins
  model.runAction(ModelAction::import, {"run"});  // equal to the running one: queued
  ASSERT_EQ(model.actionQueue().size(), 2);
  EXPECT_EQ(model.actionQueue()[0].action, ModelAction::sync);
  EXPECT_EQ(model.actionQueue()[1].args, QStringList{"run"});
  EXPECT_EQ(model.lastResult(), "Queued: import (runs when the current operation finishes)");

  open("go-run");
  ASSERT_TRUE(idle());
  QStringList order;
  for (int i = 0; i < fake_.calls(); ++i) {
    // Refreshes call the engine with "status" at moments the test does not control, so they are
    // filtered out before the order of the actions is compared.
    if (fake_.args(i).value(0) != "status") order << fake_.args(i).join(' ');
  }
  EXPECT_EQ(order, (QStringList{"run", "sync", "run"}));
  EXPECT_EQ(model.lastResult(), "");  // the last "run" printed nothing
  // Refreshes asked for while one runs make one more, after it.
  EXPECT_TRUE(waitFor([&] {
    // The newest recorded call must be a status call with no refresh still running. A refresh that
    // began before the last "run" would leave "run" as the newest call and keep this waiting.
    const int n = fake_.calls();
    return fake_.args(n - 1).value(0) == "status" && model.gateway().running(EngineCallKind::refresh) == 0;
  })) << "a refresh after the last action";
}

TEST_F(ActionTest, ResultLinesOfFinishedActions) {
  struct Case {
    const char* name;
    ModelAction action;
    QByteArray script;
    // The line expected after the action. It is compared with a result that was set to "previous"
    // beforehand, so "previous" here means the action must leave the line alone.
    std::optional<QString> line;
    bool isError;
  };
  // The first script prints two stamped lines, and the card line is told rather than the later
  // "all done", with "2024-06-14 18:29:00 " cut off. The second begins with the digits 1500, which
  // must not be taken for a stamp. With exit 1 and no output, the exit status itself becomes the
  // text.
  const Case cases[] = {
      {"the import line without its time stamp", ModelAction::import,
       "out 2024-06-14 18:29:00 card EOS: 3 new (6.3 KB), 1 skipped\nout 2024-06-14 18:29:01 all done\n",
       "card EOS: 3 new (6.3 KB), 1 skipped", false},
      {"a count at the start of the line stays whole", ModelAction::cloud,
       "out 1500 uploaded + confirmed, 0 failed\n", "1500 uploaded + confirmed, 0 failed", false},
      {"a failure with output", ModelAction::import, "err 2024-06-14 18:29:00 ERROR: cannot open manifest\nexit 1\n",
       "ERROR: cannot open manifest", true},
      {"a failure without output", ModelAction::import, "exit 1\n", "failed (exit 1)", true},
      {"thumbnails that succeed leave the line", ModelAction::thumbnails, "out made 3 thumbnails\n", "previous", false},
      {"thumbnails that fail replace it", ModelAction::thumbnails, "out no archive\nexit 2\n", "no archive", true},
  };
  Model& model = start();
  for (const Case& c : cases) {
    fake_.script("run", c.script);
    // Seeding a known line separates an action that leaves the result untouched from one that
    // clears it or writes its own.
    model.setLastResult(QString("previous"), false);
    model.runAction(c.action, {"run"});
    ASSERT_TRUE(idle()) << c.name;
    EXPECT_EQ(model.lastResult(), c.line) << c.name;
    EXPECT_EQ(model.lastResultIsError(), c.isError) << c.name;
  }
}

TEST_F(ActionTest, AnEngineThatCannotStartStillLetsTheQueueGoOn) {
  Model& model = start();
  model.runAction(ModelAction::import, {"run"});
  EXPECT_TRUE(idle());
  auto o = options();
  // Nothing is created at this path, so the launch itself fails and there is no process whose exit
  // could end the action. The model must clear its busy state by itself, or whatever waits behind
  // the action would never start.
  o.engine.searchPaths = {fake_.path("missing-engine")};
  Model broken(std::move(o));
  broken.runAction(ModelAction::import, {"run"});
  // Polls this second model directly, since it is a local one and not the one the fixture started.
  ASSERT_TRUE(waitFor([&] { return !broken.busy(); }));
  EXPECT_EQ(broken.lastResult(), "failed to launch the import engine");
  EXPECT_TRUE(broken.lastResultIsError());
}

TEST_F(ActionTest, LabelsWithAnEffectOfTheirOwn) {
  Model& model = start();
  writeFile(state() + "/chosen.snapshot.db", "copy");
  fake_.script("records", "out restore failed\nexit 1\n");
  model.runAction(ModelAction::restoreRecords, {"records", "restore", "--from", state() + "/chosen.snapshot.db"});
  ASSERT_TRUE(idle());
  // The chosen copy is removed even though the restore exited with 1, so cleaning it up does not
  // depend on success.
  EXPECT_FALSE(QFile::exists(state() + "/chosen.snapshot.db"));

  // The plan is on disk before either run, so only the exit status decides whether it is loaded:
  // exit 1 must leave no pending clear, and the same output with a normal exit must load it. The
  // JSON has no "kept" entry, and the loaded plan then reports 0.
  writeFile(state() + "/clear_plan.json", R"({"count": 3, "model": "X"})");
  fake_.script("camera", "out verify & clear: 3 protected file(s) ready to delete, 0 kept\nexit 1\n");
  model.runAction(ModelAction::verifyClearPlan, {"camera", "--verify-clear", "--plan"});
  ASSERT_TRUE(idle());
  EXPECT_FALSE(model.pendingClear()) << "a failed run loaded a plan";

  fake_.script("camera", "out verify & clear: 3 protected file(s) ready to delete, 0 kept\n");
  model.runAction(ModelAction::verifyClearPlan, {"camera", "--verify-clear", "--plan"});
  ASSERT_TRUE(idle());
  ASSERT_TRUE(model.pendingClear());
  EXPECT_EQ(model.pendingClear()->count, 3);
  EXPECT_EQ(model.pendingClear()->kept, 0);
}

TEST_F(ActionTest, ClearPlanThatIsEmptyOrMissing) {
  Model& model = start();
  model.loadClearPlan();
  EXPECT_EQ(model.lastResult(), "nothing on the camera needs clearing");
  // A missing plan and a plan that counts zero files give different messages. The zero plan is
  // also deleted from disk and never becomes pending, so no later confirmation can pick it up.
  writeFile(state() + "/clear_plan.json", R"({"count": 0, "kept": 4})");
  model.loadClearPlan();
  EXPECT_EQ(model.lastResult(), "nothing on the camera is ready to delete");
  EXPECT_FALSE(QFile::exists(state() + "/clear_plan.json"));
  EXPECT_FALSE(model.pendingClear());
}

TEST_F(ActionTest, AQueuedActionStartsWhenASignInReleasesTheModel) {
  Model& model = start();
  // Makes the model busy without any engine process, so no process exit will start the queue. Both
  // actions wait until releaseBusy, which starts the sync before it returns and leaves the import
  // behind it.
  model.holdBusy(ModelAction::cloudSetup);
  model.runAction(ModelAction::sync, {"sync"});
  model.runAction(ModelAction::import, {"run"});
  EXPECT_EQ(callsOf("sync"), 0);
  model.releaseBusy();
  EXPECT_EQ(model.busy(), ModelAction::sync);
  ASSERT_TRUE(idle());
  EXPECT_EQ(callsOf("sync"), 1);
  EXPECT_EQ(callsOf("run"), 1);
}

TEST_F(ActionTest, StopEndsTheRunningAction) {
  // This gate is never opened, so the run can end only through the stop.
  gated("run", "never");
  Model& model = start();
  model.runAction(ModelAction::import, {"run"});
  // The process reaches the model a moment after it starts; until then a stop
  // has nothing to act on.
  ASSERT_TRUE(waitFor([&] {
    model.stopImport();
    return model.lastResult() == "Stopping…";
  }));
  ASSERT_TRUE(idle());
  // Told as a stopped import, not in the engine's last words.
  EXPECT_EQ(model.lastResult(), std::nullopt);
  ASSERT_TRUE(model.stoppedImport());
  EXPECT_EQ(model.lastRunLine(), "the import was stopped — not safe to format");
  // The next import starts afresh.
  fake_.script("run", "out done\n");
  model.runAction(ModelAction::import, {"run"});
  // Checked before waiting for idle: the stopped state goes as soon as the new import starts, not
  // when it finishes.
  EXPECT_FALSE(model.stoppedImport());
  ASSERT_TRUE(idle());
}

// An action the engine did not finish is told by how it ended and how far
// it got (by the progress record its own process left), never by an exit
// status or the engine's last words before the end.
TEST_F(ActionTest, AnActionTheEngineDidNotFinishIsToldHowItEndedAndHowFarItGot) {
  // The test sends SIGKILL or SIGSEGV itself for the first two, the script exits by itself with
  // 130, and the last two go through stopImport. For userStopIgnored the engine ignores the
  // termination signal, so the model has to end it after the grace period.
  enum class End { kill, segv, exit130, userStop, userStopIgnored };
  // Whose process id the progress record carries: none writes no record, own uses the action's
  // process and another uses 1. Only a matching id may add a count to the line.
  enum class Record { none, own, another };
  struct Case {
    const char* name;
    ModelAction action;
    QStringList args;
    End end;
    Record record;
    QString line;
  };
  const Case cases[] = {
      {"a sync killed, with its count", ModelAction::sync, {"sync"}, End::kill, Record::own,
       "syncing the backups ended unexpectedly (the engine was killed): 1,065 of 2,500 files copied to “qf”"},
      {"a record another process wrote tells nothing", ModelAction::sync, {"sync"}, End::kill, Record::another,
       "syncing the backups ended unexpectedly (the engine was killed)"},
      {"a library action that crashed", ModelAction::hide, {"hide"}, End::segv, Record::none,
       "hiding photos ended unexpectedly (the engine crashed, signal 11)"},
      {"a records backup interrupted from outside", ModelAction::backupRecords, {"records", "backup"},
       End::exit130, Record::none, "backing up the records ended unexpectedly (the engine was interrupted)"},
      {"a sync the user stopped, with the count read as it was stopped", ModelAction::sync, {"sync"},
       End::userStop, Record::own, "syncing the backups was stopped: 1,065 of 2,500 files copied to “qf”"},
      {"a trust the user stopped", ModelAction::trustDrive, {"trust-drive", "--id", "qf"}, End::userStop,
       Record::none, "taking the backup drive was stopped"},
      {"a clear that had to be ended", ModelAction::clearExecute, {"execute-clear"}, End::userStopIgnored,
       Record::none, "clearing was stopped (the engine didn't stop when asked and was ended)"},
  };
  ModelOptions o = options();
  // A short grace keeps the case that ignores the stop quick, as its engine ends only once this
  // time has run out.
  o.deadlines.stopGraceMs = 300;
  Model& model = start(std::move(o));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString word = c.args.first();
    const QString listening = fake_.path("listening");
    // A marker left by the previous case would satisfy the wait below before the new process is
    // ready for its signal.
    QFile::remove(listening);
    // Prints a plausible success line and an error line first, so the test fails if either is told
    // as the outcome. The marker is touched after "ignore-term", so no signal arrives before the
    // script has set that up. With "exit 130" the script ends before the marker, which is why that
    // case skips the wait.
    fake_.script(word, "out 2024-06-14 18:29:00 qf: 3 copied, 0 errors\nerr held at sync-copied\n" +
                           QByteArray(c.end == End::exit130 ? "exit 130\n"
                                      : c.end == End::userStopIgnored ? "ignore-term\n"
                                                                      : "") +
                           "touch " + listening.toUtf8() + "\nhang\n");
    const int before = fake_.calls();
    model.runAction(c.action, c.args);
    if (c.end != End::exit130) {
      ASSERT_TRUE(waitFor([&] { return QFile::exists(listening); }));
      // Earlier cases also ran "sync", so the search starts at the call count taken before this
      // action. Otherwise it could find an older process and signal the wrong id.
      int call = before;  // the action's, not a refresh's
      while (call < fake_.calls() && fake_.args(call).value(0) != word) ++call;
      ASSERT_GT(fake_.pid(call), 0);
      const qint64 pid = c.record == Record::own ? fake_.pid(call) : c.record == Record::another ? 1 : 0;
      if (pid) writeSyncProgress(pid, "qf", 1065, 2500);
      if (c.end == End::kill || c.end == End::segv) {
        ::kill(pid_t(fake_.pid(call)), c.end == End::kill ? SIGKILL : SIGSEGV);
      } else {
        model.stopImport();
        EXPECT_EQ(model.lastResult(), "Stopping…");
        // The engine's handler of SIGTERM takes its record with it.
        QFile::remove(state() + "/progress.json");
      }
    }
    ASSERT_TRUE(idle());
    EXPECT_EQ(model.lastResult(), c.line);
    EXPECT_TRUE(model.lastResultIsError());
    QFile::remove(state() + "/progress.json");
  }
  // The next action, ending on its own, is told in its own words.
  fake_.script("sync", "out protection: 3 of 3 files have their required verified copies\n");
  model.runAction(ModelAction::sync, {"sync"});
  ASSERT_TRUE(idle());
  EXPECT_EQ(model.lastResult(), "protection: 3 of 3 files have their required verified copies");
  EXPECT_FALSE(model.lastResultIsError());
}

// The application's quit ends every action but an import. The one it ends
// is told at the next start, on the result line, with how far it got by its
// engine's progress record and when; once: the start after that tells
// nothing. An import runs on, a query is no action and an idle model ends
// nothing: none of them leaves a line.
TEST_F(ActionTest, AnActionTheQuitEndsIsToldOnceAtTheNextStart) {
  // Selects how the work is started and what must survive the quit. The query goes through
  // restoreRecords instead of runAction, and nothing leaves the model idle.
  enum class Running { action, import, query, nothing };
  struct Case {
    const char* name;
    Running running;
    ModelAction action;
    QStringList args;
    bool record;
    std::optional<QString> line;
  };
  const QString at = " · at " + clockTime(now_, now_);
  const Case cases[] = {
      {"a sync, with how far its record says it got", Running::action, ModelAction::sync, {"sync"}, true,
       "syncing the backups was stopped (the application closed): 1,065 of 2,500 files copied to “qf”" + at},
      {"a library action, which leaves no count", Running::action, ModelAction::hide, {"hide"}, false,
       "hiding photos was stopped (the application closed)" + at},
      {"an import runs on", Running::import, ModelAction::import, {"run"}, true, std::nullopt},
      {"a query is no action", Running::query, ModelAction::recordsList, {"records"}, false, std::nullopt},
      {"nothing running", Running::nothing, ModelAction::sync, {}, false, std::nullopt},
  };
  // A model over the user defaults as the last one left them on disk.
  auto restart = [&]() -> Model& {
    // The model goes first because it works over these defaults. Dropping both makes the next
    // start read what is on disk, not what is still in memory.
    model_.reset();
    defaults_.reset();
    refreshes_ = 0;
    return start();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Model& model = restart();
    const QString listening = fake_.path("listening");
    QFile::remove(listening);
    // The import case opens this gate, and a leftover file would let a later case finish before
    // its quit.
    QFile::remove(fake_.path("go"));
    if (c.running != Running::nothing) {
      const QString word = c.args.first();
      fake_.script(word, ("touch " + listening + "\nwait " + fake_.path("go") + "\ntouch " +
                          fake_.path("finished") + "\n").toUtf8());
      if (c.running == Running::query) {
        model.restoreRecords();
      } else {
        model.runAction(c.action, c.args);
      }
      ASSERT_TRUE(waitFor([&] { return QFile::exists(listening); }));
      // Searches from the newest call backwards, because status calls may follow the action and
      // earlier cases left calls of their own.
      int call = fake_.calls() - 1;
      while (call >= 0 && fake_.args(call).value(0) != word) --call;
      ASSERT_TRUE(waitFor([&] { return fake_.pid(call) > 0; }));
      if (c.record) writeSyncProgress(fake_.pid(call), "qf", 1065, 2500);
    }
    model.quit();
    // The process ends right after its quit: the line is on disk by then.
    EXPECT_EQ(readFile(fake_.path("defaults.ini")).contains("actionEndedAtQuit"), c.line.has_value());
    if (c.running == Running::import) {
      // The gate opens only after the quit, so the "finished" marker can appear only if the
      // import's process outlived it.
      open("go");
      EXPECT_TRUE(waitFor([&] { return QFile::exists(fake_.path("finished")); })) << "the import ran to its end";
    }
    // With the record gone before the restart, the count told at the next start has to come from
    // what the quit saved.
    QFile::remove(state() + "/progress.json");

    EXPECT_EQ(restart().lastResult(), c.line);
    EXPECT_EQ(model_->lastResultIsError(), c.line.has_value());
    EXPECT_EQ(restart().lastResult(), std::nullopt) << "told once";
  }
}

TEST_F(ActionTest, StopSignalsTheRecordedProcessOnlyWhenItIsOurEngineAndTheRecordIsFresh) {
  Model& model = start();
  // Another process runs our engine (a launch-agent run, say)...
  QProcess engine;
  QProcessEnvironment env = fake_.setup().env;
  engine.setProcessEnvironment(env);
  fake_.script("auto-run", ("wait " + fake_.path("never") + "\n").toUtf8());
  engine.start(testing::kFakeEngine, {"auto-run"});
  ASSERT_TRUE(engine.waitForStarted());
  // ...and something else holds a number a stale record might name.
  QProcess other;
  other.start("/bin/sleep", {"30"});
  ASSERT_TRUE(other.waitForStarted());

  // Writes the record and polls at once, so the model holds exactly this process id and time when
  // the stop follows.
  auto record = [&](qint64 pid, double updated) {
    writeFile(state() + "/progress.json",
              QStringLiteral(R"({"kind": "card", "updated_at": %1, "pid": %2})").arg(updated, 0, 'f', 1).arg(pid).toUtf8());
    model.pollProgress();
  };
  record(other.processId(), now_);
  model.stopImport();
  // The sleeping process is alive and its record is fresh, so only the check that it is the engine
  // can spare it. Still running after 300 ms is the passing outcome.
  EXPECT_FALSE(other.waitForFinished(300)) << "a process that is not the engine was signalled";
  EXPECT_FALSE(model.stoppedImport());

  // The record is one second old when polled and six when the stop comes, so its age must be
  // judged at the stop and not only when it was read.
  record(engine.processId(), now_ - 1);
  now_ += 5;  // the record is six seconds old now
  model.stopImport();
  EXPECT_FALSE(engine.waitForFinished(300)) << "a stale record was acted on";

  record(engine.processId(), now_);
  model.stopImport();
  EXPECT_TRUE(model.stoppedImport());
  EXPECT_TRUE(engine.waitForFinished(60000));
  // Qt reports a process ended by a signal as CrashExit, which shows that the engine was signalled
  // and did not finish by itself.
  EXPECT_EQ(engine.exitStatus(), QProcess::CrashExit);
  other.kill();
  other.waitForFinished();
}

TEST_F(ActionTest, KeyListsReachTheEngineAndEmptyDeletesNever) {
  Model& model = start();
  EXPECT_TRUE(model.runWithKeyList(ModelAction::hide, {"hide"}, "--keys", {"k1", "k2"}));
  ASSERT_TRUE(idle());
  const QStringList hide = lastCallOf("hide");
  // The engine gets three arguments: the word, the flag and the path of a file with one key per
  // line. The keys themselves never appear on the command line.
  ASSERT_EQ(hide.size(), 3);
  EXPECT_EQ(hide[1], "--keys");
  EXPECT_EQ(keysOfLast("hide"), "k1\nk2");
  // Read by the engine, the list goes once its action ended; one refused at
  // once goes too.
  EXPECT_FALSE(QFile::exists(hide[2]));

  // An empty selection is refused both by the key list helper and by runAction, where the flag
  // arrives with no path after it. Passing either on could turn "delete nothing" into a command
  // with no limit.
  EXPECT_FALSE(model.runWithKeyList(ModelAction::trash, {"delete"}, "--keys", {}));
  EXPECT_FALSE(model.runWithKeyList(ModelAction::removeNow, {"trash", "empty"}, "--keys", {}));
  model.runAction(ModelAction::trash, {"forget", "--keys"});
  EXPECT_EQ(model.lastResult(), "nothing selected — nothing was changed");
  EXPECT_TRUE(model.lastResultIsError());
  EXPECT_FALSE(model.busy());
  // Gives a process started by mistake time to record its call before the counts are read.
  QThread::msleep(50);
  EXPECT_EQ(callsOf("delete") + callsOf("forget") + callsOf("trash"), 0);
  EXPECT_TRUE(QDir(model.stateDir() + "/selections").entryList(QDir::Files).isEmpty());

  EXPECT_TRUE(model.runWithKeyList(ModelAction::trash, {"delete"}, "--keys", {"k1"}));
  ASSERT_TRUE(idle());
  EXPECT_EQ(callsOf("delete"), 1);
}

TEST_F(ActionTest, AQueuedDeleteWhoseListVanishedIsRefusedAndTheQueueGoesOn) {
  gated("run", "go-run");
  Model& model = start();
  model.runAction(ModelAction::import, {"run"});
  const auto list = model.selectionFile({"k1"});
  ASSERT_TRUE(list);
  model.runAction(ModelAction::trash, {"delete", "--keys", *list});
  model.runAction(ModelAction::sync, {"sync"});
  QFile::remove(*list);  // cleaned up while it waited
  open("go-run");
  // Waits for the sync as well as for idle, since it stands behind the refused delete. The list
  // existed when the delete was queued, so the refusal has to happen when its turn comes.
  ASSERT_TRUE(waitFor([&] { return callsOf("sync") == 1 && !model.busy(); }));
  EXPECT_EQ(callsOf("delete"), 0);
}

// The queries the user waits for: off the window's thread, busy while they
// run, and stopped at their deadline.
TEST_F(ActionTest, SlowQueriesLeaveTheWindowTurningWithTheModelBusyUntilTheyEnd) {
  ModelOptions o = options();
  // Far longer than the test needs, so the gate ends each query and not the deadline.
  o.deadlines.queryMs = 60000;
  Model& model = start(std::move(o));
  struct Case {
    const char* name;
    QString word;
    ModelAction action;
    std::function<void()> ask;
  };
  const Case cases[] = {
      {"looking for copies of the records", "records", ModelAction::recordsList, [&] { model.restoreRecords(); }},
      {"checking the library's new folder", "move-library", ModelAction::moveLibraryCheck,
       [&] {
         prompter_->pick("/media/tester/Big/Library").click("Cancel");
         model.moveLibrary();
       }},
      {"counting what can leave", "staging-release", ModelAction::stagingReleasePreview,
       [&] { model.confirmReleaseLeftBehind(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString gate = c.word + "-go";
    gated(c.word, gate, "exit 1\n");
    int ticks = 0;
    // The timer fires only while the event loop turns, so five ticks with the gate still closed
    // show that the query does not block it.
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
    tick.start(5);
    // Calls add up across the cases, so the wait below compares with this count instead of with
    // zero.
    const int syncs = callsOf("sync");
    c.ask();
    EXPECT_EQ(model.busy(), c.action) << "asked and returned while the engine still works";
    model.runAction(ModelAction::sync, {"sync"});
    EXPECT_EQ(model.actionQueue().size(), 1) << "an action waits for the query";
    EXPECT_TRUE(waitFor([&] { return ticks >= 5; })) << "the window's event loop kept turning";
    EXPECT_EQ(model.busy(), c.action);
    open(gate);
    ASSERT_TRUE(waitFor([&] { return callsOf("sync") > syncs; })) << "the waiting action ran after it";
    ASSERT_TRUE(idle());
    QFile::remove(fake_.path(gate));
  }
}

TEST_F(ActionTest, AQueryPastItsDeadlineIsStoppedAndSaysWhy) {
  ModelOptions o = options();
  // The gate never opens, so these 300 ms are what ends the query. The reason belongs on the
  // result line, and no alert may be shown.
  o.deadlines.queryMs = 300;
  Model& model = start(std::move(o));
  gated("records", "never");
  model.restoreRecords();
  ASSERT_TRUE(idle());
  EXPECT_EQ(model.lastResult(),
            "The engine took too long looking for copies of the records and was stopped. A slow or stuck drive can "
            "cause this: check the drive, then try again.");
  EXPECT_TRUE(model.lastResultIsError());
  EXPECT_TRUE(prompter_->alerts.isEmpty());
}

}  // namespace
}  // namespace qf::app
