// The cards the application finds mounted itself: how old a card's verdict
// is, a card found while the engine gives no status, and the application's
// own import of a new card while the mount agent does not work.
#include <QSemaphore>

#include "app/core/formatters.h"
#include "app/tests/model_fixture.h"

namespace qf::app::testing {
namespace {

const QString kCard = "/media/tester/EOS_DIGITAL";

QByteArray cardStatus(bool safe, bool trusted = true) {
  return statusDocument(QString(R"("mounted": [{"path": "%1", "name": "EOS_DIGITAL", "uuid": "AB-12",
                                   "trusted": %2, "safety": {"safe": %3, "files": 40, "copies": 2,
                                   "unprotected": %4}}])")
                            .arg(kCard, trusted ? "true" : "false", safe ? "true" : "false", safe ? "0" : "3")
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

// A verdict is shown as "safe to format ✓" only from a status asked for
// after the card's last mount.
TEST_F(CardsFoundTest, ACardsVerdictIsShownOnlyFromAStatusNewerThanItsMount) {
  enum class Engine { answered, timedOut, timedOutAfterAMountChange };
  struct Case {
    const char* name;
    Engine engine;
    bool safe;
    QString shows;  // in the caption
    bool tick;      // "safe to format ✓"
  } cases[] = {
      {"answered, safe", Engine::answered, true, " · safe to format ✓ (2 verified copies)", true},
      {"answered, not safe", Engine::answered, false,
       " · NOT safe to format — 3 photos have fewer verified copies than your policy asks", false},
      {"timed out, safe", Engine::timedOut, true, " · safe to format ✓ (2 verified copies) · checked ", true},
      {"timed out, not safe", Engine::timedOut, false, " · NOT safe to format — 3 photos", false},
      {"timed out after a mount change, safe", Engine::timedOutAfterAMountChange, true, " · not checked now (since ",
       false},
      {"timed out after a mount change, not safe", Engine::timedOutAfterAMountChange, false,
       " · not checked now (since ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setStatus(cardStatus(c.safe));
    model_.reset();
    refreshes_ = 0;
    start(quickRefresh());
    model_->cardsFound({{kCard, "EOS_DIGITAL"}});  // mounted before the application looked
    if (c.engine == Engine::answered) {
      model_->refresh();
      waitForRefreshes(2);
    } else {
      statusStops();
    }
    if (c.engine == Engine::timedOutAfterAMountChange) {
      now_ += 60;
      model_->cardsFound({});
      model_->cardsFound({{kCard, "EOS_DIGITAL"}});  // out and in again: a new photo may be on it
    }
    const std::optional<QString> caption = captionOf(kCard);
    ASSERT_TRUE(caption);
    EXPECT_TRUE(caption->contains(c.shows)) << caption->toStdString();
    EXPECT_EQ(caption->contains("safe to format ✓"), c.tick) << caption->toStdString();
    if (c.engine == Engine::timedOutAfterAMountChange) {
      EXPECT_TRUE(caption->endsWith(clockTime(now_, now_) + ")")) << "since the card's mount: " << caption->toStdString();
    }
    model_.reset();  // its stuck status is ended
  }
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
