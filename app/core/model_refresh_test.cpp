// The status refresh against a stand-in engine that never answers "status":
// one refresh at a time, actions and queries past it, the engine told as
// not answering, and quit.
#include <QTimer>

#include <signal.h>

#include "app/tests/model_fixture.h"

namespace qf::app::testing {
namespace {

bool alive(qint64 pid) { return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) == 0; }

class StuckEngineTest : public ModelTest {
 protected:
  StuckEngineTest() {
    // Deaf to SIGTERM, as an engine stuck in a dead drive's file system is.
    fake_.script("status", "ignore-term\nhang\n");
  }
  ~StuckEngineTest() override { model_.reset(); }  // a run let go at quit never reports

  ModelOptions stuckOptions(int stopGraceMs) {
    ModelOptions o = options();
    // Long enough for the answering status of a busy machine's sanitized
    // run; a stuck one is ended at it all the same.
    o.deadlines = {.refreshMs = 1'500, .queryMs = 60'000, .stopGraceMs = stopGraceMs};
    return o;
  }
  // The "status" calls whose processes are there now.
  int statusInFlight() const {
    int n = 0;
    for (int i = 0; i < fake_.calls(); ++i) n += fake_.args(i).value(0) == "status" && alive(fake_.pid(i));
    return n;
  }
};

TEST_F(StuckEngineTest, OneStatusAtATimeWhileActionsAndQueriesGoPast) {
  Model& model = start(stuckOptions(200));
  EXPECT_TRUE(model.engineNotAnswering());
  // The 15 s tick, much faster: every tick finds a status running or being ended.
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, &model, &Model::refresh);
  tick.start(20);
  int most = 0;
  const auto watch = [&](const std::function<bool()>& done) {
    return waitFor([&] {
      most = std::max(most, statusInFlight());
      return done();
    });
  };
  const QString keys = fake_.path("keys.txt");
  writeFile(keys, "k1\n");
  model.runAction(ModelAction::rate, {"rate", "--stars", "4", "--keys", keys});
  EXPECT_TRUE(watch([&] { return callsOf("rate") == 1 && !model.busy(); })) << "the rating reached the engine";
  model.restoreRecords();  // asks the engine for the copies of the records
  EXPECT_TRUE(watch([&] { return callsOf("records") == 1; })) << "a query starts too";
  EXPECT_TRUE(watch([&] { return callsOf("status") >= 3; })) << "each stuck status is ended and the next runs";
  tick.stop();
  EXPECT_EQ(most, 1) << "never a second status beside the first";
  EXPECT_TRUE(model.engineNotAnswering());

  setStatus(statusDocument());  // the engine answers again
  model.refresh();              // after the stuck one, if one still runs
  ASSERT_TRUE(waitFor([&] { return model.status().has_value(); }));
  EXPECT_FALSE(model.engineNotAnswering());
  EXPECT_FALSE(model.error());
}

TEST_F(StuckEngineTest, QuitEndsTheStatusRunAndLetsAnActionRunOn) {
  Model& model = start(stuckOptions(200));
  fake_.script("run", ("wait " + fake_.path("go") + "\ntouch " + fake_.path("imported") + "\n").toUtf8());
  model.runAction(ModelAction::import, {"run"});
  model.refresh();
  ASSERT_TRUE(waitFor([&] { return callsOf("run") == 1 && statusInFlight() == 1; }));
  qint64 runPid = 0;
  for (int i = 0; i < fake_.calls(); ++i) {
    if (fake_.args(i).value(0) == "run") runPid = fake_.pid(i);
  }

  model.quit();
  EXPECT_EQ(statusInFlight(), 0) << "no status left behind, although it ignores SIGTERM";
  EXPECT_TRUE(alive(runPid)) << "the import goes on";
  writeFile(fake_.path("go"), "");
  EXPECT_TRUE(waitFor([&] { return QFile::exists(fake_.path("imported")); }));
  // Once it has ended, what ran it is gone too (the sanitized build sees a
  // leak otherwise).
  EXPECT_TRUE(waitFor([&] { return !alive(runPid); }));
  QCoreApplication::processEvents();
}

}  // namespace
}  // namespace qf::app::testing
