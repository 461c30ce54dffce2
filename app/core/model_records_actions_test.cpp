// Restoring the records from a listed copy or one picked by hand, and the
// answer to a shrunken manifest, with scripted answers.
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include "app/core/model.h"
#include "app/tests/model_fixture.h"

namespace qf::app {
namespace {

using testing::ModelTest;
using testing::waitFor;
using testing::writeFile;

// Tests the ways to restore, replace or accept the records, with the engine's output scripted and
// the user's answers queued in the prompter. Some tests begin at restoreRecords or acceptRecords
// and pass through the listing, others enter later at confirmRestoreRecords or
// chooseRecordsLocation. Answers are queued before the call that uses them, and results are read
// after idle() or waitFor, since the engine's replies arrive later. For a copy picked by hand the
// tests also follow the file at chosenRecords(), which has to survive until a restore has run and
// be gone in the other endings checked.
class RecordsFlowTest : public ModelTest {
 protected:
  // The saved time is fixed but is shown relative to now, so the checks stop at "saved " and leave
  // out the age.
  static RecordsCopy copy(const QString& drive, const QString& path, qint64 files) {
    return RecordsCopy{drive, path, files, std::nullopt, "2024-06-01T10:00:00"};
  }
  // "records list" prints a listing whose copies are `copies` (JSON text).
  void listing(const QString& copies, int current = 0) {
    // An "out" command takes one line of the script, so line breaks inside the JSON become spaces
    // and a single one is added at the end.
    fake_.script("records", QStringLiteral(R"(out {"current": {"files": %1}, "copies": [%2]})")
                                    .arg(current)
                                    .arg(QString(copies).replace('\n', ' '))
                                    .toUtf8() +
                                "\n");
  }
};

TEST_F(RecordsFlowTest, TheRestoreConfirmationForOneOrSeveralCopies) {
  Model& model = start();
  struct Case {
    const char* name;
    qint64 current;
    QList<RecordsCopy> copies;
    QString answer;
    int choice;
    QString sentence;  // part of the informative text
    std::optional<QString> restored;
  };
  // The middle copy has 2000 photos, so its entry also shows the thousands separator.
  const QList<RecordsCopy> three{copy("A", "/m/a.db", 1), copy("B", "/m/b.db", 2000), copy("C", "/m/c.db", 3)};
  // A row without a restored path expects that no engine command runs at all.
  const Case cases[] = {
      {"one copy: no pop-up, that copy", 0, {copy("Backup", "/m/one.db", 1)}, "Restore", 0,
       "The copy on “Backup” (1 photo, saved ", "/m/one.db"},
      {"the present records are kept", 1234, {copy("Backup", "/m/one.db", 2)}, "Cancel", 0,
       ", which list 1,234 photos. They are kept in a backup file. Photos in your library", std::nullopt},
      {"three copies: the second chosen", 0, three, "Restore", 1,
       "The copy you choose replaces the current records, which list no photos.", "/m/b.db"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The call log grows over the rows, so the cancelled row compares with the count from before
    // it.
    const int restores = callsOf("records");
    prompter_->click(c.answer, c.choice);
    // Called directly with made-up copies, so the only records command a row can cause is the
    // restore.
    model.confirmRestoreRecords(c.current, c.copies);
    const Alert& alert = prompter_->alerts.last();
    EXPECT_EQ(alert.title, "Restore Quietframe's records?");
    EXPECT_EQ(alert.buttons, (QStringList{"Restore", "Choose Another Drive…", "Cancel"}));
    EXPECT_TRUE(alert.text.contains(c.sentence)) << alert.text.toStdString();
    if (c.copies.size() > 1) {
      ASSERT_EQ(alert.choices.size(), 3);
      // Entries must keep the order of the copies, or choice 1 would restore another copy than the
      // one shown.
      EXPECT_TRUE(alert.choices[1].startsWith("B: 2,000 photos, saved ")) << alert.choices[1].toStdString();
    } else {
      EXPECT_TRUE(alert.choices.isEmpty());
    }
    ASSERT_TRUE(idle());
    if (c.restored) {
      EXPECT_EQ(lastCallOf("records"), (QStringList{"records", "restore", "--from", *c.restored}));
    } else {
      EXPECT_EQ(callsOf("records"), restores);
    }
  }
}

// The engine refuses to restore over sound records, saying what the copy
// lacks: the window asks, and only "Replace" runs the restore again with
// --replace.
TEST_F(RecordsFlowTest, SoundRecordsAreReplacedOnlyAfterAsking) {
  Model& model = start();
  // The script stays the same for every run, so the second run, with --replace, is refused in the
  // same words.
  fake_.script("records",
               "out the records weren't restored: the records in place are sound and hold 3 photo(s) and 2 tag(s) "
               "that this copy lacks \u2014 nothing was replaced; to replace them anyway (they are then kept "
               "aside), run records restore again with --replace\nexit 1\n");
  const QStringList restore{"records", "restore", "--from", "/m/one.db"};
  for (const QString answer : {"Keep Them", "Replace"}) {
    SCOPED_TRACE(answer.toStdString());
    const qsizetype asked = prompter_->alerts.size();
    const int restores = callsOf("records");
    prompter_->click(answer);
    model.runAction(ModelAction::restoreRecords, restore);
    ASSERT_TRUE(idle());
    // Exactly one question, also after "Replace": a refusal of the run that already has --replace
    // must not ask again.
    ASSERT_EQ(prompter_->alerts.size(), asked + 1);
    const Alert& alert = prompter_->alerts.last();
    EXPECT_EQ(alert.title, "Replace the sound records?");
    EXPECT_EQ(alert.buttons, (QStringList{"Keep Them", "Replace"}));
    EXPECT_EQ(alert.defaultButton, 0);
    EXPECT_TRUE(alert.text.contains("they hold 3 photo(s) and 2 tag(s) that the copy lacks")) << alert.text.toStdString();
    if (answer == "Replace") {
      // The refused run and its repetition make two; "Keep Them" leaves it at the first one.
      EXPECT_EQ(callsOf("records"), restores + 2);
      EXPECT_EQ(lastCallOf("records"), QStringList(restore) << "--replace");
    } else {
      EXPECT_EQ(callsOf("records"), restores + 1);
      EXPECT_EQ(model.lastResult(), "the records were kept as they are");
      // Keeping the records is the user's choice, so it is reported as a plain result and not as
      // an error.
      EXPECT_FALSE(model.lastResultIsError());
    }
  }
}

TEST_F(RecordsFlowTest, NoCopyLeadsToTheDriveChooserAndAFailedListingIsReported) {
  Model& model = start();
  listing("");
  // The empty pick is a cancelled chooser, which ends the flow without another engine run.
  prompter_->click("Choose a Drive…").pick("");
  model.restoreRecords();
  ASSERT_TRUE(idle());
  ASSERT_EQ(prompter_->alerts.size(), 1);
  EXPECT_EQ(prompter_->alerts[0].title, "No copy of Quietframe's records was found");
  ASSERT_EQ(prompter_->choosers.size(), 1);
  EXPECT_EQ(prompter_->choosers[0].startFolder, "/media/tester");  // the desktop's mount root
  EXPECT_TRUE(prompter_->choosers[0].filesToo);

  // The line on standard error ends up after the colon in the message, behind the exit status.
  fake_.script("records", "err cannot open manifest\nexit 1\n");
  model.restoreRecords();
  ASSERT_TRUE(idle());
  EXPECT_EQ(model.lastResult(), "The engine failed looking for copies of the records (exit 1): cannot open manifest.");
  EXPECT_TRUE(model.lastResultIsError());
}

TEST_F(RecordsFlowTest, ACopyPickedByHand) {
  Model& model = start();
  // Asked for up front, because the scripted listing must name this very path for the model to
  // accept the picked copy.
  const QString chosen = model.chosenRecords();
  const QString drive = fake_.path("media/Travel Disk");
  writeFile(drive + "/.quietframe/manifest.snapshot.db", "snapshot A");
  writeFile(fake_.path("loose/records.db"), "snapshot B");
  QDir().mkpath(fake_.path("empty"));
  // The drive "x" must not show up in the question: the model replaces it with a label taken from
  // the picked path.
  listing(QStringLiteral(R"({"drive": "x", "path": "%1", "files": 7, "saved_at": "2020-01-01T00:00:00"})").arg(chosen));

  struct Case {
    const char* name;
    QString picked;
    QString drive;  // the label in the confirmation
  };
  // The drive and its records folder lead to the same snapshot and the same label, while a file
  // picked directly is labelled with its own name.
  const Case labels[] = {
      {"the drive", drive, "Travel Disk"},
      {"its records folder", drive + "/.quietframe", "Travel Disk"},
      {"the snapshot file itself", fake_.path("loose/records.db"), "records.db"},
  };
  for (const Case& c : labels) {
    SCOPED_TRACE(c.name);
    prompter_->pick(c.picked).click("Cancel");
    model.chooseRecordsLocation(3);
    ASSERT_TRUE(idle());
    EXPECT_TRUE(prompter_->alerts.last().text.contains("The copy on “" + c.drive + "” (7 photos, saved "))
        << prompter_->alerts.last().text.toStdString();
    EXPECT_FALSE(QFile::exists(chosen)) << "no restore started: the copy goes";
  }
  // The engine is given the duplicate in the state folder, never the path on the drive.
  EXPECT_EQ(lastCallOf("records"), (QStringList{"records", "list", "--from", chosen}));

  // A restore that waits behind another action keeps the copy until it has run.
  fake_.script("sync", ("wait " + fake_.path("go") + "\n").toUtf8());
  // The sync holds the action slot until the file "go" appears, so the restore can only queue
  // behind it.
  model.runAction(ModelAction::sync, {"sync"});
  prompter_->pick(drive).click("Restore");
  const qsizetype asked = prompter_->alerts.size();
  model.chooseRecordsLocation(3);
  // The question can come only after the listing has ended, and the sync is still held at this
  // point, so the query didn't wait in the queue.
  ASSERT_TRUE(waitFor([&] { return prompter_->alerts.size() > asked; })) << "the listing runs beside the action";
  ASSERT_EQ(model.actionQueue().size(), 1);
  EXPECT_EQ(model.actionQueue()[0].args, (QStringList{"records", "restore", "--from", chosen}));
  // The question is long answered here; the waiting restore alone keeps the file in place.
  EXPECT_TRUE(QFile::exists(chosen));
  writeFile(fake_.path("go"), "");
  // Waits for the restore itself to be called before waiting for idle. value(1) gives an empty
  // string if the last call has only one word.
  ASSERT_TRUE(waitFor([&] { return lastCallOf("records").value(1) == "restore"; }));
  ASSERT_TRUE(idle());
  EXPECT_FALSE(QFile::exists(chosen));
}

TEST_F(RecordsFlowTest, AHandPickedFolderWithoutAReadableCopy) {
  Model& model = start();
  const QString chosen = model.chosenRecords();
  const QString drive = fake_.path("media/Stick");
  // Lies directly in the folder, which is the second place looked at. What it contains doesn't
  // matter, since the scripted engine decides whether it is readable.
  writeFile(drive + "/manifest.snapshot.db", "not ours");
  struct Case {
    const char* name;
    QString picked;
    QByteArray script;
    QString line;
  };
  // Three different causes: no snapshot found, so the engine isn't asked; a listing that succeeds
  // but lacks the duplicate's path; and an engine run that fails.
  const Case cases[] = {
      {"nothing there", fake_.path("media"), "", "no copy of Quietframe's records in " + fake_.path("media")},
      {"a listing of other copies", drive,
       R"(out {"current": {"files": 0}, "copies": [{"drive": "x", "path": "/elsewhere.db", "files": 1, "saved_at": "t"}]})"
       "\n",
       "Stick doesn't hold a readable copy of Quietframe's records"},
      {"the engine cannot read it", drive, "out not a database\nexit 1\n",
       "Stick doesn't hold a readable copy of Quietframe's records"},
  };
  // The first row picks this folder, which holds only "Stick"; snapshots are not searched for in
  // the folders below.
  QDir().mkpath(fake_.path("media"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_.script("records", c.script);
    prompter_->pick(c.picked);
    model.chooseRecordsLocation(0);
    ASSERT_TRUE(idle());
    EXPECT_EQ(model.lastResult(), c.line);
    EXPECT_TRUE(model.lastResultIsError());
    // Each failure must leave no duplicate behind, including those found only after it was made.
    EXPECT_FALSE(QFile::exists(chosen));
  }
  EXPECT_TRUE(prompter_->alerts.isEmpty());
}

TEST_F(RecordsFlowTest, AcceptingOrRestoringAfterTheRecordsShrank) {
  Model& model = start();
  prompter_->click("Keep as They Are");
  model.acceptRecords();
  ASSERT_TRUE(idle());
  EXPECT_EQ(lastCallOf("records"), (QStringList{"records", "accept"}));

  listing(R"({"drive": "B", "path": "/m/b.db", "files": 9, "saved_at": "2024-06-01T10:00:00"})", 2);
  // Two answers for two questions in turn: the first leads to the listing, the second cancels the
  // restore it offers.
  prompter_->click("Restore Records…").click("Cancel");
  model.acceptRecords();
  ASSERT_TRUE(idle());
  EXPECT_EQ(prompter_->alerts.last().title, "Restore Quietframe's records?");
  // The listing is still the last records command, so cancelling started neither a restore nor an
  // accept.
  EXPECT_EQ(lastCallOf("records"), (QStringList{"records", "list"}));
}

}  // namespace
}  // namespace qf::app
