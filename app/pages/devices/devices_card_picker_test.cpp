/*
 * Drives the card picker against a scripted engine: the tests script a made-up JSON listing, open
 * the sheet on it, press its tiles and buttons, and compare labels, button states and the recorded
 * engine calls. answer() has to come before the picker opens, because load() asks for the listing
 * at once. The expected figures follow from the status pattern in listing(), so changing that
 * pattern changes the numbers in the tests.
 */
#include "app/pages/devices/devices_card_picker.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QMouseEvent>

#include "app/core/formatters.h"
#include "app/pages/main_window.h"
#include "app/pages/page_fixture.h"

namespace qf::app::testing {
namespace {

// A card listing: `n` files over days of 100 files each; every 20th is
// protected, every 20th + 1 deleted, every 20th + 2 unreadable, the rest new.
QByteArray listing(int n) {
  QJsonArray items;
  QJsonObject counts{{"new", 0}, {"protected", 0}, {"imported", 0}, {"deleted", 0}, {"removed", 0}, {"unreadable", 0}};
  for (int i = 0; i < n; ++i) {
    // The pattern repeats every 20 files, so 20 files hold 17 new ones and a day of 100 holds 85.
    // For n = 2000 that gives 1,700 new and 100 each of protected, deleted and unreadable.
    const QString status = i % 20 == 0 ? "protected" : i % 20 == 1 ? "deleted" : i % 20 == 2 ? "unreadable" : "new";
    counts[status] = counts[status].toInt() + 1;
    QJsonObject item{{"path", QString("/media/u/EOS/DCIM/IMG_%1.JPG").arg(i, 5, 10, QChar('0'))},
                     {"name", QString("IMG_%1.JPG").arg(i, 5, 10, QChar('0'))},
                     {"size", 1000000},
                     {"day", QDate(2026, 1, 1).addDays(i / 100).toString("yyyy-MM-dd")},
                     {"status", status},
                     {"thumb", QJsonValue()}};
    // An unreadable file carries no key, so the picker also has to cope with an item that lacks
    // the field.
    if (status != "unreadable") item["key"] = QString("k%1").arg(i);
    items.append(item);
  }
  return QJsonDocument(QJsonObject{{"volume", "/media/u/EOS"}, {"total", n}, {"counts", counts}, {"items", items}})
      .toJson(QJsonDocument::Compact);
}

class CardPickerTest : public PageTest {
 protected:
  // The expected texts contain grouped numbers such as "2,000", which depend on the default
  // locale, so it is fixed here whatever the machine uses.
  CardPickerTest() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
  // Scripts the reply to "card-list": the output goes through a file, and `status` becomes the
  // exit code. Both passes of the picker get the same reply.
  void answer(const QByteArray& output, int status = 0) {
    writeFile(fake_.path("card-list.out"), output);
    fake_.script("card-list", ("file " + fake_.path("card-list.out") + QString("\nexit %1\n").arg(status)).toUtf8());
  }
  // Opens the picker and waits for both listings.
  std::unique_ptr<CardPickerSheet> open(int listings = 2) {
    auto sheet = std::make_unique<CardPickerSheet>(ctx(), CardClearTarget{.path = "/media/u/EOS", .name = "EOS"},
                                                   nullptr);
    sheet->show();
    sheet->load();
    // callsOf() counts over the whole test, so a test that opens several pickers must pass its
    // earlier count plus the calls it expects. loaded() has to become true after a failed listing
    // too, or the failure cases would time out here.
    EXPECT_TRUE(waitFor([&] { return sheet->choice().loaded() && callsOf("card-list") >= listings; }));
    // A counted call does not show that its result has reached the sheet; these rounds give the
    // last one time to be applied.
    for (int i = 0; i < 20; ++i) settle();
    return sheet;
  }
  // Sends only a press, which is the event the grid handles. The function returns void because
  // ASSERT_TRUE needs that, and a failed assertion leaves this helper but not the test that called
  // it.
  static void clickTile(CardPickerSheet& sheet, const QString& path, Qt::KeyboardModifiers mods = {}) {
    const QRect r = sheet.grid()->tileRect(path);
    ASSERT_TRUE(r.isValid()) << path.toStdString();
    QWidget* vp = sheet.grid()->viewport();
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(r.center()), vp->mapToGlobal(QPointF(r.center())),
                      Qt::LeftButton, Qt::LeftButton, mods);
    QCoreApplication::sendEvent(vp, &press);
    settle();
  }
  // Must build the same path as listing() does for index `i`, or tileRect() finds no tile.
  static QString file(int i) { return QString("/media/u/EOS/DCIM/IMG_%1.JPG").arg(i, 5, 10, QChar('0')); }
};

TEST_F(CardPickerTest, TwoThousandFilesOpenWithTheNewOnesChosenAndImportTheChoice) {
  start();
  answer(listing(2000));
  auto sheet = open();
  EXPECT_EQ(text(sheet.get(), "pickerTitle"), "Choose photos to import from “EOS”");
  EXPECT_EQ(text(sheet.get(), "pickerSummary"),
            "2,000 on the card · 1,700 new · 100 already protected · 100 in Recently Deleted · 100 unreadable");
  EXPECT_EQ(text(sheet.get(), "footerFirst"), "1,700 selected · " + humanBytes(1700LL * 1000000));
  EXPECT_EQ(text(sheet.get(), "footerSecond"), "Photos you leave out stay on the card, untouched.");
  // The last recorded call is the second pass, the one that asks for thumbnails.
  EXPECT_EQ(fake_.args(fake_.calls() - 1), QStringList({"card-list", "/media/u/EOS", "--thumbs"}));
  EXPECT_GT(sheet->grid()->tilesPainted(), 0);
  EXPECT_LT(sheet->grid()->tilesPainted(), 200) << "only the tiles in view are drawn";

  clickTile(*sheet, file(0));  // protected: nothing happens
  clickTile(*sheet, file(3));  // a new file: unchosen, anchor there
  clickTile(*sheet, file(1));  // deleted: chosen, brought back
  // File 1 is the one brought back and file 3 the one left out, so both parts of the sentence
  // appear together with the warning about formatting.
  EXPECT_EQ(text(sheet.get(), "footerSecond"),
            "1 photo you deleted will be brought back. 1 new photo stays on the card. The card won't be called "
            "safe to format while any are left out.");
  // Chooses file 3 again and makes it the anchor for the Shift click that follows.
  clickTile(*sheet, file(3));
  clickTile(*sheet, file(5), Qt::ShiftModifier);  // range 3..5 is new already
  // From 1,700 new files: file 3 off (1,699), file 1 on (1,700), file 3 on again (1,701). The
  // range adds nothing.
  EXPECT_EQ(find<QAbstractButton>(sheet.get(), "importButton")->text(), "Import 1,701 Selected");

  click(sheet.get(), "importButton");
  EXPECT_TRUE(waitFor([&] { return callsOf("run") == 1 && !model_->busy(); }));
  const QStringList args = lastCallOf("run");
  ASSERT_EQ(args.size(), 4);
  EXPECT_EQ(args.mid(0, 3), QStringList({"run", "/media/u/EOS", "--only"}));
  // The paths are taken from what was recorded during the call, since the list file itself is gone
  // by now.
  const QStringList listed = QString::fromUtf8(keysOfLast("run")).split('\n');
  ASSERT_EQ(listed.size(), 1701);
  // Files 0 (protected) and 2 (unreadable) are missing, and file 1 comes first although it was
  // chosen after the others.
  EXPECT_EQ(listed.mid(0, 3), QStringList({file(1), file(3), file(4)})) << "in listing order";
  EXPECT_TRUE(args[3].startsWith(state() + "/selections/"));
  EXPECT_FALSE(QFileInfo::exists(args[3])) << "the list goes when its import ends";
  EXPECT_FALSE(sheet->isVisible());
}

TEST_F(CardPickerTest, DayHeadersSelectAndDeselectTheirNewFiles) {
  start();
  answer(listing(300));
  auto sheet = open();
  QWidget* vp = sheet->grid()->viewport();
  auto press = [&](int group) {
    // The rectangle is asked for again at each press, so a new layout after the previous one does
    // no harm.
    const QRect r = sheet->grid()->groupButtonRect(group);
    QMouseEvent e(QEvent::MouseButtonPress, QPointF(r.center()), vp->mapToGlobal(QPointF(r.center())),
                  Qt::LeftButton, Qt::LeftButton, {});
    QCoreApplication::sendEvent(vp, &e);
    settle();
  };
  press(0);  // the first day: every new file was chosen, so it deselects them
  // Three days of 85 new files make 255; without the first day 170 remain. left(12) cuts the text
  // after "selected", so the size that follows is not compared.
  EXPECT_EQ(text(sheet.get(), "footerFirst").left(12), "170 selected");
  press(0);
  // Selecting the day again brings back its 85 new files only; its 5 deleted ones stay out, or the
  // count would be 260.
  EXPECT_EQ(text(sheet.get(), "footerFirst").left(12), "255 selected");
}

TEST_F(CardPickerTest, ListingsThatCannotBeReadShowTheirHint) {
  // The cases are a failing engine, valid JSON whose items are not an array, no output despite
  // exit 0, and a well-formed listing of an empty card. Only the last may be reported as an empty
  // card.
  struct Case {
    QByteArray output;
    int status;
    QString hint;
  } cases[] = {
      {"cannot open manifest", 1, "Couldn't read the card"},
      {R"({"total": 1, "counts": {}, "items": "nope"})", 0, "Couldn't read the card"},
      {"", 0, "Couldn't read the card"},
      {R"({"total": 0, "counts": {"new": 0}, "items": []})", 0, "No photos or videos on this card"},
  };
  start();
  for (const auto& c : cases) {
    answer(c.output, c.status);
    const int before = callsOf("card-list");
    // Waits for one call only, because a failed first listing is not followed by a second.
    auto sheet = open(before + 1);
    for (int i = 0; i < 10; ++i) settle();
    QStringList hints;
    for (auto* l : sheet->findChildren<QLabel*>()) {
      // Labels on hidden pages of the sheet are left out, so a hint that exists but is not shown
      // does not count.
      if (l->isVisibleTo(sheet.get())) hints << l->text();
    }
    EXPECT_TRUE(hints.contains(c.hint)) << c.output.constData() << ": " << hints.join('|').toStdString();
    EXPECT_FALSE(find<QAbstractButton>(sheet.get(), "importButton")->isEnabled());
    if (c.hint == "Couldn't read the card") {
      EXPECT_EQ(text(sheet.get(), "pickerSummary"), "0 on the card");
      EXPECT_EQ(text(sheet.get(), "footerFirst"), "0 selected");
      EXPECT_EQ(callsOf("card-list"), before + 1) << "no second listing after a failed first";
      EXPECT_FALSE(text(sheet.get(), "pickerFailureText").isEmpty()) << "why it failed";
    }
  }
  // A failure says why, and Try Again asks the card again.
  answer("cannot open manifest", 1);
  const int before = callsOf("card-list");
  auto sheet = open(before + 1);
  for (int i = 0; i < 10; ++i) settle();
  EXPECT_EQ(text(sheet.get(), "pickerFailureText"), "The engine failed to list the card (exit 1): cannot open manifest.");
  answer(R"({"total": 0, "counts": {"new": 0}, "items": []})", 0);
  click(sheet.get(), "pickerTryAgainButton");
  // Exactly one more call than the failed listing made, which shows that the button itself started
  // it.
  ASSERT_TRUE(waitFor([&] { return callsOf("card-list") == before + 2; }));
  for (int i = 0; i < 10; ++i) settle();
  EXPECT_FALSE(find(sheet.get(), "pickerFailureText"));
}

TEST_F(CardPickerTest, ImportWaitsWhileAnotherActionRuns) {
  start();
  answer(listing(40));
  auto sheet = open();
  const QString gate = fake_.path("gate");
  // The scripted "sync" holds until the gate file exists, which keeps the model busy for as long
  // as the test needs.
  fake_.script("sync", ("wait " + gate + "\n").toUtf8());
  model_->runAction(ModelAction::sync, {"sync"});
  settle();
  // 34 of the 40 files are new and chosen, so the button is grey because of the running action and
  // not for want of a selection.
  EXPECT_FALSE(find<QAbstractButton>(sheet.get(), "importButton")->isEnabled());
  writeFile(gate, "");
  EXPECT_TRUE(waitFor([&] { return !model_->busy(); }));
  settle();
  EXPECT_TRUE(find<QAbstractButton>(sheet.get(), "importButton")->isEnabled());
}

TEST_F(CardPickerTest, TheMainWindowShowsThePickerForItsTargetAndClearsItOnClose) {
  start();
  answer(listing(10));
  MainWindow window(ctx());
  window.show();
  // Setting the target on the model is all it takes; the window opens the sheet and starts its
  // listings.
  model_->setCardPickerTarget(CardClearTarget{.path = "/media/u/EOS", .name = "EOS"});
  settle();
  ASSERT_TRUE(window.cardPicker());
  EXPECT_TRUE(waitFor([&] { return callsOf("card-list") >= 2; }));
  click(window.cardPicker(), "cancelButton");
  // Closing the sheet must clear the target in the model as well, not just hide the window.
  EXPECT_FALSE(model_->cardPickerTarget());
}

}  // namespace
}  // namespace qf::app::testing
