// When the application cannot set itself up for the user (the mount agent,
// the login item), the window, the tray panel and Settings say so until it
// works, and the cards the agent would have imported are imported by the
// application while it runs.
#include "app/pages/setup_notice.h"

#include <QTemporaryDir>

#include "app/pages/main_window.h"
#include "app/pages/menu_panel.h"
#include "app/pages/settings_page.h"
#include "app/pages/page_fixture.h"
#include "app/platform/fake_service_manager.h"
#include "app/platform/mount_agent.h"

namespace qf::app::testing {
namespace {

const QByteArray kCard = R"({"path": "/media/tester/EOS_DIGITAL", "name": "EOS_DIGITAL", "uuid": "AB-12",
                             "trusted": true})";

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
  MountAgent::Places places() const {
    return {units_.path() + "/systemd/user", "tester", "/opt/quietframe/bin/quietframe-native", state()};
  }
  // Waits for the set-up check that runs now (systemctl is asked off the
  // window's thread).
  void checked() {
    ASSERT_TRUE(waitFor([&] { return !model_->checkingSetup() && model_->mountAgentWorks().has_value(); }));
    settle();
  }
  int autoRuns() const {
    int n = 0;
    for (int i = 0; i < fake_.calls(); ++i) n += fake_.args(i) == QStringList{"run", "--auto"};
    return n;
  }

  QTemporaryDir units_;
  FakeServiceManager systemctl_;
  StubbornLoginItem loginItem_;
};

// The window's notice, the tray panel and Settings say the same thing while
// the mount agent does not work, and the application imports a card found
// mounted as the agent would.
TEST_F(SetupNoticeTest, AFailedMountAgentIsToldEverywhereUntilItWorks) {
  writeFile(state() + "/manifest.db", "");  // no first-run introduction in the way
  startWith(R"("mounted": [)" + kCard + "]");
  // No user manager: enabling fails, and so would asking whether it runs.
  systemctl_.failing = {{"enable"}, {"is-active"}};
  model_->setMountAgent([this] { return MountAgent::ensure(places(), false, systemctl_); });
  checked();
  MainWindow w(ctx(), {});
  w.show();
  MenuPanel panel(ctx(), {});
  SettingsPage settings(ctx());

  EXPECT_TRUE(find(&w, "setupNotice")->isVisible());
  EXPECT_EQ(text(&w, "setupProblemTitle"), "Cards are imported only while Quietframe is open");
  EXPECT_EQ(text(&w, "setupProblemReason"),
            "The mount agent could not be set up: systemctl --user enable --now quietframe-mount.path: "
            "Failed to connect to bus: No medium found");
  EXPECT_TRUE(text(&w, "setupProblemRemedy").contains("Try Again"));
  EXPECT_EQ(text(&panel, "setupProblemTitle"), "⚠ Cards are imported only while Quietframe is open");
  EXPECT_TRUE(find(&panel, "setupTryAgainButton"));
  EXPECT_TRUE(text(&settings, "autoImportCaption")
                  .startsWith("Approved cards import on insert while Quietframe is open (the mount agent"))
      << text(&settings, "autoImportCaption").toStdString();

  // The card mounted at the start is imported by the application, once.
  model_->cardsFound({{"/media/tester/EOS_DIGITAL", "EOS_DIGITAL"}});
  ASSERT_TRUE(waitFor([&] { return autoRuns() == 1 && !model_->busy(); }));

  // Still failing: the notice stays. Then the agent works: it goes
  // everywhere, and the agent imports the next card.
  click(&w, "setupTryAgainButton");
  checked();
  EXPECT_TRUE(find(&w, "setupNotice")->isVisible());
  systemctl_.failing.clear();
  click(&panel, "setupTryAgainButton");
  checked();
  EXPECT_FALSE(find(&w, "setupNotice")->isVisible());
  EXPECT_FALSE(find(&panel, "setupProblemTitle"));
  EXPECT_TRUE(text(&settings, "autoImportCaption").startsWith("Approved cards import on insert, even with the app closed."));
  EXPECT_TRUE(model_->mountAgentWorking());
  model_->cardsFound({});
  model_->cardsFound({{"/media/tester/EOS_DIGITAL", "EOS_DIGITAL"}});
  EXPECT_TRUE(idle());
  EXPECT_EQ(autoRuns(), 1);
}

TEST_F(SetupNoticeTest, ALoginItemThatCannotBeSetUpIsToldUntilItWorks) {
  writeFile(state() + "/manifest.db", "");
  auto o = options();
  o.loginItem = &loginItem_;
  start(std::move(o));
  model_->setMountAgent([this] { return MountAgent::ensure(places(), false, systemctl_); });
  checked();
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
