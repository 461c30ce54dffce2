/*
 * Checks the tray panel against a scripted engine: what a test writes into fake_ becomes the
 * model's state, and the panel is read back by object name. The usual path is to script an answer,
 * refresh the model or run an action, wait until the model or the panel has taken it in, and look
 * the widgets up again. Order matters, as a script must be in place before the call that uses it,
 * and counts are taken before the step that raises them. Two tests also set the panel beside other
 * pages and the main window, over the same model.
 */
#include "app/pages/menu_panel.h"

#include <QFile>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QToolButton>

#include <signal.h>

#include "app/pages/activity_bar.h"
#include "app/pages/devices/devices_action_row.h"
#include "app/pages/devices/devices_page.h"
#include "app/pages/main_window.h"
#include "app/pages/overview_page.h"
#include "app/pages/page_fixture.h"

namespace qf::app::testing {
namespace {

class MenuPanelTest : public PageTest {};

TEST_F(MenuPanelTest, StartingStateAnEngineThatFailsAndAnEmptyDeviceList) {
  // The script holds the answer back until the file "answer" exists, so the panel is built while
  // the model has neither a status nor an error.
  fake_.script("status", ("wait " + fake_.path("answer") + "\n").toUtf8());
  model_ = std::make_unique<Model>(options());  // the engine has not answered yet
  MenuPanel panel(ctx(), {});
  EXPECT_EQ(text(&panel, "healthTitle"), "Starting…");
  EXPECT_TRUE(find(&panel, "healthBadge:questionmark.circle"));
  EXPECT_FALSE(find(&panel, "lastRunLine"));
  EXPECT_FALSE(find(&panel, "engineError"));
  EXPECT_EQ(texts(&panel, "emptyHintText"), QStringList({"Cards not known yet"}));
  EXPECT_FALSE(find(&panel, "activityIndicator"));

  // An empty answer is no status and ends as an error. The wait lets this first call finish before
  // the script is replaced, so that the next refresh alone meets the new one.
  writeFile(fake_.path("answer"), "");  // it answers with nothing
  ASSERT_TRUE(waitFor([&] { return model_->error().has_value(); }));
  fake_.script("status", "err cannot open manifest\nexit 1\n");
  model_->refresh();
  // error() already has a value from the empty answer, so the wait looks for the new text; testing
  // has_value() here would pass at once.
  ASSERT_TRUE(waitFor([&] { return model_->error()->contains("cannot open manifest"); }));
  EXPECT_EQ(text(&panel, "healthTitle"), "Engine failing");
  EXPECT_TRUE(find(&panel, "healthBadge:xmark.octagon.fill"));
  EXPECT_TRUE(text(&panel, "engineError").contains("cannot open manifest"));

  setStatus(statusDocument());
  model_->refresh();
  // No status has been read so far, so has_value() marks the first good one. The error line must
  // then go, and the hint turns from cards not known to none connected.
  ASSERT_TRUE(waitFor([&] { return model_->status().has_value(); }));
  EXPECT_FALSE(find(&panel, "engineError"));
  EXPECT_EQ(texts(&panel, "emptyHintText"), QStringList({"No card or camera connected"}));
}

// A damaged record of the copies heads the panel, its message whole, before
// any other item or line.
TEST_F(MenuPanelTest, ADamagedManifestIsToldFirstAndWhole) {
  const QString message =
      "The manifest /home/u/.quietframe/manifest.db is damaged (database disk image is malformed) — no card "
      "is judged and nothing is deleted until it is restored; restore the records from a backup (records "
      "restore --from DRIVE)";
  // The damaged record stands first and a second error follows it, so the title checked below
  // shows that the first item decides the headline.
  startWith(R"("attention": [{"severity": "error", "code": "manifest_damaged", "message": ")" + message.toUtf8() +
            R"("}, {"severity": "error", "code": "last_run_errors", "message": "Last import had 2 errors"}])");
  MenuPanel panel(ctx(), {});
  EXPECT_EQ(text(&panel, "healthTitle"), "Records damaged");
  // Only the command in brackets is swapped for the name of the button on the Overview; the rest
  // must match the engine's message character for character.
  EXPECT_EQ(text(&panel, "manifestDamaged"),
            QString(message).replace("(records restore --from DRIVE)", "with Restore Records… on the Overview"));
  auto* label = panel.findChild<QLabel*>("manifestDamaged");
  ASSERT_TRUE(label);
  // Without word wrap a message this long would run on in one line instead of being readable
  // whole.
  EXPECT_TRUE(label->wordWrap());

  setStatus(statusDocument(R"("attention": [{"severity": "error", "code": "last_run_errors", "message": "x"}])"));
  model_->refresh();
  // The wait is on the panel itself, as the old item's label must vanish. The error left over is
  // of the ordinary kind, so the title falls back to "Action required".
  ASSERT_TRUE(waitFor([&] { return !find(&panel, "manifestDamaged"); }));
  EXPECT_EQ(text(&panel, "healthTitle"), "Action required");
}

