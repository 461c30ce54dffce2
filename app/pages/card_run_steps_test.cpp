// A card run's steps after its import (the card read again, its files
// deleted) are shown where the import was: on the card's row, in the
// activity line and on the Overview; a record of either step is progress;
// a run that ends in them is told with every new photo imported and what
// was deleted.
#include <QLocale>

#include <signal.h>

#include "app/pages/activity_bar.h"
#include "app/pages/devices/devices_page.h"
#include "app/pages/overview_page.h"
#include "app/pages/page_fixture.h"

namespace qf::app::testing {
namespace {

class CardRunStepsTest : public PageTest {
 protected:
  void writeRecord(const QString& card, const char* phase, qint64 done, qint64 deleted) {
    writeFile(state() + "/progress.json",
              QStringLiteral(R"({"active": true, "kind": "card", "source": "%1", "phase": "%2", "done": %3,
                                 "total": 1500, "deleted": %4, "new": 1500, "bytes_new": 9000000000,
                                 "recorded": 1500, "imported": 1500, "imported_before": 0, "new_found": 1500,
                                 "unchecked": 0, "updated_at": %5})")
                  .arg(card, phase)
                  .arg(done)
                  .arg(deleted)
                  .arg(qint64(now_))
                  .toUtf8());
    model_->pollProgress();
  }
};

TEST_F(CardRunStepsTest, ReadingAgainAndDeletingAreShownAndAKillInThemIsToldWithWhatWasDeleted) {
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  const QString card = "/qf-test-volumes/tester/H9CCARD";
  startWith(R"("manifest": {"files": 4, "bytes": 40}, "delete_from_card_after_import": true,
               "mounted": [{"path": "/qf-test-volumes/tester/H9CCARD", "name": "H9CCARD", "trusted": true}])");
  fake_.script("run", ("out importing from " + card + " ...\nwait " + fake_.path("never") + "\n").toUtf8());
  DevicesPage devices(ctx());
  OverviewPage overview(ctx());
  ActivityBar bar(ctx());
  const int call = fake_.calls();
  model_->runAction(ModelAction::import, {"run", card});

  writeRecord(card, "reading again", 812, 0);
  EXPECT_EQ(texts(&devices, "deviceCaption"), QStringList{"reading the card again 812 of 1,500"});
  EXPECT_EQ(text(&bar, "activityStep"), "H9CCARD · reading the card again 812 of 1,500");
  EXPECT_EQ(text(&overview, "progressCaption"), "H9CCARD · reading the card again 812 of 1,500");

  // Long without a record: it may be stuck; a record of the delete is
  // progress again.
  now_ += Model::kQuietSeconds + 60;
  model_->pollProgress();
  EXPECT_TRUE(find(&bar, "activityQuiet"));
  writeRecord(card, "deleting", 400, 201);
  EXPECT_FALSE(find(&bar, "activityQuiet"));
  EXPECT_EQ(texts(&devices, "deviceCaption"), QStringList{"deleting 400 of 1,500"});
  EXPECT_EQ(text(&bar, "activityStep"), "H9CCARD · deleting 400 of 1,500");
  EXPECT_EQ(text(&overview, "progressCaption"), "H9CCARD · deleting 400 of 1,500");

  ASSERT_TRUE(waitFor([&] { return fake_.pid(call) > 0; }));
  ::kill(pid_t(fake_.pid(call)), SIGKILL);
  ASSERT_TRUE(idle());
  QFile::remove(state() + "/progress.json");
  model_->pollProgress();
  const QString line =
      "the import ended unexpectedly (the engine was killed): all 1,500 new photos imported; 201 deleted from the "
      "card — not safe to format";
  EXPECT_EQ(text(&bar, "activityStopped"), line);
  EXPECT_EQ(texts(&devices, "deviceCaption"), QStringList{"auto-imports · " + line});
  EXPECT_EQ(text(&overview, "lastRunLine"), line.toUpper());
}

}  // namespace
}  // namespace qf::app::testing
