// The cards the application finds mounted itself: how old a card's verdict
// is, a card found while the engine gives no status, and the application's
// own import of a new card while the mount agent does not work.
#include <QDateTime>
#include <QSemaphore>

#include "app/core/formatters.h"
#include "app/tests/model_fixture.h"

namespace qf::app::testing {
namespace {

const QString kCard = "/media/tester/EOS_DIGITAL";

QByteArray cardStatus(bool safe, bool trusted = true, const QString& checkedAt = "2026-01-02T03:04:05.000000") {
  return statusDocument(QString(R"("mounted": [{"path": "%1", "name": "EOS_DIGITAL", "uuid": "AB-12",
                                   "trusted": %2, "safety": {"safe": %3, "files": 40, "copies": 2,
                                   "unprotected": %4, "checked_at": "%5"}}])")
                            .arg(kCard, trusted ? "true" : "false", safe ? "true" : "false", safe ? "0" : "3",
                                 checkedAt)
                            .toUtf8());
}

class CardsFoundTest : public ModelTest {
 protected:
  ModelOptions quickRefresh() {
    ModelOptions o = options();
    o.deadlines = {.refreshMs = 1500, .queryMs = 60'000, .stopGraceMs = 200};
    return o;
  }
  std::optional<QString> captionOf(const QString& path) const {
    for (const DeviceRow& row : model_->deviceRows()) {
      if (row.id == "card-" + path) return row.caption;
    }
    return std::nullopt;
  }
  // The next status does not answer; waits until the model says so.
  void statusStops() {
    fake_.script("status", "hang\n");
    model_->refresh();
    ASSERT_TRUE(waitFor([&] { return model_->engineNotAnswering(); }));
  }
  int autoRuns() const {
    int n = 0;
    for (int i = 0; i < fake_.calls(); ++i) n += fake_.args(i) == QStringList{"run", "--auto"};
    return n;
  }
  void agentWorks(bool works) {
    model_->setMountAgent([works] { return SetupCheck{works, works ? std::nullopt : std::optional<QString>("no bus")}; });
    ASSERT_TRUE(waitFor([&] { return model_->mountAgentWorks() == works; }));
  }
};

// An engine time stamp (local time) of `seconds` since 1970.
QString engineStamp(double seconds) {
  return QDateTime::fromMSecsSinceEpoch(qint64(seconds * 1000)).toString("yyyy-MM-dd'T'HH:mm:ss.zzz'000'");
}

// A verdict is shown as "safe to format ✓" only while the engine answers,
// from a status asked for after the card's mount, for a check made after it.
TEST_F(CardsFoundTest, ACardsVerdictIsShownOnlyWhenCheckedSinceItsMountWhileTheEngineAnswers) {
  struct Case {
    bool checkedAfterMount;
    bool safe;
    bool answering;
  };
  QList<Case> cases;
  for (bool after : {true, false})
    for (bool safe : {true, false})
      for (bool answering : {true, false}) cases.append({after, safe, answering});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.checkedAfterMount ? "checked after the mount" : "checked before the mount") +
                 (c.safe ? ", safe" : ", not safe") + (c.answering ? ", answering" : ", not answering"));
    model_.reset();
    refreshes_ = 0;
    start(quickRefresh());
    model_->cardsFound({});  // the first reading: no card yet
    waitForRefreshes(2);
    now_ += 60;
    const double mountedAt = now_;
    setStatus(cardStatus(c.safe, true, engineStamp(mountedAt + (c.checkedAfterMount ? 20 : -20))));
    model_->cardsFound({{kCard, "EOS_DIGITAL"}});  // mounted while the application looks
    // Until a status asked for after the mount is in hand.
    ASSERT_TRUE(waitFor([&] { return model_->cardChecks().mountedSince.isEmpty() && !model_->busy(); }));
    const double answeredAt = now_;
    now_ += 60;
    if (!c.answering) statusStops();
    const std::optional<QString> caption = captionOf(kCard);
    ASSERT_TRUE(caption);
    const bool tick = c.checkedAfterMount && c.safe && c.answering;
    EXPECT_EQ(caption->contains("safe to format ✓"), tick) << caption->toStdString();
    if (tick) {
      EXPECT_EQ(*caption, "auto-imports · safe to format ✓ (2 verified copies)");
    } else if (!c.answering) {
      EXPECT_EQ(*caption, "auto-imports · not checked now (since " + clockTime(answeredAt, now_) + ")");
    } else if (!c.checkedAfterMount) {
      EXPECT_EQ(*caption, "auto-imports · not checked now (since " + clockTime(mountedAt, now_) + ")");
    } else {
      EXPECT_TRUE(caption->contains(" · NOT safe to format — 3 photos")) << caption->toStdString();
    }
    model_.reset();  // its stuck status is ended
  }
}

// Once the engine answers again after a mount, a card it holds no verdict
// for says why, in the engine's words, not that it is not checked now.
TEST_F(CardsFoundTest, AnEngineThatSaysWhyNoVerdictHoldsIsBelievedOverNotCheckedNow) {
  start(quickRefresh());
  model_->cardsFound({});
  waitForRefreshes(2);
  now_ += 60;
  setStatus(statusDocument(QString(R"("mounted": [{"path": "%1", "name": "EOS_DIGITAL", "uuid": "AB-12",
                                   "trusted": true, "safety": {"safe": false, "checked": false, "files": 90,
                                   "reason": "50 new file(s) since it was checked", "checked_at": "%2"}}])")
                               .arg(kCard, engineStamp(now_ - 600))
                               .toUtf8()));
  model_->cardsFound({{kCard, "EOS_DIGITAL"}});
  ASSERT_TRUE(waitFor([&] { return model_->cardChecks().mountedSince.isEmpty() && !model_->busy(); }));
  EXPECT_EQ(captionOf(kCard), "auto-imports · not checked: 50 new file(s) since it was checked");
}