TEST_F(MenuPanelTest, ResultLineColourAndFooterButtons) {
  start();
  int opened = 0, quit = 0;
  // The third action, the device row, is left empty, which the panel must accept.
  MenuPanel panel(ctx(), {[&] { ++opened; }, [&] { ++quit; }, {}});
  EXPECT_EQ(text(&panel, "healthTitle"), "Nothing imported yet");
  model_->setLastResult(QString("import failed"), true);
  // There is no wait between setLastResult and this lookup: the panel has to follow the model at
  // once.
  auto* line = find<QLabel>(&panel, "resultLine");
  ASSERT_TRUE(line);
  EXPECT_EQ(line->palette().color(QPalette::WindowText), plain::red());
  model_->setLastResult(QString("done"), false);
  // The label is looked up again instead of using "line", since the change of the result may have
  // replaced the widget.
  EXPECT_EQ(find<QLabel>(&panel, "resultLine")->palette().color(QPalette::WindowText),
            themes().theme().faint);
  click(&panel, "openQuietframeButton");
  click(&panel, "quitButton");
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(quit, 1);
}

TEST_F(MenuPanelTest, ARunningActionShowsTheIndicatorAndShowingRefreshes) {
  start();
  // The sync hangs until the file "go" is written, so the action is certain to be still running
  // when the indicator is looked for.
  fake_.script("sync", "wait " + fake_.path("go").toUtf8() + "\n");
  MenuPanel panel(ctx(), {});
  // The status was already asked for during the start, so only a count above this one proves that
  // showing the panel refreshes.
  int before = callsOf("status");
  panel.show();
  EXPECT_TRUE(waitFor([&] { return callsOf("status") > before; }));
  model_->runAction(ModelAction::sync, {"sync"});
  EXPECT_TRUE(find(&panel, "activityIndicator"));
  // Lets the scripted sync end, and waits for it, so that no action is still running when the
  // panel and the model are torn down.
  writeFile(fake_.path("go"), "");
  EXPECT_TRUE(waitFor([&] { return !model_->busy(); }));
}

