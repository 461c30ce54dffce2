/*
 * Tests the page against a real model whose engine answers are scripted. A test puts a status
 * document in place, starts the model, builds the page from ctx() and reads back label texts,
 * colours and the presence of widgets by object name. The look-up helpers first run pending
 * events, and a rebuild may replace widgets then, so the tests look names up again instead of
 * keeping pointers. Tests that click a button which opens something swap the workspace opener for
 * one that records the URLs, and put the old one back before the recording list goes out of scope.
 */
#include "app/pages/overview_page.h"

#include <QFileInfo>
#include <QLabel>

#include "app/core/formatters.h"
#include "app/pages/menu_panel.h"
#include "app/pages/page_fixture.h"
#include "app/pages/workspace.h"

namespace qf::app::testing {
namespace {

class OverviewPageTest : public PageTest {};

// Gives the text colour of the named label, or an invalid colour when there is none, so a
// comparison for equality with a theme colour fails instead of crashing. It runs no events itself:
// after a change to the model, call text() first, which lets the rebuild happen.
QColor colourOf(QWidget* page, const QString& name) {
  auto* label = page->findChild<QLabel*>(name);
  return label ? label->palette().color(QPalette::WindowText) : QColor();
}

// Each case gives a piece of the status and the figures expected from it. Together they cover
// grouped digits, absent protection, a total of zero, full and partial protection, and a cloud
// that is enabled but not authorized, which must read OFF.
TEST_F(OverviewPageTest, FiguresFollowTheStatus) {
  struct Case {
    QByteArray extra;
    QString items, archive, protectedText, cloud;
    QColor protectedColour, cloudColour;
  } cases[] = {
      {R"("manifest": {"files": 1234567, "bytes": 2500000000})", "1,234,567", humanBytes(2500000000), "—", "OFF",
       Theme::of(ThemeKind::darkroom).faint, Theme::of(ThemeKind::darkroom).faint},
      // An empty archive is neither protected nor at risk.
      {R"("protection": {"required_copies": 1, "fully_protected": 0, "total": 0, "mirrors": []})", "0", "0 B", "—",
       "OFF", Theme::of(ThemeKind::darkroom).faint, Theme::of(ThemeKind::darkroom).faint},
      {R"("protection": {"required_copies": 2, "fully_protected": 1200, "total": 1200, "mirrors": []},
          "cloud": {"enabled": true, "authorized": true, "confirmed": 4321})",
       "0", "0 B", "1,200/1,200", "4,321", plain::green(), plain::green()},
      {R"("protection": {"required_copies": 2, "fully_protected": 9, "total": 10, "mirrors": []},
          "cloud": {"enabled": true})",
       "0", "0 B", "9/10", "OFF", Theme::accent(), Theme::of(ThemeKind::darkroom).faint},
  };
  for (const auto& c : cases) {
    // A later "manifest" key replaces the fixture's zero totals.
    startWith(c.extra);
    // Lives for one round only. Its context refers to the model, which startWith() destroys at the
    // start of the next round, so the page has to go first.
    OverviewPage page(ctx());
    EXPECT_EQ(text(&page, "metric:ITEMS"), c.items) << c.extra.constData();
    EXPECT_EQ(text(&page, "metric:ARCHIVE"), c.archive);
    EXPECT_EQ(text(&page, "metric:PROTECTED"), c.protectedText);
    EXPECT_EQ(text(&page, "metric:CLOUD"), c.cloud);
    // Read after the text() calls above, which have already let any scheduled rebuild run.
    EXPECT_EQ(colourOf(&page, "metric:PROTECTED"), c.protectedColour);
    EXPECT_EQ(colourOf(&page, "metric:CLOUD"), c.cloudColour);
  }
}

