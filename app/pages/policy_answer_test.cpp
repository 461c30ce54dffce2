// The Overview, the tray panel and the Destinations page give one answer to
// "is it protected?" for one status: under a policy the destinations can
// meet, and under one they cannot (the engine then counts a photo protected
// with a copy in each place it has).
#include <QLabel>

#include "app/pages/destinations/destinations_page.h"
#include "app/pages/menu_panel.h"
#include "app/pages/overview_page.h"
#include "app/pages/page_fixture.h"

namespace qf::app::testing {
namespace {

class PolicyAnswerTest : public PageTest {};

TEST_F(PolicyAnswerTest, OverviewTrayAndDestinationsSayTheSame) {
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  const QString shortfall =
      "You have 1 independent destination — a photo counts as protected with 1 verified copy until you add a "
      "backup drive or Google Photos to reach 2.";
  struct Case {
    const char* name;
    QByteArray mirrors;
    QString headline;
    std::optional<QString> policyLine;  // on the Overview and the panel; on Destinations after "⚠ "
  } cases[] = {
      {"a backup drive besides the library", R"([{"id": "backup", "path": "/media/tester/Backup", "connected": true}])",
       "Everything is protected", std::nullopt},
      {"the library alone", "[]", "Protected with 1 copy, not 2", shortfall},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    startWith(R"("manifest": {"files": 18160, "bytes": 1000},
                 "protection": {"required_copies": 2, "fully_protected": 18160, "total": 18160, "mirrors": )" +
              c.mirrors + "}");
    OverviewPage overview(ctx());
    MenuPanel panel(ctx(), {});
    DestinationsPage destinations(ctx(), std::nullopt);
    EXPECT_EQ(text(&overview, "headline"), c.headline);
    EXPECT_EQ(text(&panel, "healthTitle"), c.headline);
    EXPECT_EQ(text(&overview, "healthDetail"), "18,160 of 18,160 files at " +
                                                   QString(c.policyLine ? "1" : "2") + "+ verified copies");
    if (c.policyLine) {
      EXPECT_EQ(text(&overview, "policyShortfall"), *c.policyLine);
      EXPECT_EQ(text(&panel, "policyShortfall"), *c.policyLine);
      EXPECT_EQ(text(&destinations, "policyCaption"), "⚠ " + *c.policyLine);
    } else {
      EXPECT_FALSE(find(&overview, "policyShortfall"));
      EXPECT_FALSE(find(&panel, "policyShortfall"));
      EXPECT_FALSE(find(&destinations, "policyCaption"));
    }
    // No place says more than the others: under the shortfall nothing
    // calls everything protected, and nothing says files show as fewer.
    for (QWidget* page : {static_cast<QWidget*>(&overview), static_cast<QWidget*>(&panel),
                          static_cast<QWidget*>(&destinations)}) {
      for (const QLabel* label : page->findChildren<QLabel*>()) {
        if (c.policyLine) {
          EXPECT_FALSE(label->text().contains("Everything is protected")) << label->text().toStdString();
        }
        EXPECT_FALSE(label->text().contains("under-protected")) << label->text().toStdString();
      }
    }
  }
}

}  // namespace
}  // namespace qf::app::testing