// An import that ends early, stopped by the user or killed, is told where it
// was shown: on the card's row (the panel's and the Devices page's), in the
// activity line (the panel's, and the window's above each page) and on the
// Overview, counting this run's imports of the new photos apart from those
// imported before, not the files handled; the
// earlier verdict, the run line before it and the engine's last words are
// not shown.
TEST_F(MenuPanelTest, AnImportThatEndsEarlyIsToldWhereItWasShown) {
  // The expected lines hold "1,475" with a comma, so the locale is fixed and the machine's own
  // number format plays no part.
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  const QString card = "/media/tester/EOS_DIGITAL";
  const struct {
    const char* name;
    bool killed;
    QString line, title;
  } cases[] = {
      {"stopped", false, "the import was stopped: 0 of 5 new photos found imported; 24 were imported before; 1,475 photos not "
       "checked yet — not safe to format",
       "Import stopped — not safe to format"},
      {"killed", true,
       "the import ended unexpectedly (the engine was killed): 0 of 5 new photos found imported; 24 were imported "
       "before; 1,475 photos not checked yet — not safe to format",
       "Import ended early — not safe to format"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The status starts with a card judged safe and a finished earlier run, so that there is an
    // old verdict and an old run line for the early end to push aside.
    startWith(R"("manifest": {"files": 4, "bytes": 40},
                 "mounted": [{"path": "/media/tester/EOS_DIGITAL", "name": "EOS_DIGITAL", "trusted": true,
                              "safety": {"safe": true, "files": 4, "copies": 2}}],
                 "last_run": {"finished_at": 1799999000, "kind": "card", "imported": 4, "skipped": 0, "errors": 0,
                              "bytes": 40})");
    // The script names the card and then waits for a file that is never written, so the run can
    // end only by the stop or the kill below.
    fake_.script("run", ("out importing from " + card + " ...\nwait " + fake_.path("never") + "\n").toUtf8());
    MenuPanelActions actions;
    // No function to open the Devices page is passed, as this test only reads the row's caption.
    actions.deviceRow = [&](const DeviceRow& row) { return deviceActionRow(ctx(), row, {}, RowShape::narrow); };
    MenuPanel panel(ctx(), actions);
    DevicesPage devices(ctx());
    OverviewPage overview(ctx());
    ActivityBar bar(ctx());
    EXPECT_TRUE(find(&panel, "lastRunLine"));
    // Taken before the run starts, the number of calls so far is the index of the call about to be
    // made; fake_.pid(call) finds the engine's process by it.
    const int call = fake_.calls();
    model_->runAction(ModelAction::import, {"run", card});
    // At the 30th file: 24 found imported before, 5 new ones copied and not
    // yet recorded.
    writeFile(state() + "/progress.json",
              QStringLiteral(R"({"kind": "card", "source": "%1", "done": 30, "total": 1504, "new": 5,
                                 "recorded": 24, "imported": 0, "imported_before": 24, "new_found": 5,
                                 "unchecked": 1475, "updated_at": %2})")
                  .arg(card)
                  .arg(qint64(now_))
                  .toUtf8());
    // Reads the file just written. Its numbers add up: 24 imported before, 5 new and 1,475
    // unchecked make the total of 1,504. None of the 5 is recorded as imported yet, hence "0 of 5"
    // in the expected line, although 30 files were handled.
    model_->pollProgress();
    if (c.killed) {
      // The process id must be known first: kill with an id of 0 would signal the test's own
      // process group.
      ASSERT_TRUE(waitFor([&] { return fake_.pid(call) > 0; }));
      ::kill(pid_t(fake_.pid(call)), SIGKILL);
    } else {
      // The stop is asked for again on each try until the model answers "Stopping…", so a request
      // that comes too early does not fail the test.
      ASSERT_TRUE(waitFor([&] {
        model_->stopImport();
        return model_->lastResult() == "Stopping…";
      }));
    }
    ASSERT_TRUE(idle());
    // With the progress file gone and polled once more, the counts must still be told, so they
    // have to come from what the model kept of the run.
    QFile::remove(state() + "/progress.json");
    model_->pollProgress();

    EXPECT_EQ(text(&panel, "activityStopped"), c.line);
    EXPECT_EQ(text(&bar, "activityStopped"), c.line);
    // The caption keeps the card's import setting in front and puts the early end where the
    // verdict would stand; the Overview shows the same sentence in capitals.
    EXPECT_EQ(texts(&panel, "deviceCaption"), QStringList{"auto-imports · " + c.line});
    EXPECT_EQ(texts(&devices, "deviceCaption"), QStringList{"auto-imports · " + c.line});
    EXPECT_EQ(text(&overview, "lastRunLine"), c.line.toUpper());
    EXPECT_EQ(text(&panel, "healthTitle"), c.title);
    EXPECT_EQ(text(&overview, "headline"), c.title);
    EXPECT_FALSE(find(&panel, "lastRunLine"));
    EXPECT_FALSE(find(&panel, "resultLine"));
    EXPECT_FALSE(find(&devices, "resultLine"));
  }
}

