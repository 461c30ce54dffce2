/*
 * Walks through the introduction by clicking its buttons and reads the page back from object names
 * and texts. The tests store "onbPage" before building the sheet to start on a given page, as it
 * is read only in the constructor. Where the model has to answer first, they wait for it and then
 * let pending events run, so that the sheet has caught up before it is read.
 */
#include "app/pages/onboarding.h"

#include <QLabel>

#include "app/pages/layout_check.h"
#include "app/pages/page_fixture.h"

namespace qf::app::testing {
namespace {

class OnboardingTest : public PageTest {
 protected:
  // The names come in the fixed order of this list, which is also the footer's order from left to
  // right, so the last one is the forward button.
  QStringList buttons(QWidget* sheet) {
    QStringList names;
    for (const char* n : {"backButton", "continueButton", "startButton"}) {
      if (find(sheet, n)) names << n;
    }
    return names;
  }
  // The position among the children of the dot row is the page's index, as the dots are made from
  // left to right; "none" means that no dot is marked.
  QString currentDot(QWidget* sheet) {
    auto dots = find(sheet, "pageDots")->findChildren<QWidget*>();
    for (int i = 0; i < dots.size(); ++i) {
      if (dots[i]->objectName() == "dotCurrent") return QString::number(i);
    }
    return "none";
  }
};

TEST_F(OnboardingTest, FooterButtonsAndDotsFollowThePage) {
  // An answer that is no status leaves the model without one, so page 1 has to show the fallback
  // folder.
  setStatus("not a status\n");
  start();
  Onboarding sheet(ctx(), {});
  struct Step {
    QStringList buttons;
    QString dot;
  } steps[] = {{{"continueButton"}, "0"}, {{"backButton", "continueButton"}, "1"}, {{"backButton", "startButton"}, "2"}};
  for (const auto& step : steps) {
    EXPECT_EQ(buttons(&sheet), step.buttons);
    EXPECT_EQ(currentDot(&sheet), step.dot);
    EXPECT_TRUE(find<QPushButton>(&sheet, step.buttons.last())->isDefault());
    if (step.dot == "1") {
      EXPECT_EQ(texts(&sheet, "featureText").value(0),
                "~/Pictures/Quietframe — organized by date, verified on arrival.");
    }
    // The last page has no Continue, so the loop ends there, and the clicks below go back to page
    // 1 and forward again before finishing.
    if (step.dot != "2") click(&sheet, "continueButton");
  }
  click(&sheet, "backButton");
  EXPECT_EQ(sheet.page(), 1);
  click(&sheet, "continueButton");
  click(&sheet, "startButton");
  EXPECT_TRUE(defaults()->value("didOnboard").toBool());
  EXPECT_EQ(sheet.result(), QDialog::Accepted);
}

TEST_F(OnboardingTest, StoredPageIsClampedAndTheArchiveComesFromTheStatus) {
  start();
  // Covers a valid last page, one above the range and one below it.
  for (auto [stored, page] : {std::pair{2, 2}, {7, 2}, {-3, 0}}) {
    defaults()->setValue("onbPage", stored);
    Onboarding sheet(ctx(), {});
    EXPECT_EQ(sheet.page(), page) << stored;
  }
  defaults()->setValue("onbPage", 1);
  Onboarding sheet(ctx(), {});
  EXPECT_EQ(texts(&sheet, "featureText").value(0), "/a — organized by date, verified on arrival.");
  EXPECT_EQ(defaults()->value("onbPage").toInt(), 1) << "only read";
}

// A folder the engine refuses as a drive: the sheet shows the engine's own
// line, whole, and the settings stay as they were.
TEST_F(OnboardingTest, ARefusedDriveIsToldOnTheSheetAndNothingIsSaved) {
  start();
  const QByteArray before = R"({"required_copies": 1})";
  writeFile(state() + "/config.json", before);
  const QString line = "cannot take /media/tester/CARD as a backup drive: /media/tester/CARD is the card";
  fake_.script("trust-drive", ("err " + line + "\nexit 1\n").toUtf8());
  defaults()->setValue("onbPage", 1);
  Onboarding sheet(ctx(), {});
  // isVisible is true only for a widget whose window is shown, so without this the check that the
  // line starts hidden would prove nothing.
  sheet.show();
  EXPECT_FALSE(find(&sheet, "addDriveResult")->isVisible());
  // The folder is chosen in advance, because the model asks its prompter as soon as the button is
  // clicked.
  prompter_->pick("/media/tester/CARD");
  click(&sheet, "addBackupDriveButton");
  ASSERT_TRUE(waitFor([&] { return callsOf("trust-drive") == 1 && !model_->busy(); }));
  settle();
  EXPECT_TRUE(find(&sheet, "addDriveResult")->isVisible());
  EXPECT_EQ(text(&sheet, "addDriveResult"), line);
  // The refusal takes room in a dialog of fixed size, so the layout is checked with the line
  // showing.
  EXPECT_EQ(layoutFaults(&sheet), QStringList());
  EXPECT_EQ(readFile(state() + "/config.json"), before);
}

// The last page promises that a card starts Quietframe only while the mount
// agent can do it; its check may end while the page is shown.
TEST_F(OnboardingTest, TheLastPageSaysWhatACardDoesWithoutTheMountAgent) {
  start();
  defaults()->setValue("onbPage", 2);
  Onboarding sheet(ctx(), {});
  // No agent has been set yet, so its state is unknown, and the page keeps the text of the working
  // case.
  EXPECT_EQ(texts(&sheet, "featureText").value(0),
            "Quietframe starts on its own, imports what's new, and notifies you when everything is safe.");
  model_->setMountAgent([] { return SetupCheck{false, QString("systemctl is missing")}; });
  ASSERT_TRUE(waitFor([&] { return model_->mountAgentWorks() == false; }));
  settle();
  EXPECT_EQ(texts(&sheet, "featureText").value(0),
            "The mount agent couldn't be set up on this desktop, so Quietframe can't start on its own. While it's "
            "open, it imports what's new and notifies you when everything is safe.");
  // The labels get their real sizes only once the sheet is shown. Each must then be at least as
  // high as its text needs at its width, or the longer wording would be cut off.
  sheet.show();
  settle();
  for (QLabel* label : sheet.findChildren<QLabel*>()) {
    EXPECT_LE(label->heightForWidth(label->width()), label->height()) << label->text().toStdString();
  }
}

}  // namespace
}  // namespace qf::app::testing