// While the engine does not answer, its figures are shown as the last
// known ones, none in green.
TEST_F(OverviewPageTest, FiguresTheEngineNoLongerAnswersForAreMarkedLastKnown) {
  setStatus(statusDocument(R"("manifest": {"files": 7, "bytes": 70},
      "protection": {"required_copies": 2, "fully_protected": 7, "total": 7, "mirrors": [{"id": "d", "connected": true}]})"));
  ModelOptions o = options();
  // The refresh deadline is short so that the hanging status call further down is given up while
  // the test waits, yet leaves the first, normal answer time to arrive.
  o.deadlines = {.refreshMs = 1500, .queryMs = 60'000, .stopGraceMs = 200};
  start(o);
  // Built while the engine still answers, so the checks after the outage also show that an open
  // page follows the change without being made anew.
  OverviewPage page(ctx());
  EXPECT_EQ(colourOf(&page, "metric:PROTECTED"), plain::green());
  EXPECT_FALSE(find(&page, "metricsLastKnown"));
  // Kept before the clock moves on: the note must tell when the figures were answered, not when
  // the page was redrawn.
  const double answeredAt = now_;
  // Five minutes on the test's clock, which counts in seconds, so that the time of the answer and
  // the present differ.
  now_ += 300;
  // The script has to change before the refresh is asked for, or that refresh would be answered as
  // before.
  fake_.script("status", "hang\n");
  model_->refresh();
  ASSERT_TRUE(waitFor([&] { return model_->engineNotAnswering(); }));
  // The figure itself must stay. This check also guards the next one, since a missing label would
  // have an invalid colour and pass as "not green".
  EXPECT_EQ(text(&page, "metric:PROTECTED"), "7/7");
  EXPECT_NE(colourOf(&page, "metric:PROTECTED"), plain::green());
  EXPECT_EQ(text(&page, "metricsLastKnown"),
            "last known at " + clockTime(answeredAt, now_) + " — the engine does not answer now");
  EXPECT_TRUE(model_->healthDetail().startsWith("last known at " + clockTime(answeredAt, now_) + ": 7 of 7 files"))
      << model_->healthDetail().toStdString();
}

// Six warnings go in and the first four come out in the order given, with the summary label gone.
// The headline is checked in the brutalist theme, which writes it in capitals.
TEST_F(OverviewPageTest, AtMostFourIssuesReplaceTheSummary) {
  QByteArray items;
  // Joins the items into one JSON list by putting a comma before every item but the first.
  for (int i = 1; i <= 6; ++i) items += QString(R"(%1{"severity": "warning", "code": "c", "message": "issue %2"})")
                                            .arg(i > 1 ? "," : "").arg(i).toUtf8();
  startWith(R"("attention": [)" + items + "]");
  // Written before this test's first ctx() call, which creates the theme manager over these same
  // defaults.
  defaults()->setValue("themeKind", "brutalist");
  OverviewPage page(ctx());
  EXPECT_EQ(texts(&page, "issue"), QStringList({"issue 1", "issue 2", "issue 3", "issue 4"}));
  EXPECT_FALSE(find(&page, "healthDetail"));
  EXPECT_EQ(text(&page, "headline"), "ATTENTION NEEDED");
}

// Where the engine sends the user to its log, the Overview and the tray
// panel name the log by its path and the Overview opens it; an item that
// names its files itself gets neither.
TEST_F(OverviewPageTest, TheLastImportsErrorsPointToTheLogByItsPath) {
  const QString log = state() + "/quietframe.log";
  writeFile(log, "");
  const QString couldNot = "Couldn't import IMG_0001.JPG — Quietframe retries on every connection; the SD card reader "
                           "is a reliable fallback for stubborn files";
  const struct {
    QByteArray severity;
    QString message;
    QString shown;
  } cases[] = {
      {"error", "Last import had 588 error(s) — check the log",
       "Last import had 588 error(s) — check the log, ~/state/quietframe.log"},
      {"warning", couldNot, couldNot},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message.toStdString());
    setStatus(statusDocument(R"("attention": [{"severity": ")" + c.severity +
                             R"(", "code": "last_run_errors", "message": ")" + c.message.toUtf8() + R"("}])"));
    // From the second case on there is a model from the case before. It must be idle before it is
    // destroyed, and the refresh count starts again from zero for the new one. These are the steps
    // of startWith(), written out because this test needs its own home folder in the options.
    if (model_) {
      ASSERT_TRUE(idle());
      model_.reset();
      refreshes_ = 0;
    }
    ModelOptions o = options();
    o.home = QFileInfo(state()).path();  // the state folder in it, as "~/.quietframe" is
    start(o);
    OverviewPage page(ctx());
    MenuPanel panel(ctx(), {});
    EXPECT_EQ(texts(&page, "issue"), QStringList{c.shown});
    EXPECT_EQ(text(&panel, "attentionLine"), c.shown);
    QList<QUrl> opened;
    // The opener holds a reference to `opened`, which ends with this round, so the old opener has
    // to be back in place before the closing brace.
    auto old = workspace::setOpener([&](const QUrl& url) {
      opened << url;
      return true;
    });
    // The two texts differ just in the case that points to the log, where the path is added to the
    // message. That case must offer the button; the other must not.
    if (c.shown != c.message) {
      click(&page, "openLogButton");
      // The issue shows the path shortened with "~", but what is opened is the full path.
      EXPECT_EQ(opened, QList<QUrl>{QUrl::fromLocalFile(log)});
    } else {
      EXPECT_FALSE(find(&page, "openLogButton"));
    }
    workspace::setOpener(old);
  }
}

