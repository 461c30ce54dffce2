/*
 * Checks the tag sheets and FlowLayout without a real engine. The sheet tests start the model over
 * a fake one, act on a sheet as a user would and compare the recorded command lines with the exact
 * arguments expected. Commands run asynchronously, so a test waits for the calls before it reads
 * them, and a scripted reply has to be in place before the sheet or button that asks for it.
 */
#include "app/library/tag_sheets.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "app/pages/page_fixture.h"

namespace qf::app {
namespace {

using testing::readFile;
using testing::waitFor;

class TagSheets : public testing::PageTest {
 protected:
  // Waits until at least `n` calls of `word` are recorded and then until the model is idle with an
  // empty queue, so the arguments returned are those of the last such command. A timeout is an
  // EXPECT failure: the test goes on.
  QStringList ran(const QString& word, int n = 1) {
    EXPECT_TRUE(waitFor([&] { return callsOf(word) >= n; })) << word.toStdString();
    EXPECT_TRUE(waitFor([&] { return !model_->busy() && model_->actionQueue().isEmpty(); }));
    return lastCallOf(word);
  }
  QList<QStringList> tagCalls() const {
    QList<QStringList> calls;
    for (int i = 0; i < fake_.calls(); ++i) {
      if (fake_.args(i).value(0) == "tag") calls << fake_.args(i);
    }
    return calls;
  }
};

TEST_F(TagSheets, EditorChipsTypedTagsAndSave) {
  start();
  // Counts are out of the two chosen photos: "beach" is on 2 of 2 and gets a bare chip, "sea" on 1
  // of 2 and shows its count.
  TagEditorSheet sheet(*model_, {"k1", "k2"}, {{"beach", 2}, {"sea", 1}}, {{"beach", 3}, {"Berlin", 1}, {"zoo", 1}});
  EXPECT_EQ(find<QLabel>(&sheet, "sheetTitle")->text(), "Tag 2 photos");
  QStringList chips;
  for (auto* l : sheet.findChildren<QLabel*>("chipLabel")) chips << l->text();
  EXPECT_EQ(chips, (QStringList{"beach", "sea (1)"}));
  auto* save = find<QPushButton>(&sheet, "saveButton");
  EXPECT_FALSE(save->isEnabled());
  sheet.setText("b");
  EXPECT_TRUE(find(&sheet, "suggestion:beach") && find(&sheet, "suggestion:Berlin"));
  EXPECT_FALSE(find(&sheet, "suggestion:zoo"));
  find<QPushButton>(&sheet, "suggestion:Berlin")->click();
  EXPECT_EQ(sheet.text(), "Berlin, ");
  find<QAbstractButton>(&sheet, "removeTag:sea")->click();
  find<QAbstractButton>(&sheet, "removeTag:beach")->click();
  settle();
  EXPECT_FALSE(find(&sheet, "presentTags"));
  // "BEACH" matches the removed "beach" regardless of case, yet the add command gets it as typed.
  sheet.setText("Berlin, BEACH");
  EXPECT_TRUE(save->isEnabled());
  save->click();
  ran("tag", 2);
  const QList<QStringList> calls = tagCalls();
  ASSERT_EQ(calls.size(), 2);
  const QString file = calls[0].value(3);
  EXPECT_EQ(calls[0], (QStringList{"tag", "add", "--keys", file, "--tag", "Berlin", "--tag", "BEACH"}));
  EXPECT_EQ(keysOfLast("tag"), "k1\nk2");
  // The key list both commands read is removed once the last of them ended.
  EXPECT_TRUE(waitFor([&] { return !QFile::exists(file); })) << file.toStdString();
  // "beach" was typed again: only "sea" goes, on the same key list.
  EXPECT_EQ(calls[1], (QStringList{"tag", "remove", "--keys", file, "--tag", "sea"}));
  EXPECT_EQ(sheet.result(), QDialog::Accepted);
}

TEST_F(TagSheets, AlbumsSheetShowsLinksIgnoringCaseAndSendsEdits) {
  start();
  TagAlbumsSheet sheet(*model_, {"beach", "zoo"}, {{"BEACH", "Summer"}});
  EXPECT_EQ(sheet.fieldFor("beach")->text(), "Summer");
  EXPECT_EQ(sheet.fieldFor("zoo")->text(), "");
  // The linked album cleared down to a blank, the other typed with blanks.
  QTest::keyClick(sheet.fieldFor("beach"), Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(sheet.fieldFor("beach"), " ");
  QTest::keyClicks(sheet.fieldFor("zoo"), " Animals ");
  sheet.save();
  ran("tag", 2);
  // Commands follow the order of the sheet's tags. A field that is blank after trimming unlinks
  // its tag, and " Animals " is sent without its outer blanks.
  EXPECT_EQ(tagCalls(), (QList<QStringList>{{"tag", "unlink", "--tag", "beach"},
                                       {"tag", "link", "--tag", "zoo", "--album", "Animals"}}));
}

TEST_F(TagSheets, ImportTagsLoadAndSaveOrClear) {
  start();
  fake_.script("source-tags", "out {\"tags\": [\"wedding\", \"Smith\"]}\n");
  ImportTagsSheet sheet(*model_, {"--photos", "", "Photos Library"}, model_->gateway());
  EXPECT_FALSE(sheet.field()->isEnabled());
  ASSERT_TRUE(waitFor([&] { return sheet.isLoaded(); }));
  EXPECT_EQ(lastCallOf("source-tags"), (QStringList{"source-tags", "--photos", "--json"}));
  EXPECT_EQ(sheet.field()->text(), "wedding, Smith");
  sheet.field()->setText(" \t ");
  sheet.save();
  // The load was already a source-tags call, so the wait looks for --clear instead of a call
  // count.
  EXPECT_TRUE(waitFor([&] { return lastCallOf("source-tags").contains("--clear"); }));
  EXPECT_EQ(lastCallOf("source-tags"), (QStringList{"source-tags", "--photos", "--clear"}));
}

// Tags that could not be read are not replaced unseen: the sheet says why,
// keeps Save off, and asks again on Try Again.
TEST_F(TagSheets, ImportTagsThatCannotBeReadAreNotOverwritten) {
  start();
  fake_.script("source-tags", "err cannot open manifest\nexit 1\n");
  ImportTagsSheet sheet(*model_, {"--card", "AB-12", "EOS"}, model_->gateway());
  bool finished = false;
  QObject::connect(&sheet, &ImportTagsSheet::loadFinished, [&] { finished = true; });
  ASSERT_TRUE(waitFor([&] { return finished; }));
  EXPECT_FALSE(sheet.isLoaded());
  EXPECT_FALSE(sheet.field()->isEnabled());
  auto* problem = sheet.findChild<QLabel*>("importTagsProblem");
  ASSERT_TRUE(problem);
  EXPECT_EQ(problem->text(),
            "Couldn't read the tags it has now. The engine failed to read the tags (exit 1): cannot open manifest.");
  sheet.save();
  EXPECT_EQ(callsOf("source-tags"), 1) << "nothing saved over tags not seen";

  fake_.script("source-tags", "out {\"tags\": [\"wedding\"]}\n");
  // The lambda stays connected, so without this reset the next wait would pass on the first load's
  // signal.
  finished = false;
  sheet.findChild<QPushButton*>("importTagsTryAgainButton")->click();
  ASSERT_TRUE(waitFor([&] { return finished; }));
  EXPECT_TRUE(sheet.isLoaded());
  EXPECT_EQ(sheet.field()->text(), "wedding");
  EXPECT_TRUE(problem->isHidden());
}

TEST_F(TagSheets, FlowLayoutWrapsAndKeepsWideItemsWhole) {
  QWidget holder;
  auto* flow = new FlowLayout(&holder, 6);
  for (int w : {50, 50, 200, 30}) {
    auto* box = new QWidget;
    box->setFixedSize(w, 10);
    flow->addWidget(box);
  }
  QList<QPoint> origins;
  const QSize size = flow->arrange(120, &origins);
  // At width 120 with gap 6 the second box starts at 50 + 6 = 56 and ends at 106. The 200 box
  // cannot follow at 112, so it takes a row at 10 + 6 = 16, and the 30 box goes to 32. The size is
  // the widest row, 200, by 32 + 10 = 42.
  EXPECT_EQ(origins, (QList<QPoint>{{0, 0}, {56, 0}, {0, 16}, {0, 32}}));
  EXPECT_EQ(size, QSize(200, 42));
  EXPECT_EQ(FlowLayout().arrange(100, nullptr), QSize(0, 0));
}

}  // namespace
}  // namespace qf::app