// The headline names only the kind of trouble; the line under it says what
// the first (most severe) item is, and how many more there are.
TEST_F(MenuPanelTest, TheFirstAttentionItemIsNamedUnderTheHeadline) {
  start();
  MenuPanel panel(ctx(), {});
  const QByteArray drive = R"({"severity": "warning", "code": "mirror_missing",
                               "message": "Backup drive backup-a has not been connected for 12 days"})";
  const QByteArray audit = R"({"severity": "info", "code": "audit_stale", "message": "Run a full audit soon"})";
  struct Case {
    QByteArray items;
    QString headline;
    QString line;  // empty: no line at all
  };
  // Each case gives the items, the headline and the line below. The headline follows the first
  // item: a warning gives "Attention needed" even with an info item behind it, while info items
  // alone give "For your attention". The line counts the rest, so two items end in "1 more item"
  // and three in "2 more items".
  const Case cases[] = {
      {"", "Nothing imported yet", ""},
      {drive, "Attention needed", "Backup drive backup-a has not been connected for 12 days"},
      {drive + "," + audit, "Attention needed",
       "Backup drive backup-a has not been connected for 12 days (and 1 more item)"},
      {audit + "," + audit + "," + audit, "For your attention", "Run a full audit soon (and 2 more items)"},
  };
  for (const Case& c : cases) {
    setStatus(statusDocument(R"("attention": [)" + c.items + "]"));
    // The model already holds a status from the case before, so the test counts applied refreshes
    // and waits for one more; otherwise it could read the panel of the previous case.
    const int before = refreshesApplied();
    model_->refresh();
    waitForRefreshes(before + 1);
    EXPECT_EQ(text(&panel, "healthTitle"), c.headline) << c.items.toStdString();
    if (c.line.isEmpty()) {
      EXPECT_FALSE(find(&panel, "attentionLine")) << c.items.toStdString();
    } else {
      EXPECT_EQ(text(&panel, "attentionLine"), c.line);
    }
  }
}

// "Clear Card…" in the panel, with the window closed, opens the window on
// its Devices page and then the card's sheet there.
TEST_F(MenuPanelTest, ClearCardFromThePanelOpensTheWindowThenItsSheet) {
  writeFile(state() + "/manifest.db", "");  // no first-run introduction in the way
  startWith(R"("mounted": [{"path": "/media/tester/EOS_DIGITAL", "name": "EOS_DIGITAL", "trusted": true}])");
  std::unique_ptr<MainWindow> window;
  const auto openDevices = [&] {
    // The window is made on the first call and reused after that. It is declared before the panel,
    // whose rows hold this function by reference, and so outlives it.
    if (!window) {
      window = std::make_unique<MainWindow>(ctx(), [](AppSection section, PageContext c) -> QWidget* {
        return section == AppSection::devices ? new DevicesPage(c) : nullptr;
      });
    }
    window->show();
    window->select(AppSection::devices);
  };
  MenuPanelActions actions;
  actions.deviceRow = [&](const DeviceRow& row) { return deviceActionRow(ctx(), row, openDevices, RowShape::narrow); };
  MenuPanel panel(ctx(), actions);
  panel.show();
  auto* more = find<QToolButton>(&panel, "deviceMenu");
  ASSERT_TRUE(more && more->menu());
  QAction* clear = nullptr;
  // The entry is found by its text and triggered directly, without opening the menu; if it is
  // absent, "clear" stays null and the test stops at the assertion.
  for (QAction* a : more->menu()->actions()) {
    if (a->text() == "Clear Card…") clear = a;
  }
  ASSERT_TRUE(clear);
  clear->trigger();
  settle();
  ASSERT_TRUE(window && window->isVisible());
  auto* devices = dynamic_cast<DevicesPage*>(window->page());
  ASSERT_TRUE(devices);
  // The sheet may open some time after the page is shown, so it is waited for with a limit of its
  // own.
  ASSERT_TRUE(waitFor([&] { return devices->sheets().cardClearSheet() != nullptr; }, 5000));
  EXPECT_TRUE(devices->sheets().cardClearSheet()->isVisible());
  // Closes the sheet while the window and its page still exist.
  devices->sheets().cardClearSheet()->reject();
}

}  // namespace
}  // namespace qf::app::testing