// A damaged record of the copies is the first issue, whole, under its own
// headline, ahead of the issues after it.
TEST_F(OverviewPageTest, ADamagedManifestIsTheFirstIssueShownWhole) {
  const QString message =
      "The manifest /home/u/.quietframe/manifest.db is damaged (database disk image is malformed) — no card "
      "is judged and nothing is deleted until it is restored; restore the records from a backup (records "
      "restore --from DRIVE)";
  // The damage is listed first and a lesser warning second, so the check below covers the order as
  // well as the wording.
  startWith(R"("attention": [{"severity": "error", "code": "manifest_damaged", "message": ")" + message.toUtf8() +
            R"("}, {"severity": "warning", "code": "audit_stale", "message": "Re-check due"}])");
  OverviewPage page(ctx());
  EXPECT_EQ(text(&page, "headline"), "Records damaged");
  // Whole, with the window's button in place of the command line.
  EXPECT_EQ(texts(&page, "issue"),
            QStringList({QString(message).replace("(records restore --from DRIVE)",
                                                  "with Restore Records… on the Overview"),
                         "Re-check due"}));
  // The message is far longer than a line, and a label without word wrap would not break it over
  // several.
  for (auto* label : page.findChildren<QLabel*>("issue")) EXPECT_TRUE(label->wordWrap());
}

// The headline tells what happens and what waits before it says the photos
// are protected: a new card mounted, then its import under way.
TEST_F(OverviewPageTest, TheHeadlineSaysWhatHappensOrWaits) {
  startWith(R"("mounted": [{"path": "/media/u/EOS_DIGITAL", "name": "EOS_DIGITAL", "trusted": false}])");
  OverviewPage page(ctx());
  EXPECT_EQ(text(&page, "headline"), "A new card is waiting: EOS_DIGITAL");

  model_->holdBusy(ModelAction::sync);
  settle();
  EXPECT_EQ(text(&page, "headline"), "A new card is waiting: EOS_DIGITAL") << "a sync imports nothing";
  model_->releaseBusy();
  idle();

  // Stamped with the test's present time, so the model takes the record for a run under way. It
  // gives no byte count, which is why the caption ends in "0 B".
  writeFile(state() + "/progress.json", R"({"kind": "card", "source": "/media/u/EOS_DIGITAL", "done": 12,
                                            "total": 60, "new": 12, "updated_at": )" +
                                            QByteArray::number(now_) + "}");
  model_->pollProgress();
  EXPECT_EQ(text(&page, "headline"), "Importing…");
  EXPECT_EQ(text(&page, "progressCaption"), "EOS_DIGITAL · 12 of 60 · 12 new (0 B)");

  // Put in place before the poll that notices the run has ended, so that the refresh awaited after
  // it finds the card already trusted and safe.
  setStatus(statusDocument(R"("mounted": [{"path": "/media/u/EOS_DIGITAL", "name": "EOS_DIGITAL", "trusted": true,
                                          "safety": {"safe": true, "copies": 2}}],
                               "manifest": {"files": 60, "bytes": 6000})"));
  now_ += 10;  // the record is stale: the run has ended
  model_->pollProgress();
  // The count includes the refresh made when the model started.
  waitForRefreshes(2);
  EXPECT_EQ(text(&page, "headline"), "Everything is protected");
}

// Damaged records are called so everywhere, and the way to restore them is
// the window's button, not a command line.
TEST_F(OverviewPageTest, DamagedRecordsAreOneWordAndOneButton) {
  // Runs with and without records_missing beside the damage. In the second round the attention
  // item alone has to bring up the box, which the page then fills from a default RecordsMissing;
  // headline, box and button must be the same both times.
  for (const QByteArray& missing : {QByteArray(R"(, "records_missing": {"copies": 1})"), QByteArray()}) {
    // The longer raw-string delimiter is needed because the message ends in a bracket followed by
    // a quote, which would close a plain raw string too early.
    startWith(R"json("attention": [{"severity": "error", "code": "manifest_damaged", "message":
        "The manifest /s/manifest.db is damaged (file is not a database) — no card is judged and nothing is deleted until it is restored; restore the records from a backup (records restore --from DRIVE)"}])json" +
              missing);
    OverviewPage page(ctx());
    EXPECT_EQ(text(&page, "headline"), "Records damaged");
    EXPECT_EQ(text(&page, "recordsHeadline"), "Quietframe's records of your photos are damaged");
    EXPECT_TRUE(find(&page, "restoreRecordsButton"));
    EXPECT_EQ(text(&page, "issue"),
              "The manifest /s/manifest.db is damaged (file is not a database) — no card is judged and nothing is "
              "deleted until it is restored; restore the records from a backup with Restore Records… on the "
              "Overview");
  }
}

