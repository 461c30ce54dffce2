// What the window shows when the engine is missing or complains about a
// damaged settings file, over each page.
#include "app/pages/engine_notice.h"

#include <QListWidget>

#include "app/pages/devices/devices_page.h"
#include "app/pages/main_window.h"
#include "app/pages/page_fixture.h"

namespace qf::app::testing {
namespace {

class EngineNoticeTest : public PageTest {
 protected:
  std::unique_ptr<MainWindow> open() {
    auto w = std::make_unique<MainWindow>(ctx(), [](AppSection section, PageContext c) -> QWidget* {
      return section == AppSection::devices ? new DevicesPage(c) : nullptr;
    });
    w->show();
    settle();
    return w;
  }
  static void pick(MainWindow* w, AppSection section) {
    w->findChild<QListWidget*>("sidebar")->setCurrentRow(static_cast<int>(section));
    settle();
  }
};

TEST_F(EngineNoticeTest, AMissingEngineIsToldOverEveryPageWithWhereItWasLookedFor) {
  writeFile(state() + "/manifest.db", "");  // no first-run introduction in the way
  auto o = options();
  o.engine.searchPaths = {"/opt/quietframe/bin/quietframe-native", "/usr/local/bin/quietframe-native"};
  model_ = std::make_unique<Model>(std::move(o));
  ASSERT_TRUE(waitFor([&] { return model_->error().has_value(); }));
  auto w = open();

  const QString expected =
      "Quietframe's engine (quietframe-native) is missing: it is not at “/opt/quietframe/bin/quietframe-native” "
      "nor at “/usr/local/bin/quietframe-native”. Reinstall Quietframe to put it back.";
  EXPECT_EQ(text(w.get(), "engineError"), expected);
  EXPECT_TRUE(find(w.get(), "engineNotice")->isVisible());
  EXPECT_EQ(text(w->page(), "headline"), "Engine missing");

  pick(w.get(), AppSection::devices);
  EXPECT_EQ(w->windowTitle(), "Devices — Quietframe");
  EXPECT_EQ(text(w.get(), "engineError"), expected) << "still in view on another page";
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
  fake_.script("status", "err " + warning + "\nfile " + fake_.path("damaged.json").toUtf8() + "\n");
  start();
  auto w = open();
  EXPECT_EQ(texts(w.get(), "engineMessage"), QStringList{QString(warning)});
  EXPECT_FALSE(find(w.get(), "engineError")) << "the status itself was read";
  EXPECT_EQ(texts(w->page(), "issue"),
            QStringList{"Your settings file config.json is not readable JSON: Quietframe uses default settings "
                        "until it is repaired."});
  EXPECT_EQ(text(w->page(), "headline"), "Attention needed");

  setStatus(statusDocument());  // repaired
  model_->refresh();
  ASSERT_TRUE(waitFor([&] { return model_->engineMessages().isEmpty(); }));
  EXPECT_FALSE(find(w.get(), "engineNotice")->isVisible());
}

}  // namespace
}  // namespace qf::app::testing
