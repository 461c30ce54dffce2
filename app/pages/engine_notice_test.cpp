// What the window shows when the engine is missing or complains about a
// damaged settings file, over each page.
#include "app/pages/engine_notice.h"

#include <QListWidget>

#include <signal.h>

#include "app/pages/devices/devices_page.h"
#include "app/pages/main_window.h"
#include "app/pages/menu_panel.h"
#include "app/pages/page_fixture.h"

namespace qf::app::testing {
namespace {

// Opens a real main window over the fixture's model and scripted engine, so the tests read the
// same labels a user would see.
class EngineNoticeTest : public PageTest {
 protected:
  std::unique_ptr<MainWindow> open() {
    // Only the Devices section gets its page from this factory; for the others it returns null.
    // The tests still find the overview's texts through page(), so the window supplies that page
    // itself.
    auto w = std::make_unique<MainWindow>(ctx(), [](AppSection section, PageContext c) -> QWidget* {
      return section == AppSection::devices ? new DevicesPage(c) : nullptr;
    });
    w->show();
    settle();
    return w;
  }
  static void pick(MainWindow* w, AppSection section) {
    // Uses the section's enum value as the sidebar row, so the rows must stand in the order of
    // AppSection.
    w->findChild<QListWidget*>("sidebar")->setCurrentRow(static_cast<int>(section));
    settle();
  }
};

TEST_F(EngineNoticeTest, AMissingEngineIsToldOverEveryPageWithWhereItWasLookedFor) {
  writeFile(state() + "/manifest.db", "");  // no first-run introduction in the way
  auto o = options();
  o.engine.searchPaths = {"/opt/quietframe/bin/quietframe-native", "/usr/local/bin/quietframe-native"};
  // The model is built here with its own search paths, without start(), and the window is opened
  // only after the error has arrived.
  model_ = std::make_unique<Model>(std::move(o));
  ASSERT_TRUE(waitFor([&] { return model_->error().has_value(); }));
  auto w = open();

  const QString expected =
      "Quietframe's engine (quietframe-native) is missing: it is not at “/opt/quietframe/bin/quietframe-native” "
      "nor at “/usr/local/bin/quietframe-native”. Reinstall Quietframe to put it back.";
  EXPECT_EQ(text(w.get(), "engineError"), expected);
  EXPECT_TRUE(find(w.get(), "engineNotice")->isVisible());
  EXPECT_EQ(text(w->page(), "headline"), "Engine missing");

  // Switching the section must leave the notice standing, since it belongs to the window and not
  // to a page.
  pick(w.get(), AppSection::devices);
  EXPECT_EQ(w->windowTitle(), "Devices — Quietframe");
  EXPECT_EQ(text(w.get(), "engineError"), expected) << "still in view on another page";
  // The same hint is expected twice on the Devices page, once for each list that cannot be filled
  // without a status.
  EXPECT_EQ(texts(w->page(), "emptyHintText"),
            QStringList(2, "Not known while Quietframe's engine gives no status — see the message above"))
      << "no claim that nothing is connected or approved";
}

TEST_F(EngineNoticeTest, ADamagedSettingsFileShowsTheEnginesLinesAndItsAttentionItem) {
  writeFile(state() + "/manifest.db", "");
  const QByteArray warning = "WARNING: config.json is not readable JSON; using default settings for this run";
  writeFile(fake_.path("damaged.json"),
            statusDocument(R"("attention": [{"severity": "warning", "code": "settings_damaged",
                "message": "Your settings file config.json is not readable JSON: Quietframe uses default settings until it is repaired."}])"));
  // The scripted engine writes the warning to standard error and then prints a valid status
  // document. The run succeeds and complains at once, which is why messages are expected but no
  // error.
  fake_.script("status", "err " + warning + "\nfile " + fake_.path("damaged.json").toUtf8() + "\n");
  start();
  auto w = open();
  EXPECT_EQ(texts(w.get(), "engineMessage"), QStringList{QString(warning)});
  EXPECT_FALSE(find(w.get(), "engineError")) << "the status itself was read";
  // The attention item comes from the status document and the notice's line from standard error:
  // two separate routes for the same trouble, each checked on its own.
  EXPECT_EQ(texts(w->page(), "issue"),
            QStringList{"Your settings file config.json is not readable JSON: Quietframe uses default settings "
                        "until it is repaired."});
  EXPECT_EQ(text(w->page(), "headline"), "Attention needed");

  // The next status run writes nothing to standard error, so the refresh has to empty the messages
  // and hide the notice again.
  setStatus(statusDocument());  // repaired
  model_->refresh();
  ASSERT_TRUE(waitFor([&] { return model_->engineMessages().isEmpty(); }));
  EXPECT_FALSE(find(w.get(), "engineNotice")->isVisible());
}

TEST_F(EngineNoticeTest, AnEngineThatDoesNotAnswerIsToldAtTheDeadlineUntilItAnswers) {
  writeFile(state() + "/manifest.db", "");
  start();  // a status first, so the window has one to keep showing
  // The next "status" hangs and ignores SIGTERM; its ending takes long.
  fake_.script("status", ("ignore-term\nwait " + fake_.path("answer") + "\n").toUtf8());
  auto o = options();
  // The short refresh deadline makes the test quick, while the grace period of a minute keeps the
  // stuck run from being ended by force before the checks below. The 300 ms deadline is told to
  // the user as “1 second”.
  o.deadlines = {.refreshMs = 300, .queryMs = 60'000, .stopGraceMs = 60'000};
  // Replacing the model starts a second status run, the one that hangs; the first was made by
  // start().
  model_ = std::make_unique<Model>(std::move(o));
  auto w = open();
  MenuPanel panel(ctx(), {});
  panel.show();
  ASSERT_TRUE(waitFor([&] { return model_->engineNotAnswering(); }));
  // One call from start() and one from the new model. The panel was opened while the second was
  // stuck and must not have added a third.
  EXPECT_EQ(callsOf("status"), 2) << "the tray's refresh waits for the stuck one";
  const qint64 stuck = fake_.pid(1);
  // Signal 0 delivers nothing and only tests whether the process exists. Success proves that the
  // notice came while the stuck run was still alive.
  EXPECT_EQ(::kill(static_cast<pid_t>(stuck), 0), 0) << "told at the deadline, not once the run is gone";

  const QString told =
      "Quietframe's engine didn't report its status within 1 second and was stopped; Quietframe keeps asking. A "
      "drive or network folder that stopped responding can cause this: check the connected drives, and unplug one "
      "that doesn't respond or restart the computer. Imports and other actions can still be started.";
  EXPECT_EQ(text(w.get(), "engineHeadline"), "Engine not answering");
  EXPECT_EQ(text(w.get(), "engineError"), told);
  // The tray panel must tell the same story in the same words as the window, because both read it
  // from the model.
  EXPECT_EQ(text(&panel, "healthTitle"), "Engine not answering");
  EXPECT_EQ(text(&panel, "engineError"), told);

  // The good status is put in place before the stuck run is released, so that the run after it
  // already finds an answer.
  setStatus(statusDocument());
  writeFile(fake_.path("answer"), "");  // the stuck run ends, the next one answers
  // Both conditions are awaited: the flag for the missing answer must fall and no other error may
  // take its place.
  ASSERT_TRUE(waitFor([&] { return !model_->engineNotAnswering() && !model_->error(); }));
  EXPECT_FALSE(find(w.get(), "engineNotice")->isVisible());
  EXPECT_NE(text(&panel, "healthTitle"), "Engine not answering");
  EXPECT_FALSE(find(&panel, "engineError"));
}

}  // namespace
}  // namespace qf::app::testing
