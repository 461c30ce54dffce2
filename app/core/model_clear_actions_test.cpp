// The two-step verify-and-clear: one plan at a time, and the plan carried out
// is the plan the user saw.
#include <QFile>

#include <gtest/gtest.h>

#include "app/core/model.h"
#include "app/tests/model_fixture.h"

namespace qf::app {
namespace {

using testing::ModelTest;
using testing::waitFor;
using testing::writeFile;

class ClearFlowTest : public ModelTest {
 protected:
  QString planFile() const { return state() + "/clear_plan.json"; }
  // The engine's planning run leaves `plan` behind.
  void planRunWrites(const QByteArray& plan) { writeFile(planFile(), plan); }
};

constexpr char kCardPlan[] =
    R"({"model": "EOS_DIGITAL", "count": 3, "files": [], "source_path": "/media/tester/EOS_DIGITAL"})";

TEST_F(ClearFlowTest, PlanShownThenCarriedOutOnlyWhenUnchanged) {
  fake_.script("clear-card", "out verify & clear: 3 protected file(s) ready to delete, 0 kept\n");
  Model& model = start();
  planRunWrites(kCardPlan);
  model.startClear("/media/tester/EOS_DIGITAL", std::nullopt);
  ASSERT_TRUE(idle());
  ASSERT_TRUE(waitFor([&] { return model.pendingClear().has_value(); }));
  EXPECT_EQ(*model.pendingClear(), (ClearPlan{3, 0, "EOS_DIGITAL", "/media/tester/EOS_DIGITAL"}));

  // While it is shown no other plan starts, for the card or the camera.
  model.startClear("/media/tester/OTHER", std::nullopt);
  model.verifyClearCamera(std::nullopt);
  EXPECT_TRUE(model.lastResultIsError());
  EXPECT_FALSE(model.busy());
  EXPECT_EQ(callsOf("clear-card"), 1);
  EXPECT_EQ(callsOf("camera"), 0);

  // Another source's plan replaced the file meanwhile: nothing is deleted.
  struct Case {
    const char* name;
    std::optional<QByteArray> onDisk;
    bool executes;
  };
  const Case cases[] = {
      {"another card", QByteArray(R"({"model": "EOS_DIGITAL", "count": 3, "source_path": "/media/tester/B"})"), false},
      {"a camera's plan", QByteArray(R"({"model": "EOS_DIGITAL", "count": 3})"), false},
      {"another model", QByteArray(R"({"model": "X", "count": 3, "source_path": "/media/tester/EOS_DIGITAL"})"), false},
      {"no plan any more", std::nullopt, false},
      {"the same plan, count changed", QByteArray(R"({"model": "EOS_DIGITAL", "count": 2, "kept": 1,
          "source_path": "/media/tester/EOS_DIGITAL"})"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    planRunWrites(kCardPlan);
    model.loadClearPlan();
    ASSERT_TRUE(model.pendingClear());
    QFile::remove(planFile());
    if (c.onDisk) writeFile(planFile(), *c.onDisk);
    const int executed = callsOf("execute-clear");
    model.confirmClearDelete();
    EXPECT_FALSE(model.pendingClear());
    ASSERT_TRUE(idle());
    EXPECT_EQ(callsOf("execute-clear"), executed + (c.executes ? 1 : 0));
    if (!c.executes) {
      EXPECT_EQ(model.lastResult(), "the prepared clear changed since it was shown — nothing deleted; verify again");
      EXPECT_TRUE(model.lastResultIsError());
    }
  }
}

TEST_F(ClearFlowTest, NoSecondPlanWhileOneIsPreparedOrQueued) {
  fake_.script("camera", ("wait " + fake_.path("go") + "\n").toUtf8());
  fake_.script("sync", ("wait " + fake_.path("go") + "\n").toUtf8());
  Model& model = start();

  model.verifyClearCamera(QDate(2024, 6, 1));  // running
  model.startClear("/media/tester/EOS", std::nullopt);
  EXPECT_EQ(model.lastResult(), "another clear is waiting for you — finish or cancel it first");
  EXPECT_TRUE(model.actionQueue().isEmpty());
  writeFile(fake_.path("go"), "");
  ASSERT_TRUE(idle());

  QFile::remove(fake_.path("go"));
  model.runAction(ModelAction::sync, {"sync"});  // something else runs; a plan waits behind it
  model.startClear("/media/tester/EOS", std::nullopt);
  ASSERT_EQ(model.actionQueue().size(), 1);
  model.verifyClearCamera(std::nullopt);
  EXPECT_EQ(model.actionQueue().size(), 1);
  EXPECT_TRUE(model.lastResultIsError());
  writeFile(fake_.path("go"), "");
  ASSERT_TRUE(idle());
}

// A clear refused because another run holds the engine's lock did nothing:
// the line says so in the engine's words, as an error, and a plan left from
// before is neither shown as this clear's nor carried out.
TEST_F(ClearFlowTest, AClearRefusedWhileAnotherRunIsOnSaysNothingWasDone) {
  const QString refused = QStringLiteral(
      "ERROR: another import is already running — nothing was done; try again when it has finished");
  const QByteArray script = "out 2026-03-01 10:00:00 " + refused.toUtf8() + "\nexit 1\n";
  fake_.script("clear-card", script);
  fake_.script("execute-clear", script);
  Model& model = start();
  planRunWrites(kCardPlan);  // an earlier planning run's

  model.startClear("/media/tester/EOS_DIGITAL", std::nullopt);
  ASSERT_TRUE(idle());
  EXPECT_EQ(model.lastResult(), refused);
  EXPECT_TRUE(model.lastResultIsError());
  EXPECT_FALSE(model.pendingClear());

  model.loadClearPlan();
  ASSERT_TRUE(model.pendingClear());
  model.confirmClearDelete();
  ASSERT_TRUE(idle());
  EXPECT_EQ(callsOf("execute-clear"), 1);
  EXPECT_EQ(model.lastResult(), refused);
  EXPECT_TRUE(model.lastResultIsError());
}

TEST_F(ClearFlowTest, CancelDropsThePlanAndAllowsANewOne) {
  Model& model = start();
  planRunWrites(kCardPlan);
  model.loadClearPlan();
  ASSERT_TRUE(model.pendingClear());
  model.cancelClearDelete();
  EXPECT_FALSE(model.pendingClear());
  EXPECT_FALSE(QFile::exists(planFile()));
  EXPECT_EQ(model.lastResult(), "clear cancelled — nothing deleted");
  EXPECT_FALSE(model.lastResultIsError());

  model.verifyClearCamera(std::nullopt);
  ASSERT_TRUE(idle());
  EXPECT_EQ(lastCallOf("camera"), (QStringList{"camera", "--verify-clear", "--plan"}));
  EXPECT_EQ(model.lastResult(), "nothing on the camera needs clearing");  // the fake wrote no plan
}

}  // namespace
}  // namespace qf::app
