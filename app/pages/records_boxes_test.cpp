/*
 * Checks the sentences about the records backup against hand-made statuses, then the Settings row
 * against a scripted engine. The text tests need no model: they build the structs directly and
 * pass in the clock. The row tests hold the engine on a file that does not exist yet, look at the
 * row while the action runs, and then write the file to let the engine go on. As a row takes its
 * labels when it is built, they build a second row to see the busy state.
 */
#include "app/pages/records_boxes.h"

#include <QDateTime>

#include "app/pages/page_fixture.h"

namespace qf::app::testing {
namespace {

// Defaults leave the optional fields unset, so each test names only what it is about: a save time,
// an error or a drop.
RecordsBackupCopy copy(QString dest, QString kind, std::optional<QString> saved = {}, std::optional<QString> error = {},
                       std::optional<qint64> droppedFrom = {}) {
  RecordsBackupCopy c;
  c.dest = dest;
  c.kind = kind;
  c.saved_at = saved;
  c.error = error;
  c.dropped_from = droppedFrom;
  return c;
}

// Gives local time without an offset, cut to whole seconds.
QString hoursAgo(double now, int hours) {
  return QDateTime::fromSecsSinceEpoch(qint64(now) - hours * 3600).toString("yyyy-MM-ddTHH:mm:ss");
}

TEST(RecordsTextTest, SummaryCoversEachState) {
  // A fixed clock, so the ages in the expected texts don't depend on when the test runs.
  double now = 1'800'000'000;
  RecordsBackupStatus unsaved;
  unsaved.copies = {copy("Backup A", "drive")};
  RecordsBackupStatus two;
  two.copies = {copy("Backup A", "drive", hoursAgo(now, 48)), copy("offsite", "s3", hoursAgo(now, 1))};
  two.since = 3;
  RecordsBackupStatus one;
  // "yesterday" is no timestamp; the expected text shows that such a value is passed through as it
  // stands.
  one.copies = {copy("B", "drive", "yesterday")};
  one.since = 1;
  // Differs from the null case in that a status exists but lists no copies; both must give the
  // same sentence.
  RecordsBackupStatus none;
  struct Case {
    const RecordsBackupStatus* backup;
    QString summary;
  } cases[] = {
      {nullptr, "Not backed up: add a backup drive or offsite backup, and the records are copied to it."},
      {&none, "Not backed up: add a backup drive or offsite backup, and the records are copied to it."},
      {&unsaved, "Not backed up yet: the records are copied to your backups when they next sync."},
      {&two, "Backed up to Backup A (2 days ago) and offsite (1 hr. ago). The 3 photos imported since are added at "
             "the next sync."},
      {&one, "Backed up to B (yesterday). The 1 photo imported since is added at the next sync."},
  };
  for (const auto& c : cases) EXPECT_EQ(records::summary(c.backup, now), c.summary);
  // Zero imported photos must drop the second sentence entirely rather than say "The 0 photos".
  one.since = 0;
  EXPECT_EQ(records::summary(&one, now), "Backed up to B (yesterday).");
  EXPECT_EQ(joinList({"A", "B", "C"}), "A, B, and C");
}

TEST(RecordsTextTest, ProblemsAndTheBackupBoxRule) {
  RecordsBackupStatus b;
  b.problem = "disk full";
  // Two copies with errors and no drop: the list keeps their order after the overall problem, and
  // the box shows on account of the problem alone.
  b.copies = {copy("A", "drive", {}, "gone"), copy("B", "s3", {}, "denied")};
  EXPECT_EQ(records::problems(&b),
            QStringList({"Couldn't back up the records: disk full.", "A: gone.", "B: denied."}));
  EXPECT_TRUE(records::backupBoxShows(&b));

  RecordsBackupStatus remoteDrop;
  // Each copy fails the box rule on a different count: the first has a drop but is not a drive,
  // the second is a drive but has only an error.
  remoteDrop.copies = {copy("cloud", "s3", {}, {}, 500), copy("A", "drive", {}, "gone")};
  EXPECT_FALSE(records::backupBoxShows(&remoteDrop)) << "remote drops and plain errors never show the box";
  EXPECT_FALSE(records::backupBoxShows(nullptr));

  RecordsBackupStatus driveDrop;
  driveDrop.copies = {copy("Backup A", "drive", {}, {}, 1)};
  ASSERT_TRUE(records::backupBoxShows(&driveDrop));
  EXPECT_EQ(records::backupHeadline(driveDrop), "Quietframe's records list far fewer photos than before");
  EXPECT_EQ(records::backupDetail(driveDrop),
            "The copy kept on “Backup A” from before listed 1 photos. If you didn't remove photos from Quietframe, "
            "restore it.");
  // The drop is still set, so this proves that a problem takes over both headline and detail.
  driveDrop.problem = "locked";
  EXPECT_EQ(records::backupHeadline(driveDrop), "Quietframe couldn't back up its records");
  EXPECT_EQ(records::backupDetail(driveDrop),
            "The copies on your backups were left as they were (locked). If this keeps happening, restore the "
            "newest copy.");
}

TEST(RecordsTextTest, MissingDetailNamesTheBestCopy) {
  RecordsMissing missing;
  // No best copy is set, so the text can only ask for a drive to be connected.
  EXPECT_TRUE(records::missingDetail(missing, 0).startsWith("Your library has photos, but the records"));
  // The fields are filled by position: the third is the photo count and the last the save time.
  // "2,500" with a comma relies on the US English default locale that the test program sets.
  missing.best = RecordsCopy{"Backup A", "/b/r.db", 2500, {}, "then"};
  EXPECT_EQ(records::missingDetail(missing, 0),
            "“Backup A” has a copy of them, saved then, listing 2,500 photos. Restore it before importing anything.");
  missing.best->files = 1;
  // The full stop belongs to the check, since "listing 1 photo" alone would also match "photos".
  EXPECT_TRUE(records::missingDetail(missing, 0).contains("listing 1 photo."));
}

class RecordsRowTest : public PageTest {};

TEST_F(RecordsRowTest, BackUpNowRunsTheEngineAndButtonsFollowTheBusyLabel) {
  QWidget parent;
  start();
  std::unique_ptr<QWidget> before(recordsRow(ctx(), &parent));
  EXPECT_FALSE(find(before.get(), "backUpNowButton")) << "no copies listed yet";
  EXPECT_TRUE(find(before.get(), "restoreRecordsButton"));

  setStatus(statusDocument(R"("records_backup": {"copies": [{"dest": "A", "kind": "drive"}]})"));
  model_->refresh();
  waitForRefreshes(2);
  // Keeps the engine's records command waiting for the file "go", so that the action is still
  // running when the second row is built.
  fake_.script("records", "wait " + fake_.path("go").toUtf8() + "\n");
  std::unique_ptr<QWidget> row(recordsRow(ctx(), &parent));
  click(row.get(), "backUpNowButton");
  // An ASSERT, because the labels checked below mean nothing unless the backup is running.
  ASSERT_EQ(model_->busy(), ModelAction::backupRecords);
  std::unique_ptr<QWidget> busy(recordsRow(ctx(), &parent));
  auto* backUp = find<QPushButton>(busy.get(), "backUpNowButton");
  auto* restore = find<QPushButton>(busy.get(), "restoreRecordsButton");
  EXPECT_EQ(backUp->text(), "Backing Up…");
  EXPECT_FALSE(backUp->isEnabled());
  // The restore button keeps its usual label, as the running action is not its own, but is
  // disabled all the same.
  EXPECT_EQ(restore->text(), "Restore Records…");
  EXPECT_FALSE(restore->isEnabled());
  // Lets the waiting command finish, so that the run can be checked.
  writeFile(fake_.path("go"), "");
  expectRan({"records", "backup"});
}

TEST_F(RecordsRowTest, TheListingWaitsOffTheWindowWithItsButtonBusyAndAFailureIsReported) {
  QWidget parent;
  start();
  // The engine first waits for the file "answer" and then prints a line that can't be parsed,
  // which covers the busy state and the failure in one run.
  fake_.script("records", ("wait " + fake_.path("answer") + "\nout not json\n").toUtf8());
  std::unique_ptr<QWidget> row(recordsRow(ctx(), &parent));
  click(row.get(), "restoreRecordsButton");  // returns while the engine still looks
  std::unique_ptr<QWidget> looking(recordsRow(ctx(), &parent));
  auto* button = find<QPushButton>(looking.get(), "restoreRecordsButton");
  EXPECT_EQ(button->text(), "Looking for Copies…");
  EXPECT_FALSE(button->isEnabled());
  writeFile(fake_.path("answer"), "");
  // The result is set only once the action ends, so the test waits for the model to be idle before
  // reading it.
  ASSERT_TRUE(waitFor([&] { return !model_->busy(); }));
  EXPECT_EQ(model_->lastResult(), QString("couldn't read the list of copies of the records"));
  EXPECT_TRUE(model_->lastResultIsError());
}

}  // namespace
}  // namespace qf::app::testing
