// When the application cannot set itself up for the user (the mount agent,
// the login item), the window says so until it works, and the cards the
// agent would have imported are imported by the application while it runs.
#include "app/pages/setup_notice.h"

#include <QTemporaryDir>

#include "app/pages/main_window.h"
#include "app/pages/page_fixture.h"
#include "app/platform/fake_service_manager.h"
#include "app/platform/mount_agent.h"

namespace qf::app::testing {
namespace {

const QByteArray kCard = R"({"path": "/media/tester/EOS_DIGITAL", "name": "EOS_DIGITAL", "uuid": "AB-12",
                             "trusted": true})";
const QByteArray kNewCard = R"({"path": "/media/tester/SECOND", "name": "SECOND", "trusted": false})";

// A login item whose enabling fails until told otherwise.
class StubbornLoginItem : public LoginItemControl {
 public:
  bool isEnabled() const override { return enabled; }
  bool setEnabled(bool value, QString* error) override {
    if (value && refuse) {
      *error = "/home/tester/.config/autostart/quietframe.desktop: Permission denied";
      return false;
    }
    enabled = value;
    return true;
  }
  bool enabled = false, refuse = true;
};

class SetupNoticeTest : public PageTest {
 protected:
  // No action runs, and the refresh that the last one's end started has
  // landed (else it could bring back an earlier status later).
  void settled() {
    EXPECT_TRUE(idle());
    EXPECT_TRUE(waitFor([&] { return refreshesApplied() > refreshesAtActionEnd_; }));
  }
  // The status shows these `n` cards mounted, and the model has seen it.
  void mounted(const QByteArray& cards, int n) {
    settled();
    setStatus(statusDocument(R"("mounted": [)" + cards + "]"));
    const int before = refreshesApplied();
    model_->mountsChanged();
    EXPECT_TRUE(waitFor([&] {
      return refreshesApplied() > before && model_->status() && model_->status()->mounted.size() == n;
    }));
    settled();
  }
  void countActionEnds() {
    QObject::connect(model_.get(), &Model::actionEnded, [this] { refreshesAtActionEnd_ = refreshesApplied(); });
  }
  int autoRuns() const {
    int n = 0;
    for (int i = 0; i < fake_.calls(); ++i) n += fake_.args(i) == QStringList{"run", "--auto"};
    return n;
  }
  MountAgent::Places places() const {
    return {units_.path() + "/systemd/user", "tester", "/opt/quietframe/bin/quietframe-native", state()};
  }

  QTemporaryDir units_;
  FakeServiceManager systemctl_;
  StubbornLoginItem loginItem_;
  int refreshesAtActionEnd_ = -1;
};

TEST_F(SetupNoticeTest, AFailedMountAgentIsToldAndTheApplicationImportsEachMountedCardOnce) {
  writeFile(state() + "/manifest.db", "");  // no first-run introduction in the way
  startWith(R"("mounted": [)" + kCard + "]");
  countActionEnds();
  // No user manager: enabling fails, and so would asking whether it runs.
  systemctl_.failing = {{"enable"}, {"is-active"}};
  model_->setMountAgent([this] { return MountAgent::ensure(places(), false, systemctl_); });
  MainWindow w(ctx(), {});
  w.show();

  EXPECT_TRUE(find(&w, "setupNotice")->isVisible());
  EXPECT_EQ(text(&w, "setupProblemTitle"), "Cards are imported only while Quietframe is open");
  EXPECT_EQ(text(&w, "setupProblemReason"),
            "The mount agent could not be set up: systemctl --user enable --now quietframe-mount.path: "
            "Failed to connect to bus: No medium found");
  EXPECT_TRUE(text(&w, "setupProblemRemedy").contains("Try Again"));

  // The card mounted at the start is imported once, however often the
  // status shows it.
  ASSERT_TRUE(waitFor([&] { return autoRuns() == 1; }));
  mounted(kCard, 1);
  mounted(kCard + "," + kNewCard, 2);
  EXPECT_EQ(autoRuns(), 1) << "a card not approved is not imported";
  // Out and in again: a new mount, imported once more.
  mounted("", 0);
  mounted(kCard, 1);
  EXPECT_EQ(autoRuns(), 2);

  // Still failing: the notice stays. Then the agent works: it goes, and the
  // agent imports the next card.
  click(&w, "setupTryAgainButton");
  EXPECT_TRUE(find(&w, "setupNotice")->isVisible());
  systemctl_.failing.clear();
  click(&w, "setupTryAgainButton");
  EXPECT_FALSE(find(&w, "setupNotice")->isVisible());
  EXPECT_TRUE(model_->mountAgentWorking());
  mounted("", 0);
  mounted(kCard, 1);
  EXPECT_EQ(autoRuns(), 2);
}

TEST_F(SetupNoticeTest, ALoginItemThatCannotBeSetUpIsToldUntilItWorks) {
  writeFile(state() + "/manifest.db", "");
  auto o = options();
  o.loginItem = &loginItem_;
  start(std::move(o));
  model_->setMountAgent([this] { return MountAgent::ensure(places(), false, systemctl_); });
  QString why;
  ASSERT_FALSE(loginItem_.setEnabled(true, &why));
  model_->loginItemSetupFailed(why);
  MainWindow w(ctx(), {});
  w.show();
  EXPECT_EQ(texts(&w, "setupProblemTitle"), QStringList{"Quietframe does not start when you log in"});
  EXPECT_EQ(text(&w, "setupProblemReason"),
            "The login item could not be set up: /home/tester/.config/autostart/quietframe.desktop: "
            "Permission denied");

  loginItem_.refuse = false;
  click(&w, "setupTryAgainButton");
  EXPECT_FALSE(find(&w, "setupNotice")->isVisible());
  EXPECT_TRUE(loginItem_.enabled);
  EXPECT_TRUE(model_->startAtLogin());
}

}  // namespace
}  // namespace qf::app::testing
