// No action runs unseen: with a stand-in engine whose "sync" never returns,
// the window and the tray panel name it with a Stop, tell when it may be
// stuck, and quitting ends it; an import goes on after quit.
#include "app/pages/activity_bar.h"

#include <signal.h>

#include "app/pages/main_window.h"
#include "app/pages/menu_panel.h"
#include "app/pages/page_fixture.h"

namespace qf::app::testing {
namespace {

bool alive(qint64 pid) { return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) == 0; }

class ActivityTest : public PageTest {
 protected:
  ~ActivityTest() override { model_.reset(); }  // an import let go at quit never reports

  qint64 pidOf(const QString& word) const {
    for (int i = 0; i < fake_.calls(); ++i) {
      if (fake_.args(i).value(0) == word) return fake_.pid(i);
    }
    return 0;
  }
};

TEST_F(ActivityTest, AStuckSyncShowsItsNameAndStopAndEndsAtQuit) {
  writeFile(state() + "/manifest.db", "");  // no first-run introduction in the way
  fake_.script("sync", "hang\n");
  startWith();
  MainWindow window(ctx(), {});
  window.show();
  MenuPanel panel(ctx(), {});
  panel.show();
  EXPECT_FALSE(find(&window, "activityBar")->isVisible()) << "nothing runs yet";

  model_->runAction(ModelAction::sync, {"sync"});
  ASSERT_TRUE(waitFor([&] { return pidOf("sync") > 0; }));
  const qint64 sync = pidOf("sync");
  for (QWidget* shown : {static_cast<QWidget*>(&window), static_cast<QWidget*>(&panel)}) {
    EXPECT_EQ(text(shown, "activityTitle"), "Syncing the backups… · since " + clockTime(now_, now_));
    auto* stop = find<QPushButton>(shown, "activityStopButton");
    ASSERT_TRUE(stop);
    EXPECT_TRUE(stop->isVisible() && stop->isEnabled());
    EXPECT_FALSE(find(shown, "activityQuiet"));
  }

  // No progress for a long time: it may be stuck.
  now_ += Model::kQuietSeconds + 120;
  model_->pollProgress();
  for (QWidget* shown : {static_cast<QWidget*>(&window), static_cast<QWidget*>(&panel)}) {
    EXPECT_EQ(text(shown, "activityQuiet"),
              "No progress for 7 minutes — it may be stuck. If nothing moves on, stop it and try again.");
  }
  // A progress record written anew is progress.
  writeFile(state() + "/progress.json",
            QString(R"({"kind": "sync", "updated_at": %1, "pid": %2})").arg(now_, 0, 'f', 0).arg(sync).toUtf8());
  model_->pollProgress();
  EXPECT_FALSE(find(&window, "activityQuiet"));
  EXPECT_TRUE(find(&panel, "activityStopButton"));
  EXPECT_FALSE(find(&panel, "stopButton")) << "one Stop in the panel, not one more under the progress";

  model_->quit();
  EXPECT_FALSE(alive(sync)) << "the sync ended with the application";
}

TEST_F(ActivityTest, StopEndsTheRunningActionAndAnImportOutlivesQuit) {
  fake_.script("sync", "hang\n");
  fake_.script("run", ("wait " + fake_.path("go") + "\ntouch " + fake_.path("imported") + "\n").toUtf8());
  startWith();
  MainWindow window(ctx(), {});
  window.show();
  model_->runAction(ModelAction::sync, {"sync"});
  ASSERT_TRUE(waitFor([&] { return pidOf("sync") > 0; }));
  click(&window, "activityStopButton");
  ASSERT_TRUE(waitFor([&] { return !model_->busy(); }));
  EXPECT_FALSE(alive(pidOf("sync")));
  EXPECT_FALSE(find(&window, "activityBar")->isVisible());

  model_->runAction(ModelAction::import, {"run"});
  ASSERT_TRUE(waitFor([&] { return pidOf("run") > 0; }));
  EXPECT_EQ(text(&window, "activityTitle").section(" · ", 0, 0), "Importing…");
  model_->quit();
  const qint64 import = pidOf("run");
  EXPECT_TRUE(alive(import)) << "an import goes on";
  writeFile(fake_.path("go"), "");
  EXPECT_TRUE(waitFor([&] { return QFile::exists(fake_.path("imported")); }));
  // Once it has ended, what ran it is gone too (the sanitized build sees a
  // leak otherwise).
  EXPECT_TRUE(waitFor([&] { return !alive(import); }));
  settle();
}

}  // namespace
}  // namespace qf::app::testing
