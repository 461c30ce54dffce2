/*
 * Checks the shared page widgets at two levels. progressLook() is run on hand-made records with no
 * page around it, while the fixture-based tests build real widgets against a model and look their
 * parts up by object name. Captions are compared whole, so a change in wording, separators or
 * number format shows up here.
 */
#include "app/pages/page_widgets.h"

#include <QProgressBar>

#include "app/pages/page_fixture.h"

namespace qf::app::testing {
namespace {

// The table covers the order of the decisions as well as the wording: "scanning" wins over counts
// of 3 and 9, while "Scanning" with a capital is not that phase and falls through to the counts. A
// total without a done count, or a total of 0, gives no bar.
TEST(ProgressLookTest, CaptionAndBarFollowTheRecord) {
  auto record = [](std::optional<QString> phase, std::optional<QString> source, std::optional<qint64> done,
                   std::optional<qint64> total) {
    ImportProgress p;
    p.phase = phase;
    p.source = source;
    p.done = done;
    p.total = total;
    return p;
  };
  struct Case {
    ImportProgress p;
    ProgressLook::Bar bar;
    QString caption;
  } cases[] = {
      {record("scanning", {}, 3, 9), ProgressLook::busy, "Scanning device…"},
      {record("scanning", "EOS_DIGITAL", {}, {}), ProgressLook::busy, "Scanning EOS_DIGITAL…"},
      {record("upgrading", {}, {}, 1'000'000), ProgressLook::busy,
       "Upgrading the records of 1,000,000 photos for this version…"},
      {record("copying", "S", 12, 340), ProgressLook::determinate, "S · 12 of 340 · 0 new (0 B)"},
      {record("Scanning", {}, 1, 2), ProgressLook::determinate, " · 1 of 2 · 0 new (0 B)"},
      {record({}, "S", 0, 0), ProgressLook::none, ""},
      {record({}, "S", {}, 5), ProgressLook::none, ""},
      // A card run's steps after the import count the card's files again.
      {record("reading again", "H9CCARD", 812, 1500), ProgressLook::determinate,
       "H9CCARD · reading the card again 812 of 1,500"},
      {record("deleting", "H9CCARD", 400, 1500), ProgressLook::determinate, "H9CCARD · deleting 400 of 1,500"},
  };
  // The expected captions group digits as in "1,500", so the locale is fixed before a caption is
  // made.
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  for (const auto& c : cases) {
    ProgressLook look = progressLook(c.p, c.p.source);
    EXPECT_EQ(look.bar, c.bar) << c.caption.toStdString();
    EXPECT_EQ(look.caption, c.caption);
  }
  ImportProgress full = record({}, "Card", 5, 10);
  full.new_ = 4;
  full.bytes_new = 2'500'000;
  // The name comes from the second argument, not from the record's "Card". 2,500,000 / 1,048,576
  // is about 2.38, shown as 2.4.
  EXPECT_EQ(progressLook(full, QString("EOS_DIGITAL")).caption, "EOS_DIGITAL · 5 of 10 · 4 new (2.4 MiB)");
  ImportProgress sync = record({}, "qf", 66, 500);
  sync.kind = "sync";
  // A copied count replaces the "new" part of the caption; 65 differs from 66 so that a mix-up of
  // the two would show.
  sync.copied = 65;
  EXPECT_EQ(progressLook(sync, QString("qf")).caption, "qf · 66 of 500 · 65 copied");
}

class PageWidgetsTest : public PageTest {};

// The record holds only a path; the caption must show the name that the mounted entry gives for
// it.
TEST_F(PageWidgetsTest, ProgressLineNamesTheSourceAsTheUserKnowsIt) {
  startWith(R"("mounted": [{"path": "/media/u/vols/BIGCARD", "name": "BIGCARD", "trusted": true}])");
  ImportProgress p;
  p.source = "/media/u/vols/BIGCARD";
  p.done = 36;
  p.total = 60;
  p.new_ = 36;
  p.bytes_new = 151'000'000;
  std::unique_ptr<QWidget> line(progressLine(ctx(), p, true));
  EXPECT_EQ(text(line.get(), "progressCaption"), "BIGCARD · 36 of 60 · 36 new (144.0 MiB)");
}

TEST_F(PageWidgetsTest, StopShowsEvenWithoutCountsAndHeaderFollowsTheTheme) {
  start();
  ImportProgress empty;
  // A total of 0 with no done count leaves progressLook() at no bar, yet the run must still be
  // stoppable.
  empty.total = 0;
  std::unique_ptr<QWidget> line(progressLine(ctx(), empty, true));
  EXPECT_TRUE(find(line.get(), "stopButton"));
  EXPECT_FALSE(find(line.get(), "progressBar"));
  std::unique_ptr<QWidget> noStop(progressLine(ctx(), empty, false));
  EXPECT_FALSE(find(noStop.get(), "stopButton"));

  // The theme is read again in each round, after the setting has changed.
  for (auto [raw, title] : {std::pair{"noir", "HISTORY"}, {"daylight", "History"}}) {
    defaults()->setValue("themeKind", raw);
    std::unique_ptr<QWidget> header(pageHeader(themes().theme(), "History"));
    EXPECT_EQ(text(header.get(), "pageTitle"), title);
    EXPECT_FALSE(find(header.get(), "pageSubtitle"));
  }
}

}  // namespace
}  // namespace qf::app::testing