// A status asked for before the card was taken out and put back says
// nothing of it: the row says since when it is not checked.
TEST_F(CardsFoundTest, AStatusFromBeforeAReinsertShowsTheCardNotChecked) {
  setStatus(cardStatus(true));
  start(quickRefresh());
  model_->cardsFound({{kCard, "EOS_DIGITAL"}});  // mounted before the application looked
  statusStops();
  now_ += 60;
  model_->cardsFound({});
  model_->cardsFound({{kCard, "EOS_DIGITAL"}});  // out and in again: a new photo may be on it
  EXPECT_EQ(captionOf(kCard), "auto-imports · not checked now (since " + clockTime(now_, now_) + ")");
}

TEST_F(CardsFoundTest, ACardMountedWhileTheEngineIsStuckIsListedAsFoundWithImport) {
  start(quickRefresh());
  model_->cardsFound({});
  statusStops();
  model_->cardsFound({{kCard, "EOS_DIGITAL"}});
  const QList<DeviceRow> rows = model_->deviceRows();
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(rows[0].name, "EOS_DIGITAL");
  EXPECT_EQ(rows[0].caption, "found · not checked now (since " + clockTime(now_, now_) + ")");
  EXPECT_EQ(rows[0].buttonLabel, "Import");
  EXPECT_EQ(rows[0].args, (QStringList{"run", kCard}));

  // Taken out while the engine still does not answer: gone from the list,
  // even from what the last status said.
  setStatus(cardStatus(true));
  model_.reset();
  refreshes_ = 0;
  start(quickRefresh());
  model_->cardsFound({{kCard, "EOS_DIGITAL"}});
  statusStops();
  model_->cardsFound({});
  EXPECT_TRUE(model_->deviceRows().isEmpty());
}

// Without a working mount agent the application imports a card mounted while
// it runs, as the agent would, without waiting for a status; a card counts
// as new again once it was seen unmounted, and approving a card imports it
// once (the approval's own import).
TEST_F(CardsFoundTest, WithoutTheAgentEachNewMountImportsOnceWithoutWaitingForAStatus) {
  start(quickRefresh());
  statusStops();  // no status from here on
  model_->cardsFound({{kCard, "EOS_DIGITAL"}});
  EXPECT_EQ(autoRuns(), 0) << "not before the agent is known not to work";
  agentWorks(false);
  ASSERT_TRUE(waitFor([&] { return autoRuns() == 1 && !model_->busy(); }));
  model_->cardsFound({{kCard, "EOS_DIGITAL"}});
  model_->cardsFound({{kCard, "EOS_DIGITAL"}, {"/media/tester/SPARE", "SPARE"}});
  ASSERT_TRUE(waitFor([&] { return autoRuns() == 2 && !model_->busy(); })) << "another card is a new mount";
  model_->cardsFound({});
  model_->cardsFound({{kCard, "EOS_DIGITAL"}});
  ASSERT_TRUE(waitFor([&] { return autoRuns() == 3 && !model_->busy(); })) << "out and in again";

  // Approving the card imports it; the approval is no new mount.
  model_->runAction(ModelAction::import, {"trust", kCard});
  ASSERT_TRUE(waitFor([&] { return callsOf("trust") == 1 && !model_->busy(); }));
  EXPECT_EQ(autoRuns(), 3);

  agentWorks(true);
  model_->cardsFound({});
  model_->cardsFound({{kCard, "EOS_DIGITAL"}});
  EXPECT_TRUE(idle());
  EXPECT_EQ(autoRuns(), 3) << "the agent imports it";
}

TEST_F(CardsFoundTest, AnotherRunImportingTheCardIsNoResultToTell) {
  start();
  agentWorks(false);
  fake_.script("run", "out 2026-03-01 10:00:00 another import is already running; exiting\n");
  model_->setLastResult(QString("imported 3 new (1.2 MB)"), false);
  model_->cardsFound({{kCard, "EOS_DIGITAL"}});
  ASSERT_TRUE(waitFor([&] { return autoRuns() == 1; }));
  ASSERT_TRUE(idle());
  EXPECT_EQ(model_->lastResult(), "imported 3 new (1.2 MB)");
  // The user's own import says it.
  model_->runAction(ModelAction::import, {"run", kCard});
  ASSERT_TRUE(idle());
  EXPECT_EQ(model_->lastResult(), "another import is already running; exiting");
}

// The mount agent's set-up waits for systemctl: the model's thread does not.
TEST_F(CardsFoundTest, TheAgentIsSetUpOffTheModelsThread) {
  start();
  QSemaphore answer;
  model_->setMountAgent([&answer] {
    answer.acquire();
    return SetupCheck{false, "systemctl --user enable --now quietframe-mount.path: no answer after 10 s"};
  });
  EXPECT_FALSE(model_->mountAgentWorks()) << "set-up returned before systemctl answered";
  EXPECT_TRUE(model_->setupProblems().isEmpty());
  answer.release();
  ASSERT_TRUE(waitFor([&] { return model_->setupProblems().size() == 1; }));
  EXPECT_EQ(model_->setupProblems()[0].reason,
            "The mount agent could not be set up: systemctl --user enable --now quietframe-mount.path: no answer "
            "after 10 s");
}

}  // namespace
}  // namespace qf::app::testing