// Either report would bring up a box by itself. Given both, the page must show the one for missing
// records and leave the backup's out.
TEST_F(OverviewPageTest, MissingRecordsWinOverABackupProblem) {
  startWith(R"("records_missing": {"copies": 1},
               "records_backup": {"copies": [], "problem": "disk full"})");
  OverviewPage page(ctx());
  EXPECT_TRUE(find(&page, "recordsMissingBox"));
  EXPECT_FALSE(find(&page, "recordsBackupBox"));
}

TEST_F(OverviewPageTest, ADroppedDriveCopyOffersTheAcceptQuestion) {
  startWith(R"("records_backup": {"copies": [{"dest": "A", "kind": "drive", "dropped_from": 9}]})");
  OverviewPage page(ctx());
  // Stops the test when the box is absent, as the button is looked for only as part of it.
  ASSERT_TRUE(find(&page, "recordsBackupBox"));
  EXPECT_TRUE(find(&page, "acceptRecordsButton"));
}

// Checks the page before any status exists: each section that depends on one must cope with its
// absence.
TEST_F(OverviewPageTest, StartingStateHasNoBoxesAndNoLatestImports) {
  // The scripted status call waits until the file "answer" exists, which keeps the model in its
  // starting state for as long as the test needs.
  fake_.script("status", ("wait " + fake_.path("answer") + "\n").toUtf8());
  model_ = std::make_unique<Model>(options());  // the engine has not answered yet
  OverviewPage page(ctx());
  EXPECT_EQ(text(&page, "headline"), "Starting…");
  // The label is there with no text. Were it missing, text() would return a "<no healthDetail>"
  // marker and the check would fail.
  EXPECT_EQ(text(&page, "healthDetail"), "");
  for (const char* absent : {"lastRunLine", "recordsMissingBox", "recordsBackupBox", "activityBox", "latestImports"}) {
    EXPECT_FALSE(find(&page, absent)) << absent;
  }
  // Not known yet: no figure that reads as a count.
  for (const char* metric : {"metric:ITEMS", "metric:ARCHIVE", "metric:PROTECTED", "metric:CLOUD"}) {
    EXPECT_EQ(text(&page, metric), "—") << metric;
  }
  // Lets the waiting status call go on, so that it is not still held when the test ends.
  writeFile(fake_.path("answer"), "");
}

// Of two recent files only a.jpg comes with a thumbnail, so it gets a tile and b.jpg gets none.
// Then a tile and the archive button are clicked and the opened URLs compared.
TEST_F(OverviewPageTest, TilesOnlyForMadeThumbnailsAndTheyRevealTheirFile) {
  // A real image has to be on disk, since the model must load it before it counts as a thumbnail.
  QImage red(8, 8, QImage::Format_RGB32);
  red.fill(Qt::red);
  red.save(fake_.path("t1.png"));
  writeFile(fake_.path("archive/a.jpg"), "x");
  startWith(QString(R"("archive": "%1", "recent": [
      {"path": "%1/a.jpg", "name": "a.jpg", "size": 1, "imported_at": "2026-01-01T00:00:00", "thumb": "%2"},
      {"path": "%1/b.jpg", "name": "b.jpg", "size": 1, "imported_at": "2026-01-01T00:00:00"}])")
                .arg(fake_.path("archive"), fake_.path("t1.png"))
                .toUtf8());
  // Thumbnails arrive some time after the status. Waiting for this one first means the page
  // already has it when it is built.
  ASSERT_TRUE(waitFor([&] { return model_->thumbnails().contains(fake_.path("archive/a.jpg")); }));
  QList<QUrl> opened;
  auto old = workspace::setOpener([&](const QUrl& url) {
    opened << url;
    return true;
  });
  OverviewPage page(ctx());
  EXPECT_TRUE(find(&page, "tile:" + fake_.path("archive/a.jpg")));
  EXPECT_FALSE(find(&page, "tile:" + fake_.path("archive/b.jpg")));
  click(&page, "tile:" + fake_.path("archive/a.jpg"));
  click(&page, "openArchiveButton");
  workspace::setOpener(old);
  // Both clicks lead to the same URL: showing a.jpg opens the folder that holds it, which here is
  // the archive itself, and not the photo.
  EXPECT_EQ(opened, QList<QUrl>({QUrl::fromLocalFile(fake_.path("archive")), QUrl::fromLocalFile(fake_.path("archive"))}));
}

}  // namespace
}  // namespace qf::app::testing
