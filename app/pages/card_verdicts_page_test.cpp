// A card's NOT safe verdict stays on screen while it stands: taken out and
// followed by another card's safe run, it is still named on the Overview and
// on its row under the approved devices, and the other card's "Safe to
// format" names its card; a later run that judges it safe ends it.
#include <QLocale>

#include "app/pages/devices/devices_page.h"
#include "app/pages/overview_page.h"
#include "app/pages/page_fixture.h"

namespace qf::app::testing {
namespace {

class CardVerdictsPageTest : public PageTest {
 protected:
  // The status from now on: the approved cards A and B, with `mounted`.
  void cards(const QByteArray& mounted) {
    setStatus(statusDocument(R"("manifest": {"files": 4000, "bytes": 40000},
        "trusted_cards": [{"name": "A", "uuid": "1111-AAAA"}, {"name": "B", "uuid": "2222-BBBB"}],
        "mounted": [)" + mounted + "]"));
  }
  void refreshed() {
    const int before = refreshesApplied();
    model_->refresh();
    ASSERT_TRUE(waitFor([&] { return refreshesApplied() > before; }));
  }
  void importCard(const QString& path, const QByteArray& line) {
    fake_.script("run", "out " + line + "\n");
    const int before = refreshesApplied();
    model_->runAction(ModelAction::import, {"run", path});
    ASSERT_TRUE(idle());
    ASSERT_TRUE(waitFor([&] { return refreshesApplied() > before; }));
  }
};

constexpr const char* kA = R"({"path": "/qf-test-volumes/tester/A", "name": "A", "uuid": "1111-AAAA", "trusted": true})";
constexpr const char* kSafeB = R"({"path": "/qf-test-volumes/tester/B", "name": "B", "uuid": "2222-BBBB", "trusted": true,
                                   "safety": {"safe": true, "files": 1500, "copies": 2}})";

TEST_F(CardVerdictsPageTest, ACardsDoNotFormatStaysNamedUntilALaterRunJudgesIt) {
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  startWith();
  cards(QByteArray(kA) + ", " + kSafeB);
  refreshed();
  DevicesPage devices(ctx());
  OverviewPage overview(ctx());

  // A is pulled in the middle of its import; B is imported after it.
  cards(kSafeB);
  importCard("/qf-test-volumes/tester/A", "imported 0 new (0 B) · DO NOT FORMAT — 2615 photos could not be read");
  importCard("/qf-test-volumes/tester/B", "imported 1500 new (8.4 GiB) · Safe to format this card");

  EXPECT_EQ(model_->lastResult(), "imported 1500 new (8.4 GiB) · Safe to format B");
  EXPECT_EQ(texts(&overview, "cardNotSafe"), QStringList{"A: DO NOT FORMAT — 2615 photos could not be read"});
  EXPECT_EQ(texts(&devices, "trustedCaption"), QStringList{"DO NOT FORMAT — 2615 photos could not be read"});

  // A comes back and a run judges it safe: nothing stands against it.
  cards(QByteArray(R"({"path": "/qf-test-volumes/tester/A", "name": "A", "uuid": "1111-AAAA", "trusted": true,
                       "safety": {"safe": true, "files": 2615, "copies": 2}})"));
  importCard("/qf-test-volumes/tester/A", "imported 2615 new (9.1 GiB) · Safe to format this card");
  EXPECT_EQ(model_->lastResult(), "imported 2615 new (9.1 GiB) · Safe to format this card");
  cards(kSafeB);
  refreshed();
  EXPECT_TRUE(texts(&overview, "cardNotSafe").isEmpty());
  EXPECT_TRUE(texts(&devices, "trustedCaption").isEmpty());
}

// A card the status found not safe and that is then taken out keeps its
// verdict's words.
TEST_F(CardVerdictsPageTest, AVerdictTheStatusHeldStaysOnceTheCardIsTakenOut) {
  startWith();
  cards(QByteArray(R"({"path": "/qf-test-volumes/tester/A", "name": "A", "uuid": "1111-AAAA", "trusted": true,
                       "safety": {"safe": false, "files": 1500, "withdrawn": "backup drive 'qf' went away"}})"));
  refreshed();
  OverviewPage overview(ctx());
  EXPECT_TRUE(texts(&overview, "cardNotSafe").isEmpty()) << "its own row tells it while it is connected";
  cards({});
  refreshed();
  EXPECT_EQ(texts(&overview, "cardNotSafe"),
            QStringList{"A: NOT safe to format — its verdict is withdrawn: backup drive 'qf' went away"});
}

}  // namespace
}  // namespace qf::app::testing
